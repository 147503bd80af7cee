/*
 * Text helpers for GBK text that may carry HTML or XML markup. Scans step by whole characters with
 * GbkCharLength, so a match or cut never starts inside a double-byte character. ReadElement takes
 * one element's content out of a block, unwraps CDATA and hands it to PlainText. PlainText runs
 * StripMarkup, collapses whitespace, decodes four entities and trims with TrimSpaces.
 * GbkCutLength, GbkFind and ReplaceInField work on fixed-size zero-terminated fields and never
 * write past their size.
 */
#include "agent/compose/compose_text.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "agent/text/encoding.h"

namespace compose_text {
namespace {

constexpr std::string_view kIdeographicSpace = "\xA1\xA1";  // "　"

// ASCII whitespace only; other control bytes are kept as text.
bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Only A-Z changes, so bytes above 0x7F compare exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view what) {
  // Fewer bytes left than the pattern means no match.
  if (text.size() - pos < what.size()) return false;
  for (std::size_t i = 0; i < what.size(); ++i) {
    if (LowerAscii(text[pos + i]) != LowerAscii(what[i])) return false;
  }
  return true;
}

std::size_t FindNoCase(std::string_view text, std::string_view what, std::size_t from) {
  for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text, i, what)) return i;
  }
  return std::string_view::npos;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the character reference at text[pos], or 0. CharRefLength reads
// up to a zero byte, so it gets a zero-terminated copy of the few bytes a
// reference can span.
std::size_t RefLengthAt(std::string_view text, std::size_t pos) {
  // A reference longer than 10 bytes is never recognised.
  constexpr std::size_t kLongestRef = 10;
  char probe[kLongestRef + 2] = {};
  // The probe is zero-filled, so a terminator always follows the copied bytes. A length reaching
  // past them is rejected below.
  const std::size_t n = std::min(kLongestRef + 1, text.size() - pos);
  std::memcpy(probe, text.data() + pos, n);
  const int len = CharRefLength(probe);
  return len > 0 && static_cast<std::size_t>(len) <= n ? static_cast<std::size_t>(len) : 0;
}

// First pass of PlainText: entities that stand for spaces, comments, scripts
// and tags.
std::string StripMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Only these two spellings become spaces; other entities are left for PlainText.
    if (c == '&' && (text.compare(i, 6, "&nbsp;") == 0 || text.compare(i, 6, "&#160;") == 0)) {
      out.push_back(' ');
      i += 6;
      continue;
    }
    if (c == '<') {
      if (text.compare(i, 4, "<!--") == 0) {
        const std::size_t end = text.find("-->", i + 4);
        // An unclosed comment drops everything after it.
        i = end == std::string_view::npos ? text.size() : end + 3;
        continue;
      }
      if (StartsWithNoCase(text, i, "<script")) {
        const std::size_t end = FindNoCase(text, "</script>", i + 7);
        // The 9 skips "</script>" itself; an unclosed script drops the rest of the text.
        i = end == std::string_view::npos ? text.size() : end + 9;
        continue;
      }
      // A tag starts only with a letter, "/" or "?" after "<", so "a < b" stays as text. Each tag
      // becomes one space, keeping the words on either side apart.
      if (i + 1 < text.size() &&
          (IsAsciiLetter(text[i + 1]) || text[i + 1] == '/' || text[i + 1] == '?')) {
        const std::size_t end = text.find('>', i + 1);
        if (end != std::string_view::npos) {  // "<br>" and "<br/>" included
          out.push_back(' ');
          i = end + 1;
          continue;
        }
      }
    }
    // Any other byte sequence is copied one whole character at a time.
    const std::size_t n = GbkCharLength(text, i);
    out.append(text.data() + i, n);
    i += n;
  }
  return out;
}

}  // namespace

// Returns the longest prefix within maxBytes that ends on a character boundary and does not split
// a character reference. E.g. maxBytes 5 over "ab&amp;c": if the reference at 2 measures 5, then 2
// + 5 exceeds 5 and the cut is 2.
std::size_t GbkCutLength(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  std::size_t pos = 0;
  while (pos < maxBytes) {
    std::size_t n = GbkCharLength(text, pos);
    if (text[pos] == '&') {
      const std::size_t ref = RefLengthAt(text, pos);
      if (ref > 0) n = ref;
    }
    if (pos + n > maxBytes) break;
    pos += n;
  }
  return pos;
}

std::size_t GbkFind(std::string_view text, std::string_view what, std::size_t from) {
  // An empty pattern matches at from itself while from is within the text.
  if (what.empty()) return from <= text.size() ? from : std::string_view::npos;
  // The byte search finds candidates; the walk below accepts one only if it falls on a character
  // boundary.
  std::size_t candidate = text.find(what, from);
  std::size_t pos = from;
  while (candidate != std::string_view::npos) {
    while (pos < candidate) pos += GbkCharLength(text, pos);
    if (pos == candidate) return candidate;
    // The match began inside a double-byte character: look again after it.
    candidate = text.find(what, pos);
  }
  return std::string_view::npos;
}

