#pragma once
// Values that come from outside (a request's id, path, query or headers) written into a log line
// so that they can never end it or start one of their own.

#include <string>
#include <string_view>

namespace logger {

// The text with its control bytes escaped: "\n", "\r" and "\t" for line feed, carriage return
// and tab, "\xHH" (two upper-case hexadecimal digits) for every other byte below 0x20 and for
// 0x7F. Every other byte, UTF-8 included, stays as it is. A backslash stays as it is too: it
// cannot end a line or start one, so the escaped text still reads as the one value it was, even
// though a typed "\n" and an escaped line feed then look the same.
std::string Escaped(std::string_view text);

}  // namespace logger
