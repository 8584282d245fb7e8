#pragma once
// What the Salesforce client's tests share: the log capture, and a fake org that
// answers the login and keeps every REST request byte for byte.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "outbound/fake_server.hpp"
#include "support/log_capture.hpp"

namespace sftest {

using testsupport::LogCapture;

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
