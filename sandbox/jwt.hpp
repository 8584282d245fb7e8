#pragma once
// The JWT bearer grant's assertion as an org checks it: signed RS256 with the key of the
// certificate the client registered, issued by that client, for a known user and audience, and
// not expired.

#include <openssl/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

// What an assertion must claim.
struct JwtExpectation {
  std::string issuer;    // "iss": the client id
  std::string subject;   // "sub": the user name
  std::string audience;  // "aud"
};

class JwtVerifier {
 public:
  // The public key of the PEM certificate in `certFile`; nothing, with `error` set, when the file
  // cannot be read or holds no certificate with an RSA key.
  static std::optional<JwtVerifier> Load(const std::string& certFile, std::string& error);

  // Nothing when `assertion` is acceptable at `now`; else the "error_description" an org gives:
  // "invalid assertion" (not three base64url parts, a header whose "alg" is not RS256, claims
  // that are not a JSON object, a signature that does not verify), "client identifier invalid"
  // (iss), "audience is invalid" (aud: the text, or an array holding it), "expired authorization
  // code" (exp not a number, or not after now), "expiration too far in the future" (exp more
  // than 5 minutes ahead), "user hasn't approved this consumer" (sub).
  std::optional<std::string> Check(std::string_view assertion, const JwtExpectation& expected,
                                   std::chrono::system_clock::time_point now) const;

 private:
  explicit JwtVerifier(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace sandbox
