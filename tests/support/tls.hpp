#pragma once
// Certificates for TLS tests, made on the spot with the openssl command.

#include <string>

namespace testsupport {

struct TestCertificates {
  std::string caFile;    // the CA certificate (PEM): what a client is told to trust
  std::string certFile;  // the server certificate for 127.0.0.1 and localhost, signed by the CA
  std::string keyFile;   // its private key
};

// Generates a new CA and a server certificate into the existing directory `dir`. Two calls with
// different directories give two CAs that do not trust each other's certificates. Throws
// std::runtime_error with openssl's output when it fails.
TestCertificates MakeTestCertificates(const std::string& dir);

}  // namespace testsupport
