/*
 * Tests the file-backed registry, the RegistryKey reader over a fake registry, the text format of
 * the registry file, and how the default registry path is chosen. Each FileRegistry test works in
 * a fresh TempFolder, and the registry path sits one folder deeper, so the first write has to
 * create that folder. The tests check three things: values of any bytes come back unchanged, a
 * written file ends up at mode 0600, and any group or other permission bit makes the file refused
 * with kUnsafeFile. The text tests fix the exact format: a versioned header line, then one
 * name=hex line per value.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/temp_folder.h"

namespace platform {
namespace {

// Builds a 256-byte string holding each byte value from 0 to 255 once, so a round trip shows that
// no byte is dropped, escaped wrongly or cut at a NUL.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

class FileRegistryTest : public ::testing::Test {
 protected:
  // Declared before path_, whose initialiser calls tmp_.path(); members are built in declaration
  // order.
  TempFolder tmp_;
  std::string path_ = tmp_.path() + "/qorvu/registry";  // folder created by Save
};

TEST_F(FileRegistryTest, BinaryValuesRoundTripAndFileIsOwnerOnly) {
  FileRegistry registry(path_);
  // Item1 carries NUL, newline, '=' and CR, the characters a line-based name=value file would trip
  // over; the length 6 is passed so the embedded NUL is kept. Empty checks a zero-length value.
  RegValues values{{"Item1", std::string("a\0b\n=\r", 6)},
                   {"Item2", AllBytes()},
                   {"Empty", ""},
                   {"SQLPort", std::string("\x99\x05\0\0", 4)}};
  ASSERT_TRUE(registry.Save(values).ok());

  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Only the permission bits are compared; the 07777 mask drops the file-type bits of st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  RegValues back;
  ASSERT_TRUE(registry.Load(&back).ok());
  EXPECT_EQ(back, values);

  // A file that an operator loosened to 0644 is refused, also for a change,
  // until it is tightened; a write keeps it at 0600.
  ::chmod(path_.c_str(), 0644);
  // The refusal also reaches SetRegistryValue, which must read the existing values to keep the
  // others, as the Item2 check below shows.
  EXPECT_EQ(SetRegistryValue(registry, "Item1", "x").code, RegErrc::kUnsafeFile);
  ::chmod(path_.c_str(), 0600);
  ASSERT_TRUE(SetRegistryValue(registry, "Item1", "x").ok());
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_TRUE(registry.Load(&back).ok());
  EXPECT_EQ(back.at("Item1"), "x");
  EXPECT_EQ(back.at("Item2"), AllBytes());  // the other values stay
}

TEST_F(FileRegistryTest, MissingFileIsAMissingKey) {
  // Here nothing exists at the path yet, not even its folder, and the key reports kKeyMissing
  // instead of an I/O failure.
  FileRegistry registry(path_);
  RegistryKey key;
  EXPECT_EQ(key.Open(registry).code, RegErrc::kKeyMissing);
  EXPECT_EQ(DeleteRegistryValue(registry, "Item1").code, RegErrc::kKeyMissing);
  // Setting a value creates the key.
  ASSERT_TRUE(SetRegistryValue(registry, "Item1", "v").ok());
  EXPECT_TRUE(key.Open(registry).ok());
  // Once the key exists, an absent name gives kNotFound, which is kept apart from kKeyMissing.
  EXPECT_EQ(DeleteRegistryValue(registry, "Other").code, RegErrc::kNotFound);
  EXPECT_TRUE(DeleteRegistryValue(registry, "Item1").ok());
}

// The file holds the database password.
TEST_F(FileRegistryTest, RefusesFilesOthersMayReadOrWrite) {
  FileRegistry registry(path_);
  ASSERT_TRUE(registry.Save({{"Item1", "v"}}).ok());
  RegValues values;
  // Each of these modes gives group or others at least one read or write bit; on failure the mode
  // is printed in octal.
  for (mode_t mode : {0620, 0602, 0666, 0644, 0640, 0604}) {
    ::chmod(path_.c_str(), mode);
    EXPECT_EQ(registry.Load(&values).code, RegErrc::kUnsafeFile) << std::oct << mode;
  }
  // Owner-only modes pass, read-only 0400 and 0700 with the execute bit included, so owner bits
  // are not held against the file.
  for (mode_t mode : {0600, 0400, 0700}) {
    ::chmod(path_.c_str(), mode);
    EXPECT_TRUE(registry.Load(&values).ok()) << std::oct << mode;
  }

  FileRegistry folder(tmp_.path());  // not a regular file
  EXPECT_EQ(folder.Load(&values).code, RegErrc::kUnsafeFile);
}

TEST(RegistryKeyTest, QueryReportsMissingAndTooLongValues) {
  FakeRegistry registry;
  // Marked as existing so Open succeeds; the value is four bytes with a NUL at index 2.
  registry.exists = true;
  registry.values = {{"Item1", std::string("ab\0d", 4)}};
  RegistryKey key;
  ASSERT_TRUE(key.Open(registry).ok());

  // The dashes and the length of 99 make visible any write that the failing calls make.
  char buffer[8] = "-------";
  std::size_t length = 99;
  EXPECT_EQ(key.Query("Item9", buffer, sizeof buffer, &length).code, RegErrc::kNotFound);

  // A 3-byte buffer for the 4-byte value gives kMoreData, sets length to the size needed (4) and
  // leaves the buffer untouched instead of filling it with a prefix.
  EXPECT_EQ(key.Query("Item1", buffer, 3, &length).code, RegErrc::kMoreData);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::string(buffer, 7), "-------");  // not cut silently

  // With exactly 4 bytes the copy includes the inner NUL but adds no terminator: the fifth byte is
  // still '-'.
  ASSERT_TRUE(key.Query("Item1", buffer, 4, &length).ok());
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::string(buffer, 5), std::string("ab\0d-", 5));
}

TEST(RegistryTextTest, ParsesWhatItFormatsAndRefusesDamage) {
  // The two bytes of A are written as lowercase hex "01ff"; the empty Item1 becomes "Item1=" with
  // nothing after the '='.
  RegValues values{{"A", "\x01\xff"}, {"Item1", ""}};
  std::string text = FormatRegistryText(values);
  EXPECT_EQ(text, "QORVU-REGISTRY 1\nA=01ff\nItem1=\n");
  RegValues back;
  ASSERT_TRUE(ParseRegistryText(text, &back).ok());
  EXPECT_EQ(back, values);
  // The parser also accepts CRLF line ends and uppercase hex digits, which the formatter never
  // writes.
  ASSERT_TRUE(ParseRegistryText("QORVU-REGISTRY 1\r\nA=01FF\r\n", &back).ok());
  EXPECT_EQ(back.at("A"), "\x01\xff");

  const char* damaged[] = {
      "",                                    // empty file
      "A=01\n",                              // no header
      "QORVU-REGISTRY 2\n",                  // unknown version
      "QORVU-REGISTRY 1\nA=0\n",             // odd number of digits
      "QORVU-REGISTRY 1\nA=0g\n",            // not a hex digit
      "QORVU-REGISTRY 1\nA=01\nA=02\n",      // a name twice
      "QORVU-REGISTRY 1\nA=01",              // cut-off line
      "QORVU-REGISTRY 1\nA B=01\n",          // space in a name
      "QORVU-REGISTRY 1\n=01\n",             // empty name
      "QORVU-REGISTRY 1\nnovalue\n",         // no '='
  };
  for (const char* text : damaged) {
    EXPECT_EQ(ParseRegistryText(text, &back).code, RegErrc::kBadFormat) << text;
    // back still held A from the successful parse above, so this shows that a failed parse clears
    // the output instead of leaving old or partial values.
    EXPECT_TRUE(back.empty());
  }
  FakeRegistry fake;
  // A '=' inside a name would split the name=hex line; a 256-character name is refused as well.
  EXPECT_EQ(SetRegistryValue(fake, "bad=name", "v").code, RegErrc::kBadName);
  EXPECT_EQ(SetRegistryValue(fake, std::string(256, 'n'), "v").code, RegErrc::kBadName);
}

TEST(RegistryPathTest, EnvironmentOverridesTheDefault) {
  const char* old = std::getenv("QORVU_REGISTRY");
  // getenv's pointer is copied before setenv, which may overwrite that storage, so the old value
  // can be put back at the end.
  std::string saved = old != nullptr ? old : "";
  ::unsetenv("QORVU_REGISTRY");
  // With the variable unset, the fixed default path is used.
  EXPECT_EQ(DefaultRegistryPath(), "/etc/qorvu/registry");
  ::setenv("QORVU_REGISTRY", "/tmp/other", 1);
  EXPECT_EQ(DefaultRegistryPath(), "/tmp/other");
  if (old != nullptr) ::setenv("QORVU_REGISTRY", saved.c_str(), 1); else ::unsetenv("QORVU_REGISTRY");
}

}  // namespace
}  // namespace platform
