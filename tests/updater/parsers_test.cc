// The update program's parsers on in-memory texts: the list file, the GO
// batches and the download's response heads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gbk_text.h"
#include "updater/components.h"
#include "updater/download.h"
#include "updater/sql_batches.h"

namespace updater {
namespace {

using gbk_text::Gbk;

// Wraps the component array so that each case declares a new one and no case sees fields that an
// earlier case filled.
struct Components {
  UpdateComponent c[kComponentCount];
};

// The first line gives the latest versions as their digits without the dot, 3.85 as 385 and 7.5 as
// 75. A missing second number reads 0, a word between the numbers is skipped, and a text with no
// number gives 0 for both.
TEST(ListFile, VersionsFromTheFirstLine) {
  struct Case {
    std::string text;
    int db;
    int web;
  } cases[] = {
      {"3.85 7.5\r\n--BEGIN--\r\n", 385, 75},
      {"3.73\r\n", 373, 0},
      {"3.83  7.1\n", 383, 71},
      {"", 0, 0},
      {"abc", 0, 0},
      {"3.90 x 8.2", 390, 82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Components components;
    // The folder argument is used only by the data interface entry, as the next test shows.
    ListFileResult r = ParseListFile(c.text, components.c, "/web/cgi-bin");
    EXPECT_EQ(r.latestDbVersion, c.db);
    EXPECT_EQ(r.latestWebVersion, c.web);
  }
}

// Table lines follow --BEGIN--, one per component in array order: version TAB key TAB field 3 TAB
// description, ended by LF. The sixth line fills component 5.
TEST(ListFile, FillsNewerComponentsFromTheTable) {
  Components components;
  // Installed versions decide needsUpdate: component 2 at 500 is not below the offered 400, and
  // component 5 at 380 is below 383.
  components.c[5].installedVersion = 380;
  components.c[2].installedVersion = 500;
  const std::string text =
      "3.83 7.5\r\n--BEGIN--\r\n"
      "0\tServer\t-\t-\n"
      "0\tAgent\t-\t-\n"
      "400\tPandel\tx\tweb\n"              // not newer than installed: only its version
      "0\tMessage\t-\t-\n"
      "510\tQuenda\tthird\tinterface\r\n"  // the CR stays in the description
      "383\tTessalym\tabc\t" + Gbk("新的微信服务") + "\n";
  ListFileResult r = ParseListFile(text, components.c, "/web/cgi-bin");
  EXPECT_TRUE(r.hasBegin);
  EXPECT_TRUE(r.needsUpdate);
  EXPECT_FALSE(components.c[2].needsUpdate);
  EXPECT_EQ(components.c[2].newVersion, 400);
  // webModuleIndex stays -1 because the web module line is not newer, while the data interface
  // line offering 510, against an installed version this test leaves unset, gives index 4.
  EXPECT_EQ(r.webModuleIndex, -1);
  EXPECT_EQ(r.dataInterfaceIndex, 4);
  EXPECT_STREQ(components.c[4].description, "interface\r");
  // The data interface's folder comes from the folder argument, not from a field of its line.
  EXPECT_STREQ(components.c[4].folder, "/web/cgi-bin");
  EXPECT_EQ(components.c[4].kind, kKindDataInterface);
  const UpdateComponent& t = components.c[5];
  EXPECT_TRUE(t.needsUpdate);
  EXPECT_EQ(t.newVersion, 383);
  EXPECT_EQ(t.kind, kKindTessaly);
  // Kind, seconds, file name, service name and display name follow from the component's position
  // and key. The line supplies only the version, field 3 and the description, which keeps its GBK
  // bytes.
  EXPECT_EQ(t.seconds, 32);
  EXPECT_STREQ(t.fileName, "CSTessaly.exe");
  EXPECT_STREQ(t.serviceName, "CSTessaly");
  EXPECT_EQ(gbk_text::Utf8(t.displayName), "WeChat 微信服务");
  EXPECT_STREQ(t.field3, "abc");
  EXPECT_EQ(gbk_text::Utf8(t.description), "新的微信服务");
}

// Parsing stops at the first line it cannot read, and the lines after it fill nothing even when
// they are well formed.
TEST(ListFile, StopsWhereALineCannotBeRead) {
  struct Case {
    const char* name;
    std::string lines;
    int lastFilled;  // components from 0 to this one are filled
  } cases[] = {
      {"unknown key at position 2", "1\tServer\t-\ta\n1\tAgent\t-\tb\n1\tNope\t-\tc\n1\tMessage\t-\td\n", 1},
      {"no TAB before field 4", "1\tServer\t-\ta\n1\tAgent\t-\n1\tPandel\t-\tc\n", 0},
      {"no line feed", "1\tServer\t-\ta\n1\tAgent\t-\tb", 0},
      {"no TAB after the version", "1\tServer\t-\ta\n1\n1\tPandel\t-\tc\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Components components;
    ParseListFile("3.80 7.0\n--BEGIN--\n" + c.lines, components.c, "");
    // Component lastFilled+1 is where parsing stopped: it gets no description, and the component
    // after it does not even get a kind.
    for (int i = 0; i <= c.lastFilled; ++i) EXPECT_NE(components.c[i].description[0], '\0') << i;
    EXPECT_EQ(components.c[c.lastFilled + 1].description[0], '\0');
    EXPECT_EQ(components.c[c.lastFilled + 2].kind, 0);
  }
}

TEST(ListFile, LongFieldsAreCutAndAMissingMarkerListsNothing) {
  Components components;
  const std::string text = "3.80 7.0\n--BEGIN--\n1\tServer\t" + std::string(40, 'f') + "\t" +
                           std::string(300, 'd') + "\n";
  // Field 3 is cut to 31 characters and the description to 255. The 400-character folder shows
  // that an overlong folder argument does not stop the line from being read.
  ParseListFile(text, components.c, std::string(400, 'w'));
  EXPECT_EQ(std::string(components.c[0].field3), std::string(31, 'f'));
  EXPECT_EQ(std::string(components.c[0].description), std::string(255, 'd'));

  Components untouched;
  // Without the --BEGIN-- line no table line is read, so component 0 is not marked.
  ListFileResult r = ParseListFile("3.80 7.0\n1\tServer\t-\ta\n", untouched.c, "");
  EXPECT_FALSE(r.hasBegin);
  EXPECT_FALSE(untouched.c[0].needsUpdate);
}

// Splits wherever the exact bytes GO CR LF appear, even inside a word, and each batch ends just
// before them. Text after the last GO is dropped, leading white space and blank lines are skipped,
// lower-case go and LF-only lines do not split, and two GOs in a row give an empty batch.
TEST(SqlBatches, SplitAtEveryGoCrLf) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> batches;
  } cases[] = {
      {"three batches", "A\r\nGO\r\nB\r\nGO\r\nC\r\nGO\r\n", {"A\r\n", "B\r\n", "C\r\n"}},
      {"last batch without GO is not run", "A\r\nGO\r\nB\r\n", {"A\r\n"}},
      {"a name ending in GO splits there", "UPDATE t SET x=1 WHERE c=FLAMINGO\r\nSELECT 1\r\nGO\r\n",
       {"UPDATE t SET x=1 WHERE c=FLAMIN", "SELECT 1\r\n"}},
      {"leading white space skipped", " \t\r\n\r\nA\r\nGO\r\n", {"A\r\n"}},
      {"lower case go does not split", "A\r\ngo\r\nB\r\nGO\r\n", {"A\r\ngo\r\nB\r\n"}},
      {"LF only does not split", "A\nGO\nB\n", {}},
      {"empty batch between two GOs", "A\r\nGO\r\nGO\r\n", {"A\r\n", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    // The batches are views into c.script, so they are copied into strings while the case's script
    // is still alive.
    for (std::string_view b : SplitSqlBatches(c.script)) got.emplace_back(b);
    EXPECT_EQ(got, c.batches);
  }
}

TEST(ResponseHead, EndStatusAndLength) {
  // FindHeadEnd returns the offset just past the blank line. A 15-byte status line, CR LF, a
  // 4-byte header, CR LF and CR LF give 25; with bare LFs it is 15 + 1 + 4 + 1 + 1 = 22. Without a
  // blank line it is npos.
  EXPECT_EQ(FindHeadEnd("HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody"), 25u);
  EXPECT_EQ(FindHeadEnd("HTTP/1.0 200 OK\nA: b\n\nbody"), 22u);
  EXPECT_EQ(FindHeadEnd("HTTP/1.0 200 OK\r\nA: b\r\n"), std::string_view::npos);
  EXPECT_EQ(FindHeadEnd("\r\nrest"), 2u);  // a line feed close to the start ends it
  // ResponseStatus reads the number after the version. A missing number gives 0, and one too large
  // for int is held at 0x7FFFFFFF.
  EXPECT_EQ(ResponseStatus("HTTP/1.0 200 OK\r\n"), 200);
  EXPECT_EQ(ResponseStatus("HTTP/1.1 302 Found\r\n"), 302);
  EXPECT_EQ(ResponseStatus("HTTP/1.0"), 0);
  EXPECT_EQ(ResponseStatus("HTTP/1.0 99999999999999 x"), 0x7FFFFFFF);

  // The header name matches in either case, with or without a space after the colon. A value that
  // is not a number is found as 0, an overflowing one is held at 0x7FFFFFFF, and a head without
  // the header returns false, with the length not checked.
  struct Case {
    const char* head;
    bool found;
    int length;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 1234\r\n\r\n", true, 1234},
      {"HTTP/1.0 200 OK\r\ncontent-length:77\r\n\r\n", true, 77},
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", true, 0},
      {"HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\n", true, 0},
      {"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, 0},
      {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999\r\n\r\n", true, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    int length = -1;
    EXPECT_EQ(FindContentLength(c.head, &length), c.found);
    if (c.found) {
      EXPECT_EQ(length, c.length);
    }
  }
}

// Only http in either case is accepted; the port defaults to 80 and the path ends at a space.
// https, relative paths, a missing Location, a host without a path, a port above 65535 and an
// empty host are all refused.
TEST(ResponseHead, RedirectLocation) {
  struct Case {
    const char* head;
    bool ok;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"HTTP/1.1 302 Found\r\nLocation: http://name:8080/qorvu/x.zip\r\n\r\n", true, "name", 8080, "/qorvu/x.zip"},
      {"HTTP/1.1 301 Moved\r\nlocation: HTTP://mirror.example/a b\r\n\r\n", true, "mirror.example", 80, "/a"},
      {"HTTP/1.1 302 Found\r\nLocation: https://name/x\r\n\r\n", false, "", 0, ""},
      {"HTTP/1.1 302 Found\r\nLocation: /relative/x\r\n\r\n", false, "", 0, ""},
      {"HTTP/1.1 404 Not Found\r\n\r\n", false, "", 0, ""},
      {"HTTP/1.1 302 Found\r\nLocation: http://name\r\n\r\n", false, "", 0, ""},
      {"HTTP/1.1 302 Found\r\nLocation: http://name:99999/x\r\n\r\n", false, "", 0, ""},
      {"HTTP/1.1 302 Found\r\nLocation: http://:80/x\r\n\r\n", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    RedirectTarget target;
    ASSERT_EQ(ParseLocation(c.head, &target), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(target.host, c.host);
    EXPECT_EQ(target.port, c.port);
    EXPECT_EQ(target.path, c.path);
  }
}

}  // namespace
}  // namespace updater
