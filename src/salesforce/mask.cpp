#include "salesforce/mask.hpp"

#include <vector>

#include "salesforce/oauth.hpp"
#include "salesforce/soap.hpp"

namespace salesforce {

namespace {

// Marks the bytes of `body` that some occurrence of `spelling` takes, overlapping ones included.
void markOccurrences(std::string_view body, std::string_view spelling, std::vector<bool>& masked) {
  for (std::size_t at = body.find(spelling); at != std::string_view::npos;
       at = body.find(spelling, at + 1)) {
    for (std::size_t i = at; i < at + spelling.size(); ++i) masked[i] = true;
  }
}

}  // namespace

std::string MaskSecrets(std::string_view body, std::initializer_list<std::string_view> secrets) {
  std::vector<bool> masked(body.size(), false);
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    markOccurrences(body, secret, masked);
    markOccurrences(body, soap::EscapeXML(secret), masked);
    // The value's spelling in a form: what follows the "=" of its field.
    markOccurrences(body, oauth::FormEncode({{"", secret}}).substr(1), masked);
  }
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!masked[i]) {
      out += body[i];
    } else if (i == 0 || !masked[i - 1]) {
      out += kMasked;
    }
  }
  return out;
}

}  // namespace salesforce
