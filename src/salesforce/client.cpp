/*
 * Talks to one Salesforce org. One of three logins (SOAP password, OAuth client credentials, JWT
 * bearer) sets instanceURL_ and sessionID_. REST reads, queries, updates and composite calls then
 * build their requests from those two fields through restRequest, so a login must succeed first.
 * Every outbound call goes through send, which times it and reports it to the observer. Each REST
 * call first checks for an expired session, which it hands back unlogged in RestOutcome::expired.
 * It then checks for a transport failure, which carries the local flag, and then for a status
 * outside 200-299, which logFailedStatus logs with secrets masked.
 */
#include "salesforce/client.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "json/json.hpp"
#include "log/escape.hpp"
#include "log/log.hpp"
#include "outbound/client.hpp"
#include "outbound/url.hpp"
#include "salesforce/jwt.hpp"
#include "salesforce/mask.hpp"
#include "salesforce/oauth.hpp"
#include "salesforce/query.hpp"
#include "salesforce/soap.hpp"

namespace salesforce {

namespace {

constexpr std::string_view kTag = "[salesforce]";

// Inclusive on both ends: 200 and 299 pass, 300 does not.
bool isSuccess(long status) {
  return status >= 200 && status <= 299;
}

// The first entry of the error list Salesforce answers a failed REST call with.
struct APIError {
  std::string message;
  std::string code;
};

std::optional<APIError> firstAPIError(const std::string& body) {
  // Parsing with exceptions off yields a discarded value for invalid JSON; it is not an array, so
  // bad input gives nullopt.
  nlohmann::json list = nlohmann::json::parse(body, nullptr, false);
  if (!list.is_array() || list.empty() || !list.front().is_object()) return std::nullopt;
  const nlohmann::json& entry = list.front();
  // A missing key or a non-string value becomes an empty string rather than failing the whole
  // entry.
  auto text = [&entry](const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return APIError{text("message"), text("errorCode")};
}

// One path segment: percent-encoded, and never "." or ".." (which a URL parser would fold away).
std::string pathSegment(std::string_view text) {
  // Also true for empty text, which then yields an empty segment because the loop runs zero times.
  // Example: ".." becomes "%2E%2E", so the segment stays literal.
  if (text.find_first_not_of('.') == std::string_view::npos) {
    std::string dots;
    for (std::size_t i = 0; i < text.size(); ++i) dots += "%2E";
    return dots;
  }
  // pchars leaves '/' out, so an id holding "/" is encoded as %2F and cannot add a path level.
  return boost::urls::encode(text, boost::urls::pchars);
}

// scheme://host[:port] of the login answer's server URL, or "" when it is not an http(s) URL.
std::string instanceOf(std::string_view serverURL) {
  const std::optional<outbound::URLParts> url = outbound::ParseURL(serverURL);
  // Any other scheme, or an unparsable URL, gives "", which the logins treat as a failed login.
  if (!url || (url->scheme != "http" && url->scheme != "https")) return {};
  return outbound::Origin(*url);
}

// Whether a refused token answer's body may be logged: not when it holds a token, nor when it
// holds the secret (whatever answers in the org's place may echo the request).
bool mayShowTokenAnswer(std::string_view body, std::string_view secret,
                        std::string_view requestBody) {
  // Checked in this order: a token anywhere, then the whole request body echoed, then the secret
  // itself when one is given.
  if (body.find("access_token") != std::string_view::npos) return false;
  if (body.find(requestBody) != std::string_view::npos) return false;
  return secret.empty() || body.find(secret) == std::string_view::npos;
}

std::string withoutTrailingSlash(std::string url) {
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

bool SessionExpired(const outbound::Result& result) {
  // Only a 401 can mean an expired session; every other status, and a transport failure, is false.
  if (!result.response || result.response->status != 401) return false;
  nlohmann::json list = nlohmann::json::parse(result.response->body, nullptr, false);
  if (!list.is_array()) return false;
  // Any entry of the list may carry the code, not just the first; entries that are not objects are
  // skipped.
  for (const nlohmann::json& entry : list) {
    if (!entry.is_object()) continue;
    auto it = entry.find("errorCode");
    if (it != entry.end() && *it == "INVALID_SESSION_ID") return true;
  }
  return false;
}

SalesforceClient::SalesforceClient(std::string baseURL, std::string clientID,
                                   std::string apiVersion, CallObserver observer)
    : baseURL_(withoutTrailingSlash(std::move(baseURL))),
      clientID_(std::move(clientID)),
      apiVersion_(std::move(apiVersion)),
      observer_(std::move(observer)) {}

boost::asio::awaitable<outbound::Result> SalesforceClient::send(Operation operation,
                                                                outbound::Request request) const {
  // The steady clock measures the whole await, transport time included, unaffected by wall-clock
  // changes.
  const auto start = std::chrono::steady_clock::now();
  outbound::Result result = co_await outbound::SendAsync(std::move(request));
  if (observer_) {
    // The pointer refers into the local result, which is moved out on return, so the observer must
    // not keep it past its call.
    const outbound::Response* response = result.response ? &*result.response : nullptr;
    // A transport failure is still reported, with status 0 and a null response.
    observer_(CallReport{operation, response != nullptr ? response->status : 0,
                         std::chrono::steady_clock::now() - start, response});
  }
  co_return result;
}

void SalesforceClient::logFailedStatus(const outbound::Response& response,
                                       std::initializer_list<std::string_view> secrets) const {
  logger::Println(kTag, "request failed,", response.status);
  // What answers in the org's place may echo the request: no secret of it reaches the log.
  logger::Println(kTag, "Failed resp.body: ", logger::Escaped(MaskSecrets(response.body, secrets)));
  // Only when the body is a REST error list; the code and message are masked again because they
  // come from the same body.
  if (std::optional<APIError> error = firstAPIError(response.body))
    logger::Printf("{} Error. http code: {} Error Message:  {} Error Code: {}", kTag,
                   response.status, logger::Escaped(MaskSecrets(error->message, secrets)),
                   logger::Escaped(MaskSecrets(error->code, secrets)));
}

boost::asio::awaitable<bool> SalesforceClient::PasswordLogin(std::string_view user,
                                                             std::string_view password,
                                                             std::string_view securityToken) {
  // The SOAP login takes the password and token joined: "pw" and "TOK" are sent as "pwTOK".
  std::string secret(password);
  secret += securityToken;
  outbound::Request request;
  request.method = "POST";
  request.url = baseURL_ + "/services/Soap/u/" + apiVersion_;
  request.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "login"}};
  request.body = soap::LoginEnvelope(clientID_, user, secret);

  // send moves the request, so nothing of it is read after this line.
  const outbound::Result result = co_await send(Operation::kLogin, std::move(request));
  if (!result.response) {
    logger::Println(kTag, "http request failed,", logger::Escaped(result.error));
    co_return false;
  }
  const outbound::Response& response = *result.response;
  // A successful answer holds the session id: it is never logged.
  if (response.status != 200) {
    // Set on every non-200 answer. A transport failure above leaves the previous value.
    credentialsRefused_ = soap::IsInvalidLogin(response.body);
    // The two parts are masked separately, so each one is hidden wherever it appears on its own.
    logFailedStatus(response, {password, securityToken});
    co_return false;
  }
  std::optional<soap::LoginAnswer> answer = soap::ReadLoginAnswer(response.body);
  // The answer is dereferenced below only when an instance was found, which requires the answer to
  // be present.
  std::string instance = answer ? instanceOf(answer->serverURL) : std::string();
  if (instance.empty()) {
    logger::Println(kTag, "login answer without a session id or a usable server URL");
    co_return false;
  }
  // Session and instance are assigned only on success, so a failed login leaves any earlier values
  // in place.
  sessionID_ = std::move(answer->sessionID);
  instanceURL_ = std::move(instance);
  logger::Println(kTag, "User", user, "authenticated.");
  co_return true;
}

boost::asio::awaitable<bool> SalesforceClient::ClientCredentialsLogin(
    std::string_view clientSecret) {
  outbound::Request request;
  request.method = "POST";
  request.url = baseURL_ + "/services/oauth2/token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  request.body = oauth::TokenRequestBody(clientID_, clientSecret);
  // The secret is passed so that a refused answer echoing it is masked or withheld from the log.
  if (!co_await tokenLogin(std::move(request), clientSecret)) co_return false;
  logger::Println(kTag, "Client", clientID_, "authenticated.");
  co_return true;
}

boost::asio::awaitable<bool> SalesforceClient::JwtBearerLogin(const jwt::PrivateKey& key,
                                                              std::string_view user,
                                                              std::string_view audience) {
  // Signed with the current wall-clock time, so the assertion's validity window starts now; if
  // signing fails, nothing is sent.
  std::optional<std::string> assertion =
      jwt::Assertion(key, jwt::Claims{clientID_, std::string(user), std::string(audience)},
                     std::chrono::system_clock::now());
  if (!assertion) {
    logger::Println(kTag, "the JWT assertion could not be signed");
    co_return false;
  }
  outbound::Request request;
  request.method = "POST";
  request.url = baseURL_ + "/services/oauth2/token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  request.body = jwt::TokenRequestBody(*assertion);
  // The assertion stands for a password: an answer that echoes it is never logged.
  if (!co_await tokenLogin(std::move(request), *assertion)) co_return false;
  logger::Println(kTag, "User", user, "authenticated.");
  co_return true;
}

boost::asio::awaitable<bool> SalesforceClient::tokenLogin(outbound::Request request,
                                                          std::string_view clientSecret) {
  // Copied before the move into send, since mayShowTokenAnswer needs the sent body to detect an
  // echo.
  const std::string requestBody = request.body;
  const outbound::Result result = co_await send(Operation::kLogin, std::move(request));
  if (!result.response) {
    logger::Println(kTag, "http request failed,", logger::Escaped(result.error));
    co_return false;
  }
  const outbound::Response& response = *result.response;
  if (response.status != 200) {
    logger::Println(kTag, "request failed,", response.status);
    if (std::optional<oauth::TokenError> error = oauth::ReadTokenError(response.body)) {
      // Any other OAuth error code clears the flag. A non-OAuth body leaves it as it was.
      credentialsRefused_ = error->error == "invalid_client" || error->error == "invalid_grant";
      logger::Println(kTag, "OAuth error:", logger::Escaped(error->error),
                      logger::Escaped(error->description));
    } else if (mayShowTokenAnswer(response.body, clientSecret, requestBody)) {
      logger::Println(
          kTag, "Failed resp.body: ", logger::Escaped(MaskSecrets(response.body, {clientSecret})));
    }
    co_return false;
  }
  // A successful answer holds the access token: it is never logged.
  std::optional<oauth::TokenAnswer> answer = oauth::ReadTokenAnswer(response.body);
  // Same rule as the SOAP login: the token alone is not enough without an http(s) instance URL.
  std::string instance = answer ? instanceOf(answer->instanceURL) : std::string();
  if (instance.empty()) {
    logger::Println(kTag, "token answer without an access token or a usable instance URL");
    co_return false;
  }
  sessionID_ = std::move(answer->accessToken);
  instanceURL_ = std::move(instance);
  co_return true;
}

SalesforceRecord SalesforceClient::NewRecord(std::string objectType) const {
  // Fields starts as an empty JSON object, so fields can be set by key without a type check.
  return SalesforceRecord{std::move(objectType), nlohmann::json::object()};
}

std::string SalesforceClient::recordURL(std::string_view objectType, std::string_view id) const {
  // Example: type "Survey__c", id "abc" and version "51.0" give instanceURL_ +
  // "/services/data/v51.0/sobjects/Survey__c/abc".
  return instanceURL_ + "/services/data/v" + apiVersion_ + "/sobjects/" + pathSegment(objectType) +
         "/" + pathSegment(id);
}

outbound::Request SalesforceClient::restRequest(std::string method, std::string url,
                                                std::chrono::milliseconds timeout) const {
  outbound::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = timeout;
  // Callers that send a body add their own Content-Type.
  request.headers = {{"Authorization", "Bearer " + sessionID_}, {"Accept", "application/json"}};
  return request;
}

boost::asio::awaitable<RestOutcome<std::optional<SalesforceRecord>>>
SalesforceClient::RetrieveRecord(std::string_view objectType, std::string_view id,
                                 std::chrono::milliseconds timeout) const {
  // An empty id sends nothing and gives the default outcome: no record, no expired session, not
  // local.
  if (id.empty()) {
    logger::Println(kTag, "object id not found.");
    co_return RestOutcome<std::optional<SalesforceRecord>>{};
  }
  // objectType is read only before the first suspension; after resuming, only this copy is used.
  const std::string type(objectType);
  outbound::Result result =
      co_await send(Operation::kRetrieve, restRequest("GET", recordURL(objectType, id), timeout));
  // Checked before completeness, so a refused session is handed back whole, with no log line.
  if (SessionExpired(result))
    co_return RestOutcome<std::optional<SalesforceRecord>>{{}, std::move(result.response)};
  if (!result.response || !result.response->bodyComplete) {
    logger::Println(kTag, "http request failed,", logger::Escaped(result.error));
    // Transport failures keep outbound's local flag, so the caller can tell its own faults from
    // Salesforce's.
    co_return RestOutcome<std::optional<SalesforceRecord>>{{}, std::nullopt, result.local};
  }
  if (!isSuccess(result.response->status)) {
    // The bearer token is masked in case the answer echoes the request.
    logFailedStatus(*result.response, {sessionID_});
    co_return RestOutcome<std::optional<SalesforceRecord>>{};
  }
  nlohmann::json fields = nlohmann::json::parse(result.response->body, nullptr, false);
  if (!fields.is_object()) {
    // Distinguishes unparsable text from valid JSON of the wrong shape, such as an array.
    logger::Println(
        kTag, "json decode failed,",
        fields.is_discarded() ? "the answer is not valid JSON" : "the answer is not a JSON object");
    co_return RestOutcome<std::optional<SalesforceRecord>>{};
  }
  co_return RestOutcome<std::optional<SalesforceRecord>>{SalesforceRecord{type, std::move(fields)},
                                                         std::nullopt};
}

bool SalesforceClient::usableAnswer(const outbound::Result& result) const {
  // The same checks, in the same order, as RetrieveRecord after its expired-session check.
  if (!result.response || !result.response->bodyComplete) {
    logger::Println(kTag, "http request failed,", logger::Escaped(result.error));
    return false;
  }
  if (!isSuccess(result.response->status)) {
    logFailedStatus(*result.response, {sessionID_});
    return false;
  }
  return true;
}

boost::asio::awaitable<RestOutcome<std::optional<std::string>>> SalesforceClient::QuerySurvey(
    std::string_view id, std::chrono::milliseconds timeout) const {
  using Outcome = RestOutcome<std::optional<std::string>>;
  std::optional<std::string> url = query::SurveyQueryURL(instanceURL_, apiVersion_, id);
  // No URL means the id was rejected before any call, so the default outcome is given.
  if (!url) co_return Outcome{};
  outbound::Result result =
      co_await send(Operation::kQuery, restRequest("GET", std::move(*url), timeout));
  if (SessionExpired(result)) co_return Outcome{{}, std::move(result.response)};
  if (!usableAnswer(result)) co_return Outcome{{}, std::nullopt, result.local};
  // The body is handed back raw; the caller parses the query result.
  co_return Outcome{std::move(result.response->body), std::nullopt};
}

boost::asio::awaitable<RestOutcome<bool>> SalesforceClient::UpdateRecord(
    const SalesforceRecord& record, std::chrono::milliseconds timeout) const {
  const nlohmann::json& id = record.FieldValue("Id");
  // Both the object type and a non-empty string Id are needed, because together they form the URL.
  if (!id.is_string() || id.get_ref<const std::string&>().empty() || record.Type.empty()) {
    logger::Println(kTag, "failed to convert sobject to json,",
                    "the record needs an object type and a text Id");
    co_return RestOutcome<bool>{};
  }
  nlohmann::json fields = nlohmann::json::object();
  // Id travels in the URL, not the body, so it is left out of the fields sent.
  for (auto it = record.Fields.begin(); it != record.Fields.end(); ++it)
    if (it.key() != "Id") fields[it.key()] = it.value();
  outbound::Request request =
      restRequest("PATCH", recordURL(record.Type, id.get_ref<const std::string&>()), timeout);
  // Serialization fails for non-finite numbers; the request is then dropped unsent.
  if (!json::Write(fields, request.body)) {
    LogNotFinite();
    co_return RestOutcome<bool>{};
  }
  request.headers.push_back({"Content-Type", "application/json"});
  outbound::Result result = co_await send(Operation::kUpdate, std::move(request));
  if (SessionExpired(result)) co_return RestOutcome<bool>{false, std::move(result.response)};
  // Unlike a read, a truncated body is accepted here, since only the status decides the outcome.
  if (!result.response) {
    logger::Println(kTag, "failed to process http request,", logger::Escaped(result.error));
    co_return RestOutcome<bool>{false, std::nullopt, result.local};
  }
  if (!isSuccess(result.response->status)) {
    logFailedStatus(*result.response, {sessionID_});
    co_return RestOutcome<bool>{};
  }
  // The success body is logged as-is, with no masking.
  LogUpdated(result.response->body);
  co_return RestOutcome<bool>{true, std::nullopt};
}

void SalesforceClient::LogUpdated(std::string_view body) const {
  logger::Println(kTag, logger::Escaped(body));
}

void SalesforceClient::LogNotFinite() const {
  logger::Println(kTag, "failed to convert sobject to json,",
                  "unsupported value: a non-finite number");
}

boost::asio::awaitable<RestOutcome<std::optional<std::vector<composite::Result>>>>
SalesforceClient::Composite(std::string body, std::chrono::milliseconds timeout) const {
  using Outcome = RestOutcome<std::optional<std::vector<composite::Result>>>;
  outbound::Request request =
      restRequest("POST", composite::URL(instanceURL_, apiVersion_), timeout);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  outbound::Result result = co_await send(Operation::kComposite, std::move(request));
  // Same order as the query: expired session first, then transport, then status.
  if (SessionExpired(result)) co_return Outcome{{}, std::move(result.response)};
  if (!usableAnswer(result)) co_return Outcome{{}, std::nullopt, result.local};
  std::optional<std::vector<composite::Result>> results =
      composite::ReadAnswer(result.response->body);
  // A malformed composite answer is logged, but the outcome is neither expired nor local; only the
  // value is absent.
  if (!results)
    logger::Println(kTag, "json decode failed,", "the answer is not a composite result");
  co_return Outcome{std::move(results), std::nullopt};
}

}  // namespace salesforce
