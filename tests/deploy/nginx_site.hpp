#pragma once
// The shipped nginx site (deploy/nginx-survey.conf) run by the test's own nginx: only its listen
// addresses and certificate paths are replaced, everything else is tested as it ships.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tls.hpp"

namespace deploytest {

inline const std::string kNginx = "/usr/sbin/nginx";
inline const std::string kShippedSite = SURVEY_SOURCE_DIR "/deploy/nginx-survey.conf";

// What AdaptSite changed, so that a test notices when the shipped file no longer has the shape
// it expects.
struct AdaptedSite {
  std::string text;
  int listenLines = 0;       // rewritten to 127.0.0.1 and a test port
  int droppedLines = 0;      // IPv6 listen lines, which a test host may not support
  int certificateLines = 0;  // ssl_certificate and ssl_certificate_key
};

// The site with its "listen 443 ..." lines on 127.0.0.1:tlsPort, its "listen 80" lines on
// 127.0.0.1:plainPort, its IPv6 listen lines removed and its certificate paths replaced.
AdaptedSite AdaptSite(const std::string& site, unsigned short tlsPort, unsigned short plainPort,
                      const testsupport::TestCertificates& certificates);

// A loopback port that nothing listens on at the moment of the call.
unsigned short FreePort();

// nginx with a main configuration of its own in a temporary prefix that includes the adapted
// site; runs as the test's user, in the foreground.
class NginxRun {
 public:
  NginxRun();
  ~NginxRun();
  NginxRun(const NginxRun&) = delete;
  NginxRun& operator=(const NginxRun&) = delete;

  const AdaptedSite& Site() const { return site_; }
  const testsupport::TestCertificates& Certificates() const { return certificates_; }
  unsigned short TlsPort() const { return tlsPort_; }
  unsigned short PlainPort() const { return plainPort_; }

  // `nginx -t` on the configuration: its exit status and what it printed.
  int Check(std::string& output) const;
  // Starts nginx and waits until its TLS port accepts connections; false (error log in `why`)
  // when it does not.
  bool Start(std::string& why);
  std::string ErrorLog() const;

 private:
  std::vector<std::string> args() const;

  testsupport::TempDir dir_{"nginx"};
  testsupport::TestCertificates certificates_;
  unsigned short tlsPort_ = 0, plainPort_ = 0;
  AdaptedSite site_;
  std::unique_ptr<testsupport::Process> process_;
};

}  // namespace deploytest
