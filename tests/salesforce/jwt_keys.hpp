#pragma once
// Keys and certificates for the JWT bearer tests, made on the spot with the openssl command.

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"

namespace jwttest {

struct JwtKeys {
  std::string key;           // RSA 2048, PKCS#8 ("BEGIN PRIVATE KEY")
  std::string cert;          // a self-signed certificate of `key`
  std::string publicKey;     // the public half of `key` (PEM)
  std::string rsaKey;        // the same key as PKCS#1 ("BEGIN RSA PRIVATE KEY")
  std::string otherKey;      // another RSA 2048 key
  std::string otherCert;     // its certificate
  std::string shortKey;      // RSA 1024
  std::string ecKey;         // EC P-256
  std::string encryptedKey;  // `key`, encrypted with a passphrase
};

inline void Openssl(const std::string& dir, std::vector<std::string> args) {
  testsupport::Process run({"openssl", std::move(args), {}, true, dir});
  if (!run.Started()) throw std::runtime_error("openssl: " + run.Error());
  if (run.WaitFor(std::chrono::seconds(60)) != 0)
    throw std::runtime_error("openssl failed: " + run.Stderr());
}

// Generates every key and certificate into the existing directory `dir`. Throws
// std::runtime_error with openssl's output when it fails.
inline JwtKeys MakeJwtKeys(const std::string& dir) {
  const auto rsa = [&](const std::string& file, const char* bits) {
    Openssl(dir, {"genpkey", "-algorithm", "RSA", "-pkeyopt",
                  std::string("rsa_keygen_bits:") + bits, "-out", file});
  };
  const auto certificate = [&](const std::string& key, const std::string& file) {
    Openssl(dir, {"req", "-x509", "-new", "-key", key, "-out", file, "-days", "2", "-subj",
                  "/CN=survey-jwt-test"});
  };
  rsa("key.pem", "2048");
  certificate("key.pem", "cert.pem");
  Openssl(dir, {"pkey", "-in", "key.pem", "-pubout", "-out", "public.pem"});
  Openssl(dir, {"rsa", "-in", "key.pem", "-traditional", "-out", "rsa-key.pem"});
  rsa("other-key.pem", "2048");
  certificate("other-key.pem", "other-cert.pem");
  rsa("short-key.pem", "1024");
  Openssl(dir, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out",
                "ec-key.pem"});
  Openssl(dir, {"pkey", "-in", "key.pem", "-aes256", "-passout", "pass:test-passphrase", "-out",
                "encrypted-key.pem"});
  const auto at = [&](const char* name) { return dir + "/" + name; };
  return {at("key.pem"),       at("cert.pem"),      at("public.pem"),
          at("rsa-key.pem"),   at("other-key.pem"), at("other-cert.pem"),
          at("short-key.pem"), at("ec-key.pem"),    at("encrypted-key.pem")};
}

// What the JWT suites share: the keys, made in a directory of their own (`name`), and a sandbox
// org that trusts the certificate of `keys.key`.
struct JwtOrg {
  explicit JwtOrg(const std::string& name)
      : dir(name),
        keys(MakeJwtKeys(dir.Path())),
        sandbox({.extraArgs = {"--jwt-cert", keys.cert}}) {}

  testsupport::TempDir dir;
  JwtKeys keys;
  testsupport::Sandbox sandbox;
};

}  // namespace jwttest
