#pragma once
// Secrets taken out of a text before it reaches the log: the answers that the client logs may echo
// what it sent.

#include <initializer_list>
#include <string>
#include <string_view>

namespace salesforce {

// What stands in the log for a secret.
inline constexpr std::string_view kMasked = "[masqué]";

// `body` with every occurrence of each non-empty secret replaced by kMasked, in each spelling it
// has in what the client sends: as it is, XML-escaped as in the SOAP envelope (soap::EscapeXML),
// and percent-encoded as in a form (oauth::FormEncode). Every byte of every occurrence is masked,
// where occurrences overlap or touch included, and each stretch of masked bytes becomes one
// kMasked: the password followed by the token is one "[masqué]", not two. The rest of `body` is
// copied byte for byte.
std::string MaskSecrets(std::string_view body, std::initializer_list<std::string_view> secrets);

}  // namespace salesforce
