#include "salesforce/jwt.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "lib/text.hpp"
#include "outbound/url.hpp"
#include "salesforce/oauth.hpp"

namespace salesforce::jwt {

namespace {

constexpr std::string_view kLoginAudience = "https://login.salesforce.com";
constexpr std::string_view kTestAudience = "https://test.salesforce.com";

// Refuses to ask for a passphrase: OpenSSL would otherwise prompt on the terminal.
int noPassphrase(char*, int, int, void*) {
  return -1;
}

// The RS256 signature of `data`: RSASSA-PKCS1-v1_5 with SHA-256, the key's default padding.
std::optional<std::string> sign(EVP_PKEY* key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t size = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, bytes, data.size()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     bytes, data.size()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  signature.resize(size);
  return signature;
}

}  // namespace

PrivateKey::PrivateKey(PrivateKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = std::exchange(other.key_, nullptr);
  }
  return *this;
}

PrivateKey::~PrivateKey() {
  EVP_PKEY_free(key_);
}

int PrivateKey::Bits() const {
  return key_ == nullptr ? 0 : EVP_PKEY_get_bits(key_);
}

std::optional<PrivateKey> LoadPrivateKey(const std::string& path, std::string* reason) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    *reason = "le fichier n'existe pas";
    return std::nullopt;
  }
  if (error || status.type() != std::filesystem::file_type::regular) {
    *reason = error ? "le fichier ne peut pas être lu (" + error.message() + ")"
                    : "ce n'est pas un fichier ordinaire";
    return std::nullopt;
  }
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                          std::fclose);
  if (!file) {
    *reason = "le fichier ne peut pas être lu (" + std::generic_category().message(errno) + ")";
    return std::nullopt;
  }
  PrivateKey key(PEM_read_PrivateKey(file.get(), nullptr, noPassphrase, nullptr));
  ERR_clear_error();
  if (key.key_ == nullptr) {
    *reason = "le fichier ne contient pas de clé privée PEM sans phrase de passe";
    return std::nullopt;
  }
  if (EVP_PKEY_get_base_id(key.key_) != EVP_PKEY_RSA) {
    *reason = "la clé n'est pas une clé RSA";
    return std::nullopt;
  }
  if (key.Bits() < kMinimumKeyBits) {
    *reason = "la clé RSA n'a que " + std::to_string(key.Bits()) + " bits, il en faut au moins " +
              std::to_string(kMinimumKeyBits);
    return std::nullopt;
  }
  return key;
}

std::string Base64url(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::string> Assertion(const PrivateKey& key, const Claims& claims,
                                     std::chrono::system_clock::time_point now) {
  const auto expires =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch() + kAssertionLifetime);
  const nlohmann::json body = {{"iss", claims.Issuer},
                               {"sub", claims.Subject},
                               {"aud", claims.Audience},
                               {"exp", static_cast<std::int64_t>(expires.count())}};
  std::string text;
  if (!json::Write(body, text)) return std::nullopt;
  std::string assertion = Base64url(R"({"alg":"RS256"})") + "." + Base64url(text);
  std::optional<std::string> signature = sign(key.key_, assertion);
  if (!signature) return std::nullopt;
  assertion += ".";
  assertion += Base64url(*signature);
  return assertion;
}

std::string Audience(std::string_view loginURL, std::optional<std::string_view> configured) {
  if (configured && !configured->empty()) return std::string(*configured);
  if (std::optional<outbound::URLParts> url = outbound::ParseURL(loginURL)) {
    const std::string host = lib::ToLower(url->host);
    if (host == "test.salesforce.com" || host.ends_with(".sandbox.my.salesforce.com"))
      return std::string(kTestAudience);
  }
  return std::string(kLoginAudience);
}

std::string TokenRequestBody(std::string_view assertion) {
  return oauth::FormEncode(
      {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", assertion}});
}

}  // namespace salesforce::jwt
