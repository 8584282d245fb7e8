#pragma once
// The client of one Salesforce org: login through the SOAP API or the OAuth 2.0 client-credentials
// flow, then record retrieve and update through the REST API. Every call is a coroutine on the
// caller's I/O thread. Once logged in, a client never changes and is shared by concurrent requests
// through a ClientHandle.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "outbound/client.hpp"
#include "salesforce/composite.hpp"
#include "salesforce/operation.hpp"
#include "salesforce/record.hpp"

namespace salesforce::jwt {
class PrivateKey;
}

namespace salesforce {

class SalesforceClient;
using ClientHandle = std::shared_ptr<const SalesforceClient>;

// What the client tells of every call to Salesforce, for the metrics and the watch on the org's
// API allocation.
struct CallReport {
  Operation operation;
  long status = 0;  // 0 when no answer came
  std::chrono::steady_clock::duration elapsed{};
  const outbound::Response* response = nullptr;  // null when no answer came
};
using CallObserver = std::function<void(const CallReport&)>;

// The outcome of a REST call made with a session Salesforce no longer accepts is told apart from
// every other failure: the caller may renew the session and call again.
template <class T>
struct RestOutcome {
  T value{};
  // Salesforce's refusal of the session, not logged yet (see LogRefused).
  std::optional<outbound::Response> expired;
  // The call failed for a reason of this process (see outbound::Result::local).
  bool local = false;
};

// The longest a REST call may take.
inline constexpr std::chrono::milliseconds kCallTimeout{60000};

class SalesforceClient {
 public:
  // One trailing "/" of baseURL is dropped. `observer`, when set, hears of every call.
  SalesforceClient(std::string baseURL, std::string clientID, std::string apiVersion,
                   CallObserver observer = {});

  // Logs in with the user name and the password directly followed by the security token. True on
  // success (HTTP 200 with a session id and a server URL); the client is then ready to share.
  boost::asio::awaitable<bool> PasswordLogin(std::string_view user, std::string_view password,
                                             std::string_view securityToken);

  // Logs in through the org's token endpoint with the client id and its secret. True on success
  // (HTTP 200 with an access token and an instance URL); the client is then ready to share.
  boost::asio::awaitable<bool> ClientCredentialsLogin(std::string_view clientSecret);

  // Logs in through the org's token endpoint with an assertion for `user`, signed with `key`, for
  // the audience `audience` (see jwt::Audience). True on success, as for client credentials.
  boost::asio::awaitable<bool> JwtBearerLogin(const jwt::PrivateKey& key, std::string_view user,
                                              std::string_view audience);

  // An empty record of that type.
  SalesforceRecord NewRecord(std::string objectType) const;

  // The record, or absent on any failure (empty id, transport error, status outside 200-299,
  // answer not a JSON object); each failure is logged, except an expired session, which is given
  // back unlogged.
  boost::asio::awaitable<RestOutcome<std::optional<SalesforceRecord>>> RetrieveRecord(
      std::string_view objectType, std::string_view id,
      std::chrono::milliseconds timeout = kCallTimeout) const;

  // Writes every field but "Id" to the record named by its text "Id". True for a status within
  // 200-299; false on any failure, nothing sent for a missing Id or a non-finite number.
  boost::asio::awaitable<RestOutcome<bool>> UpdateRecord(
      const SalesforceRecord& record, std::chrono::milliseconds timeout = kCallTimeout) const;

  // The body of the answer to a SOQL query of the survey `id` (see query::SurveySOQL), or absent
  // on any failure, logged as a retrieve's failures are; nothing is sent for an id that is not a
  // Salesforce id.
  boost::asio::awaitable<RestOutcome<std::optional<std::string>>> QuerySurvey(
      std::string_view id, std::chrono::milliseconds timeout = kCallTimeout) const;

  // One POST of `body` (see composite::RequestBody) to the Composite resource: its results, or
  // absent on any failure (transport error, status outside 200-299, answer not a composite
  // result), logged as a query's failures are; an expired session is given back unlogged.
  // A composite call holds a write: its caller gives it a call's whole time.
  boost::asio::awaitable<RestOutcome<std::optional<std::vector<composite::Result>>>> Composite(
      std::string body, std::chrono::milliseconds timeout = kCallTimeout) const;

  // Logs a refusal of the session as any other failed call is logged.
  void LogRefused(const outbound::Response& response) const { LogFailedAnswer(response); }
  // Logs an answer outside 200-299, a subrequest's included, as a failed call is logged.
  void LogFailedAnswer(const outbound::Response& response) const {
    logFailedStatus(response, {sessionID_});
  }
  // The lines of an update that Salesforce accepted with this body, and of one whose record holds
  // a number that is not finite, for updates made inside a composite call as for UpdateRecord.
  void LogUpdated(std::string_view body) const;
  void LogNotFinite() const;

  const std::string& BaseURL() const { return baseURL_; }
  const std::string& ClientID() const { return clientID_; }
  const std::string& APIVersion() const { return apiVersion_; }
  // scheme://host[:port] of the org's REST endpoints, known after login.
  const std::string& InstanceURL() const { return instanceURL_; }
  // The session's bearer token: a secret, never to be logged.
  const std::string& SessionID() const { return sessionID_; }
  // After a failed login: whether Salesforce refused the credentials themselves (INVALID_LOGIN,
  // invalid_client, invalid_grant), rather than failing for a passing reason.
  bool CredentialsRefused() const { return credentialsRefused_; }

 private:
  // One call, reported to the observer.
  boost::asio::awaitable<outbound::Result> send(Operation operation,
                                                outbound::Request request) const;
  // Sends a login request and takes the session from its answer; logs why when it fails.
  boost::asio::awaitable<bool> tokenLogin(outbound::Request request, std::string_view clientSecret);
  std::string recordURL(std::string_view objectType, std::string_view id) const;
  outbound::Request restRequest(std::string method, std::string url,
                                std::chrono::milliseconds timeout) const;
  // True for a whole answer within 200-299; else logs why, as a failed read is logged.
  bool usableAnswer(const outbound::Result& result) const;
  // Logs the status and the body, with every one of `secrets` in it masked.
  void logFailedStatus(const outbound::Response& response,
                       std::initializer_list<std::string_view> secrets) const;

  std::string baseURL_;
  std::string clientID_;
  std::string apiVersion_;
  std::string instanceURL_;
  std::string sessionID_;
  bool credentialsRefused_ = false;
  CallObserver observer_;
};

// True for Salesforce's answer to a bearer token it no longer accepts (401 INVALID_SESSION_ID).
bool SessionExpired(const outbound::Result& result);

}  // namespace salesforce
