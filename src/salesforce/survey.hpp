#pragma once
// A survey (a Survey__c record with its account and contact), how it is read from Salesforce and
// how the customer's answers are written back.

#include <functional>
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

// How a survey is read and its answers written: three retrieves (the survey, its account, its
// contact) and an update; one query and an update; or one composite call that carries the query,
// the open check and the update made conditional on it.
enum class ReadMode { Records, Query, Composite };

// Reads the survey `SurveyID` with its account and contact. Absent, with *error set to the reason,
// when there is no such survey or its type is unknown; in `Query` and `Composite` modes also,
// without a call, for an id that is not 15 or 18 letters and digits.
boost::asio::awaitable<std::optional<Survey>> GetSurvey(RequestClient& client, std::string SurveyID,
                                                        std::string* error,
                                                        ReadMode mode = ReadMode::Records);

// A survey read, and the answer written when the survey is open.
struct SurveyCall {
  std::optional<Survey> survey;  // as read; absent when it cannot be read (see `error`)
  std::string error;             // GetSurvey's error
  bool recorded = false;         // the survey is open and Salesforce accepted the update
};

// Reads the survey and, when it is open, records the first answer `satisfy` (FirstUpdate): two
// steps in the records and query modes, one composite call in the composite mode, with the same
// outcome.
boost::asio::awaitable<SurveyCall> ReadAndRecordFirstAnswer(RequestClient& client,
                                                            std::string SurveyID, bool satisfy,
                                                            ReadMode mode);

// Puts a form's answers into a survey of the type it was read with (see the handler).
using CopyAnswers = std::function<void(Survey&)>;

// Reads the survey and, when it is open, copies the answers into it and records them
// (FullUpdate); the survey given back holds the answers then. As above, one composite call in the
// composite mode.
boost::asio::awaitable<SurveyCall> ReadAndRecordAnswers(RequestClient& client, std::string SurveyID,
                                                        const CopyAnswers& copy, ReadMode mode);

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
