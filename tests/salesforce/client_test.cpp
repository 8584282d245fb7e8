#include "salesforce/client.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "salesforce/sf_fixture.hpp"
#include "salesforce/soap.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "support/tls.hpp"

namespace {

using salesforce::SalesforceClient;
using salesforce::SalesforceRecord;
using testsupport::Sandbox;

using sftest::kVersion;
const char* const kSurvey15 = "a0W5E000000Cmd1";     // an open order survey
const char* const kSurvey18 = "a0W5E000000Req2UAC";  // an open request survey

// ---- SOAP envelope and answer -------------------------------------------------------------

TEST(SoapTest, EscapesTheFiveXMLCharacters) {
  EXPECT_EQ(salesforce::soap::EscapeXML("a<b>&\"c'd]]>"), "a&lt;b&gt;&amp;&quot;c&apos;d]]&gt;");
  EXPECT_EQ(salesforce::soap::EscapeXML("plain é"), "plain é");
}

TEST(SoapTest, EnvelopeCarriesUserPasswordAndClientAsGiven) {
  const std::string user = "x<y>&\"z'@]]>.example";
  const std::string password = "p&<]]></urn:password>'\"tok";
  const std::string envelope = salesforce::soap::LoginEnvelope("client&<", user, password);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(envelope.c_str()));
  pugi::xml_node root = document.child("soapenv:Envelope");
  EXPECT_STREQ(root.child("soapenv:Header").child("urn:CallOptions").child_value("urn:client"),
               "client&<");
  pugi::xml_node login = root.child("soapenv:Body").child("urn:login");
  EXPECT_EQ(login.child_value("urn:username"), user);
  EXPECT_EQ(login.child_value("urn:password"), password);
  EXPECT_STREQ(root.attribute("xmlns:urn").value(), "urn:partner.soap.sforce.com");
}

