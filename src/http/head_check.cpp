#include "http/head_check.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>

#include "lib/text.hpp"

namespace http {
namespace {

constexpr std::string_view kChunked = "chunked";
constexpr std::array<std::string_view, 6> kUndecodedCodings = {
    "gzip", "x-gzip", "deflate", "compress", "x-compress", "identity"};

bool isUndecodedCoding(std::string_view coding) {
  return std::any_of(kUndecodedCodings.begin(), kUndecodedCodings.end(),
                     [&](std::string_view known) { return boost::beast::iequals(coding, known); });
}

// What the codings of the Transfer-Encoding fields, read as one list, amount to.
struct Codings {
  bool any = false;          // at least one field
  bool unknown = false;      // a coding the server does not know
  bool undecoded = false;    // a known coding other than chunked
  int chunked = 0;           // how many times chunked is named
  bool endsChunked = false;  // the last coding is chunked
};

Codings readCodings(const beast_http::request_header<>& head) {
  Codings codings;
  const auto [first, last] = head.equal_range(beast_http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    codings.any = true;
    std::string_view list = field->value();
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view coding = lib::Trim(list.substr(0, comma));
      list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
      if (coding.empty()) continue;
      const bool chunked = boost::beast::iequals(coding, kChunked);
      if (chunked) {
        ++codings.chunked;
      } else if (isUndecodedCoding(coding)) {
        codings.undecoded = true;
      } else {
        codings.unknown = true;
      }
      codings.endsChunked = chunked;
    }
  }
  return codings;
}

std::optional<beast_http::status> refusedFraming(const beast_http::request_header<>& head) {
  const Codings codings = readCodings(head);
  if (!codings.any) return std::nullopt;
  if (codings.unknown) return beast_http::status::not_implemented;
  if (!codings.endsChunked || codings.chunked > 1) return beast_http::status::bad_request;
  if (codings.undecoded) return beast_http::status::not_implemented;
  if (head.count(beast_http::field::content_length) > 0) return beast_http::status::bad_request;
  return std::nullopt;
}

// uri-host [ ":" port ]: a name, an IPv4 address or a bracketed IPv6 one, without user
// information; empty when the target names no authority.
bool validHost(std::string_view value) {
  boost::system::result<boost::urls::authority_view> authority =
      boost::urls::parse_authority(value);
  return authority && !authority->has_userinfo();
}

}  // namespace

bool FoldedHead(std::string_view head) {
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
       at = head.find("\r\n", at + 2))
    if (at + 2 < head.size() && (head[at + 2] == ' ' || head[at + 2] == '\t')) return true;
  return false;
}

std::optional<beast_http::status> RefusedHead(const beast_http::request_header<>& head) {
  if (std::optional<beast_http::status> framing = refusedFraming(head)) return framing;
  const std::size_t hosts = head.count(beast_http::field::host);
  if (hosts > 1 || (hosts == 0 && head.version() >= 11)) return beast_http::status::bad_request;
  if (hosts == 1 && !validHost(head[beast_http::field::host]))
    return beast_http::status::bad_request;
  return std::nullopt;
}

}  // namespace http
