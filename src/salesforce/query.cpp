#include "salesforce/query.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <vector>

#include <nlohmann/json.hpp>

#include "lib/text.hpp"
#include "salesforce/internal.hpp"

namespace salesforce {

namespace {

// The Survey__c fields a Survey is read from, in the order of the Survey's members.
std::vector<std::string> surveyFields() {
  std::vector<std::string> fields = {"Id",        "Name",      "Statut__c", "Type_de_survey__c",
                                     "Compte__c", "Contact__c"};
  for (const char* type : {"Commande", "Requête"}) {
    ParentFields parent = surveyTypeToObject(type);
    fields.push_back(std::move(parent.FieldReferenceID));
    fields.push_back(std::move(parent.FieldReferenceName));
    fields.push_back(std::move(parent.FieldReferenceOwner));
  }
  fields.insert(
      fields.end(),
      {"Satisfaction__c", "Ready_to_recommand__c", "Commentaires_du_client__c", "Notation__c",
       "Conforme_vos_attentes_commande__c", "Delais_de_livraison_commande__c",
       "Ponctualite_interlocuteur_commande__c", "Qualite_echanges_interlocuteur_commande__c",
       "Utilisation_produits_et_services_command__c"});
  return fields;
}

}  // namespace

bool IsSalesforceID(std::string_view id) {
  if (id.size() != 15 && id.size() != 18) return false;
  for (char c : id) {
    if (!lib::IsAlphanumeric(c)) return false;
  }
  return true;
}

namespace query {

std::optional<std::string> SurveySOQL(std::string_view surveyID) {
  if (!IsSalesforceID(surveyID)) return std::nullopt;
  std::string soql = "SELECT ";
  for (const std::string& field : surveyFields()) soql += field + ", ";
  soql += "Compte__r.Name, Contact__r.Name FROM Survey__c WHERE Id = '";
  soql += surveyID;
  soql += "'";
  return soql;
}

std::optional<std::string> SurveyQueryURL(std::string_view instanceURL, std::string_view apiVersion,
                                          std::string_view surveyID) {
  std::optional<std::string> soql = SurveySOQL(surveyID);
  if (!soql) return std::nullopt;
  return QueryURL(instanceURL, apiVersion, *soql);
}

std::string QueryURL(std::string_view instanceURL, std::string_view apiVersion,
                     std::string_view soql) {
  std::string url(instanceURL);
  url += "/services/data/v";
  url += apiVersion;
  url += "/query?q=";
  url += boost::urls::encode(soql, boost::urls::unreserved_chars);
  return url;
}

std::string OpenSurveyQueryURL(std::string_view instanceURL, std::string_view apiVersion,
                               std::string_view idReference, std::string_view typeCondition) {
  std::string url =
      QueryURL(instanceURL, apiVersion, "SELECT Id, Survey_repondu__c FROM Survey__c WHERE Id = '");
  url += idReference;
  std::string rest = "' AND Statut__c = 'Ouvert' AND Type_de_survey__c ";
  rest += typeCondition;
  url += boost::urls::encode(rest, boost::urls::unreserved_chars);
  return url;
}

std::optional<SurveyQueryAnswer> ReadSurveyQueryAnswer(std::string_view body) {
  return ReadSurveyQueryResult(nlohmann::json::parse(body, nullptr, false));
}

std::optional<SurveyQueryAnswer> ReadSurveyQueryResult(nlohmann::json answer) {
  if (!answer.is_object()) return std::nullopt;
  auto total = answer.find("totalSize");
  auto records = answer.find("records");
  if (total == answer.end() || !total->is_number() || records == answer.end() ||
      !records->is_array()) {
    return std::nullopt;
  }
  SurveyQueryAnswer result;
  result.Survey.Type = "Survey__c";
  if (*total == 0 || records->empty()) return result;
  nlohmann::json& record = records->front();
  if (!record.is_object()) return std::nullopt;
  result.Found = true;
  result.Survey.Fields = std::move(record);
  result.AccountName = LookupName(result.Survey, "Compte__r");
  result.ContactName = LookupName(result.Survey, "Contact__r");
  return result;
}

}  // namespace query

}  // namespace salesforce
