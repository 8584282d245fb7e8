#pragma once
// The request and response types that the server, the router and every handler share.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace http {

namespace beast_http = boost::beast::http;

using Request = beast_http::request<beast_http::string_body>;
using StringResponse = beast_http::response<beast_http::string_body>;
using FileResponse = beast_http::response<beast_http::file_body>;
using Response = std::variant<StringResponse, FileResponse>;

// The fewest bytes a request's head can be written in: the request line and every field, with
// the fields of a chunked body's trailer, which the parser adds to the head's. Never more than
// the head had on the wire.
inline std::size_t HeadBytes(const Request& request) {
  constexpr std::size_t kLineEnd = 2;
  std::size_t bytes = request.method_string().size() + 1 + request.target().size() +
                      sizeof " HTTP/1.1" - 1 + kLineEnd;
  for (const auto& field : request)
    bytes += field.name_string().size() + 1 + field.value().size() + kLineEnd;
  return bytes + kLineEnd;
}

// The values of a route's variables, by name; a variable the matched route lacks reads as "".
class RouteVars {
 public:
  std::string_view Get(std::string_view name) const {
    for (const auto& [key, value] : vars_)
      if (key == name) return value;
    return {};
  }
  // Sets a variable, replacing an earlier value of the same name.
  void Set(std::string name, std::string value) {
    for (auto& [key, old] : vars_)
      if (key == name) {
        old = std::move(value);
        return;
      }
    vars_.emplace_back(std::move(name), std::move(value));
  }
  std::size_t Size() const { return vars_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

// A route's handler: a coroutine on the I/O thread of the request's connection. It must never
// block that thread: every wait (an outbound call, a timer) is awaited.
using Handler =
    std::function<boost::asio::awaitable<Response>(const Request& request, const RouteVars& vars)>;

// A plain-text answer that browsers take as it is: "text/plain; charset=utf-8", "nosniff".
inline StringResponse PlainAnswer(beast_http::status status, std::string body,
                                  const Request& request) {
  StringResponse res{status, request.version()};
  res.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(body);
  return res;
}

}  // namespace http
