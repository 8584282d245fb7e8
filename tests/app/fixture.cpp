#include "asio/run.hpp"
#include "fixture.hpp"

#include "outbound/client.hpp"

namespace apptest {

std::unique_ptr<testsupport::Sandbox> HandlerTest::sandbox_;

void HandlerTest::SetUpTestSuite() {
  outbound::GlobalInit();
  sandbox_ = std::make_unique<testsupport::Sandbox>();
  sfURL = sandbox_->BaseURL();
  sfClientID = testsupport::Sandbox::kClientID;
  sfUser = testsupport::Sandbox::kUser;
  sfPassword = testsupport::Sandbox::kPassword;
  sfSecurityToken = testsupport::Sandbox::kToken;
  teamsURLNotif = sandbox_->BaseURL() + "/webhook/channel?secret=webhook-secret";
  MySalesforceSession.Client.reset();
  MySalesforceSession.Timestamp.reset();
  // The first login, so that its log line falls in no test's capture.
  asiorun::RunToEnd(MySalesforceSession.LoginRunner(sfURL, sfClientID, sfAPIVersion, sfUser,
                                                    sfPassword, sfSecurityToken));
}

void HandlerTest::SetUp() {
  sandbox_->Reset();
  std::string error;
  tpl = tmpl::Set::Parse({{"probe.html", kProbeTemplates}}, error);
  ASSERT_TRUE(tpl) << error;
  router_.AddPattern("/{id}/{choice}", indexHandler);
  router_.AddPattern("/{id}", indexHandler);
  router_.AddPattern("/", indexHandler);
}

void HandlerTest::PutSurvey(const std::string& id, nlohmann::json fields) {
  sandbox_->Admin("PUT", "records/Account/001000000000001",
                  {{"Id", "001000000000001"}, {"Name", "Boulangerie Martin"}});
  sandbox_->Admin("PUT", "records/Contact/003000000000001",
                  {{"Id", "003000000000001"}, {"Name", "Julie Martin"}});
  nlohmann::json record = {
      {"Id", id},
      {"Name", "S-" + id},
      {"Statut__c", "Ouvert"},
      {"Type_de_survey__c", "Requête"},
      {"Compte__c", "001000000000001"},
      {"Contact__c", "003000000000001"},
      {"Requete__c", "500000000000001"},
      {"Objet_de_la_requete__c", "Livraison en retard"},
      {"Prenom_du_proprietaire_requete__c", "Paul"},
      {"Commande__c", nullptr},
      {"Objet_de_la_commande__c", nullptr},
      {"Prenom_du_proprietaire_commande__c", nullptr},
      {"Satisfaction__c", nullptr},
      {"Ready_to_recommand__c", false},
      {"Commentaires_du_client__c", nullptr},
      {"Notation__c", nullptr},
      {"Survey_repondu__c", false},
  };
  if (fields.is_object()) record.update(fields);
  sandbox_->Admin("PUT", "records/Survey__c/" + id, record);
}

nlohmann::json HandlerTest::Record(const std::string& id) {
  return sandbox_->Record("Survey__c", id);
}

int HandlerTest::Patches() {
  nlohmann::json requests = sandbox_->Counters()["requests"];
  auto it = requests.find("PATCH /services/data/sobjects/Survey__c");
  return it == requests.end() ? 0 : it->get<int>();
}

http::StringResponse HandlerTest::Send(std::string method, std::string target, std::string body,
                                       std::string contentType) {
  http::Request request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  if (!contentType.empty()) request.set(http::beast_http::field::content_type, contentType);
  request.body() = std::move(body);
  request.prepare_payload();
  return std::get<http::StringResponse>(asiorun::RunToEnd(router_.Dispatch(request)));
}

std::string HandlerTest::Field(const std::string& page, const std::string& name) {
  const std::string key = "\n" + name + "=";
  std::string text = "\n" + page;
  std::size_t at = text.find(key);
  if (at == std::string::npos) return "<missing " + name + ">";
  at += key.size();
  return text.substr(at, text.find('\n', at) - at);
}

}  // namespace apptest
