#include "salesforce/oauth.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <nlohmann/json.hpp>

namespace salesforce::oauth {

namespace {

nlohmann::json parseObject(std::string_view body) {
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  return value.is_object() ? value : nlohmann::json::object();
}

std::string text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string FormEncode(const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += boost::urls::encode(name, boost::urls::unreserved_chars);
    out += '=';
    out += boost::urls::encode(value, boost::urls::unreserved_chars);
  }
  return out;
}

std::string TokenRequestBody(std::string_view clientID, std::string_view clientSecret) {
  return FormEncode({{"grant_type", "client_credentials"},
                     {"client_id", clientID},
                     {"client_secret", clientSecret}});
}

std::optional<TokenAnswer> ReadTokenAnswer(std::string_view body) {
  const nlohmann::json answer = parseObject(body);
  TokenAnswer token{text(answer, "access_token"), text(answer, "instance_url")};
  if (token.accessToken.empty() || token.instanceURL.empty()) return std::nullopt;
  return token;
}

std::optional<TokenError> ReadTokenError(std::string_view body) {
  const nlohmann::json answer = parseObject(body);
  TokenError error{text(answer, "error"), text(answer, "error_description")};
  if (error.error.empty()) return std::nullopt;
  return error;
}

}  // namespace salesforce::oauth
