#pragma once
// Which survey requests carry their link's secret: the keys that sign links, and the check of a
// request's signature (the query parameter "s") before anything else is done for it.

#include <optional>
#include <string>
#include <string_view>

#include "links/signature.hpp"

namespace links {

struct LinkPolicy {
  std::string Key;          // empty: links are not checked
  std::string PreviousKey;  // empty: none; else also accepted, while the key is being changed
  bool AcceptUnsigned =
      false;  // a request without any "s" is let through (a present one is checked)
  MacFunction Mac = HmacSha256;  // a signature that it cannot compute matches nothing
};

enum class Verdict {
  kUnchecked,         // no key: links are not checked
  kSigned,            // the signature is valid under the key or the previous key
  kUnsignedAccepted,  // no "s" at all, let through by AcceptUnsigned
  kRefused,           // no "s", a malformed one or a wrong one
};

struct LinkCheck {
  Verdict verdict = Verdict::kUnchecked;
  std::string Signature;  // the checked "s" when kSigned, else empty
};

// Checks the survey `id` of a request against the "s" of its raw query string. The first "s"
// counts; one whose escapes cannot be decoded is a wrong one.
LinkCheck CheckLink(const LinkPolicy& policy, std::string_view id, std::string_view rawQuery);

// The "s" that the page's own posts carry for the survey `surveyID` it shows: its signature under
// the key, so that a link naming the survey by its 15-character id, or signed with the previous
// key, gives a form that posts to the survey's own id. Without a survey in the page, the checked
// "s"; empty when links are not checked or the request carried no valid signature.
std::string PageSignature(const LinkPolicy& policy, const LinkCheck& check,
                          std::string_view surveyID);

// Why `value` cannot be the key of the variable `name` (fewer than 32 bytes, or a control
// character), as the French line that ends the start; absent when it can. The key is never part
// of the text.
std::optional<std::string> KeyProblem(std::string_view name, std::string_view value);

}  // namespace links
