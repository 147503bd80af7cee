/*
 * Copies text into a fixed char buffer with a terminating zero, cutting an oversize text back to
 * whole GBK characters, and reports whether all of it fitted.
 */
#include "agent/compose/mess_record.h"

#include "agent/compose/compose_text.h"
#include "agent/text/encoding.h"

bool CopyField(char* field, std::size_t size, std::string_view text) {
  // With no room even for the zero nothing is written, and only an empty text counts as fitting.
  if (size == 0) return text.empty();
  std::size_t n = text.size();
  const bool fits = n < size;
  if (!fits) {
    // Cut by whole GBK characters only.
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t step = GbkCharLength(text, pos);
      // One byte stays for the zero. For example, with size 4 and two 2-byte characters, the
      // second would end at 4 > 3, so 2 bytes are kept.
      if (pos + step > size - 1) break;
      pos += step;
    }
    n = pos;
  }
  if (n > 0) std::memcpy(field, text.data(), n);
  field[n] = '\0';
  return fits;
}
