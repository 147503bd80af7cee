// Rendering the parameter texts of a model with a record's value list.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "agent/compose/render.h"
#include "tests/agent/compose/compose_test_util.h"

namespace {

using compose_test::Gbk;
using compose_test::Utf8;

MessModel ModelWith(const std::vector<std::string>& texts) {
  MessModel model;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    MessModelParam p;
    CopyField(p.name, "p" + std::to_string(i));
    CopyField(p.text, Gbk(texts[i]));
    model.params.push_back(p);
  }
  return model;
}

MessRecord RecordWith(int type, const std::string& valueList) {
  MessRecord record;
  record.type = type;
  CopyField(record.param, Gbk(valueList));
  return record;
}

// One value list of n pieces ("v0|v1|...|" has n - 1 values and the empty last piece).
std::string Values(int n) {
  std::string list;
  for (int i = 0; i + 1 < n; ++i) list += "v" + std::to_string(i) + "|";
  return list;
}

struct RenderCase {
  int type;
  std::string valueList;
  std::string text;      // parameter text (UTF-8 here, GBK in the model)
  std::string expected;  // rendered value (UTF-8)
};

TEST(RenderValuesTest, VariablesOfTheRecordsType) {
  const RenderCase cases[] = {
      {3, "A1|B2|03-05|上海|张三|超时|C001|某公司|北京|", "{运单号}({转单号})于{收件日期}{状态}",
       "A1(B2)于03-05超时"},
      {2, "A1|B2|03-05|上海|张三|03-06|10:30||C001|某公司|北京|", "{签收人}已签收", "已签收"},
      {2, Values(11), "感谢使用", "感谢使用"},
      {2, Values(11), "{运单号}{运单号} { 运单号 }{运单号", "v0v0 { 运单号 }{运单号"},
      {18, Values(9), "{收件人}", "{收件人}"},  // a variable of other types
      {22, Values(13), "{下一站点}", "v10"},
      {23, Values(12), "{下一站点}", "{下一站点}"},
      {20, Values(7), "{客户名称}:{结算余额}", "v5:v2"},  // shares the list of type 6
      {1, Values(21), "{出发地}/{运单号}", "v19/v0"},
      // A value holding a later variable is replaced when that variable's turn
      // comes; an earlier one stays.
      {0, "{收件人}|x|y|Z|{运单号}|5|6|7|8|", "{运单号}+{目的地}", "Z+{运单号}"},
      // Pieces over 510 bytes leave the list, the later ones move up.
      {17, std::string(511, 'L') + "|a|b|c|d|", "{日期}{OpenID}", "ab"},
      // The second byte of 東 (0x96 0x7C) is no separator.
      {17, "東|a|b|", "{日期}{OpenID}{昵称}", "東ab"},
  };
  for (const RenderCase& c : cases) {
    const MessModel model = ModelWith({c.text});
    const MessRecord record = RecordWith(c.type, c.valueList);
    std::vector<MessValue> out;
    ASSERT_EQ(RenderValues(record, model, out), 1) << c.text;
    EXPECT_STREQ(out[0].name, "p0");
    EXPECT_EQ(Utf8(out[0].value), c.expected) << c.text << " type " << c.type;
  }
}

