/*
 * Builds a two-level certificate chain in dir with the openssl command. It first creates a
 * self-signed CA, then a server key and signing request, then a server certificate signed by that
 * CA. The steps read files written by the steps before them, so their order matters. Each step
 * runs through openssl(), which waits up to 60 s and throws on any failure.
 */
#include "support/tls.hpp"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/process.hpp"

namespace testsupport {

namespace {

void openssl(const std::string& dir, std::vector<std::string> args) {
  Process run({"openssl", std::move(args), {}, true, dir});
  if (!run.Started()) throw std::runtime_error("openssl: " + run.Error());
  // WaitFor gives an empty optional on timeout; comparing with 0 counts that as a failure too.
  std::optional<int> status = run.WaitFor(std::chrono::seconds(60));
  if (status != 0) throw std::runtime_error("openssl failed: " + run.Stderr());
}

}  // namespace

TestCertificates MakeTestCertificates(const std::string& dir) {
  // P-256 EC keys written unencrypted (-nodes), so reading them needs no passphrase.
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), ecKey.begin(), ecKey.end());
  // The CA is valid for 2 days and marked as able to sign certificates.
  ca.insert(ca.end(), {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                       "/CN=Survey Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  openssl(dir, ca);

  std::vector<std::string> request = {"req"};
  request.insert(request.end(), ecKey.begin(), ecKey.end());
  request.insert(request.end(),
                 {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
  openssl(dir, request);

  std::ofstream(dir + "/server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                        "basicConstraints=CA:FALSE\n"
                                        "keyUsage=digitalSignature,keyEncipherment\n"
                                        "extendedKeyUsage=serverAuth\n";
  // A fixed serial of 1 is enough because every call signs with a brand-new CA.
  openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-set_serial", "1", "-days", "2", "-extfile", "server.ext", "-out", "server.pem"});
  return {dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
}

}  // namespace testsupport
