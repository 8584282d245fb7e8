#pragma once
// Request-target and path helpers of the router and the form decoder: splitting, percent-decoding,
// cleaning, and encoding a path back for a "Location" header.

#include <optional>
#include <string>
#include <string_view>

namespace http {

// The parts of a request target that routing looks at, still percent-encoded. An absolute-form
// target ("http://host/a?b") gives its path; a fragment is dropped.
struct TargetParts {
  std::string_view path;
  std::string_view query;  // without the "?"
};
TargetParts SplitTarget(std::string_view target);

// What a "+" stands for: itself in a path, a blank in a URL-encoded form.
enum class PlusSign { kKept, kBlank };

// Decodes every "%XX"; absent when an escape is malformed ("%", "%4", "%zz"). "%2B" is always
// "+".
std::optional<std::string> PercentDecode(std::string_view text, PlusSign plus = PlusSign::kKept);

// The canonical form of a decoded path: one leading "/", no empty, "." or ".." segments (a ".."
// takes the segment before it; at the root it is dropped), and a final "/" only when the path
// had one.
std::string CleanPath(std::string_view path);

// Encodes a decoded path as an RFC 3986 path. Only unreserved characters, sub-delimiters, ":",
// "@" and "/" stay as they are; "\\", blanks, controls, "%", "?", "#" and every byte above 0x7F
// are escaped, so the result is safe in a header and reads as a path on this host.
std::string EncodePath(std::string_view path);

}  // namespace http
