#pragma once
// A survey (a Survey__c record with its account and contact), how it is read from Salesforce and
// how the customer's answers are written back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <boost/asio/awaitable.hpp>

#include "salesforce/session.hpp"

namespace salesforce {

// The five accepted answers of the order questions, in display order.
extern const std::vector<std::string> SatisfactionListe;

struct ReponsesGlobal {
  bool Satisfy = false;           // the customer is satisfied
  bool ReadyToRecommand = false;  // ready to recommend
  std::string Comment;
};

struct ReponsesRequete {
  double Notation = 0;  // the score of a request survey
};

// The answers of an order survey: each empty or one of SatisfactionListe.
struct ReponsesCommande {
  std::string ConformiteAttentes;
  std::string DelaisLivraison;
  std::string PonctualiteInterlocuteur;
  std::string QualiteEchanges;
  std::string UtilisationProduits;
};

struct SurveyReponses {
  ReponsesGlobal Global;
  ReponsesRequete Requete;
  ReponsesCommande Commande;
};

struct Survey {
  std::string ID;
  std::string Name;
  bool Open = false;
  std::string CustomerName;
  std::string ContactName;
  std::string Type;  // "Commande" or "Requête"
  std::string ParentID;
  std::string ParentName;
  std::string ParentOwner;
  SurveyReponses Reponses;

  // Records the first answer (satisfied or not); the survey stays open. True when Salesforce
  // accepted the update.
  boost::asio::awaitable<bool> FirstUpdate(RequestClient& client) const;
  // Records every answer and closes the survey. True when Salesforce accepted the update.
  boost::asio::awaitable<bool> FullUpdate(RequestClient& client) const;
};

// How a survey is read: three retrieves (the survey, its account, its contact), or one query.
enum class ReadMode { Records, Query };

// Reads the survey `SurveyID` with its account and contact. Absent, with *error set to the reason,
// when there is no such survey or its type is unknown; in `Query` mode also, without a call, for
// an id that is not 15 or 18 letters and digits.
boost::asio::awaitable<std::optional<Survey>> GetSurvey(RequestClient& client,
                                                       std::string SurveyID, std::string* error,
                                                       ReadMode mode = ReadMode::Records);

// The answer itself when it is one of SatisfactionListe, else the empty text.
std::string ParseSatisfaction(std::string_view r);

// Templates see a survey as an object whose fields bear the members' names.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ReponsesGlobal, Satisfy, ReadyToRecommand, Comment)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ReponsesRequete, Notation)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ReponsesCommande, ConformiteAttentes, DelaisLivraison,
                                   PonctualiteInterlocuteur, QualiteEchanges, UtilisationProduits)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SurveyReponses, Global, Requete, Commande)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Survey, ID, Name, Open, CustomerName, ContactName, Type,
                                   ParentID, ParentName, ParentOwner, Reponses)

}  // namespace salesforce
