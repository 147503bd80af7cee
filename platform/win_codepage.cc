// Code-page conversions through MultiByteToWideChar / WideCharToMultiByte.
#include "platform/win_common.h"

#include "platform/codepage.h"

namespace platform {
namespace {

// Bytes of the character that starts with byte b.
std::size_t CharLength(unsigned codePage, unsigned char b) {
  if (b < 0x80) return 1;
  if (codePage == 936) return b >= 0x81 && b <= 0xFE ? 2 : 1;
  // EUC-JP: SS3 leads three bytes, SS2 and the JIS X 0208 rows two.
  if (b == 0x8F) return 3;
  if (b == 0x8E || (b >= 0xA1 && b <= 0xFE)) return 2;
  return 1;
}

class WindowsCodePage final : public CodePageConverter {
 public:
  explicit WindowsCodePage(unsigned codePage) : codePage_(codePage) {}

  bool Decode(std::string_view bytes, std::u16string* out, std::size_t* consumed) override {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t length = CharLength(codePage_, static_cast<unsigned char>(bytes[at]));
      if (at + length > bytes.size()) break;
      wchar_t units[4];
      const int n = MultiByteToWideChar(codePage_, MB_ERR_INVALID_CHARS, bytes.data() + at,
                                        static_cast<int>(length), units, 4);
      if (n <= 0) break;
      out->append(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(n));
      at += length;
    }
    *consumed = at;
    return at == bytes.size();
  }

  bool Encode(char16_t unit, std::string* bytes) override {
    bytes->clear();
    const wchar_t in = static_cast<wchar_t>(unit);
    char buffer[8];
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(codePage_, WC_NO_BEST_FIT_CHARS, &in, 1, buffer,
                                      sizeof buffer, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    bytes->assign(buffer, static_cast<std::size_t>(n));
    return true;
  }

 private:
  unsigned codePage_;
};

}  // namespace

std::unique_ptr<CodePageConverter> CodePageConverter::Open(unsigned codePage) {
  // Windows' EUC-JP code page for conversions is 20932 (51932 is known to
  // the system's MLang only).
  const unsigned system = codePage == 51932 ? 20932 : codePage;
  CPINFO info{};
  if (!GetCPInfo(system, &info)) return nullptr;
  return std::make_unique<WindowsCodePage>(system);
}

}  // namespace platform
