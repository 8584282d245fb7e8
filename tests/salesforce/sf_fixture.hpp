#pragma once
// What the Salesforce client's tests share: the log captured into a file, and a fake org that
// answers the login and keeps every REST request byte for byte.

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "outbound/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace sftest {

// Sends the log lines to a file for the object's lifetime.
class LogCapture {
 public:
  LogCapture() : dir_("log") {
    fd_ = ::open(dir_.File("log.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    logger::SetOutput(fd_);
  }
  ~LogCapture() {
    logger::SetOutput(2);
    ::close(fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::string text;
    char chunk[4096];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(fd_, chunk, sizeof chunk, at)) > 0; at += n)
      text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }
  bool Has(const std::string& part) const { return Text().find(part) != std::string::npos; }
  // How many lines hold `part`.
  int Count(const std::string& part) const {
    const std::string text = Text();
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  }

 private:
  testsupport::TempDir dir_;
  int fd_ = -1;
};

inline const char* const kFakeSession = "00DFAKE!fake-session-id";

// A login answer naming `instance` as the org's server.
inline std::string LoginAnswer(const std::string& instance) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns=\"urn:partner.soap.sforce.com\"><soapenv:Body><loginResponse><result>"
         "<serverUrl>" +
         instance + "/services/Soap/u/51.0/00D000000000001</serverUrl><sessionId>" + kFakeSession +
         "</sessionId></result></loginResponse></soapenv:Body></soapenv:Envelope>";
}

// An org whose login answer points the REST calls at `instance` (itself when empty) and whose
// REST calls all get `restAnswer`.
class FakeOrg {
 public:
  explicit FakeOrg(std::string restAnswer, std::string instance = "")
      : instance_(std::make_shared<std::string>(std::move(instance))),
        server_([instance = instance_,
                 restAnswer = std::move(restAnswer)](const outboundtest::RawRequest& request) {
          if (request.requestLine.starts_with("POST /services/Soap/u/"))
            return outboundtest::HttpAnswer(200, LoginAnswer(*instance));
          return restAnswer;
        }) {
    if (instance_->empty()) *instance_ = server_.URL();
  }
  std::string URL() const { return server_.URL(); }
  std::vector<outboundtest::RawRequest> Requests() const { return server_.Requests(); }

 private:
  std::shared_ptr<std::string> instance_;
  outboundtest::FakeServer server_;
};

}  // namespace sftest
