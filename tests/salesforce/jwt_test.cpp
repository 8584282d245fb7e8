// The JWT bearer login's pieces: the private key file, the signed assertion, the audience and the
// token request.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "salesforce/jwt.hpp"
#include "salesforce/jwt_keys.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
namespace jwt = salesforce::jwt;
using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string decodeBase64url(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  const std::size_t padding = (4 - text.size() % 4) % 4;
  text.append(padding, '=');
  std::string bytes(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  EXPECT_GE(n, 0) << text;
  bytes.resize(static_cast<std::size_t>(std::max(n, 0)) - padding);
  return bytes;
}

std::vector<std::string> split(const std::string& assertion) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = assertion.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(assertion.substr(start, dot - start));
  parts.push_back(assertion.substr(start));
  return parts;
}

class JwtTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("jwt");
    keys_ = new jwttest::JwtKeys(jwttest::MakeJwtKeys(dir_->Path()));
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete dir_;
  }
  static jwt::PrivateKey load(const std::string& path) {
    std::string reason;
    std::optional<jwt::PrivateKey> key = jwt::LoadPrivateKey(path, &reason);
    if (!key) throw std::runtime_error(path + ": " + reason);
    return std::move(*key);
  }

  static testsupport::TempDir* dir_;
  static jwttest::JwtKeys* keys_;
};

testsupport::TempDir* JwtTest::dir_ = nullptr;
jwttest::JwtKeys* JwtTest::keys_ = nullptr;

TEST_F(JwtTest, LoadsOnlyAnRSAPrivateKeyOfAtLeast2048Bits) {
  EXPECT_EQ(load(keys_->key).Bits(), 2048);
  EXPECT_EQ(load(keys_->rsaKey).Bits(), 2048);

  std::filesystem::create_directory(dir_->File("a-directory"));
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir_->File("missing.pem"), "le fichier n'existe pas"},
      {dir_->File("a-directory"), "ce n'est pas un fichier ordinaire"},
      {dir_->Write("empty.pem", ""),
       "le fichier ne contient pas de clé privée PEM sans phrase de passe"},
      {dir_->Write("garbage.pem", "-----BEGIN PRIVATE KEY-----\nnot base64\n"),
       "le fichier ne contient pas de clé privée PEM sans phrase de passe"},
      {keys_->cert, "le fichier ne contient pas de clé privée PEM sans phrase de passe"},
      {keys_->publicKey, "le fichier ne contient pas de clé privée PEM sans phrase de passe"},
      {keys_->encryptedKey, "le fichier ne contient pas de clé privée PEM sans phrase de passe"},
      {keys_->ecKey, "la clé n'est pas une clé RSA"},
      {keys_->shortKey, "la clé RSA n'a que 1024 bits, il en faut au moins 2048"},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(jwt::LoadPrivateKey(c.path, &reason)) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
  }
}

