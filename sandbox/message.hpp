#pragma once
// The HTTP messages the sandbox reads and writes, and the answers it builds from them.

#include <boost/beast/http.hpp>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sandbox {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

inline constexpr std::string_view kJSON = "application/json;charset=UTF-8";

// An answer to `request` (same version and keep-alive) with this status, type and body.
Response MakeResponse(const Request& request, http::status status, std::string_view contentType,
                      std::string body);
Response JSONResponse(const Request& request, http::status status, const nlohmann::json& body);

}  // namespace sandbox
