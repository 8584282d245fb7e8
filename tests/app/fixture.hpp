#pragma once
// The service's handlers in-process, against the sandbox org, with a template set that prints
// the page data so that tests can read it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "handlers.hpp"
#include "http/router.hpp"
#include "support/sandbox.hpp"

namespace apptest {

// The content type of a form post.
inline constexpr const char* kForm = "application/x-www-form-urlencoded";

// Prints the fields of the page data, one "name=value" a line.
inline const char* kProbeTemplates = R"({{define "base"}}found={{.SurveyFound}}
success={{.Success}}
app={{.AppName}}
stars={{.StarsNumber}}
liste={{len .SatisfactionListe}}
id={{.Survey.ID}}
open={{.Survey.Open}}
type={{.Survey.Type}}
customer={{.Survey.CustomerName}}
contact={{.Survey.ContactName}}
parent={{.Survey.ParentID}}/{{.Survey.ParentName}}/{{.Survey.ParentOwner}}
satisfy={{.Survey.Reponses.Global.Satisfy}}
recommand={{.Survey.Reponses.Global.ReadyToRecommand}}
comment={{.Survey.Reponses.Global.Comment}}
notation={{.Survey.Reponses.Requete.Notation}}
commande={{with .Survey.Reponses.Commande}}{{.ConformiteAttentes}}|{{.DelaisLivraison}}|{{.PonctualiteInterlocuteur}}|{{.QualiteEchanges}}|{{.UtilisationProduits}}{{end}}
link={{.LinkSignature}}
{{end}}
{{define "teams-message-commande"}}commande: {{.CustomerName}} <{{.Reponses.Global.Comment}}>{{end}}
{{define "teams-message-requete"}}requete: {{.CustomerName}} {{.Reponses.Requete.Notation}}{{end}}
)";

class HandlerTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() { sandbox_.reset(); }
  void SetUp() override;

  // Creates (or replaces) an open survey with an account and a contact; `fields` overrides.
  static void PutSurvey(const std::string& id, nlohmann::json fields);
  static nlohmann::json Record(const std::string& id);
  static int Patches();

  // Sends a request through the service's route table.
  http::StringResponse Send(std::string method, std::string target, std::string body = "",
                            std::string contentType = "");

  // The page data printed by the probe template, by name.
  static std::string Field(const std::string& page, const std::string& name);

  static std::unique_ptr<testsupport::Sandbox> sandbox_;
  http::Router router_;
};

}  // namespace apptest
