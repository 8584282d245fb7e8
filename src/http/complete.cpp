#include "http/complete.hpp"

#include <unistd.h>

#include <boost/beast/http/rfc7230.hpp>

#include "http/byte_range.hpp"
#include "http/sniff.hpp"

namespace http {
namespace {

constexpr std::size_t kSniffLength = 512;

bool forbidsBody(unsigned status) {
  return status / 100 == 1 || status == 204 || status == 304;
}

std::optional<std::string_view> sniff(const StringResponse& res) {
  if (res.body().empty()) return std::nullopt;
  return SniffContentType(res.body());
}

std::optional<std::string> sniff(FileResponse& res) {
  if (!res.body().is_open() || res.body().size() == 0) return std::nullopt;
  char buffer[kSniffLength];
  // pread leaves the file's position where the body writer expects it.
  ssize_t n = ::pread(res.body().file().native_handle(), buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  return std::string(SniffContentType({buffer, static_cast<std::size_t>(n)}));
}

template <class Body>
bool completeHead(beast_http::response<Body>& res, const RequestInfo& request, SysSeconds now) {
  bool handlerCloses = beast_http::token_list{res[beast_http::field::connection]}.exists("close");
  bool keepAlive = request.keepAlive && !handlerCloses;
  res.version(11);
  res.keep_alive(keepAlive);
  // A 1.0 client closes unless told otherwise.
  if (keepAlive && request.version < 11) res.set(beast_http::field::connection, "keep-alive");
  if (res.find(beast_http::field::date) == res.end())
    res.set(beast_http::field::date, FormatHttpDate(now));
  if (res.find(beast_http::field::content_type) == res.end())
    if (auto type = sniff(res)) res.set(beast_http::field::content_type, *type);
  return keepAlive;
}

}  // namespace

bool CompleteResponse(StringResponse& res, const RequestInfo& request, SysSeconds now) {
  if (forbidsBody(res.result_int())) {
    res.body().clear();
    bool keepAlive = completeHead(res, request, now);
    // A 304 may carry the length of what a 200 would send; 1xx and 204 carry none.
    if (res.result() != beast_http::status::not_modified)
      res.erase(beast_http::field::content_length);
    res.erase(beast_http::field::transfer_encoding);
    return keepAlive;
  }
  bool keepAlive = completeHead(res, request, now);
  res.prepare_payload();
  return keepAlive;
}

bool CompleteResponse(FileResponse& res, const RequestInfo& request, SysSeconds now) {
  bool keepAlive = completeHead(res, request, now);
  std::optional<ByteRange> range;
  if (res.result() == beast_http::status::partial_content)
    range = ParseContentRange(res[beast_http::field::content_range]);
  if (range) {
    res.content_length(range->Length());  // which also drops any chunked coding
  } else {
    res.prepare_payload();
  }
  return keepAlive;
}

std::optional<FileRangeResponse> ToRangeResponse(FileResponse& res) {
  if (res.result() != beast_http::status::partial_content) return std::nullopt;
  std::optional<ByteRange> range = ParseContentRange(res[beast_http::field::content_range]);
  if (!range || !res.body().is_open()) return std::nullopt;
  FileRangeResponse out{std::move(res.base())};
  out.body().file = std::move(res.body().file());
  out.body().offset = range->first;
  out.body().length = range->Length();
  return out;
}

}  // namespace http
