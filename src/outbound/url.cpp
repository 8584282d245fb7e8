#include "outbound/url.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <charconv>

#include "lib/text.hpp"
#include "outbound/client.hpp"

namespace outbound {

namespace {

// The sub-delimiters and the percent sign a host name may carry by the URL grammar: libcurl
// refuses them all.
constexpr std::string_view kRefusedInHostName = "!$&'()*+,;=%";

// The bytes of a host name libcurl and the URL grammar both take, percent-encoding aside.
bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The port as libcurl gives it: the number without leading zeros, "" when none is named; absent
// past 65535.
std::optional<std::string> normalPort(std::string_view digits) {
  if (digits.empty()) return std::string();
  unsigned long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || number > 65535)
    return std::nullopt;
  return std::to_string(number);
}

}  // namespace

std::optional<URLParts> ParseURL(std::string_view url) {
  // No blank or control byte anywhere, as libcurl takes a URL.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
    return std::nullopt;
  // Only the scheme and the authority are read: the rest goes to libcurl as it stands.
  const std::size_t slashes = url.find("://");
  if (slashes == std::string_view::npos) return std::nullopt;
  const std::string_view head = url.substr(0, url.find_first_of("/?#", slashes + 3));
  const boost::system::result<boost::urls::url_view> parsed = boost::urls::parse_uri(head);
  if (!parsed) return std::nullopt;
  std::string_view host = parsed->encoded_host();
  std::string_view port = parsed->port();
  if (!parsed->encoded_path().empty()) {
    // Boost.URL 1.81 reads the start of a name such as "10.0.0.1.example.com" as an IPv4 address
    // and leaves the rest: the whole name is taken again, as a name.
    if (parsed->host_type() != boost::urls::host_type::ipv4 || parsed->has_port())
      return std::nullopt;
    const std::string_view name(host.data(), head.data() + head.size() - host.data());
    host = name.substr(0, name.find(':'));
    port = name.substr(std::min(name.size(), host.size() + 1));
    if (!std::all_of(host.begin(), host.end(), isNameByte)) return std::nullopt;
  }
  if (host.empty() || (parsed->host_type() == boost::urls::host_type::name &&
                       host.find_first_of(kRefusedInHostName) != std::string_view::npos))
    return std::nullopt;
  std::optional<std::string> normal = normalPort(port);
  if (!normal) return std::nullopt;
  return URLParts{lib::ToLower(parsed->scheme()), std::string(host), std::move(*normal)};
}

std::string Origin(std::string_view url) {
  std::optional<URLParts> parts = ParseURL(url);
  if (!parts) return {};
  std::string origin = parts->scheme + "://" + parts->host;
  if (!parts->port.empty()) origin += ":" + parts->port;
  return origin;
}

}  // namespace outbound
