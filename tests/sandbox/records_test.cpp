/*
 * Exercises the sandbox's record resource: reading a record by object type and id, and patching a
 * Survey__c with JSON. It covers how both calls treat ids, sessions and bodies, and what reset and
 * the keep-open switch do to the store. The fixture's get and patch build the URL with recordURL
 * and carry the logged-in session as a bearer token. The admin calls on sandbox_ (Record, Admin,
 * Reset) read and change the store directly. That lets each test check what the REST calls left
 * behind, or set up records the REST calls would refuse.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "calls.hpp"
#include "support/sandbox.hpp"

namespace {

using nlohmann::json;
using testsupport::Fetch;
using testsupport::HttpResult;
using testsupport::Sandbox;
using namespace sandboxtest;

class SandboxRecords : public LoggedInOrg {
 protected:
  HttpResult get(std::string_view type, std::string_view id) const {
    return Fetch("GET", recordURL(*sandbox_, type, id), bearer(session_));
  }
  HttpResult patch(std::string_view id, std::string_view body) const {
    testsupport::Headers headers = bearer(session_);
    // Only PATCH declares a JSON body; GET sends none.
    headers.emplace_back("Content-Type", "application/json");
    return Fetch("PATCH", recordURL(*sandbox_, "Survey__c", id), headers, body);
  }
};

TEST_F(SandboxRecords, GetAnswersEveryFieldWithItsAttributes) {
  HttpResult answer = get("Survey__c", kOpenOrder);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("Content-Type"), "application/json;charset=UTF-8");
  json record = json::parse(answer.body);
  EXPECT_EQ(record["attributes"],
            json({{"type", "Survey__c"},
                  {"url", std::string("/services/data/v51.0/sobjects/Survey__c/") + kOpenOrder}}));
  EXPECT_EQ(record["Id"], kOpenOrder);
  EXPECT_EQ(record["Statut__c"], "Ouvert");
  EXPECT_EQ(record["Type_de_survey__c"], "Commande");
  EXPECT_TRUE(record.contains("Notation__c"));
  // A GET returns every field, even one without a value, unlike a query, which returns the
  // selected ones only.
  EXPECT_TRUE(record["Notation__c"].is_null());
  for (const char* field :
       {"Name", "Compte__c", "Contact__c", "Commande__c", "Objet_de_la_commande__c",
        "Prenom_du_proprietaire_commande__c", "Requete__c", "Objet_de_la_requete__c",
        "Prenom_du_proprietaire_requete__c", "Satisfaction__c", "Ready_to_recommand__c",
        "Commentaires_du_client__c", "Conforme_vos_attentes_commande__c",
        "Delais_de_livraison_commande__c", "Ponctualite_interlocuteur_commande__c",
        "Qualite_echanges_interlocuteur_commande__c", "Utilisation_produits_et_services_command__c",
        "Survey_repondu__c"}) {
    EXPECT_TRUE(record.contains(field)) << field;
  }
  // The links' signature, and the two links that the e-mails carry.
  for (const char* field : {"Signature__c", "Lien_satisfait__c", "Lien_pas_satisfait__c"}) {
    EXPECT_TRUE(record.contains(field)) << field;
  }
  // The account and the contact it names are there too.
  HttpResult account = get("Account", record["Compte__c"].get<std::string>());
  // The record's lookup ids lead to an Account and a Contact that the same resource can read.
  ASSERT_EQ(account.status, 200);
  EXPECT_EQ(json::parse(account.body)["Name"], "Boulangerie Dupont");
  EXPECT_EQ(get("Contact", record["Contact__c"].get<std::string>()).status, 200);
}

TEST_F(SandboxRecords, FindsARecordByItsFifteenOrEighteenCharacterId) {
  const std::string stored18 = kOpenRequest;
  const std::string order15 = kOpenOrder;
  struct Case {
    std::string id;
    int status;
  } cases[] = {
      {stored18, 200},
      {stored18.substr(0, 15), 200},
      {order15, 200},
      {order15 + "AAA", 200},  // the 18-character form of a record stored with 15
      {stored18.substr(0, 14), 404},
      {"a0w5e000000cmd1", 404},  // ids are case-sensitive
      {"a0W5E000000Nope", 404},
  };
  // A record is found by 15 or 18 characters: 18 characters whose first 15 match a stored
  // 15-character id find it, while 14 do not. A miss gives the org's NOT_FOUND array, compared
  // after parsing so member order does not count.
  for (const Case& c : cases) {
    HttpResult answer = get("Survey__c", c.id);
    EXPECT_EQ(answer.status, c.status) << c.id;
    if (c.status == 404) {
      EXPECT_EQ(json::parse(answer.body),
                json::parse(R"([{"errorCode":"NOT_FOUND",)"
                            R"("message":"The requested resource does not exist"}])"));
    }
  }
  // An unknown object type is a 404 too, even with an id that exists as a Survey__c.
  EXPECT_EQ(get("Opportunity", kOpenOrder).status, 404);
}

TEST_F(SandboxRecords, RefusesCallsWithoutAValidSession) {
  const json invalid =
      json::parse(R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])");
  // These are refused: no header, a bearer token never issued, the real token without a scheme,
  // and the real token under Basic.
  const testsupport::Headers cases[] = {
      {},
      {{"Authorization", "Bearer 00D000000000001!0123456789abcdef"}},
      {{"Authorization", session_}},
      {{"Authorization", "Basic " + session_}},
  };
  for (const testsupport::Headers& headers : cases) {
    HttpResult answer = Fetch("GET", recordURL(*sandbox_, "Survey__c", kOpenOrder), headers);
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(json::parse(answer.body), invalid);
  }
  // Once the sessions expire, the one in use is refused too, until the next login.
  EXPECT_EQ(get("Survey__c", kOpenOrder).status, 200);
  // Expiry ends every session, the one in use included, and a PATCH is refused the same way as a
  // GET.
  sandbox_->Admin("POST", "expire-sessions");
  HttpResult expired = get("Survey__c", kOpenOrder);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(json::parse(expired.body), invalid);
  EXPECT_EQ(patch(kOpenOrder, R"({"Survey_repondu__c":true})").status, 401);
  session_ = login(*sandbox_);
  EXPECT_EQ(get("Survey__c", kOpenOrder).status, 200);
}

TEST_F(SandboxRecords, PatchMergesTheFieldsAndAnswersNoContent) {
  HttpResult answer = patch(
      kOpenRequest, R"({"Statut__c":"Fermé","Satisfaction__c":"Mauvaise je ne suis pas satisfait",)"
                    R"("Notation__c":7.5,"Ready_to_recommand__c":true,"Survey_repondu__c":true,)"
                    R"("Commentaires_du_client__c":"<b>Trop</b> lent & \"cher\""})");
  // Success is 204 with an empty body, and with no Content-Length header at all.
  EXPECT_EQ(answer.status, 204) << answer.body;
  EXPECT_EQ(answer.body, "");
  EXPECT_FALSE(answer.Has("Content-Length"));

  // The patch is merged: fields it does not name keep their values.
  json record = json::parse(get("Survey__c", kOpenRequest).body);
  EXPECT_EQ(record["Statut__c"], "Fermé");
  EXPECT_EQ(record["Satisfaction__c"], "Mauvaise je ne suis pas satisfait");
  EXPECT_EQ(record["Notation__c"], 7.5);
  EXPECT_EQ(record["Ready_to_recommand__c"], true);
  // Markup, the ampersand and the quotes are stored exactly as the decoded JSON string holds them.
  EXPECT_EQ(record["Commentaires_du_client__c"], "<b>Trop</b> lent & \"cher\"");
  EXPECT_EQ(record["Objet_de_la_requete__c"], "Livraison en retard à Lyon");  // untouched
  // The admin API sees the same record, under either form of its id.
  EXPECT_EQ(sandbox_->Record("Survey__c", std::string(kOpenRequest).substr(0, 15))["Notation__c"],
            7.5);
}

TEST_F(SandboxRecords, PatchValidatesLikeAnOrgAndChangesNothingOnRefusal) {
  struct Case {
    const char* body;
    const char* errorCode;
    const char* message;  // "" when not checked
  } cases[] = {
      {R"({"Bogus__c":1})", "INVALID_FIELD",
       "No such column 'Bogus__c' on sobject of type Survey__c"},
      {R"({"Survey_repondu__c":true,"statut__c":"Fermé"})", "INVALID_FIELD",
       "No such column 'statut__c' on sobject of type Survey__c"},
      {R"({"Statut__c":"Clos"})", "INVALID_OR_NULL_FOR_RESTRICTED_PICKLIST",
       "Statut: bad value for restricted picklist field: Clos"},
      {R"({"Statut__c":"fermé"})", "INVALID_OR_NULL_FOR_RESTRICTED_PICKLIST", ""},
      {R"({"Satisfaction__c":"Bonne"})", "INVALID_OR_NULL_FOR_RESTRICTED_PICKLIST",
       "Satisfaction: bad value for restricted picklist field: Bonne"},
      {R"({"Notation__c":"7"})", "JSON_PARSER_ERROR", ""},
      {R"({"Notation__c":true})", "JSON_PARSER_ERROR", ""},
      {R"({"Survey_repondu__c":"true"})", "JSON_PARSER_ERROR", ""},
      {R"({"Ready_to_recommand__c":1})", "JSON_PARSER_ERROR", ""},
      {R"({"Ready_to_recommand__c":null})", "JSON_PARSER_ERROR", ""},
      {R"({"Commentaires_du_client__c":{"a":1}})", "JSON_PARSER_ERROR", ""},
      {R"([{"Statut__c":"Fermé"}])", "JSON_PARSER_ERROR", ""},
      {R"("Fermé")", "JSON_PARSER_ERROR", ""},
      {R"({"Statut__c":"Fermé")", "JSON_PARSER_ERROR", ""},
      {"", "JSON_PARSER_ERROR", ""},
      {R"({"Id":"a0W5E000000Cmd2"})", "INVALID_FIELD_FOR_INSERT_UPDATE", ""},
      {R"({"Lien_satisfait__c":"https://elsewhere.example/"})", "INVALID_FIELD_FOR_INSERT_UPDATE",
       "Unable to create/update fields: Lien_satisfait__c. Please check the security settings of "
       "this field."},
  };
  // The record is read before all the cases and compared after them. Any partial write by a
  // refused patch would show, such as the valid Survey_repondu__c that comes ahead of the wrongly
  // cased field in the second case.
  const json before = sandbox_->Record("Survey__c", kOpenOrder);
  // Field names and picklist values must match case exactly here, unlike query filters. A value of
  // the wrong JSON type, a null checkbox, a body that is not one JSON object, and an empty body
  // are all parser errors.
  for (const Case& c : cases) {
    HttpResult answer = patch(kOpenOrder, c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    json errors = json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(errors.is_array() && errors.size() == 1) << c.body << " -> " << answer.body;
    EXPECT_EQ(errors[0]["errorCode"], c.errorCode) << c.body;
    if (*c.message != '\0') {
      EXPECT_EQ(errors[0]["message"], c.message) << c.body;
    }
  }
  EXPECT_EQ(sandbox_->Record("Survey__c", kOpenOrder), before);
  // Patching an id with no record gives 404, not a validation error.
  EXPECT_EQ(patch("a0W5E000000Nope", R"({"Survey_repondu__c":true})").status, 404);
}

TEST_F(SandboxRecords, ResetBringsBackTheSeed) {
  ASSERT_EQ(patch(kOpenOrder, R"({"Statut__c":"Fermé"})").status, 204);
  // Through PATCH, the text "8" in a number field would be a JSON_PARSER_ERROR.
  sandbox_->Admin("PUT", "records/Survey__c/a0W5E000000New7",
                  {{"Statut__c", "Ouvert"}, {"Notation__c", "8"}});
  // A record put through the admin API is taken as it is, unchecked.
  EXPECT_EQ(json::parse(get("Survey__c", "a0W5E000000New7").body)["Notation__c"], "8");
  // Reset restores the seeded values and drops the records added since.
  sandbox_->Reset();
  EXPECT_EQ(sandbox_->Record("Survey__c", kOpenOrder)["Statut__c"], "Ouvert");
  // The admin API reads a record that does not exist as null.
  EXPECT_TRUE(sandbox_->Record("Survey__c", "a0W5E000000New7").is_null());
  // Sessions outlive a reset.
  EXPECT_EQ(get("Survey__c", kOpenOrder).status, 200);
}

TEST_F(SandboxRecords, KeepOpenLeavesTheStatusAsStored) {
  // With keep-open on, the patch is still validated and its other fields are written, but the
  // stored status does not move.
  sandbox_->Admin("POST", "keep-open", {{"on", true}});
  ASSERT_EQ(patch(kOpenOrder, R"({"Statut__c":"Fermé","Survey_repondu__c":true})").status, 204);
  json record = sandbox_->Record("Survey__c", kOpenOrder);
  EXPECT_EQ(record["Statut__c"], "Ouvert");
  EXPECT_EQ(record["Survey_repondu__c"], true);
  // The value is still checked.
  EXPECT_EQ(patch(kOpenOrder, R"({"Statut__c":"Clos"})").status, 400);
  // Once the switch is off, the next status change is stored.
  sandbox_->Admin("POST", "keep-open", {{"on", false}});
  ASSERT_EQ(patch(kOpenOrder, R"({"Statut__c":"Fermé"})").status, 204);
  EXPECT_EQ(sandbox_->Record("Survey__c", kOpenOrder)["Statut__c"], "Fermé");
}

}  // namespace