TEST(SoapTest, ReadsSessionAndServerFromALoginAnswerOnly) {
  std::optional<salesforce::soap::LoginAnswer> good =
      salesforce::soap::ReadLoginAnswer(sftest::LoginAnswer("https://org.example"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->sessionID, sftest::kFakeSession);
  EXPECT_EQ(good->serverURL, "https://org.example/services/Soap/u/51.0/00D000000000001");

  const char* const bad[] = {
      "",
      "not xml",
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<soapenv:Body><soapenv:Fault><faultcode>sf:INVALID_LOGIN</faultcode></soapenv:Fault>"
      "</soapenv:Body></soapenv:Envelope>",
      "<Envelope><Body><loginResponse><result><serverUrl>https://x</serverUrl><sessionId>"
      "</sessionId></result></loginResponse></Body></Envelope>",
      "<Other><Body><loginResponse><result><serverUrl>https://x</serverUrl><sessionId>s"
      "</sessionId></result></loginResponse></Body></Other>",
  };
  for (const char* body : bad) EXPECT_FALSE(salesforce::soap::ReadLoginAnswer(body)) << body;
}

// ---- Records ----------------------------------------------------------------------------------

TEST(RecordTest, MissingFieldsReadAsNullAndOnlyTextsAsText) {
  SalesforceRecord record = SalesforceClient("u", "c", "v").NewRecord("Survey__c");
  EXPECT_EQ(record.Type, "Survey__c");
  EXPECT_TRUE(record.Fields.is_object() && record.Fields.empty());
  record.SetField("Name", "SUR-1");
  record.SetField("Notation__c", 4.5);
  record.SetField("Name", "SUR-2");
  EXPECT_EQ(record.TextField("Name"), "SUR-2");
  EXPECT_EQ(record.TextField("Notation__c"), "");
  EXPECT_EQ(record.FieldValue("Notation__c"), 4.5);
  EXPECT_TRUE(record.FieldValue("Missing__c").is_null());
  EXPECT_EQ(record.TextField("Missing__c"), "");
}

// ---- Against the sandbox org ------------------------------------------------------------------

class SandboxClientTest : public testing::Test {
 protected:
  explicit SandboxClientTest(Sandbox::Options options = {}) : sandbox_(std::move(options)) {}

  void TearDown() override {
    // Secrets never reach the log.
    const std::string text = log_.Text();
    EXPECT_EQ(text.find(Sandbox::kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find(Sandbox::kToken), std::string::npos) << text;
    for (const std::string& session : sessions_)
      EXPECT_EQ(text.find(session), std::string::npos) << text;
  }

  // A client logged in with the sandbox's credentials.
  std::shared_ptr<sftest::SyncClient> LoggedIn() {
    auto client =
        std::make_shared<sftest::SyncClient>(sandbox_.BaseURL(), Sandbox::kClientID, kVersion);
    EXPECT_TRUE(client->PasswordLogin(Sandbox::kUser, Sandbox::kPassword, Sandbox::kToken));
    sessions_.push_back(client->SessionID());
    return client;
  }

  int Requests(const std::string& pattern) const {
    nlohmann::json requests = sandbox_.Counters()["requests"];
    return requests.contains(pattern) ? requests[pattern].get<int>() : 0;
  }

  sftest::LogCapture log_;
  Sandbox sandbox_;
  std::vector<std::string> sessions_;
};

TEST_F(SandboxClientTest, LogsInAndTakesTheInstanceFromTheServerURL) {
  for (const std::string& base : {sandbox_.BaseURL(), sandbox_.BaseURL() + "/"}) {
    sftest::SyncClient client(base, Sandbox::kClientID, kVersion);
    ASSERT_TRUE(client.PasswordLogin(Sandbox::kUser, Sandbox::kPassword, Sandbox::kToken));
    sessions_.push_back(client.SessionID());
    EXPECT_EQ(client.BaseURL(), sandbox_.BaseURL());
    EXPECT_EQ(client.InstanceURL(), sandbox_.BaseURL());
    EXPECT_FALSE(client.SessionID().empty());
  }
  EXPECT_NE(sessions_[0], sessions_[1]);
  EXPECT_EQ(sandbox_.Counters()["logins"], 2);
  EXPECT_EQ(log_.Count("[salesforce] User demo@kandomire.example authenticated.\n"), 2);
}

TEST_F(SandboxClientTest, WrongCredentialsFailWithTheAnswerLogged) {
  struct Case {
    const char *user, *password, *token, *clientID;
  };
  const Case cases[] = {
      {"someone@else.example", Sandbox::kPassword, Sandbox::kToken, Sandbox::kClientID},
      {Sandbox::kUser, "wrong", Sandbox::kToken, Sandbox::kClientID},
      {Sandbox::kUser, Sandbox::kPassword, "", Sandbox::kClientID},
  };
  for (const Case& c : cases) {
    sftest::SyncClient client(sandbox_.BaseURL(), c.clientID, kVersion);
    EXPECT_FALSE(client.PasswordLogin(c.user, c.password, c.token)) << c.user << c.password;
    EXPECT_EQ(client.SessionID(), "");
    EXPECT_EQ(client.InstanceURL(), "");
  }
  EXPECT_EQ(sandbox_.Counters()["logins"], 0);
  EXPECT_EQ(sandbox_.Counters()["loginFailures"], 3);
  EXPECT_EQ(log_.Count("[salesforce] request failed, 500\n"), 3);
  EXPECT_EQ(log_.Count("[salesforce] Failed resp.body:  <"), 3);
  EXPECT_TRUE(log_.Has("INVALID_LOGIN")) << log_.Text();
  EXPECT_FALSE(log_.Has("authenticated."));
}

TEST_F(SandboxClientTest, AnUnreachableOrgFailsTheLogin) {
  sftest::SyncClient client("http://nonexistent.invalid", Sandbox::kClientID, kVersion);
  EXPECT_FALSE(client.PasswordLogin(Sandbox::kUser, Sandbox::kPassword, Sandbox::kToken));
  EXPECT_TRUE(log_.Has("[salesforce] http request failed, Could not resolve host")) << log_.Text();
}

TEST_F(SandboxClientTest, RetrievesRecordsBy15And18CharacterIds) {
  auto client = LoggedIn();
  std::optional<SalesforceRecord> order = client->RetrieveRecord("Survey__c", kSurvey15);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->Type, "Survey__c");
  EXPECT_EQ(order->TextField("Id").substr(0, 15), kSurvey15);
  EXPECT_EQ(order->TextField("Type_de_survey__c"), "Commande");
  EXPECT_TRUE(order->FieldValue("Satisfaction__c").is_null());

  std::optional<SalesforceRecord> request = client->RetrieveRecord("Survey__c", kSurvey18);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->TextField("Type_de_survey__c"), "Requête");
  std::optional<SalesforceRecord> account =
      client->RetrieveRecord("Account", request->TextField("Compte__c"));
  ASSERT_TRUE(account);
  EXPECT_EQ(account->TextField("Name"), "Transports Lefèvre & Fils");
  EXPECT_EQ(sandbox_.Counters()["connections"], 1);
}

