#include "salesforce/mask.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "salesforce/oauth.hpp"
#include "salesforce/soap.hpp"

namespace salesforce {
namespace {

const std::string kPassword = "p&ss<w>\"rd'";
const std::string kToken = "Tok3n";
const std::string kPair = kPassword + kToken;

TEST(MaskSecrets, EverySpellingOfEverySecretIsMasked) {
  struct Case {
    std::string name, body;
    std::array<std::string, 3> secrets;  // empty ones are passed too
    std::string want;
  };
  const Case cases[] = {
      {"password as typed",
       "INVALID_LOGIN: p&ss<w>\"rd' refused",
       {kPassword},
       "INVALID_LOGIN: [masqué] refused"},
      {"token", "token Tok3n!", {kToken}, "token [masqué]!"},
      {"pair, XML-escaped",
       "<urn:password>p&amp;ss&lt;w&gt;&quot;rd&apos;Tok3n</urn:password>",
       {kPassword, kToken, kPair},
       "<urn:password>[masqué]</urn:password>"},
      {"password XML-escaped",
       "<p>p&amp;ss&lt;w&gt;&quot;rd&apos;</p>",
       {kPassword},
       "<p>[masqué]</p>"},
      {"pair as typed, then the token alone",
       "p&ss<w>\"rd'Tok3n and Tok3n",
       {kPassword, kToken, kPair},
       "[masqué] and [masqué]"},
      {"password then token, without the pair",
       "p&ss<w>\"rd'Tok3n",
       {kToken, kPassword},
       "[masqué]"},
      {"percent-encoded",
       "client_id=c&client_secret=s3cr%3Dt%26x%20y%2F%C3%A9%2B&x=1",
       {"s3cr=t&x y/é+"},
       "client_id=c&client_secret=[masqué]&x=1"},
      {"empty secret alone", "nothing = hidden", {""}, "nothing = hidden"},
      {"empty secret beside another", "nothing = hidden", {"", "hidden"}, "nothing = [masqué]"},
      {"overlapping secrets", "xxabcdefyy", {"abcd", "cdef"}, "xx[masqué]yy"},
      {"secret inside another",
       "passwordtoken token password",
       {"token", "passwordtoken", "password"},
       "[masqué] [masqué] [masqué]"},
      {"secret overlapping itself", "aaa-aa", {"aa"}, "[masqué]-[masqué]"},
      {"secret the marker holds", "s, s", {"s", "masqué"}, "[masqué], [masqué]"},
      {"bytes around copied as they are",
       std::string("a\xFFpw\n\0pw", 8),
       {"pw"},
       std::string("a\xFF[masqué]\n\0[masqué]", 22)},
      {"exact bytes only", "PW pW Pw", {"pw"}, "PW pW Pw"},
      {"no secret", "body", {}, "body"},
      {"empty body", "", {kPassword, kToken}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskSecrets(c.body, {c.secrets[0], c.secrets[1], c.secrets[2]}), c.want) << c.name;
  }
}

// What the client sends, echoed back whole in a logged answer.
TEST(MaskSecrets, EchoedEnvelopeAndFormKeepNothingOfTheSecrets) {
  const std::string envelope = soap::LoginEnvelope("survey", "demo@kandomire.example", kPair);
  std::string want = soap::LoginEnvelope("survey", "demo@kandomire.example", "");
  want.insert(want.find("</urn:password>"), kMasked);
  EXPECT_EQ(MaskSecrets("echo: " + envelope, {kPassword, kToken, kPair}), "echo: " + want);

  const std::string form = oauth::TokenRequestBody("survey", "s3cr=t&x y/é+");
  EXPECT_EQ(MaskSecrets(form, {"s3cr=t&x y/é+"}),
            "grant_type=client_credentials&client_id=survey&client_secret=[masqué]");
}

}  // namespace
}  // namespace salesforce
