// The Windows build's code page 936 tables against the Linux build's: the
// two systems' conversions must give the agent the same GBK. The Linux
// tables come from gbk_table_dump of the Linux build (QORVU_LINUX_GBK_TABLE).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/text/encoding_internal.h"

namespace {

TEST(GbkTableTest, TheSameTablesAsTheLinuxBuild) {
  const char* path = std::getenv("QORVU_LINUX_GBK_TABLE");
  if (path == nullptr || *path == '\0') GTEST_SKIP() << "QORVU_LINUX_GBK_TABLE is not set";
  std::FILE* in = std::fopen(path, "rb");
  ASSERT_NE(in, nullptr) << path;
  std::vector<unsigned char> linux(2 * 2 * 0x10000);
  const std::size_t got = std::fread(linux.data(), 1, linux.size(), in);
  std::fclose(in);
  ASSERT_EQ(got, linux.size());

  const auto& tables = qorvu_text_internal::Gbk();
  ASSERT_TRUE(tables.fromIconv) << "the system has no code page 936";
  int differences = 0;
  for (int part = 0; part < 2; ++part) {
    const std::uint16_t* ours = part == 0 ? tables.encode
                                          : reinterpret_cast<const std::uint16_t*>(tables.decode);
    for (unsigned i = 0; i < 0x10000; ++i) {
      const unsigned at = (part * 0x10000 + i) * 2;
      const unsigned theirs = linux[at] | linux[at + 1] << 8;
      if (ours[i] != theirs && ++differences <= 20) {
        ADD_FAILURE() << (part == 0 ? "encode U+" : "decode 0x") << std::hex << i << ": windows "
                      << ours[i] << ", linux " << theirs;
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
