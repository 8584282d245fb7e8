/*
 * Builds a runnable nginx setup for tests out of the shipped site file. AdaptSite rewrites the
 * site's listen and certificate lines one line at a time and counts what it changed. FreePort
 * picks loopback ports for it. NginxRun's constructor does all the file work in its temporary
 * prefix: certificates, two distinct ports, the adapted site, and a main nginx.conf that includes
 * it. Check then validates that configuration with -t, and Start launches nginx and polls the TLS
 * port until it answers.
 */
#include "deploy/nginx_site.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace deploytest {

namespace {

// Throws on a missing or unreadable file, unlike ErrorLog, which yields an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool accepts(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

AdaptedSite AdaptSite(const std::string& site, unsigned short tlsPort, unsigned short plainPort,
                      const testsupport::TestCertificates& certificates) {
  static const std::regex listen(R"(^(\s*)listen\s+([^\s;]+)(.*)$)");
  static const std::regex certificate(
      R"(^(\s*)(ssl_certificate|ssl_certificate_key)\s+[^;]+;(.*)$)");
  AdaptedSite adapted;
  std::istringstream lines(site);
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, m, listen)) {
      const std::string address = m[2];
      // A bracketed address is IPv6 (such as "[::]:443"); the line is skipped and never appended
      // to the text.
      if (address.find('[') != std::string::npos) {
        ++adapted.droppedLines;
        continue;
      }
      // Only a bare "443" or "80" maps to a port; any other address throws so a changed site shape
      // fails loudly.
      const unsigned short port = address == "443" ? tlsPort : address == "80" ? plainPort : 0;
      if (port == 0) throw std::runtime_error("unexpected listen line: " + line);
      line = m[1].str() + "listen 127.0.0.1:" + std::to_string(port) + m[3].str();
      ++adapted.listenLines;
    } else if (std::regex_match(line, m, certificate)) {
      const std::string& path =
          m[2] == "ssl_certificate" ? certificates.certFile : certificates.keyFile;
      // Keeps the directive name and whatever followed its semicolon, replacing only the path.
      line = m[1].str() + m[2].str() + " " + path + ";" + m[3].str();
      ++adapted.certificateLines;
    }
    // getline drops the newline, so it is restored on every kept line, including the last.
    adapted.text += line + "\n";
  }
  return adapted;
}

// Binding port 0 lets the kernel choose a free port, read back with getsockname; after close,
// another process may take it before nginx binds.
unsigned short FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

NginxRun::NginxRun() {
  certificates_ = testsupport::MakeTestCertificates(dir_.Path());
  tlsPort_ = FreePort();
  // Two calls can return the same port once the first is released, so draw again until they
  // differ.
  do plainPort_ = FreePort();
  while (plainPort_ == tlsPort_);
  // Throws if the shipped site is unreadable or has an unexpected listen line, so no NginxRun
  // exists then.
  site_ = AdaptSite(readFile(kShippedSite), tlsPort_, plainPort_, certificates_);
  dir_.Write("survey-site.conf", site_.text);

  const std::string& d = dir_.Path();
  // Debian's nginx keeps its temporary files under /var/lib/nginx, which only root may write:
  // the test's nginx keeps them in its prefix. Run as root, nginx would hand its workers to
  // "nobody", who cannot enter the test's directory.
  std::string conf = "daemon off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
                     "/error.log notice;\n";
  if (geteuid() == 0) conf += "user root;\n";
  conf += "events { worker_connections 64; }\nhttp {\n  access_log " + d + "/access.log;\n";
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    conf += "  " + std::string(kind) + "_temp_path " + d + "/" + kind + ";\n";
  conf += "  include " + d + "/survey-site.conf;\n}\n";
  dir_.Write("nginx.conf", conf);
}

// process_ exists only after Start; nginx gets up to 5 s to stop.
NginxRun::~NginxRun() {
  if (process_) process_->Stop(std::chrono::seconds(5));
}

std::vector<std::string> NginxRun::args() const {
  const std::string& d = dir_.Path();
  // Passing -e points even errors raised before the configuration is read at the test's own log.
  return {"-p", d + "/", "-c", d + "/nginx.conf", "-e", d + "/error.log"};
}

int NginxRun::Check(std::string& output) const {
  std::vector<std::string> arguments = args();
  arguments.push_back("-t");
  testsupport::Process check({kNginx, arguments, {{"PATH", "/usr/bin:/bin"}}, false, dir_.Path()});
  if (!check.Started()) {
    output = check.Error();
    return -1;
  }
  // A run still going after 20 s reports -1.
  std::optional<int> status = check.WaitFor(std::chrono::seconds(20));
  output = check.Stdout() + check.Stderr();
  return status.value_or(-1);
}

bool NginxRun::Start(std::string& why) {
  process_ = std::make_unique<testsupport::Process>(testsupport::Process::Options{
      kNginx, args(), {{"PATH", "/usr/bin:/bin"}}, false, dir_.Path()});
  if (!process_->Started()) {
    why = process_->Error();
    return false;
  }
  // Up to 200 probes with a 50 ms wait between them, about 10 s; a status from WaitFor means nginx
  // exited, so polling stops early.
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (accepts(tlsPort_)) return true;
    if (process_->WaitFor(std::chrono::milliseconds(50))) break;
  }
  why = "nginx did not listen on port " + std::to_string(tlsPort_) + ":\n" + process_->Stderr() +
        ErrorLog();
  return false;
}

std::string NginxRun::ErrorLog() const {
  // A missing log gives an empty string rather than an exception.
  std::ifstream in(dir_.File("error.log"));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace deploytest
