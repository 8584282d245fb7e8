#include "oauth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "soap.hpp"

namespace sandbox {

namespace {

// The fields of a URL-encoded form ("+" is a blank); the first of a repeated name wins. Empty when
// the body is not a form.
std::map<std::string, std::string> decodeForm(const std::string& body) {
  std::map<std::string, std::string> fields;
  if (!boost::urls::parse_query(body)) return fields;
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  for (const boost::urls::param& field : boost::urls::params_view(body, options))
    fields.emplace(field.key, field.has_value ? field.value : std::string());
  return fields;
}

// Compares every byte of equally long texts, so that timing tells nothing of the secret's content.
bool sameSecret(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::string randomBase64(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("no random bytes for a token signature");
  std::string out(4 * ((bytes + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), raw.data(),
                                static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Response refusal(Org& org, const Request& request, std::string_view error,
                 std::string_view description) {
  org.With([](OrgData& data) { ++data.counters.loginFailures; });
  return JSONResponse(request, http::status::bad_request,
                      {{"error", error}, {"error_description", description}});
}

constexpr std::string_view kJwtBearer = "urn:ietf:params:oauth:grant-type:jwt-bearer";

// The refusal of the grant the form asks for; nothing when the org accepts it.
std::optional<Response> refuseGrant(Org& org, const Request& request,
                                    std::map<std::string, std::string>& form) {
  const Config& config = org.Settings();
  const std::string& grant = form["grant_type"];
  if (grant == "client_credentials") {
    const bool accepted = sameSecret(form["client_id"], config.clientID) &
                          sameSecret(form["client_secret"], config.clientSecret);
    if (!accepted) return refusal(org, request, "invalid_client", "Invalid client credentials");
    return std::nullopt;
  }
  if (grant == kJwtBearer) {
    const JwtVerifier* verifier = org.Jwt();
    // Without a certificate, no client of the org can sign an assertion it accepts.
    if (verifier == nullptr) return refusal(org, request, "invalid_grant", "invalid assertion");
    std::optional<std::string> why =
        verifier->Check(form["assertion"], {config.clientID, config.user, config.jwtAudience},
                        std::chrono::system_clock::now());
    if (why) return refusal(org, request, "invalid_grant", *why);
    return std::nullopt;
  }
  return refusal(org, request, "unsupported_grant_type", "grant type not supported");
}

}  // namespace

Response HandleToken(Org& org, const Request& request) {
  std::map<std::string, std::string> form = decodeForm(request.body());
  if (std::optional<Response> refused = refuseGrant(org, request, form)) return std::move(*refused);

  std::string session = NewSessionID();
  org.With([&](OrgData& data) {
    ++data.counters.logins;
    data.sessions.insert(session);
  });
  const auto issued = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return JSONResponse(request, http::status::ok,
                      {{"access_token", session},
                       {"instance_url", org.BaseURL()},
                       {"id", org.BaseURL() + "/id/" + kOrgID + "/005000000000001AAA"},
                       {"token_type", "Bearer"},
                       {"issued_at", std::to_string(issued.count())},
                       {"signature", randomBase64(32)}});
}

}  // namespace sandbox
