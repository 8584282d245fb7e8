// The check of a survey request's link: which requests pass with which keys, in the rollout mode
// too, the signature the page's posts carry, and the keys that start-up refuses.

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "links/failing_mac.hpp"
#include "links/policy.hpp"
#include "links/signature.hpp"

namespace {

using links::Verdict;
using linkstest::failingMac;

// Keys are at least 32 bytes long, the minimum that KeyProblem accepts.
const std::string kKey = "une clé de liens d'au moins trente-deux octets";
const std::string kPrevious = "the previous key, also thirty-two bytes long";
const std::string kID = "a0X000000000101";

// Every byte as %XX.
std::string escaped(const std::string& text) {
  // Percent-encodes every byte in upper-case hex, so the percent-encoded case shows that CheckLink
  // decodes the query before comparing; "%73" decodes to the name "s".
  std::string out;
  for (unsigned char c : text) out += fmt::format("%{:02X}", c);
  return out;
}

// Without a key, every request is kUnchecked. With a key, only the first "s" counts, and it must
// be kID's signature under the current or the previous key. In the rollout mode, a request with no
// "s" at all is let through as kUnsignedAccepted, but an empty or wrong "s" is still refused.
TEST(LinkPolicy, RequestsByTheirSignature) {
  const std::string s = links::Sign(kKey, kID).value();
  const std::string old = links::Sign(kPrevious, kID).value();
  const links::LinkPolicy none;
  const links::LinkPolicy keyed{kKey, "", false};
  const links::LinkPolicy rotating{kKey, kPrevious, false};
  const links::LinkPolicy rollout{kKey, "", true};
  struct Case {
    std::string name;
    // A reference is enough because the policies above outlive the cases array.
    const links::LinkPolicy& policy;
    std::string query;
    Verdict verdict;
  };
  const Case cases[] = {
      {"no key, no s", none, "", Verdict::kUnchecked},
      {"no key, any s", none, "s=nothing", Verdict::kUnchecked},
      {"valid", keyed, "s=" + s, Verdict::kSigned},
      {"valid among other parameters", keyed, "lang=fr&s=" + s + "&x=1", Verdict::kSigned},
      {"valid, percent-encoded", keyed, "%73=" + escaped(s.substr(0, 1)) + s.substr(1),
       Verdict::kSigned},
      {"no s", keyed, "", Verdict::kRefused},
      {"other parameters only", keyed, "lang=fr&ss=" + s, Verdict::kRefused},
      {"empty s", keyed, "s=", Verdict::kRefused},
      {"s without a value", keyed, "s", Verdict::kRefused},
      {"malformed s", keyed, "s=" + s.substr(2), Verdict::kRefused},
      {"bad escape in s", keyed, "s=%zz" + s.substr(2), Verdict::kRefused},
      {"wrong s", keyed, "s=" + links::Sign(kKey, "a0X000000000102").value(), Verdict::kRefused},
      {"the first s counts", keyed, "s=" + std::string(32, '0') + "&s=" + s, Verdict::kRefused},
      {"previous key not set", keyed, "s=" + old, Verdict::kRefused},
      {"previous key", rotating, "s=" + old, Verdict::kSigned},
      {"current key while rotating", rotating, "s=" + s, Verdict::kSigned},
      {"neither key", rotating,
       "s=" + links::Sign("a third key, of thirty-two bytes!", kID).value(), Verdict::kRefused},
      {"rollout, no s", rollout, "", Verdict::kUnsignedAccepted},
      {"rollout, other parameters only", rollout, "lang=fr", Verdict::kUnsignedAccepted},
      {"rollout, valid", rollout, "s=" + s, Verdict::kSigned},
      {"rollout, wrong s", rollout, "s=" + std::string(32, 'a'), Verdict::kRefused},
      {"rollout, empty s", rollout, "s=", Verdict::kRefused},
  };
  for (const Case& c : cases) {
    links::LinkCheck check = links::CheckLink(c.policy, kID, c.query);
    EXPECT_EQ(check.verdict, c.verdict) << c.name;
    // A signature is returned only with kSigned.
    EXPECT_EQ(check.Signature.empty(), c.verdict != Verdict::kSigned) << c.name;
  }
  // The returned signature is the one given in the query.
  EXPECT_EQ(links::CheckLink(keyed, kID, "s=" + s).Signature, s);
}

// PageSignature signs the id it is given under the current key, even when the request came signed
// with the previous key. With an empty id, it returns the signature the check accepted. Unless the
// check gave kSigned, it returns nothing.
TEST(LinkPolicy, PageSignatureIsTheSurveysOwnUnderTheKey) {
  const links::LinkPolicy rotating{kKey, kPrevious, true};
  const std::string old = links::Sign(kPrevious, kID).value();
  const links::LinkCheck signedWithOld = links::CheckLink(rotating, kID, "s=" + old);
  ASSERT_EQ(signedWithOld.verdict, Verdict::kSigned);
  // The survey read names itself by its 18-character id: the form posts there.
  const std::string longID = kID + "AAC";
  EXPECT_EQ(links::PageSignature(rotating, signedWithOld, longID),
            links::Sign(kKey, longID).value());
  EXPECT_EQ(links::PageSignature(rotating, signedWithOld, kID), links::Sign(kKey, kID).value());
  EXPECT_EQ(links::PageSignature(rotating, signedWithOld, ""), old);
  // Let through unsigned, a request is given no signature.
  EXPECT_EQ(links::PageSignature(rotating, links::CheckLink(rotating, kID, ""), kID), "");
  EXPECT_EQ(links::PageSignature({}, links::CheckLink({}, kID, ""), kID), "");
}

// failingMac yields no digest, so every given signature is refused and no page signature is made,
// not even for the hand-built kSigned check below.
TEST(LinkPolicy, AMacThatCannotBeComputedRefusesEverySignature) {
  const std::string s = links::Sign(kKey, kID).value();
  // The fourth member of LinkPolicy is the MAC function it uses.
  const links::LinkPolicy keyed{kKey, "", false, failingMac};
  const links::LinkPolicy rotating{kKey, kPrevious, true, failingMac};
  for (const links::LinkPolicy& policy : {keyed, rotating})
    for (const std::string& given :
         {s, links::Sign(kPrevious, kID).value(), std::string(32, '0')}) {
      const links::LinkCheck check = links::CheckLink(policy, kID, "s=" + given);
      EXPECT_EQ(check.verdict, Verdict::kRefused) << given;
      EXPECT_EQ(links::PageSignature(policy, check, kID), "");
    }
  // A link without any signature needs no MAC to be let through in the rollout.
  EXPECT_EQ(links::CheckLink(rotating, kID, "").verdict, Verdict::kUnsignedAccepted);
  // Had a check passed, the page would still get no signature it cannot compute.
  EXPECT_EQ(links::PageSignature(keyed, {Verdict::kSigned, s}, kID), "");
}

// Keys shorter than 32 bytes, counted in bytes not characters, or holding a control byte (tab,
// newline, DEL or NUL) are refused. The message names the variable in quotes.
TEST(LinkPolicy, KeysOfThirtyTwoBytesWithoutControlCharacters) {
  const std::string shortKey =
      "La variable d'environnement 'SURVEY_LINK_KEY' doit compter au moins 32 octets, consultez "
      "le fichier 'env.example'";
  const std::string control =
      "La variable d'environnement 'SURVEY_LINK_KEY' contient un caractère de contrôle, "
      "consultez le fichier 'env.example'";
  struct Case {
    std::string key;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {std::string(32, 'k'), std::nullopt},
      {std::string(31, 'k'), shortKey},
      {"", shortKey},
      // Bytes count, not characters: eleven three-byte characters are 33 bytes.
      {"€€€€€€€€€€€", std::nullopt},
      {"€€€€€€€€€€", shortKey},
      {std::string(32, 'k') + "\t", control},
      {std::string(32, 'k') + "\n", control},
      {std::string(16, 'k') + '\x7f' + std::string(16, 'k'), control},
      {std::string(40, 'k') + '\0', control},
  };
  for (const Case& c : cases) {
    std::optional<std::string> problem = links::KeyProblem("SURVEY_LINK_KEY", c.key);
    EXPECT_EQ(problem, c.problem) << c.key.size();
    // The key itself is never part of the message.
    if (problem && !c.key.empty()) {
      EXPECT_EQ(problem->find(c.key), std::string::npos);
    }
  }
  // The name passed in is the one quoted in the message.
  EXPECT_NE(
      links::KeyProblem("SURVEY_LINK_KEY_PREVIOUS", "short")->find("'SURVEY_LINK_KEY_PREVIOUS'"),
      std::string::npos);
}

}  // namespace
