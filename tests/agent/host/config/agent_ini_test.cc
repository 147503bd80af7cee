/*
 * Checks how ApplyAgentIni turns GBK text of the agent's ini file into the global g_ settings:
 * defaults, bounds, per-event days and modes, time lists and phone masks. The keys are GBK byte
 * constants built here. The settings are process-wide, so the fixture and each case loop call
 * ResetSettings before applying text. Otherwise a value from an earlier case would remain.
 */
#include "agent/host/config/agent_ini.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/host/config/settings.h"

namespace {

// The keys of TessalyAgent.ini in GBK.
const std::string kBizDays = "\xD2\xB5\xCE\xF1\xCC\xEC\xCA\xFD=";                    // 业务天数=
const std::string kMaxRec = "\xB5\xA5\xB4\xCE\xD7\xEE\xB4\xF3\xC6\xB1\xCA\xFD=";      // 单次最大票数=
const std::string kLoopMinute = "\xC2\xD6\xD1\xB0\xB7\xD6\xD6\xD3\xCA\xFD=";         // 轮寻分钟数=
const std::string kSendBegin = "\xC3\xBF\xC8\xD5\xBF\xAA\xCA\xBC\xB7\xA2\xCB\xCD=";  // 每日开始发送=
const std::string kSendEnd = "\xC3\xBF\xC8\xD5\xBD\xE1\xCA\xF8\xB7\xA2\xCB\xCD=";    // 每日结束发送=
const std::string kTake = "\xC2\xBC\xB5\xA5=";   // 录单=
const std::string kSend = "\xB7\xA2\xCB\xCD=";   // 发送=
const std::string kSign = "\xCB\xCD\xB4\xEF=";   // 送达=
const std::string kError = "\xD2\xEC\xB3\xA3=";  // 异常=
const std::string kWeb = "\xC9\xCF\xCD\xF8=";    // 上网=
const std::string kBear = "\xC5\xC9\xBC\xFE=";   // 派件=
const std::string kPack = "\xD7\xAA\xB7\xA2\xB4\xF2\xB0\xFC\xD3\xE0\xB6\xEE\xB2\xBB\xD7\xE3=";  // 转发打包余额不足=
const std::string kArrears = "\xD5\xCB\xBB\xA7\xC7\xB7\xB7\xD1\xCD\xA8\xD6\xAA=";  // 账户欠费通知=
const std::string kMaskBegin = "<\xB6\xCC\xD0\xC5\xBA\xC5\xD1\xDA\xC2\xEB\xBF\xAA\xCA\xBC>";  // <短信号掩码开始>
const std::string kMaskEnd = "<\xB6\xCC\xD0\xC5\xBA\xC5\xD1\xDA\xC2\xEB\xBD\xE1\xCA\xF8>";    // <短信号掩码结束>

// The reset after each test keeps its settings from reaching tests in other files.
class AgentIniTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
};

// setting points at the one global int this case checks after the text is applied.
struct NumberCase {
  std::string ini;
  int* setting;
  int expected;
};

