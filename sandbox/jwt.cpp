#include "jwt.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

namespace sandbox {

namespace {

using nlohmann::json;

constexpr auto kMostAhead = std::chrono::minutes(5);

bool isBase64urlCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The bytes of unpadded base64url text; nothing when it is not such text.
std::optional<std::string> decodeBase64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard;
  for (char c : text) {
    if (!isBase64urlCharacter(c)) return std::nullopt;
    standard += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  const std::size_t padding = (4 - standard.size() % 4) % 4;
  standard.append(padding, '=');
  std::string bytes(standard.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(standard.data()),
                                      static_cast<int>(standard.size()));
  if (written < 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(written) - padding);
  return bytes;
}

// The JSON object that `part` encodes, or a discarded value.
json decodedObject(std::string_view part) {
  std::optional<std::string> bytes = decodeBase64url(part);
  if (!bytes) return json(json::value_t::discarded);
  json value = json::parse(*bytes, nullptr, false);
  return value.is_object() ? value : json(json::value_t::discarded);
}

bool textIs(const json& object, const char* name, std::string_view expected) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

bool audienceIs(const json& claims, std::string_view expected) {
  auto it = claims.find("aud");
  if (it == claims.end()) return false;
  if (it->is_string()) return it->get_ref<const std::string&>() == expected;
  if (!it->is_array()) return false;
  for (const json& one : *it) {
    if (one.is_string() && one.get_ref<const std::string&>() == expected) return true;
  }
  return false;
}

bool signatureVerifies(EVP_PKEY* key, std::string_view signedPart, const std::string& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(),
                          reinterpret_cast<const unsigned char*>(signedPart.data()),
                          signedPart.size()) == 1;
}

}  // namespace

std::optional<JwtVerifier> JwtVerifier::Load(const std::string& certFile, std::string& error) {
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(certFile.c_str(), "r"), BIO_free);
  if (!file) {
    error = "cannot read the JWT certificate " + certFile;
    return std::nullopt;
  }
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
  if (!certificate) {
    error = "no PEM certificate in " + certFile;
    return std::nullopt;
  }
  std::shared_ptr<EVP_PKEY> key(X509_get_pubkey(certificate.get()), EVP_PKEY_free);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    error = "the certificate in " + certFile + " has no RSA key";
    return std::nullopt;
  }
  return JwtVerifier(std::move(key));
}

std::optional<std::string> JwtVerifier::Check(std::string_view assertion,
                                              const JwtExpectation& expected,
                                              std::chrono::system_clock::time_point now) const {
  const std::size_t first = assertion.find('.');
  const std::size_t second = assertion.find('.', first == std::string_view::npos ? 0 : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos ||
      assertion.find('.', second + 1) != std::string_view::npos) {
    return "invalid assertion";
  }
  const json header = decodedObject(assertion.substr(0, first));
  const json claims = decodedObject(assertion.substr(first + 1, second - first - 1));
  const std::optional<std::string> signature = decodeBase64url(assertion.substr(second + 1));
  if (header.is_discarded() || claims.is_discarded() || !signature ||
      !textIs(header, "alg", "RS256"))
    return "invalid assertion";
  // The issuer names the client, whose certificate checks the signature.
  if (!textIs(claims, "iss", expected.issuer)) return "client identifier invalid";
  if (!signatureVerifies(key_.get(), assertion.substr(0, second), *signature))
    return "invalid assertion";
  if (!audienceIs(claims, expected.audience)) return "audience is invalid";

  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return "expired authorization code";
  const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  const double expires = exp->get<double>();
  if (!(expires > seconds)) return "expired authorization code";
  if (expires - seconds > std::chrono::duration<double>(kMostAhead).count())
    return "expiration too far in the future";

  if (!textIs(claims, "sub", expected.subject)) return "user hasn't approved this consumer";
  return std::nullopt;
}

}  // namespace sandbox
