#pragma once
// The parts of a URL the client decides on: its scheme, host and port. Every URL of the service's
// outbound calls is read here, by libcurl's own parser, so that what is decided on is what curl
// connects to.

#include <optional>
#include <string>
#include <string_view>

namespace outbound {

struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // as written; an IPv6 address keeps its brackets
  std::string port;    // "" when the URL names none
};

// Absent when `url` is not an absolute URL with a host.
std::optional<URLParts> ParseURL(std::string_view url);

// "scheme://host[:port]".
std::string Origin(const URLParts& parts);

}  // namespace outbound