// Every type's variables in their value-list positions, as the operator's
// vocabulary lists them: the n-th variable takes the n-th piece, and a list
// one piece short of the type's variables is refused.
TEST(RenderValuesTest, EveryTypeKnowsItsVariablesInPositionOrder) {
  struct TypeVariables {
    int type;
    std::string variables;  // the type's variables in position order, UTF-8
  } const types[] = {
      {0, "{运单号}{收件日期}{发件日期}{收件人}{目的地}{客户帐号}{客户名称}{录单时间}{出发地}"},
      {1, "{运单号}{转单号}{件数}{发件日期}{发件人}{发件人电话}{收件人}{目的地}{物品名称}{物品数量}{托运备注}{到付运费}{代收货款}{预计天数}{公司网址}{客户帐号}{客户名称}{派件人}{派件人电话}{出发地}"},
      {2, "{运单号}{转单号}{收件日期}{目的地}{收件人}{签收日期}{签收时间}{签收人}{客户帐号}{客户名称}{出发地}"},
      {3, "{运单号}{转单号}{收件日期}{目的地}{收件人}{状态}{客户帐号}{客户名称}{出发地}"},
      {4, "{发票号}{记录ID}{日期}{金额}{结算余额}{总计余额}{客户帐号}{客户名称}"},
      {5, "{运单号}{日期}{金额}{结算余额}{总计余额}{客户帐号}{客户名称}"},
      {6, "{日期}{时间}{结算余额}{总计余额}{客户帐号}{客户名称}"},
      {7, "{运单号}{日期}{时间}{重量}{件数}{来自网络}{标签}{传接站点}{客户帐号}{客户名称}"},
      {8, "{内单号}{转单号}{业务日期}{目的地}{收件人}{标签}{留用串}{备用4}{客户帐号}{客户名称}"},
      {9, "{日期}{描述}{状态}{客户帐号}{客户名称}"},
      {10, "{日期}{OpenID}{密码}{客户帐号}{客户名称}"},
      {11, "{日期}{描述}{状态}{用户帐号}{用户名称}"},
      {12, "{内单号}{转单号}{业务日期}{目的地}{收件人}{客户帐号}{客户名称}{快递类别}{关联追踪网络}{上网时间}{出发地}"},
      {13, "{内单号}{转单号}{日期时间}{目的地}{收件人}{收件地址}{收件电话}{客户帐号}{客户名称}{快递类别}{标签}"},
      {14, "{内单号}{转单号}{业务日期}{目的地}{收件人}{标签}{留用串}{备用4}"},
      {15, "{内单号}{发件人}{发件地址}{发件电话}{收件人}{收件地址}{收件电话}{调度者}{调度时间}{调度备注}{取件人}{客户帐号}{客户名称}"},
      {16, "{内单号}{转单号}{发件人}{发件地址}{发件电话}{收件人}{收件地址}{收件电话}{派件人}{调度时间}{派件人手机}{客户帐号}{客户名称}{出发地}"},
      {17, "{日期}{OpenID}{昵称}{电话}"},
      {18, "{日期}{时间}{总包数}{总费用}{建议充值额}{结算余额}{总计余额}{客户帐号}{客户名称}"},
      {19, "{内单号}{转单号}{日期时间}{目的地}{收件人}{原重}{重量}{运费}{结算余额}{总计余额}{客户帐号}{客户名称}"},
      {20, "{日期}{时间}{结算余额}{总计余额}{客户帐号}{客户名称}"},
      {21, "{内单号}{转单号}{日期时间}{目的地}{收件人}{快递类别}{标签}{用户姓名}{客户帐号}{客户名称}"},
      {22, "{内单号}{转单号}{业务日期}{目的地}{收件人}{操作者}{操作地点}{操作描述}{操作时间}{操作站点}{下一站点}{客户帐号}{客户名称}"},
      {23, "{内单号}{转单号}{业务日期}{目的地}{收件人}{操作者}{操作地点}{操作描述}{操作时间}{操作站点}{客户帐号}{客户名称}"},
      {24, "{内单号}{转单号}{业务日期}{目的地}{收件人}{操作者}{操作地点}{操作描述}{操作时间}{操作站点}{派件员}{联系方式}{客户帐号}{客户名称}"},
  };
  ASSERT_EQ(std::size(types), 25u);
  for (const TypeVariables& t : types) {
    SCOPED_TRACE("type " + std::to_string(t.type));
    // The variables, read back into a list.
    std::vector<std::string> names;
    for (std::size_t at = 0; at < t.variables.size();) {
      const std::size_t end = t.variables.find('}', at) + 1;
      names.push_back(t.variables.substr(at, end - at));
      at = end;
    }
    // The model names them last first; piece i is "p" and its position.
    std::string text;
    std::string expected;
    for (std::size_t i = names.size(); i-- > 0;) {
      text += names[i] + "/";
      expected += "p" + std::to_string(i) + "/";
    }
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) list += "p" + std::to_string(i) + "|";
    const MessModel model = ModelWith({text});
    std::vector<MessValue> out;
    ASSERT_EQ(RenderValues(RecordWith(t.type, list), model, out), 1);
    EXPECT_EQ(Utf8(out[0].value), expected);
    // One value fewer: a piece short of the type's minimum.
    out.clear();
    EXPECT_EQ(RenderValues(RecordWith(t.type, Values(static_cast<int>(names.size()) - 1)), model,
                           out),
              -1);
  }
}

TEST(RenderValuesTest, TooFewPiecesAndEmptyModels) {
  std::vector<MessValue> out;
  const MessModel two = ModelWith({"{运单号}", "x"});
  // Type 1 needs 20 pieces: 19 values and the final "|" make it.
  EXPECT_EQ(RenderValues(RecordWith(1, Values(20)), two, out), 2);
  out.clear();
  EXPECT_EQ(RenderValues(RecordWith(1, Values(19)), two, out), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(RenderValues(RecordWith(17, ""), two, out), -1);
  EXPECT_EQ(RenderValues(RecordWith(17, "a|b|c|d|"), MessModel{}, out), 0);

  // A type outside the table has no variables and no minimum.
  EXPECT_EQ(RenderValues(RecordWith(99, ""), two, out), 2);
  EXPECT_EQ(Utf8(out[0].value), "{运单号}");
}

std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text.append(piece);
  return text;
}

TEST(RenderValuesTest, ResultOverFiveHundredElevenBytesIsCutAtACharacterBoundary) {
  const std::string piece509 = std::string(509, 'a');
  struct Case {
    std::string piece;  // GBK bytes of {运单号} for type 17's {日期}
    std::string text;   // parameter text, GBK
    std::string expected;
  };
  const std::string zh = Gbk("中");
  const std::string ref = "&#20013;";
  const std::string day = Gbk("{日期}");
  const Case cases[] = {
      // Two bytes left for a two-byte character: kept.
      {piece509, day + zh + "x", piece509 + zh},
      // One byte left: the character is dropped whole.
      {std::string(510, 'a'), day + zh, std::string(510, 'a')},
      // A reference that would cross byte 511 is dropped whole.
      {std::string(505, 'a'), day + ref, std::string(505, 'a')},
      {std::string(503, 'a'), day + ref + "z", std::string(503, 'a') + ref},
      // Many long values: cut, never past the buffer.
      {std::string(510, 'q'), day + day + day + day, std::string(511, 'q')},
      // Longer than 511 bytes only until a later variable ({OpenID}, here
      // "b") shortens it: the result fits and is cut nowhere.
      {Repeat("{OpenID}", 40) + "a", day + day, (std::string(40, 'b') + "a") + (std::string(40, 'b') + "a")},
  };
  for (const Case& c : cases) {
    MessModel model;
    MessModelParam p;
    CopyField(p.name, "first");
    CopyField(p.text, c.text);
    model.params.push_back(p);
    MessRecord record;
    record.type = 17;
    CopyField(record.param, c.piece + "|b|c|d|");
    std::vector<MessValue> out;
    ASSERT_EQ(RenderValues(record, model, out), 1);
    EXPECT_EQ(std::string(out[0].value), c.expected) << c.text.size();
  }
}

}  // namespace
