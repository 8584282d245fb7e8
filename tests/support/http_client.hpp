#pragma once
// A small synchronous HTTP/1.1 client for tests, one connection per call, and a raw sender.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
  int status = 0;  // 0 when the exchange failed: see error
  Headers headers;
  std::string body;
  std::string error;
  // The first header of that name, compared without regard to case; "" when absent.
  std::string Header(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// Sends one request to `url` ("http://host:port/target", or "https://..." over TLS without any
// certificate check) and reads the whole answer. A body is sent with its Content-Length.
// Redirects are not followed.
HttpResult Fetch(std::string_view method, std::string_view url, const Headers& headers = {},
                 std::string_view body = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Writes `bytes` to host:port as they are, then returns everything read until the peer closes
// the connection or `timeout` passes without a byte.
std::string SendRaw(std::string_view host, unsigned short port, std::string_view bytes,
                    std::chrono::milliseconds timeout = std::chrono::seconds(2));

}  // namespace testsupport
