#include "links/signature.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>

#include "lib/text.hpp"

namespace links {
namespace {

constexpr std::size_t kSignatureBytes = 16;

// The 16 bytes that 32 hexadecimal digits stand for; absent for any other text.
std::optional<std::array<unsigned char, kSignatureBytes>> decode(std::string_view hex) {
  if (hex.size() != 2 * kSignatureBytes) return std::nullopt;
  std::array<unsigned char, kSignatureBytes> bytes{};
  for (std::size_t i = 0; i < kSignatureBytes; ++i) {
    const int high = lib::HexDigitValue(hex[2 * i]);
    const int low = lib::HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return bytes;
}

}  // namespace

std::optional<Digest> HmacSha256(std::string_view key, std::string_view data) {
  Digest mac;
  unsigned int size = 0;
  // An empty key is a key of no bytes; HMAC wants a pointer all the same.
  static const char kNoKey = 0;
  if (HMAC(EVP_sha256(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
           &size) == nullptr ||
      size != mac.size())
    return std::nullopt;
  return mac;
}

std::optional<std::string> Sign(std::string_view key, std::string_view id, MacFunction mac) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::optional<Digest> digest = mac(key, id);
  if (!digest) return std::nullopt;
  std::string hex;
  hex.reserve(2 * kSignatureBytes);
  for (std::size_t i = 0; i < kSignatureBytes; ++i) {
    hex += kDigits[(*digest)[i] >> 4];
    hex += kDigits[(*digest)[i] & 0xf];
  }
  return hex;
}

bool SignatureMatches(std::string_view key, std::string_view id, std::string_view given,
                      MacFunction mac) {
  std::optional<std::array<unsigned char, kSignatureBytes>> bytes = decode(given);
  if (!bytes) return false;
  const std::optional<Digest> digest = mac(key, id);
  return digest && CRYPTO_memcmp(digest->data(), bytes->data(), kSignatureBytes) == 0;
}

}  // namespace links
