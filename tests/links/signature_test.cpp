// The signature of a survey link: HMAC-SHA256 against the vectors of RFC 4231, its 32 hexadecimal
// digits, and the check of a given one.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "links/failing_mac.hpp"
#include "links/policy.hpp"
#include "links/signature.hpp"

namespace {

using linkstest::failingMac;

std::string hex(const std::array<unsigned char, 32>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

std::string bytes(std::size_t count, char value) {
  return std::string(count, value);
}

TEST(LinkSignature, HmacSha256MatchesRfc4231) {
  std::string key4;
  for (char c = 0x01; c <= 0x19; ++c) key4 += c;
  struct Case {
    std::string name, key, data, mac;
  };
  const Case cases[] = {
      {"1", bytes(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", bytes(20, '\xaa'), bytes(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", key4, bytes(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"6", bytes(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", bytes(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hex(links::HmacSha256(c.key, c.data).value()), c.mac) << c.name;
}

TEST(LinkSignature, SignIsTheMacTruncatedTo128BitsAsRfc4231Case5) {
  // Test case 5 of RFC 4231 gives the MAC truncated to 128 bits: exactly a link's signature.
  EXPECT_EQ(links::Sign(bytes(20, '\x0c'), "Test With Truncation").value(),
            "a3b6167473100ee06e0c796c2955552b");
}

TEST(LinkSignature, SignatureOfAnIdAsItsLinkWritesIt) {
  const std::string key(32, 'k');
  const std::string s = links::Sign(key, "a0X000000000101").value();
  EXPECT_EQ(s.size(), 32u);
  EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
  // The id as the path holds it: its 18-character form is another text, so another signature.
  EXPECT_NE(links::Sign(key, "a0X000000000101AAA").value(), s);
  EXPECT_NE(links::Sign(std::string(32, 'K'), "a0X000000000101").value(), s);
}

TEST(LinkSignature, MatchesTakesEitherCaseAndNothingElse) {
  const std::string key(40, 'x');
  const std::string id = "a0X000000000101";
  const std::string s = links::Sign(key, id).value();
  std::string upper = s;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed = s;
  for (std::size_t i = 0; i < mixed.size(); i += 2)
    mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
  std::string lastDigit = s;
  lastDigit.back() = lastDigit.back() == '0' ? '1' : '0';
  struct Case {
    std::string name, given;
    bool matches;
  };
  const Case cases[] = {
      {"lower case", s, true},
      {"upper case", upper, true},
      {"mixed case", mixed, true},
      {"last digit changed", lastDigit, false},
      {"31 digits", s.substr(1), false},
      {"33 digits", s + "0", false},
      {"the whole MAC", hex(links::HmacSha256(key, id).value()), false},
      {"a blank inside", s.substr(0, 16) + " " + s.substr(17), false},
      {"not hexadecimal", std::string(32, 'g'), false},
      {"empty", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(links::SignatureMatches(key, id, c.given), c.matches) << c.name;
  EXPECT_FALSE(links::SignatureMatches(key, "a0X000000000102", s));
  EXPECT_FALSE(links::SignatureMatches(std::string(40, 'y'), id, s));
}

// The known answers that the Apex signing class of salesforce/ is tested against in an org: one
// file for both sides, so that what the org signs is what the service accepts.
TEST(LinkSignature, SignsTheKnownAnswersOfTheSalesforceSide) {
  const std::string path = SURVEY_SOURCE_DIR
      "/salesforce/force-app/main/default/staticresources/SurveyLinkSignatureVectors.json";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const nlohmann::json vectors =
      nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}))["vectors"];
  ASSERT_TRUE(vectors.is_array() && !vectors.empty()) << path;
  for (const nlohmann::json& vector : vectors) {
    const std::string key = vector.at("key"), id = vector.at("id"),
                      signature = vector.at("signature");
    EXPECT_EQ(links::KeyProblem("SURVEY_LINK_KEY", key), std::nullopt) << id;
    EXPECT_EQ(links::Sign(key, id), signature) << id;
    EXPECT_TRUE(links::SignatureMatches(key, id, signature)) << id;
  }
}

TEST(LinkSignature, AMacThatCannotBeComputedSignsNothingAndMatchesNothing) {
  const std::string key(40, 'x');
  const std::string id = "a0X000000000101";
  EXPECT_EQ(links::Sign(key, id, failingMac), std::nullopt);
  // Neither the true signature nor the one of a MAC left zeroed passes.
  for (const std::string& given :
       {links::Sign(key, id).value(), std::string(32, '0'), std::string(32, 'f')})
    EXPECT_FALSE(links::SignatureMatches(key, id, given, failingMac)) << given;
}

}  // namespace