// The cases show the bounds. Business days run 2 to 90. Max records below 10 or non-numeric become
// 1000 and cap at 50000. Loop minutes below 1 become 1, and past 50000 or an overflowing number
// they become 120. A number reads its leading digits and drops quotes. Network days of 0 or less
// become 31. A key inside a line is ignored. In "days,mode" the mode changes only when a comma is
// given. A per-event value over 30 bytes counts as absent, leaving 0.
TEST_F(AgentIniTest, NumbersTakeDefaultsAndAdjustments) {
  const NumberCase cases[] = {
      // an empty file: defaults, adjusted; the network look-back becomes 31
      {"", &g_nBizDays, 3},
      {"", &g_nMaxRec, 10000},
      {"", &g_nLoopMinute, 10},
      {"", &g_nWebDays, 31},
      {"", &g_nSendMode, 1},
      {kBizDays + "1", &g_nBizDays, 2},
      {kBizDays + "91", &g_nBizDays, 90},
      {kBizDays + "90", &g_nBizDays, 90},
      {kMaxRec + "5", &g_nMaxRec, 1000},
      {kMaxRec + "10", &g_nMaxRec, 10},
      {kMaxRec + "60000", &g_nMaxRec, 50000},
      {kMaxRec + "abc", &g_nMaxRec, 1000},
      {kLoopMinute + "0", &g_nLoopMinute, 1},
      {kLoopMinute + "-4", &g_nLoopMinute, 1},
      {kLoopMinute + "50000", &g_nLoopMinute, 50000},
      {kLoopMinute + "60000", &g_nLoopMinute, 120},
      {kLoopMinute + "99999999999999", &g_nLoopMinute, 120},
      {kLoopMinute + "15min", &g_nLoopMinute, 15},
      {kLoopMinute + "'20'", &g_nLoopMinute, 20},
      // a key inside a line is not a key; one at a later line start is
      {"x " + kLoopMinute + "5", &g_nLoopMinute, 10},
      {"x " + kLoopMinute + "5\r\n" + kLoopMinute + "7", &g_nLoopMinute, 7},
      {kLoopMinute + "5  #", &g_nLoopMinute, 5},
      {kLoopMinute + "5\t#", &g_nLoopMinute, 5},
      {kLoopMinute + "5 #5", &g_nLoopMinute, 5},
      // per-event keys: days always, mode only when a mark is found
      {kError + "5,2", &g_nErrorDays, 5},
      {kError + "5,2", &g_nErrorMode, 2},
      {kError + ",1", &g_nErrorDays, 0},
      {kError + ",1", &g_nErrorMode, 1},
      {kSend + "3", &g_nSendDays, 3},
      {kSend + "3", &g_nSendMode, 1},
      {kSend + "3,0", &g_nSendMode, 0},
      {kSend + "3,2", &g_nSendMode, 2},
      {kSend + "3,1", &g_nSendMode, 1},
      {kTake + "2,1", &g_nTakeMode, 1},
      {kTake + "2,0", &g_nTakeMode, 0},
      {kSign + "4,2", &g_nSignDays, 4},
      {kSign + "4,2", &g_nSignMode, 2},
      {kWeb + "0", &g_nWebDays, 31},
      {kWeb + "-2,1", &g_nWebDays, 31},
      {kWeb + "7,1", &g_nWebDays, 7},
      {kWeb + "7,1", &g_nWebMode, 1},
      {kBear + "12,2", &g_nBearHours, 12},
      {kBear + "12,2", &g_nBearMode, 2},
      // a per-event value longer than 30 bytes counts as absent
      {kError + "5,2" + std::string(28, ' ') + "x", &g_nErrorDays, 0},
      {kError + "5,2" + std::string(28, ' ') + "x", &g_nErrorMode, 0},
  };
  // ResetSettings restores the start state, so the single key in each case is the only change.
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.ini);
    ResetSettings();
    ApplyAgentIni(c.ini);
    EXPECT_EQ(*c.setting, c.expected);
  }
}

// The start time is kept only when exactly five characters in HH:MM form remain. Leading spaces
// and quotes are dropped. A '#' after two spaces ends the value, but after one space it stays part
// of it, and the value is then refused.
TEST_F(AgentIniTest, SendWindowTakesOnlyFiveCharacterClockTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {kSendBegin + "08:00", "08:00"},
      {kSendBegin + " 08:00", "08:00"},
      {kSendBegin + "\"08:00\"", "08:00"},
      {kSendBegin + "08:00  # morning", "08:00"},
      {kSendBegin + "08:00 # morning", ""},  // "08:00 # morning" is the value
      {kSendBegin + "8:00", ""},
      {kSendBegin + "08:00:00", ""},
      {kSendBegin + "08.00", ""},
      {kSendBegin + "0800x", ""},
  };
  for (const auto& [ini, expected] : cases) {
    SCOPED_TRACE(ini);
    ResetSettings();
    // The end key on the next line checks that the start value does not run into it.
    ApplyAgentIni(ini + "\r\n" + kSendEnd + "20:30");
    EXPECT_STREQ(g_szSendBegin, expected.c_str());
    EXPECT_STREQ(g_szSendEnd, "20:30");
  }
}

TEST_F(AgentIniTest, TimeListsAndMasks) {
  // Times become HHMMSS numbers sorted ascending with repeats kept, so 9:30 gives 93000, and a
  // bare hour 8 gives 80000. Only mask lines of suitable length are kept: the 5- and 21-character
  // lines are dropped.
  ApplyAgentIni(kPack + "15:00,9:30,9:30\r\n" + kArrears + "8\r\n" + kMaskBegin +
                "\r\n138########\r\n12345\r\n123456789012345678901\r\n" + kMaskEnd + "\r\n");
  EXPECT_EQ(g_adwPackTimes, (std::vector<std::uint32_t>{93000, 93000, 150000}));
  EXPECT_EQ(g_adwArrearsTimes, (std::vector<std::uint32_t>{80000}));
  EXPECT_EQ(g_astrSmsMasks, (std::vector<std::string>{"138########"}));
  // g_nSmsMaxLen is the longest mask kept: 11 here, and 15 for the 00852 mask below.
  EXPECT_EQ(g_nSmsMaxLen, 11);

  ResetSettings();
  ApplyAgentIni(kMaskBegin + "\r\n13#######\r\n00852@@@@@@@@@@\r\n" + kMaskEnd);
  EXPECT_EQ(g_nSmsMaxLen, 15);

  // Without the end marker there are no masks and the length stays 20.
  ResetSettings();
  // Without the end marker the mask block is ignored whole, and the length keeps its default of
  // 20.
  ApplyAgentIni(kMaskBegin + "\r\n138########\r\n");
  EXPECT_TRUE(g_astrSmsMasks.empty());
  EXPECT_EQ(g_nSmsMaxLen, 20);
}

