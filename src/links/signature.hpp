#pragma once
// The signature of a survey link: a keyed MAC over the survey id exactly as the link's path holds
// it, so that a link cannot be made from another one by changing its id.

#include <array>
#include <string>
#include <string_view>

namespace links {

// HMAC-SHA256 of `data` under `key` (the key's bytes as they are).
std::array<unsigned char, 32> HmacSha256(std::string_view key, std::string_view data);

// The signature of `id`: the first 16 bytes of HMAC-SHA256(key, id) as 32 lower-case hexadecimal
// digits.
std::string Sign(std::string_view key, std::string_view id);

// Whether `given` is the signature of `id` under `key`: exactly 32 hexadecimal digits, of either
// case. The bytes are compared in a time that does not depend on where they differ.
bool SignatureMatches(std::string_view key, std::string_view id, std::string_view given);

}  // namespace links
