// Code-page conversions through glibc's iconv.
#include <iconv.h>

#include <cerrno>
#include <vector>

#include "platform/codepage.h"

namespace platform {
namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char kUtf16Native[] = "UTF-16BE";
#else
constexpr const char kUtf16Native[] = "UTF-16LE";
#endif

// The value iconv_open returns on failure.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

class IconvCodePage final : public CodePageConverter {
 public:
  IconvCodePage(iconv_t decoder, iconv_t encoder) : decoder_(decoder), encoder_(encoder) {}
  ~IconvCodePage() override {
    iconv_close(decoder_);
    iconv_close(encoder_);
  }
  IconvCodePage(const IconvCodePage&) = delete;
  IconvCodePage& operator=(const IconvCodePage&) = delete;

  bool Decode(std::string_view bytes, std::u16string* out, std::size_t* consumed) override {
    // Resets the shift state, so a sequence left over from an earlier failed call cannot affect
    // this one.
    iconv(decoder_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    bool complete = true;
    while (inLeft > 0) {
      char16_t units[256];
      char* op = reinterpret_cast<char*>(units);
      std::size_t outLeft = sizeof units;
      const std::size_t r = iconv(decoder_, &in, &inLeft, &op, &outLeft);
      out->append(units, (sizeof units - outLeft) / sizeof(char16_t));
      // E2BIG means only that the 256-unit buffer filled. The units were appended above and the
      // loop goes on with the remaining input.
      if (r != static_cast<std::size_t>(-1)) break;
      if (errno != E2BIG) {
        complete = false;  // EILSEQ or EINVAL: stopped before the sequence
        break;
      }
    }
    *consumed = bytes.size() - inLeft;
    return complete && inLeft == 0;
  }

  bool Encode(char16_t unit, std::string* bytes) override {
    bytes->clear();
    iconv(encoder_, nullptr, nullptr, nullptr, nullptr);
    char* ip = reinterpret_cast<char*>(&unit);
    std::size_t inLeft = sizeof unit;
    char buffer[8];
    char* op = buffer;
    std::size_t outLeft = sizeof buffer;
    if (iconv(encoder_, &ip, &inLeft, &op, &outLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0) {
      return false;
    }
    bytes->assign(buffer, sizeof buffer - outLeft);
    return true;
  }

 private:
  iconv_t decoder_;
  iconv_t encoder_;
};

// iconv's names for a code page, the preferred one first.
std::vector<const char*> IconvNames(unsigned codePage) {
  switch (codePage) {
    case 936: return {"CP936"};
    case 51932:
    // Both code pages map to the same names. EUC-JP is used when this iconv has no EUC-JP-MS.
    case 20932: return {"EUC-JP-MS", "EUC-JP"};
    default: return {};
  }
}

}  // namespace

std::unique_ptr<CodePageConverter> CodePageConverter::Open(unsigned codePage) {
  for (const char* name : IconvNames(codePage)) {
    iconv_t decoder = iconv_open(kUtf16Native, name);
    // Both directions must open for a name. Otherwise the next name is tried, and null is returned
    // when none works or the code page is not listed.
    if (decoder == kNoConverter) continue;
    iconv_t encoder = iconv_open(name, kUtf16Native);
    if (encoder == kNoConverter) {
      iconv_close(decoder);
      continue;
    }
    return std::make_unique<IconvCodePage>(decoder, encoder);
  }
  return nullptr;
}

}  // namespace platform