TEST_F(JwtTest, AssertionIsAnRS256TokenOfTheFourClaimsSignedWithTheKey) {
  const jwt::PrivateKey key = load(keys_->key);
  // A fraction of a second is dropped: exp is whole seconds.
  const auto now = std::chrono::system_clock::time_point(1'700'000'000s + 900ms);
  const jwt::Claims claims{"3MVG9-client.id", "o'brien+\"survey\"@kandomire.example",
                           "https://login.salesforce.com"};
  const std::optional<std::string> assertion = jwt::Assertion(key, claims, now);
  ASSERT_TRUE(assertion);
  EXPECT_EQ(assertion->find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
            std::string::npos)
      << *assertion;
  const std::vector<std::string> parts = split(*assertion);
  ASSERT_EQ(parts.size(), 3u) << *assertion;

  EXPECT_EQ(decodeBase64url(parts[0]), R"({"alg":"RS256"})");
  const json body = json::parse(decodeBase64url(parts[1]));
  EXPECT_EQ(body, json({{"iss", "3MVG9-client.id"},
                        {"sub", "o'brien+\"survey\"@kandomire.example"},
                        {"aud", "https://login.salesforce.com"},
                        {"exp", 1'700'000'180}}));
  EXPECT_TRUE(body["exp"].is_number_integer());

  // RSASSA-PKCS1-v1_5 is deterministic: openssl's own RS256 signature of the first two parts is
  // the same bytes.
  const std::string input = dir_->Write("signing-input.txt", parts[0] + "." + parts[1]);
  jwttest::Openssl(dir_->Path(),
                   {"dgst", "-sha256", "-sign", keys_->key, "-out", "signature.bin", input});
  EXPECT_EQ(decodeBase64url(parts[2]), readFile(dir_->File("signature.bin")));

  // Another key signs otherwise; the claims follow the time given.
  const std::optional<std::string> other = jwt::Assertion(load(keys_->otherKey), claims, now);
  ASSERT_TRUE(other);
  EXPECT_EQ(split(*other)[1], parts[1]);
  EXPECT_NE(split(*other)[2], parts[2]);
  const std::optional<std::string> later = jwt::Assertion(key, claims, now + 60s);
  EXPECT_EQ(json::parse(decodeBase64url(split(*later)[1]))["exp"], 1'700'000'240);
}

TEST_F(JwtTest, AMovedKeyStillSigns) {
  jwt::PrivateKey first = load(keys_->key);
  jwt::PrivateKey second = std::move(first);
  EXPECT_EQ(first.Bits(), 0);  // a moved-from key holds nothing
  EXPECT_EQ(second.Bits(), 2048);
  jwt::PrivateKey third = load(keys_->otherKey);
  third = std::move(second);
  EXPECT_TRUE(jwt::Assertion(third, {"i", "s", "a"}, std::chrono::system_clock::now()));
}

TEST(JwtAudienceTest, TestOrgsForSandboxLoginHostsElseProduction) {
  struct Case {
    const char* url;
    std::optional<std::string_view> configured;
    const char* audience;
  } cases[] = {
      {"https://login.salesforce.com", std::nullopt, "https://login.salesforce.com"},
      {"https://acme.my.salesforce.com", std::nullopt, "https://login.salesforce.com"},
      {"https://test.salesforce.com", std::nullopt, "https://test.salesforce.com"},
      {"https://TEST.Salesforce.com/", std::nullopt, "https://test.salesforce.com"},
      {"https://test.salesforce.com:443/services", std::nullopt, "https://test.salesforce.com"},
      {"https://acme--uat.sandbox.my.salesforce.com", std::nullopt, "https://test.salesforce.com"},
      {"https://acme--uat.SANDBOX.my.salesforce.com", std::nullopt, "https://test.salesforce.com"},
      {"https://sandbox.my.salesforce.com", std::nullopt, "https://login.salesforce.com"},
      {"https://test.salesforce.com.example", std::nullopt, "https://login.salesforce.com"},
      {"https://mytest.salesforce.com", std::nullopt, "https://login.salesforce.com"},
      {"http://127.0.0.1:8080", std::nullopt, "https://login.salesforce.com"},
      {"not a url", std::nullopt, "https://login.salesforce.com"},
      {"https://test.salesforce.com", "https://login.salesforce.com",
       "https://login.salesforce.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://test.salesforce.com", "", "https://test.salesforce.com"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jwt::Audience(c.url, c.configured), c.audience)
        << c.url << " " << c.configured.value_or("(none)");
}

TEST(JwtTokenRequestTest, PostsTheGrantAndTheAssertionFormEncoded) {
  EXPECT_EQ(jwt::TokenRequestBody("eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJ4In0.c2ln-_"),
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer"
            "&assertion=eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJ4In0.c2ln-_");
}

TEST(JwtBase64urlTest, UrlAlphabetWithoutPadding) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"\xfb\xff", "-_8"},
      {"\xfb\xef\xbe", "----"},
      {"\xff\xff\xff", "____"},
      {std::string("\0\0", 2), "AAA"},
      {R"({"alg":"RS256"})", "eyJhbGciOiJSUzI1NiJ9"},
  };
  for (const Case& c : cases) EXPECT_EQ(jwt::Base64url(c.bytes), c.text) << c.text;
}

}  // namespace