TEST_F(SandboxClientTest, RetrieveFailuresAreAbsentAndLogged) {
  auto client = LoggedIn();
  EXPECT_FALSE(client->RetrieveRecord("Survey__c", "a0W5E000000Nope"));
  EXPECT_TRUE(log_.Has("[salesforce] request failed, 404\n"));
  EXPECT_TRUE(
      log_.Has("[salesforce] Error. http code: 404 Error Message:  The requested "
               "resource does not exist Error Code: NOT_FOUND\n"))
      << log_.Text();

  EXPECT_FALSE(client->RetrieveRecord("Survey__c", ""));
  EXPECT_TRUE(log_.Has("[salesforce] object id not found.\n"));
  EXPECT_EQ(Requests("GET /services/data/sobjects/Survey__c"), 1);

  for (const char* body : {"[1,2]", "not json", "\"text\""}) {
    sandbox_.Admin("POST", "fail",
                   {{"count", 1}, {"status", 200}, {"body", body}, {"path", "/services/data"}});
    EXPECT_FALSE(client->RetrieveRecord("Survey__c", kSurvey15)) << body;
  }
  EXPECT_EQ(log_.Count("[salesforce] json decode failed,"), 3) << log_.Text();

  sandbox_.Admin("POST", "fail",
                 {{"count", 1}, {"status", 503}, {"body", "down"}, {"path", "/services/data"}});
  EXPECT_FALSE(client->RetrieveRecord("Survey__c", kSurvey15));
  EXPECT_TRUE(log_.Has("[salesforce] request failed, 503\n"));
  EXPECT_TRUE(log_.Has("[salesforce] Failed resp.body:  down\n"));
}

TEST_F(SandboxClientTest, UpdatesTheRecordAndLogsTheEmptyAnswer) {
  auto client = LoggedIn();
  SalesforceRecord record = client->NewRecord("Survey__c");
  record.SetField("Id", kSurvey18);
  record.SetField("Commentaires_du_client__c", "Très bien <merci> & \"bravo\"");
  record.SetField("Notation__c", 4.5);
  record.SetField("Survey_repondu__c", true);
  record.SetField("Satisfaction__c", "Bonne je suis satisfait");
  ASSERT_TRUE(client->UpdateRecord(record)) << log_.Text();
  EXPECT_TRUE(log_.Has("[salesforce] \n")) << log_.Text();

  nlohmann::json stored = sandbox_.Record("Survey__c", kSurvey18);
  EXPECT_EQ(stored["Commentaires_du_client__c"], "Très bien <merci> & \"bravo\"");
  EXPECT_EQ(stored["Notation__c"], 4.5);
  EXPECT_EQ(stored["Survey_repondu__c"], true);
  EXPECT_EQ(stored["Satisfaction__c"], "Bonne je suis satisfait");
  EXPECT_EQ(stored["Statut__c"], "Ouvert");
}

TEST_F(SandboxClientTest, UpdateRefusedByTheOrgIsFalseWithItsError) {
  auto client = LoggedIn();
  SalesforceRecord record = client->NewRecord("Survey__c");
  record.SetField("Id", kSurvey15);
  record.SetField("Bogus__c", "x");
  EXPECT_FALSE(client->UpdateRecord(record));
  EXPECT_TRUE(log_.Has("[salesforce] request failed, 400\n"));
  EXPECT_TRUE(
      log_.Has("[salesforce] Error. http code: 400 Error Message:  No such column "
               "'Bogus__c' on sobject of type Survey__c Error Code: INVALID_FIELD\n"))
      << log_.Text();
}

