#pragma once
// Dates in HTTP headers ("Date", "Last-Modified", "If-Modified-Since"), always in GMT.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace http {

using SysSeconds = std::chrono::sys_seconds;

// The preferred form: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(SysSeconds time);

// Reads the preferred form and the two obsolete ones ("Sunday, 06-Nov-94 08:49:37 GMT" and
// "Sun Nov  6 08:49:37 1994"); absent for anything else.
std::optional<SysSeconds> ParseHttpDate(std::string_view text);

}  // namespace http
