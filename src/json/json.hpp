#pragma once
// The JSON text writer: compact output, and texts escaped so that they can travel inside an HTML
// page and are always valid UTF-8, whatever bytes they held.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace json {

// Appends `text` as a JSON string, between quotation marks. Quotation mark and backslash are
// escaped; LF, CR and TAB as \n, \r, \t; other control bytes as \u00xx (lower-case hex); "<", ">"
// and "&" as \u003c, \u003e, \u0026; U+2028 and U+2029 as \u2028, \u2029; every byte that is not
// part of a well-formed UTF-8 sequence as \ufffd. Everything else is copied unchanged.
void AppendString(std::string& out, std::string_view text);

// The length of the well-formed UTF-8 sequence that starts `text` (1 for an ASCII byte), or 0 when
// none does (a lone or truncated lead byte, a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF): the bytes that AppendString writes as \ufffd.
std::size_t Utf8SequenceLength(std::string_view text);

// The same, as a new text.
std::string Quote(std::string_view text);

// Appends the compact JSON of `value` (no blanks or line breaks, no final line feed). Object
// members come in the order the value keeps them (ascending byte order of the names), texts go
// through AppendString, doubles are written in their shortest form that reads back the same.
// Returns false, with `out` unchanged, when the value holds a NaN or an infinity anywhere (or a
// discarded value).
bool Write(const nlohmann::json& value, std::string& out);

}  // namespace json
