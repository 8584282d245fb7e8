#pragma once
// The signature of a survey link: a keyed MAC over the survey id exactly as the link's path holds
// it, so that a link cannot be made from another one by changing its id.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace links {

using Digest = std::array<unsigned char, 32>;

// How a MAC is computed: HmacSha256, or a stand-in that tests make fail.
using MacFunction = std::optional<Digest> (*)(std::string_view key, std::string_view data);

// HMAC-SHA256 of `data` under `key` (the key's bytes as they are); absent when the library
// cannot compute it.
std::optional<Digest> HmacSha256(std::string_view key, std::string_view data);

// The signature of `id`: the first 16 bytes of the MAC of `id` under `key` as 32 lower-case
// hexadecimal digits; absent when the MAC cannot be computed.
std::optional<std::string> Sign(std::string_view key, std::string_view id,
                                MacFunction mac = HmacSha256);

// Whether `given` is the signature of `id` under `key`: exactly 32 hexadecimal digits, of either
// case. The bytes are compared in a time that does not depend on where they differ. A MAC that
// cannot be computed matches nothing.
bool SignatureMatches(std::string_view key, std::string_view id, std::string_view given,
                      MacFunction mac = HmacSha256);

}  // namespace links
