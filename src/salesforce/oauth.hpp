#pragma once
// The OAuth 2.0 client-credentials call to the org's token endpoint: the form it is sent
// and the reading of its answers.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace salesforce::oauth {

// "name=value&..." in the given order, every byte but the unreserved ones percent-encoded.
std::string FormEncode(const std::vector<std::pair<std::string_view, std::string_view>>& fields);

// The token request's body for the client-credentials grant.
std::string TokenRequestBody(std::string_view clientID, std::string_view clientSecret);

struct TokenAnswer {
  std::string accessToken;
  std::string instanceURL;
};

// The access token and instance URL of a successful answer; absent unless the body is a JSON
// object holding both as non-empty texts.
std::optional<TokenAnswer> ReadTokenAnswer(std::string_view body);

struct TokenError {
  std::string error;
  std::string description;
};

// The "error" and "error_description" of a refusal; absent unless the body is a JSON object with a
// text "error".
std::optional<TokenError> ReadTokenError(std::string_view body);

}  // namespace salesforce::oauth