// Replaces every occurrence. On failure the field is left untouched because the result would not
// fit; true when there is nothing to replace. size counts the terminator.
bool ReplaceInField(char* field, std::size_t size, std::string_view from, std::string_view to,
                    bool gbk) {
  if (size == 0 || from.empty()) return true;
  // strnlen stops at size, even when the field holds no zero byte.
  const std::string_view text(field, strnlen(field, size));
  auto find = [&](std::size_t at) { return gbk ? GbkFind(text, from, at) : text.find(from, at); };
  std::size_t hit = find(0);
  if (hit == std::string_view::npos) return true;
  // The result is built aside (on the stack for the record's fields) and
  // copied back only when it fits whole.
  constexpr std::size_t kLocal = 4096;
  char local[kLocal];
  std::unique_ptr<char[]> heap;
  char* result = local;
  if (size > kLocal) {
    heap.reset(new char[size]);
    result = heap.get();
  }
  std::size_t length = 0;
  auto put = [&](std::string_view bytes) {
    // The >= keeps one byte for the terminator. With size 10 and length 7, two bytes fit and three
    // are refused.
    if (bytes.size() >= size - length) return false;
    if (!bytes.empty()) std::memcpy(result + length, bytes.data(), bytes.size());
    length += bytes.size();
    return true;
  };
  std::size_t done = 0;
  while (hit != std::string_view::npos) {
    if (!put(text.substr(done, hit - done)) || !put(to)) return false;
    // The search resumes after the replaced text, so a "to" containing "from" is not replaced
    // again.
    done = hit + from.size();
    hit = find(done);
  }
  if (!put(text.substr(done))) return false;
  std::memcpy(field, result, length);
  field[length] = '\0';
  return true;
}

// Trims ASCII whitespace and kIdeographicSpace from both ends only; interior spaces stay.
std::string_view TrimSpaces(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // end of the last character that is not a space
  bool leading = true;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = GbkCharLength(text, i);
    const std::string_view ch = text.substr(i, n);
    const bool space = ch == kIdeographicSpace || (n == 1 && IsAsciiSpace(ch[0]));
    if (!space) {
      leading = false;
      end = i + n;
    } else if (leading) {
      begin = i + n;
    }
    i += n;
  }
  // leading still true means every character was a space, giving an empty view.
  return leading ? std::string_view() : text.substr(begin, end - begin);
}

std::string PlainText(std::string_view text) {
  const std::string stripped = StripMarkup(text);
  std::string out;
  out.reserve(stripped.size());
  // Entities are decoded only after StripMarkup, so "&lt;b&gt;" survives as the literal "<b>"
  // instead of being removed as a tag.
  bool inSpace = false;
  for (std::size_t i = 0; i < stripped.size();) {
    const char c = stripped[i];
    if (IsAsciiSpace(c)) {
      if (!inSpace) out.push_back(' ');
      inSpace = true;
      ++i;
      continue;
    }
    inSpace = false;
    if (c == '&') {
      static constexpr struct {
        std::string_view name;
        char ch;
      } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
      bool decoded = false;
      for (const auto& e : kEntities) {
        if (stripped.compare(i, e.name.size(), e.name) == 0) {
          out.push_back(e.ch);
          i += e.name.size();
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    const std::size_t n = GbkCharLength(stripped, i);
    out.append(stripped, i, n);
    i += n;
  }
  return std::string(TrimSpaces(out));
}

// Returns the plain text of the first element called name. It is empty when the element is missing
// or unclosed, or when its raw content exceeds limit.
std::string ReadElement(std::string_view block, std::string_view name, std::size_t limit) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  std::size_t start = block.find(open);
  if (start != std::string_view::npos) {
    start += open.size();
  } else {
    // A start tag with attributes: skip them up to the ">" outside quotes.
    const std::string openWithAttributes = "<" + std::string(name) + " ";
    // A name must be followed by ">" or a space, so "<names>" does not match name "name".
    std::size_t i = block.find(openWithAttributes);
    if (i == std::string_view::npos) return {};
    bool quoted = false;
    for (i += openWithAttributes.size(); i < block.size(); ++i) {
      // Only double quotes hide a ">"; single-quoted values do not.
      if (block[i] == '"') quoted = !quoted;
      if (block[i] == '>' && !quoted) break;
    }
    if (i >= block.size()) return {};
    start = i + 1;
  }
  const std::size_t end = block.find(close, start);
  if (end == std::string_view::npos) return {};
  std::string_view content = block.substr(start, end - start);

  constexpr std::string_view kCdataOpen = "<![CDATA[";
  constexpr std::string_view kCdataClose = "]]>";
  std::string_view inner = content;
  while (!inner.empty() && IsAsciiSpace(inner.front())) inner.remove_prefix(1);
  while (!inner.empty() && IsAsciiSpace(inner.back())) inner.remove_suffix(1);
  const bool cdata = inner.size() >= kCdataOpen.size() + kCdataClose.size() &&
                     inner.substr(0, kCdataOpen.size()) == kCdataOpen &&
                     inner.substr(inner.size() - kCdataClose.size()) == kCdataClose;
  // The limit applies to the raw content, including surrounding whitespace. CDATA's 12 marker
  // bytes are excluded, so " <![CDATA[hi]]> " counts 4. Later stripping does not help a long
  // element pass.
  std::size_t counted = content.size();
  if (cdata) {
    inner = inner.substr(kCdataOpen.size(),
                         inner.size() - kCdataOpen.size() - kCdataClose.size());
    counted -= kCdataOpen.size() + kCdataClose.size();
    content = inner;
  }
  if (counted > limit) return {};
  // CDATA content still goes through PlainText, so markup inside it is stripped as well.
  return PlainText(content);
}

}  // namespace compose_text
