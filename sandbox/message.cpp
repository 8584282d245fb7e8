#include "message.hpp"

namespace sandbox {

Response MakeResponse(const Request& request, http::status status, std::string_view contentType,
                      std::string body) {
  Response response(status, request.version());
  response.set(http::field::server, "survey-sandbox");
  if (!contentType.empty()) response.set(http::field::content_type, contentType);
  response.body() = std::move(body);
  response.keep_alive(request.keep_alive());
  // A 204 answer carries no body and, unlike the others, no Content-Length either.
  if (status != http::status::no_content) response.prepare_payload();
  return response;
}

Response JSONResponse(const Request& request, http::status status, const nlohmann::json& body) {
  // Texts that are not valid UTF-8 (a header, a webhook body) come out with U+FFFD, not a throw.
  return MakeResponse(request, status, kJSON,
                      body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace sandbox
