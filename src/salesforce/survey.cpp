#include "salesforce/survey.hpp"

#include "lib/interfaces.hpp"
#include "lib/slice.hpp"
#include "salesforce/internal.hpp"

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

}  // namespace

boost::asio::awaitable<std::optional<Survey>> GetSurvey(RequestClient& client,
                                                       std::string SurveyID, std::string* error) {
  std::optional<SalesforceRecord> record = co_await client.RetrieveRecord("Survey__c", SurveyID);
  if (!record) {
    *error = "Salesforce returned no object with survey id " + SurveyID;
    co_return std::nullopt;
  }
  const std::string type = record->TextField("Type_de_survey__c");
  const ParentFields parent = surveyTypeToObject(type);
  if (parent.FieldReferenceID.empty() || parent.FieldReferenceName.empty() ||
      parent.FieldReferenceOwner.empty()) {
    *error = "Unknown 'Type_de_survey___c' for " + type;
    co_return std::nullopt;
  }
  Survey survey;
  survey.CustomerName = co_await nameOf(client, "Account", record->TextField("Compte__c"));
  survey.ContactName = co_await nameOf(client, "Contact", record->TextField("Contact__c"));
  survey.ID = record->TextField("Id");
  survey.Name = record->TextField("Name");
  survey.Open = statutToBool(record->TextField("Statut__c"));
  survey.Type = type;
  survey.ParentID = record->TextField(parent.FieldReferenceID);
  survey.ParentName = record->TextField(parent.FieldReferenceName);
  survey.ParentOwner = record->TextField(parent.FieldReferenceOwner);

  ReponsesGlobal& global = survey.Reponses.Global;
  global.Satisfy = satisfyToBool(record->TextField("Satisfaction__c"));
  global.ReadyToRecommand = readyToRecommand(*record);
  global.Comment = record->TextField("Commentaires_du_client__c");
  survey.Reponses.Requete.Notation = lib::InterfaceToFloat64(record->FieldValue("Notation__c"));

  ReponsesCommande& order = survey.Reponses.Commande;
  order.ConformiteAttentes = record->TextField("Conforme_vos_attentes_commande__c");
  order.DelaisLivraison = record->TextField("Delais_de_livraison_commande__c");
  order.PonctualiteInterlocuteur = record->TextField("Ponctualite_interlocuteur_commande__c");
  order.QualiteEchanges = record->TextField("Qualite_echanges_interlocuteur_commande__c");
  order.UtilisationProduits = record->TextField("Utilisation_produits_et_services_command__c");
  co_return survey;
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
