#include "salesforce/internal.hpp"

namespace salesforce {
namespace {
constexpr std::string_view kSatisfied = "Bonne je suis satisfait";
constexpr std::string_view kDissatisfied = "Mauvaise je ne suis pas satisfait";
}  // namespace

ParentFields surveyTypeToObject(std::string_view SurveyType) {
  if (SurveyType == "Commande")
    return {"Commande__c", "Objet_de_la_commande__c", "Prenom_du_proprietaire_commande__c"};
  if (SurveyType == "Requête")
    return {"Requete__c", "Objet_de_la_requete__c", "Prenom_du_proprietaire_requete__c"};
  return {};
}

bool statutToBool(std::string_view s) {
  return s == "Ouvert";
}

bool satisfyToBool(std::string_view s) {
  return s == kSatisfied;
}

std::string satisfyToString(bool b) {
  return std::string(b ? kSatisfied : kDissatisfied);
}

}  // namespace salesforce
