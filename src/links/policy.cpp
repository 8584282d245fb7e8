#include "links/policy.hpp"

#include <fmt/format.h>

#include "http/path.hpp"
#include "links/signature.hpp"

namespace links {
namespace {

constexpr std::size_t kLeastKeyBytes = 32;

// The first "s" of a raw query string: absent when there is none, the empty text when its value
// cannot be decoded (which no signature matches).
std::optional<std::string> signatureOf(std::string_view query) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    const std::size_t equals = pair.find('=');
    std::optional<std::string> name =
        http::PercentDecode(pair.substr(0, equals), http::PlusSign::kBlank);
    if (!name || *name != "s") continue;
    if (equals == std::string_view::npos) return std::string();
    std::optional<std::string> value =
        http::PercentDecode(pair.substr(equals + 1), http::PlusSign::kBlank);
    return value ? std::move(*value) : std::string();
  }
  return std::nullopt;
}

}  // namespace

LinkCheck CheckLink(const LinkPolicy& policy, std::string_view id, std::string_view rawQuery) {
  if (policy.Key.empty()) return {Verdict::kUnchecked, ""};
  std::optional<std::string> given = signatureOf(rawQuery);
  if (!given) return {policy.AcceptUnsigned ? Verdict::kUnsignedAccepted : Verdict::kRefused, ""};
  // Both keys are always tried, so that the time taken does not tell which one signed.
  const bool current = SignatureMatches(policy.Key, id, *given, policy.Mac);
  const bool previous =
      !policy.PreviousKey.empty() && SignatureMatches(policy.PreviousKey, id, *given, policy.Mac);
  if (!current && !previous) return {Verdict::kRefused, ""};
  return {Verdict::kSigned, std::move(*given)};
}

std::string PageSignature(const LinkPolicy& policy, const LinkCheck& check,
                          std::string_view surveyID) {
  // A request let through without a signature gets none: the rollout must not hand them out.
  if (policy.Key.empty() || check.verdict != Verdict::kSigned) return "";
  if (surveyID.empty()) return check.Signature;
  return Sign(policy.Key, surveyID, policy.Mac).value_or("");
}

std::optional<std::string> KeyProblem(std::string_view name, std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      return fmt::format(
          "La variable d'environnement '{}' contient un caractère de contrôle, consultez le "
          "fichier 'env.example'",
          name);
  }
  if (value.size() < kLeastKeyBytes)
    return fmt::format(
        "La variable d'environnement '{}' doit compter au moins {} octets, consultez le fichier "
        "'env.example'",
        name, kLeastKeyBytes);
  return std::nullopt;
}

}  // namespace links