TEST_F(SandboxClientTest, UpdateWithoutUsableIdOrWithANonFiniteNumberSendsNothing) {
  auto client = LoggedIn();
  std::vector<SalesforceRecord> records;
  for (nlohmann::json id : {nlohmann::json(), nlohmann::json(""), nlohmann::json(42)}) {
    SalesforceRecord record = client->NewRecord("Survey__c");
    if (!id.is_null()) record.SetField("Id", id);
    record.SetField("Name", "x");
    records.push_back(record);
  }
  for (double number : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    SalesforceRecord record = client->NewRecord("Survey__c");
    record.SetField("Id", kSurvey15);
    record.SetField("Notation__c", number);
    records.push_back(record);
  }
  for (const SalesforceRecord& record : records)
    EXPECT_FALSE(client->UpdateRecord(record)) << record.Fields.dump();
  EXPECT_EQ(Requests("PATCH /services/data/sobjects/Survey__c"), 0);
  EXPECT_EQ(log_.Count("[salesforce] failed to convert sobject to json,"), 5) << log_.Text();
}

// ---- Over TLS ----------------------------------------------------------------------------------

struct Certificates {
  testsupport::TempDir dir{"certs"};
  testsupport::TestCertificates trusted;
  testsupport::TestCertificates other;
  Certificates() {
    std::filesystem::create_directories(dir.File("a"));
    std::filesystem::create_directories(dir.File("b"));
    trusted = testsupport::MakeTestCertificates(dir.File("a"));
    other = testsupport::MakeTestCertificates(dir.File("b"));
  }
};

Sandbox::Options tlsOptions(const testsupport::TestCertificates& certificates) {
  Sandbox::Options options;
  options.tls = true;
  options.certFile = certificates.certFile;
  options.keyFile = certificates.keyFile;
  return options;
}

class TLSClientTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("SSL_CERT_FILE");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
  }
  void TearDown() override {
    saved_ ? setenv("SSL_CERT_FILE", saved_->c_str(), 1) : unsetenv("SSL_CERT_FILE");
  }
  Certificates certificates_;
  sftest::LogCapture log_;
  std::optional<std::string> saved_;
};

TEST_F(TLSClientTest, LogsInOverHTTPSWhenTheCertificateIsTrusted) {
  Sandbox sandbox(tlsOptions(certificates_.trusted));
  setenv("SSL_CERT_FILE", certificates_.trusted.caFile.c_str(), 1);
  sftest::SyncClient client(sandbox.BaseURL(), Sandbox::kClientID, kVersion);
  ASSERT_TRUE(client.PasswordLogin(Sandbox::kUser, Sandbox::kPassword, Sandbox::kToken))
      << log_.Text();
  EXPECT_EQ(client.InstanceURL(), sandbox.BaseURL());
  EXPECT_TRUE(client.InstanceURL().starts_with("https://"));
  EXPECT_TRUE(client.RetrieveRecord("Survey__c", kSurvey15));
  EXPECT_TRUE(client.RetrieveRecord("Survey__c", kSurvey18));
  EXPECT_EQ(sandbox.Counters()["connections"], 1);
}

TEST_F(TLSClientTest, RefusesAnUntrustedCertificate) {
  Sandbox sandbox(tlsOptions(certificates_.other));
  setenv("SSL_CERT_FILE", certificates_.trusted.caFile.c_str(), 1);
  sftest::SyncClient client(sandbox.BaseURL(), Sandbox::kClientID, kVersion);
  EXPECT_FALSE(client.PasswordLogin(Sandbox::kUser, Sandbox::kPassword, Sandbox::kToken));
  EXPECT_TRUE(log_.Has("[salesforce] http request failed,")) << log_.Text();
  EXPECT_EQ(sandbox.Counters()["logins"], 0);
}

// ---- Credentials that need escaping ------------------------------------------------------------

TEST(SpecialCredentialsTest, AreSentEscapedAndAccepted) {
  const std::string user = "o'brien&<co>@ex\"ample]]>.com";
  const std::string password = "p<a&s]]>s\"w'o</urn:password>rd";
  const std::string token = "t&k<n>";
  Sandbox::Options options;
  options.extraArgs = {"--user", user, "--password", password, "--token", token};
  Sandbox sandbox(options);
  sftest::LogCapture log;
  sftest::SyncClient client(sandbox.BaseURL(), Sandbox::kClientID, kVersion);
  EXPECT_TRUE(client.PasswordLogin(user, password, token)) << log.Text();
  EXPECT_TRUE(log.Has("[salesforce] User " + user + " authenticated.\n"));
  EXPECT_FALSE(log.Has(password));
}

// ---- What goes on the wire
// -----------------------------------------------------------------------

