#pragma once
// The client of one Salesforce org: password login through the SOAP API or the OAuth 2.0
// client-credentials flow, then record retrieve and update through the REST API. Once logged in, a
// client never changes and is shared by concurrent requests through a ClientHandle.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "salesforce/record.hpp"

namespace salesforce {

class SalesforceClient;
using ClientHandle = std::shared_ptr<const SalesforceClient>;

class SalesforceClient {
 public:
  // Gives the client that replaces `stale` once its session has expired (after logging in again
  // if nobody did yet), or `stale`'s own handle when no better client can be had.
  using RenewHook = std::function<ClientHandle(const SalesforceClient& stale)>;

  // One trailing "/" of baseURL is dropped.
  SalesforceClient(std::string baseURL, std::string clientID, std::string apiVersion);

  // Logs in with the user name and the password directly followed by the security token. True on
  // success (HTTP 200 with a session id and a server URL); the client is then ready to share.
  bool PasswordLogin(std::string_view user, std::string_view password,
                     std::string_view securityToken);

  // Logs in through the org's token endpoint with the client id and its secret. True on success
  // (HTTP 200 with an access token and an instance URL); the client is then ready to share.
  bool ClientCredentialsLogin(std::string_view clientSecret);

  // An empty record of that type.
  SalesforceRecord NewRecord(std::string objectType) const;

  // The record, or absent on any failure (empty id, transport error, status outside 200-299,
  // answer not a JSON object); each failure is logged.
  std::optional<SalesforceRecord> RetrieveRecord(std::string_view objectType,
                                                 std::string_view id) const;

  // Writes every field but "Id" to the record named by its text "Id". True for a status within
  // 200-299; false on any failure, nothing sent for a missing Id or a non-finite number.
  bool UpdateRecord(const SalesforceRecord& record) const;

  // Called when Salesforce answers a REST call with an invalid session: the call is retried once on
  // the client the hook returns, if it is another one. Set before the client is shared.
  void SetRenewHook(RenewHook hook);

  const std::string& BaseURL() const { return baseURL_; }
  const std::string& ClientID() const { return clientID_; }
  const std::string& APIVersion() const { return apiVersion_; }
  // scheme://host[:port] of the org's REST endpoints, known after login.
  const std::string& InstanceURL() const { return instanceURL_; }
  // The session's bearer token: a secret, never to be logged.
  const std::string& SessionID() const { return sessionID_; }

 private:
  // mayRenew: whether an expired session may still be renewed and the call retried.
  std::optional<SalesforceRecord> retrieve(std::string_view objectType, std::string_view id,
                                           bool mayRenew) const;
  bool update(std::string_view objectType, std::string_view id, const std::string& body,
              bool mayRenew) const;
  std::string recordURL(std::string_view objectType, std::string_view id) const;
  ClientHandle renewed() const;

  std::string baseURL_;
  std::string clientID_;
  std::string apiVersion_;
  std::string instanceURL_;
  std::string sessionID_;
  RenewHook renew_;
};

}  // namespace salesforce
