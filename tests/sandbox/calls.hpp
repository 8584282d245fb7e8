#pragma once
// The calls a Salesforce client makes, written out by hand for the sandbox's tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "salesforce/soap.hpp"
#include "support/http_client.hpp"
#include "support/sandbox.hpp"

namespace sandboxtest {

// The service's own escaping, so that the sandbox is tested on what the service sends.
inline std::string xmlEscape(std::string_view text) {
  return salesforce::soap::EscapeXML(text);
}

inline std::string loginEnvelope(std::string_view user, std::string_view passwordAndToken,
                                 std::string_view client) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<env:Envelope xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<env:Header><n1:CallOptions xmlns:n1=\"urn:partner.soap.sforce.com\"><n1:client>" +
         xmlEscape(client) +
         "</n1:client></n1:CallOptions></env:Header>"
         "<env:Body><n1:login xmlns:n1=\"urn:partner.soap.sforce.com\"><n1:username>" +
         xmlEscape(user) + "</n1:username><n1:password>" + xmlEscape(passwordAndToken) +
         "</n1:password></n1:login></env:Body></env:Envelope>";
}

inline testsupport::HttpResult postLogin(const testsupport::Sandbox& sandbox,
                                         const std::string& envelope) {
  return testsupport::Fetch("POST", sandbox.BaseURL() + "/services/Soap/u/51.0",
                            {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "login"}},
                            envelope);
}

// The text of the first element `name` of an XML answer, as written.
inline std::string element(const std::string& xml, const std::string& name) {
  size_t start = xml.find("<" + name + ">");
  if (start == std::string::npos) return {};
  start += name.size() + 2;
  return xml.substr(start, xml.find("</" + name + ">", start) - start);
}

// Logs in with the default credentials; gives the session id.
inline std::string login(const testsupport::Sandbox& sandbox) {
  using S = testsupport::Sandbox;
  testsupport::HttpResult answer = postLogin(
      sandbox, loginEnvelope(S::kUser, std::string(S::kPassword) + S::kToken, S::kClientID));
  return element(answer.body, "sessionId");
}

inline std::string recordURL(const testsupport::Sandbox& sandbox, std::string_view type,
                             std::string_view id) {
  return sandbox.BaseURL() + "/services/data/v51.0/sobjects/" + std::string(type) + "/" +
         std::string(id);
}

inline testsupport::Headers bearer(const std::string& session) {
  return {{"Authorization", "Bearer " + session}, {"Accept", "application/json"}};
}

inline constexpr const char* kOpenOrder = "a0W5E000000Cmd1";
inline constexpr const char* kOpenRequest = "a0W5E000000Req2UAC";  // stored with 18 characters

// One sandbox org for a whole suite, brought back to its seed before each test, which gets a
// session of its own.
class LoggedInOrg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sandbox_ = new testsupport::Sandbox(); }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }
  void SetUp() override {
    sandbox_->Reset();
    session_ = login(*sandbox_);
    ASSERT_FALSE(session_.empty());
  }

  static inline testsupport::Sandbox* sandbox_ = nullptr;
  std::string session_;
};

}  // namespace sandboxtest