TEST(WireTest, UpdateSendsSortedCompactFieldsWithoutId) {
  sftest::LogCapture log;
  sftest::FakeOrg org(outboundtest::HttpAnswer(204, ""));
  sftest::SyncClient client(org.URL(), "survey-demo", kVersion);
  ASSERT_TRUE(client.PasswordLogin("u@x.example", "p", "t"));
  SalesforceRecord record = client.NewRecord("Survey__c");
  record.SetField("Survey_repondu__c", true);
  record.SetField("Id", "a0X000000000001");
  record.SetField("Commentaires_du_client__c", "<b> \"q\" é\n");
  record.SetField("Notation__c", 4.5);
  record.SetField("Ready_to_recommand__c", false);
  record.SetField("Conforme_vos_attentes_commande__c", nullptr);
  ASSERT_TRUE(client.UpdateRecord(record));

  ASSERT_EQ(org.Requests().size(), 2u);
  const outboundtest::RawRequest patch = org.Requests()[1];
  EXPECT_EQ(patch.requestLine,
            "PATCH /services/data/v51.0/sobjects/Survey__c/a0X000000000001 HTTP/1.1");
  EXPECT_EQ(patch.body,
            "{\"Commentaires_du_client__c\":\"\\u003cb\\u003e \\\"q\\\" é\\n\","
            "\"Conforme_vos_attentes_commande__c\":null,\"Notation__c\":4.5,"
            "\"Ready_to_recommand__c\":false,\"Survey_repondu__c\":true}");
  EXPECT_NE(
      patch.head.find(std::string("\r\nAuthorization: Bearer ") + sftest::kFakeSession + "\r\n"),
      std::string::npos);
  EXPECT_NE(patch.head.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_FALSE(log.Has(sftest::kFakeSession));
}

TEST(WireTest, TheIdIsOnePercentEncodedPathSegment) {
  sftest::LogCapture log;
  sftest::FakeOrg org(outboundtest::HttpAnswer(200, "{\"Id\":\"x\"}"));
  sftest::SyncClient client(org.URL(), "survey-demo", kVersion);
  ASSERT_TRUE(client.PasswordLogin("u@x.example", "p", "t"));
  const std::pair<const char*, const char*> cases[] = {
      {"a/b?c#d%e f", "a%2Fb%3Fc%23d%25e%20f"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a0W5E000000Cmd1", "a0W5E000000Cmd1"},
  };
  for (const auto& [id, segment] : cases) EXPECT_TRUE(client.RetrieveRecord("Account", id)) << id;
  std::vector<outboundtest::RawRequest> requests = org.Requests();
  ASSERT_EQ(requests.size(), 1u + std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(
        requests[i + 1].requestLine,
        std::string("GET /services/data/v51.0/sobjects/Account/") + cases[i].second + " HTTP/1.1");
}

TEST(WireTest, TransportFailuresAfterLoginAreLogged) {
  sftest::LogCapture log;
  // The login answer sends the REST calls to a port where nothing listens.
  sftest::FakeOrg org("", "http://127.0.0.1:1");
  sftest::SyncClient client(org.URL(), "survey-demo", kVersion);
  ASSERT_TRUE(client.PasswordLogin("u@x.example", "p", "t"));
  EXPECT_EQ(client.InstanceURL(), "http://127.0.0.1:1");
  EXPECT_FALSE(client.RetrieveRecord("Survey__c", kSurvey15));
  EXPECT_TRUE(log.Has("[salesforce] http request failed, ")) << log.Text();
  SalesforceRecord record = client.NewRecord("Survey__c");
  record.SetField("Id", kSurvey15);
  EXPECT_FALSE(client.UpdateRecord(record));
  EXPECT_TRUE(log.Has("[salesforce] failed to process http request, ")) << log.Text();
}

TEST(WireTest, ALoginAnswerWithoutAUsableServerURLFails) {
  for (const char* instance : {"ftp://org.example", "not a url"}) {
    sftest::LogCapture log;
    sftest::FakeOrg org("", instance);
    sftest::SyncClient client(org.URL(), "survey-demo", kVersion);
    EXPECT_FALSE(client.PasswordLogin("u@x.example", "p", "t")) << instance;
    EXPECT_EQ(client.SessionID(), "");
    EXPECT_FALSE(log.Has(sftest::kFakeSession));
  }
}

}  // namespace
