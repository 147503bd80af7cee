// Text helpers of the senders: form encoding of request values and
// placeholder replacement. Not part of the module's interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// How a secret is shown in a log: its first four bytes and "***".
inline constexpr std::size_t kShownSecretBytes = 4;

// text with the value of every named parameter shortened to its first
// kShownSecretBytes bytes and "***": a form or query value name=value (the
// name at the text's start or after '?', '&', a blank, a line break or a
// quote; the value up to '&', a blank, a line break, a quote or the end) and
// a JSON string "name":"value". Names match exactly, letter case included.
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& names);

}  // namespace channel_text