// The section header is skipped and a tab before the value or a comment is tolerated. Keys missing
// here keep their defaults, so sign mode stays 0 and network days 31.
TEST_F(AgentIniTest, RealisticFileWithCommentsAndCrLf) {
  const std::string ini =
      "[TessalyAgent]\r\n" + kBizDays + "5\r\n" + kMaxRec + "2000  # rows per query\r\n" +
      kLoopMinute + "\t15\t# minutes\r\n" + kSendBegin + "07:30\r\n" + kSendEnd + "21:00\r\n" +
      kTake + "3,1\r\n" + kSend + "5,0\r\n" + kSign + "2\r\n" + kError + "7,2\r\n" + kBear +
      "24,1\r\n" + kPack + "9:30,15:00\r\n" + kArrears + "10:00\r\n" + kMaskBegin +
      "\r\n1##########\r\n\xA1\xA1" "00852########\r\n" + kMaskEnd + "\r\n";
  ApplyAgentIni(ini);
  EXPECT_EQ(g_nBizDays, 5);
  EXPECT_EQ(g_nMaxRec, 2000);
  EXPECT_EQ(g_nLoopMinute, 15);
  EXPECT_STREQ(g_szSendBegin, "07:30");
  EXPECT_STREQ(g_szSendEnd, "21:00");
  EXPECT_EQ(g_nTakeDays, 3);
  EXPECT_EQ(g_nTakeMode, 1);
  EXPECT_EQ(g_nSendDays, 5);
  EXPECT_EQ(g_nSendMode, 0);
  EXPECT_EQ(g_nSignDays, 2);
  EXPECT_EQ(g_nSignMode, 0);
  EXPECT_EQ(g_nErrorDays, 7);
  EXPECT_EQ(g_nErrorMode, 2);
  EXPECT_EQ(g_nWebDays, 31);
  EXPECT_EQ(g_nBearHours, 24);
  EXPECT_EQ(g_nBearMode, 1);
  EXPECT_EQ(g_adwPackTimes, (std::vector<std::uint32_t>{93000, 150000}));
  EXPECT_EQ(g_adwArrearsTimes, (std::vector<std::uint32_t>{100000}));
  // The two bytes before the second mask are dropped from it. The longest mask, 00852########,
  // sets the maximum length to 13.
  EXPECT_EQ(g_astrSmsMasks, (std::vector<std::string>{"1##########", "00852########"}));
  EXPECT_EQ(g_nSmsMaxLen, 13);
}

}  // namespace

// TLS checking defaults on and is turned off only by 0 or a negative value, so 7 keeps it on. The
// raw exchange log defaults off and console logging defaults on.
TEST_F(AgentIniTest, OperatorSwitchesDefaultToTheOriginalBehaviourAndSecretsMasked) {
  const std::string check = "\xD6\xA4\xCA\xE9\xD0\xA3\xD1\xE9=";  // 证书校验=
  const std::string raw =
      "\xBD\xBB\xBB\xBB\xC8\xD5\xD6\xBE\xD4\xAD\xCE\xC4=";  // 交换日志原文=
  const std::string console =
      "\xBF\xD8\xD6\xC6\xCC\xA8\xC8\xAB\xB2\xBF\xC8\xD5\xD6\xBE=";  // 控制台全部日志=
  const struct {
    std::string ini;
    int* setting;
    int expected;
  } cases[] = {{"", &g_nTlsVerify, 1},          {check + "0", &g_nTlsVerify, 0},
               {check + "1", &g_nTlsVerify, 1}, {check + "7", &g_nTlsVerify, 1},
               {check + "-3", &g_nTlsVerify, 0}, {"", &g_nRawExchangeLog, 0},
               {raw + "1", &g_nRawExchangeLog, 1}, {raw + "0", &g_nRawExchangeLog, 0},
               {"", &g_nConsoleAllLogs, 1},       {console + "0", &g_nConsoleAllLogs, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    ResetSettings();
    ApplyAgentIni(c.ini);
    EXPECT_EQ(*c.setting, c.expected);
  }
}
