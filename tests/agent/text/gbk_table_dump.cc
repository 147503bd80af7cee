// Writes the agent's code page 936 tables as the Linux build makes them
// (encode, then decode: 65536 little-endian 16-bit entries each) to a file,
// for the Windows build's test to compare its own tables with.
//   gbk_table_dump FILE
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "agent/text/encoding_internal.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: gbk_table_dump FILE\n", stderr);
    return 2;
  }
  const auto& tables = qorvu_text_internal::Gbk();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  bool ok = tables.fromIconv;
  for (const auto* table : {static_cast<const void*>(tables.encode),
                            static_cast<const void*>(tables.decode)}) {
    const auto* entries = static_cast<const std::uint16_t*>(table);
    for (unsigned i = 0; i < 0x10000 && ok; ++i) {
      const unsigned char bytes[2] = {static_cast<unsigned char>(entries[i] & 0xFF),
                                      static_cast<unsigned char>(entries[i] >> 8)};
      ok = std::fwrite(bytes, 1, 2, out) == 2;
    }
  }
  return std::fclose(out) == 0 && ok ? 0 : 1;
}
