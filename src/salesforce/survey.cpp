#include "salesforce/survey.hpp"

#include "lib/interfaces.hpp"
#include "lib/slice.hpp"
#include "log/log.hpp"
#include "salesforce/internal.hpp"
#include "salesforce/query.hpp"

namespace salesforce {

const std::vector<std::string> SatisfactionListe = {
    "Très satisfait", "Plutôt satisfait", "Neutre", "Pas satisfait", "Pas du tout satisfait",
};

namespace {

boost::asio::awaitable<std::string> nameOf(RequestClient& client, std::string type,
                                           std::string id) {
  // An account or contact that cannot be read leaves its name empty: the survey stays answerable.
  std::optional<SalesforceRecord> record =
      co_await client.RetrieveRecord(std::move(type), std::move(id));
  co_return record ? record->TextField("Name") : std::string();
}

bool readyToRecommand(const SalesforceRecord& record) {
  const nlohmann::json& value = record.FieldValue("Ready_to_recommand__c");
  return value.is_boolean() && value.get<bool>();
}

// The parent fields of the record's survey type; absent, with the error set, for an unknown type.
std::optional<ParentFields> parentOf(const SalesforceRecord& record, std::string* error) {
  const std::string type = record.TextField("Type_de_survey__c");
  ParentFields parent = surveyTypeToObject(type);
  if (parent.FieldReferenceID.empty() || parent.FieldReferenceName.empty() ||
      parent.FieldReferenceOwner.empty()) {
    *error = "Unknown 'Type_de_survey___c' for " + type;
    return std::nullopt;
  }
  return parent;
}

// The survey of a Survey__c record whose type is known, with the names of its account and contact.
Survey surveyOf(const SalesforceRecord& record, const ParentFields& parent,
                std::string customerName, std::string contactName) {
  Survey survey;
  survey.CustomerName = std::move(customerName);
  survey.ContactName = std::move(contactName);
  survey.ID = record.TextField("Id");
  survey.Name = record.TextField("Name");
  survey.Open = statutToBool(record.TextField("Statut__c"));
  survey.Type = record.TextField("Type_de_survey__c");
  survey.ParentID = record.TextField(parent.FieldReferenceID);
  survey.ParentName = record.TextField(parent.FieldReferenceName);
  survey.ParentOwner = record.TextField(parent.FieldReferenceOwner);

  ReponsesGlobal& global = survey.Reponses.Global;
  global.Satisfy = satisfyToBool(record.TextField("Satisfaction__c"));
  global.ReadyToRecommand = readyToRecommand(record);
  global.Comment = record.TextField("Commentaires_du_client__c");
  survey.Reponses.Requete.Notation = lib::InterfaceToFloat64(record.FieldValue("Notation__c"));

  ReponsesCommande& order = survey.Reponses.Commande;
  order.ConformiteAttentes = record.TextField("Conforme_vos_attentes_commande__c");
  order.DelaisLivraison = record.TextField("Delais_de_livraison_commande__c");
  order.PonctualiteInterlocuteur = record.TextField("Ponctualite_interlocuteur_commande__c");
  order.QualiteEchanges = record.TextField("Qualite_echanges_interlocuteur_commande__c");
  order.UtilisationProduits = record.TextField("Utilisation_produits_et_services_command__c");
  return survey;
}

// Three reads: the survey, then its account and its contact.
boost::asio::awaitable<std::optional<Survey>> readRecords(RequestClient& client,
                                                         const std::string& SurveyID,
                                                         std::string* error) {
  std::optional<SalesforceRecord> record = co_await client.RetrieveRecord("Survey__c", SurveyID);
  if (!record) {
    *error = "Salesforce returned no object with survey id " + SurveyID;
    co_return std::nullopt;
  }
  std::optional<ParentFields> parent = parentOf(*record, error);
  if (!parent) co_return std::nullopt;
  std::string customer = co_await nameOf(client, "Account", record->TextField("Compte__c"));
  std::string contact = co_await nameOf(client, "Contact", record->TextField("Contact__c"));
  co_return surveyOf(*record, *parent, std::move(customer), std::move(contact));
}

// One query that reads the survey with the names of its account and contact. Only an id of the
// form of a Salesforce id enters the query; any other is no survey, without a call.
boost::asio::awaitable<std::optional<Survey>> readQuery(RequestClient& client,
                                                       const std::string& SurveyID,
                                                       std::string* error) {
  std::optional<std::string> body;
  if (IsSalesforceID(SurveyID)) body = co_await client.QuerySurvey(SurveyID);
  std::optional<query::SurveyQueryAnswer> answer =
      body ? query::ReadSurveyQueryAnswer(*body) : std::nullopt;
  if (body && !answer) logger::Println("[salesforce]", "json decode failed,", "the answer is not a query result");
  if (!answer || !answer->Found) {
    *error = "Salesforce returned no object with survey id " + SurveyID;
    co_return std::nullopt;
  }
  std::optional<ParentFields> parent = parentOf(answer->Survey, error);
  if (!parent) co_return std::nullopt;
  co_return surveyOf(answer->Survey, *parent, std::move(answer->AccountName),
                     std::move(answer->ContactName));
}

}  // namespace

boost::asio::awaitable<std::optional<Survey>> GetSurvey(RequestClient& client,
                                                       std::string SurveyID, std::string* error,
                                                       ReadMode mode) {
  if (mode == ReadMode::Query) co_return co_await readQuery(client, SurveyID, error);
  co_return co_await readRecords(client, SurveyID, error);
}

boost::asio::awaitable<bool> Survey::FirstUpdate(RequestClient& client) const {
  SalesforceRecord record = client.NewRecord("Survey__c");
  record.SetField("Id", ID);
  record.SetField("Survey_repondu__c", true);
  record.SetField("Satisfaction__c", satisfyToString(Reponses.Global.Satisfy));
  co_return co_await client.UpdateRecord(std::move(record));
}

boost::asio::awaitable<bool> Survey::FullUpdate(RequestClient& client) const {
  SalesforceRecord record = client.NewRecord("Survey__c");
  record.SetField("Id", ID);
  record.SetField("Commentaires_du_client__c", Reponses.Global.Comment);
  record.SetField("Ready_to_recommand__c", Reponses.Global.ReadyToRecommand);
  record.SetField("Statut__c", "Fermé");
  record.SetField("Satisfaction__c", satisfyToString(Reponses.Global.Satisfy));
  record.SetField("Survey_repondu__c", true);

  if (Type == "Commande") {
    // An empty answer is not sent, so the stored value stays.
    const ReponsesCommande& order = Reponses.Commande;
    const std::pair<const char*, const std::string*> answers[] = {
        {"Conforme_vos_attentes_commande__c", &order.ConformiteAttentes},
        {"Delais_de_livraison_commande__c", &order.DelaisLivraison},
        {"Ponctualite_interlocuteur_commande__c", &order.PonctualiteInterlocuteur},
        {"Qualite_echanges_interlocuteur_commande__c", &order.QualiteEchanges},
        {"Utilisation_produits_et_services_command__c", &order.UtilisationProduits},
    };
    for (const auto& [field, value] : answers)
      if (!value->empty()) record.SetField(field, *value);
  } else if (Type == "Requête") {
    // A score that is not a number is unequal to 0: it is set, and the update then fails.
    if (Reponses.Requete.Notation != 0) record.SetField("Notation__c", Reponses.Requete.Notation);
  }
  co_return co_await client.UpdateRecord(std::move(record));
}

std::string ParseSatisfaction(std::string_view r) {
  return lib::Contain(SatisfactionListe, r) ? std::string(r) : std::string();
}

}  // namespace salesforce
