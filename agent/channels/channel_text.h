// Text helpers of the senders: form encoding of request values and
// placeholder replacement. Not part of the module's interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace channel_text {

// Form-encodes text: letters, digits, "*", "-", "." and "_" stay, a space
// becomes "+", every other byte "%XX" with upper-case digits. The encoder's
// output is limited to `limit` bytes: a text longer than limit / 2 bytes, or
// one whose encoding would pass the limit, gives an empty result.
std::string UrlEncode(std::string_view text, std::size_t limit);
// The same with its own bound on the input: a text longer than inputLimit
// bytes, or whose encoding would pass outputLimit, gives an empty result.
std::string UrlEncode(std::string_view text, std::size_t inputLimit, std::size_t outputLimit);

// Replaces every occurrence of `from` in text by `to`, left to right,
// continuing after each inserted text.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// The text of a NUL-terminated buffer of `size` bytes (never read past it).
std::string_view BufferText(const char* buffer, std::size_t size);

}  // namespace channel_text
