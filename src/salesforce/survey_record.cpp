/*
 * Converts between a Survey__c record and a Survey. SurveyFromRecord fills a Survey from the
 * record's fields once HasKnownType accepts its Type_de_survey__c. FirstUpdateRecord and
 * FullUpdateRecord build the Survey__c records that are sent back. The survey type, through
 * surveyTypeToObject, names the three record fields that hold the parent's id, name and owner.
 * FullUpdateRecord adds answers of the type's own only for the types "Commande" and "Requête".
 */
#include "salesforce/survey_record.hpp"

#include <utility>

#include "lib/interfaces.hpp"
#include "salesforce/internal.hpp"

namespace salesforce {

namespace {

// Only a JSON boolean true gives true; any other value, such as null, a string or the number 1,
// reads as false.
bool readyToRecommand(const SalesforceRecord& record) {
  const nlohmann::json& value = record.FieldValue("Ready_to_recommand__c");
  return value.is_boolean() && value.get<bool>();
}

}  // namespace

std::string NoSurvey(const std::string& SurveyID) {
  return "Salesforce returned no object with survey id " + SurveyID;
}

// A type counts as known only when surveyTypeToObject gives a non-empty name for each of the three
// parent fields; one empty name is enough to reject it.
bool HasKnownType(const SalesforceRecord& record) {
  const ParentFields parent = surveyTypeToObject(record.TextField("Type_de_survey__c"));
  return !parent.FieldReferenceID.empty() && !parent.FieldReferenceName.empty() &&
         !parent.FieldReferenceOwner.empty();
}

// The type is read before the check so that the error can quote it; `error` is written only on
// that path, so it must point to a string whenever the type may be unknown.
std::optional<Survey> SurveyFromRecord(const SalesforceRecord& record, std::string* error) {
  const std::string type = record.TextField("Type_de_survey__c");
  if (!HasKnownType(record)) {
    *error = "Unknown 'Type_de_survey___c' for " + type;
    return std::nullopt;
  }
  // surveyTypeToObject runs a second time here, after the one inside HasKnownType, to get the
  // field names whose values fill ParentID, ParentName and ParentOwner.
  const ParentFields parent = surveyTypeToObject(type);
  Survey survey;
  survey.CustomerName = LookupName(record, "Compte__r");
  survey.ContactName = LookupName(record, "Contact__r");
  survey.ID = record.TextField("Id");
  survey.Name = record.TextField("Name");
  survey.Open = statutToBool(record.TextField("Statut__c"));
  survey.Type = type;
  survey.ParentID = record.TextField(parent.FieldReferenceID);
  survey.ParentName = record.TextField(parent.FieldReferenceName);
  survey.ParentOwner = record.TextField(parent.FieldReferenceOwner);

  ReponsesGlobal& global = survey.Reponses.Global;
  global.Satisfy = satisfyToBool(record.TextField("Satisfaction__c"));
  global.ReadyToRecommand = readyToRecommand(record);
  global.Comment = record.TextField("Commentaires_du_client__c");
  // The raw JSON value goes to lib::InterfaceToFloat64 rather than through TextField, because the
  // score is a number.
  survey.Reponses.Requete.Notation = lib::InterfaceToFloat64(record.FieldValue("Notation__c"));

  // The order answers are read whatever the survey type; FullUpdateRecord sends them back only for
  // a "Commande" survey.
  ReponsesCommande& order = survey.Reponses.Commande;
  order.ConformiteAttentes = record.TextField("Conforme_vos_attentes_commande__c");
  order.DelaisLivraison = record.TextField("Delais_de_livraison_commande__c");
  order.PonctualiteInterlocuteur = record.TextField("Ponctualite_interlocuteur_commande__c");
  order.QualiteEchanges = record.TextField("Qualite_echanges_interlocuteur_commande__c");
  order.UtilisationProduits = record.TextField("Utilisation_produits_et_services_command__c");
  return survey;
}

// Marks the survey answered and sends only its satisfaction; the comment, the recommendation, the
// closed status and the answers of the type wait for FullUpdateRecord.
SalesforceRecord FirstUpdateRecord(const Survey& survey) {
  SalesforceRecord record{"Survey__c", nlohmann::json::object()};
  record.SetField("Id", survey.ID);
  record.SetField("Survey_repondu__c", true);
  record.SetField("Satisfaction__c", satisfyToString(survey.Reponses.Global.Satisfy));
  return record;
}

// Closes the survey with Statut__c "Fermé" and sets Survey_repondu__c and Satisfaction__c again,
// so the record it builds carries them even when no first update came before it.
SalesforceRecord FullUpdateRecord(const Survey& survey) {
  const SurveyReponses& reponses = survey.Reponses;
  SalesforceRecord record{"Survey__c", nlohmann::json::object()};
  record.SetField("Id", survey.ID);
  record.SetField("Commentaires_du_client__c", reponses.Global.Comment);
  record.SetField("Ready_to_recommand__c", reponses.Global.ReadyToRecommand);
  record.SetField("Statut__c", "Fermé");
  record.SetField("Satisfaction__c", satisfyToString(reponses.Global.Satisfy));
  record.SetField("Survey_repondu__c", true);

  // The types are compared byte for byte; for any type other than these two, only the common
  // fields are sent.
  if (survey.Type == "Commande") {
    // An empty answer is not sent, so the stored value stays.
    const ReponsesCommande& order = reponses.Commande;
    // Each field name is paired with a pointer into `survey`, so that one loop can send the
    // answers; the pointers are valid only while `survey` is.
    const std::pair<const char*, const std::string*> answers[] = {
        {"Conforme_vos_attentes_commande__c", &order.ConformiteAttentes},
        {"Delais_de_livraison_commande__c", &order.DelaisLivraison},
        {"Ponctualite_interlocuteur_commande__c", &order.PonctualiteInterlocuteur},
        {"Qualite_echanges_interlocuteur_commande__c", &order.QualiteEchanges},
        {"Utilisation_produits_et_services_command__c", &order.UtilisationProduits},
    };
    // For example, when only DelaisLivraison is non-empty, the record gets just that one of the
    // five order fields.
    for (const auto& [field, value] : answers)
      if (!value->empty()) record.SetField(field, *value);
  } else if (survey.Type == "Requête") {
    // A score that is not a number is unequal to 0: it is set, and the update then fails.
    if (reponses.Requete.Notation != 0) record.SetField("Notation__c", reponses.Requete.Notation);
  }
  return record;
}

}  // namespace salesforce
