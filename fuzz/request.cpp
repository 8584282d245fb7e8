// The server's request parsing on arbitrary bytes. Each connection reads with Beast's request
// parser for string bodies, a fresh one per request, limited as ServerOptions says, into a read
// buffer no larger than the head's limit, requests following each other on one connection; the
// server's one check of its own is the head's size again once a chunked body's trailer is read.
// That is fuzzed here, the same way. Besides never crashing: the requests read do not depend on
// how the bytes were cut into reads, and a finished request keeps to the limits, the server's and
// small ones that inputs can reach.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/message.hpp"
#include "http/server.hpp"

namespace {

namespace beast = boost::beast;
namespace beast_http = boost::beast::http;

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

struct Limits {
  std::size_t header = 0;
  std::size_t body = 0;
};

// What reading one connection's bytes gave: the requests in order, then how it ended.
struct Outcome {
  struct Read {
    std::string method;
    std::string target;
    unsigned version = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    bool keepAlive = false;
    std::size_t bytes = 0;  // the request's length on the wire
  };
  std::vector<Read> requests;
  beast::error_code error;  // need_more when the bytes stopped inside a request
};

Outcome::Read record(const http::Request& request, std::size_t bytes) {
  Outcome::Read read;
  read.method = std::string(request.method_string());
  read.target = std::string(request.target());
  read.version = request.version();
  for (const auto& field : request)
    read.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  read.body = request.body();
  read.keepAlive = request.keep_alive();
  read.bytes = bytes;
  return read;
}

// Reads requests one after the other from `input`, offering the parser at most `step` more bytes
// each time it asks for more, as a socket would deliver them, into a read buffer that holds at
// most the head's limit, as the server's does.
Outcome readAll(std::string_view input, std::size_t step, const Limits& limits) {
  Outcome outcome;
  std::size_t start = 0;  // first byte of the current request
  while (start < input.size()) {
    beast_http::request_parser<beast_http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header));
    parser.body_limit(limits.body);
    std::size_t used = start;     // bytes the parser has consumed
    std::size_t offered = start;  // end of the bytes offered so far
    bool wantsMore = true;
    while (!parser.is_done()) {
      if (wantsMore) {
        if (offered - used == limits.header) {
          outcome.error = beast_http::error::buffer_overflow;
          return outcome;
        }
        if (offered == input.size()) break;
        offered = std::min({input.size(), offered + step, used + limits.header});
        wantsMore = false;
      }
      beast::error_code ec;
      const std::size_t n =
          parser.put(boost::asio::buffer(input.data() + used, offered - used), ec);
      used += n;
      if (ec && ec != beast_http::error::need_more) {
        outcome.error = ec;
        return outcome;
      }
      // Like a read loop: more bytes when the parser asks for them or took none of those offered.
      if (ec || n == 0 || used == offered) wantsMore = true;
    }
    if (!parser.is_done()) {
      outcome.error = beast_http::error::need_more;
      return outcome;
    }
    // The server's own check once a body is read: the head with the trailer's fields.
    if (http::HeadBytes(parser.get()) > limits.header) {
      outcome.error = beast_http::error::header_limit;
      return outcome;
    }
    outcome.requests.push_back(record(parser.get(), used - start));
    start = used;
  }
  return outcome;
}

bool sameRequests(const Outcome& a, const Outcome& b) {
  if (a.requests.size() != b.requests.size()) return false;
  for (std::size_t i = 0; i < a.requests.size(); ++i) {
    const Outcome::Read& x = a.requests[i];
    const Outcome::Read& y = b.requests[i];
    if (x.method != y.method || x.target != y.target || x.version != y.version ||
        x.fields != y.fields || x.body != y.body || x.keepAlive != y.keepAlive ||
        x.bytes != y.bytes)
      return false;
  }
  return true;
}

void checkWithin(const Outcome& outcome, const Limits& limits) {
  for (const Outcome::Read& read : outcome.requests) {
    check(read.body.size() <= limits.body, "a body beyond the limit was read");
    std::size_t head = read.method.size() + read.target.size();
    for (const auto& [name, value] : read.fields) head += name.size() + value.size();
    check(head <= limits.header, "a head beyond the limit was read");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const http::ServerOptions options;
  const Limits server{options.headerLimit, options.bodyLimit};

  const Outcome whole = readAll(input, input.size() + 1, server);
  checkWithin(whole, server);
  for (std::size_t step : {std::size_t{1}, 1 + size % 61}) {
    const Outcome cut = readAll(input, step, server);
    // Only the requests are compared, not the fault that ends the bytes: Beast may find a fault
    // in a request line before the head is complete or only once it is, and it counts a chunk's
    // size against the body limit again each time a malformed chunk extension needs more bytes,
    // so one bad request may end as "bad chunk extension" or as "body limit exceeded". Either
    // way no request comes of it.
    if (!sameRequests(whole, cut)) {
      std::fprintf(stderr,
                   "in one read: %zu requests, then \"%s\"; in reads of %zu bytes: %zu, \"%s\"\n",
                   whole.requests.size(), whole.error.message().c_str(), step, cut.requests.size(),
                   cut.error.message().c_str());
      check(false, "the requests depend on how the bytes arrive");
    }
  }

  const Limits small{256, 64};
  const Outcome limited = readAll(input, 7, small);
  checkWithin(limited, small);
  return 0;
}
