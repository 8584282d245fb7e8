#pragma once
// The OAuth 2.0 JWT bearer login: the integration's RSA private key, the signed assertion that
// stands for a password, the audience it names, and the token request that carries it.

#include <openssl/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace salesforce::jwt {

// The smallest RSA key accepted, in bits.
inline constexpr int kMinimumKeyBits = 2048;

// How far ahead of its making an assertion expires.
inline constexpr std::chrono::seconds kAssertionLifetime{180};

struct Claims {
  std::string Issuer;    // "iss": the External Client App's consumer key (client id)
  std::string Subject;   // "sub": the Salesforce user name
  std::string Audience;  // "aud": see Audience()
};

class PrivateKey;

// The assertion: base64url (no padding) of the header {"alg":"RS256"}, ".", of the claims
// {"aud","exp","iss","sub"} with "exp" = now + kAssertionLifetime in whole seconds since the
// epoch, ".", of the RS256 signature (RSASSA-PKCS1-v1_5 with SHA-256) of the first two parts.
// Absent only when OpenSSL cannot sign. A secret: never to be logged.
std::optional<std::string> Assertion(const PrivateKey& key, const Claims& claims,
                                     std::chrono::system_clock::time_point now);

// An RSA private key of at least kMinimumKeyBits, read from a PEM file. It is never copied: its
// only use is signing, and it is freed with its holder.
class PrivateKey {
 public:
  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  ~PrivateKey();

  int Bits() const;

 private:
  friend std::optional<PrivateKey> LoadPrivateKey(const std::string& path, std::string* reason);
  friend std::optional<std::string> Assertion(const PrivateKey& key, const Claims& claims,
                                              std::chrono::system_clock::time_point now);
  explicit PrivateKey(EVP_PKEY* key) : key_(key) {}
  EVP_PKEY* key_ = nullptr;
};

// The key in the PEM file `path` (PKCS#8 "PRIVATE KEY" or PKCS#1 "RSA PRIVATE KEY", without a
// passphrase). Absent, with *reason set to a French text that names neither the path nor any
// part of the key, when the file is missing, cannot be read, holds no such key, holds a key that
// is not RSA, or one shorter than kMinimumKeyBits.
std::optional<PrivateKey> LoadPrivateKey(const std::string& path, std::string* reason);

// The audience an org expects: `configured` when given and not empty; else
// "https://test.salesforce.com" when the login URL's host is test.salesforce.com or ends in
// ".sandbox.my.salesforce.com" (hosts compared without regard to case); else
// "https://login.salesforce.com".
std::string Audience(std::string_view loginURL, std::optional<std::string_view> configured);

// The token request's body for the JWT bearer grant:
// "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=...".
std::string TokenRequestBody(std::string_view assertion);

// `bytes` in base64url without padding.
std::string Base64url(std::string_view bytes);

}  // namespace salesforce::jwt
