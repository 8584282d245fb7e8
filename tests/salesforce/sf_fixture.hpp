#pragma once
// What the Salesforce client's tests share: the log capture, and a fake org that
// answers the login and keeps every REST request byte for byte.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "asio/run.hpp"
#include "log/log.hpp"
#include "outbound/fake_server.hpp"
#include "salesforce/client.hpp"
#include "support/log_capture.hpp"

namespace sftest {

using testsupport::LogCapture;

inline const char* const kFakeSession = "00DFAKE!fake-session-id";
// The API version the tests ask for, and an open order survey of the sandbox.
inline const char* const kVersion = "51.0";
inline const char* const kSurvey = "a0W5E000000Cmd1";

// A client driven from plain test code: each call runs to its end on the client's own loop, and an
// expired session is a failure logged like any other (no renewal below a request).
class SyncClient {
 public:
  SyncClient(std::string baseURL, std::string clientID, std::string apiVersion)
      : client_(std::move(baseURL), std::move(clientID), std::move(apiVersion)) {}

  bool PasswordLogin(std::string_view user, std::string_view password, std::string_view token) {
    return asiorun::RunToEnd(ioc_, client_.PasswordLogin(user, password, token));
  }
  bool ClientCredentialsLogin(std::string_view secret) {
    return asiorun::RunToEnd(ioc_, client_.ClientCredentialsLogin(secret));
  }
  salesforce::SalesforceRecord NewRecord(std::string type) const {
    return client_.NewRecord(std::move(type));
  }
  std::optional<salesforce::SalesforceRecord> RetrieveRecord(std::string_view type,
                                                             std::string_view id) const {
    return settled(asiorun::RunToEnd(ioc_, client_.RetrieveRecord(type, id)));
  }
  bool UpdateRecord(const salesforce::SalesforceRecord& record) const {
    return settled(asiorun::RunToEnd(ioc_, client_.UpdateRecord(record)));
  }
  const salesforce::SalesforceClient& Client() const { return client_; }
  const std::string& BaseURL() const { return client_.BaseURL(); }
  const std::string& InstanceURL() const { return client_.InstanceURL(); }
  const std::string& SessionID() const { return client_.SessionID(); }

 private:
  template <class T>
  T settled(salesforce::RestOutcome<T> outcome) const {
    if (outcome.expired) client_.LogRefused(*outcome.expired);
    return std::move(outcome.value);
  }

  salesforce::SalesforceClient client_;
  // One context for every call, so that its calls share the client's connections as the
  // service's calls do on their I/O thread.
  mutable boost::asio::io_context ioc_{1};
};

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
