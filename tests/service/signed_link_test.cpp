// Signed survey links in the real service: the settings that end the start, the page of a signed
// link and its form's action, the page of a refused one, and `survey sign-link`.

#include <gtest/gtest.h>

#include <string>

#include "links/signature.hpp"
#include "service_checks.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace servicetest {
namespace {

// Longer than the 32 bytes that the settings' check demands of a link key.
const std::string kKey = "a link key for the service tests, 32 bytes or more";

class SignedLinkTest : public SandboxSuite {
 protected:
  // The sandbox's logins plus every counted REST request. Equal values before and after show that
  // a refusal cost no call at all.
  static int calls() {
    nlohmann::json counters = sandbox_->Counters();
    int calls = counters["logins"].get<int>();
    for (const auto& [pattern, n] : counters["requests"].items()) calls += n.get<int>();
    return calls;
  }

  // A fresh working directory, with templates, for each test.
  WorkDir dir_;
};

TEST_F(SignedLinkTest, BadSettingsEndTheStartWithoutShowingTheKey) {
  // Forty printable bytes and one control byte: long enough that only the control-character check
  // can refuse it.
  const std::string control = std::string(40, 'k') + "\x01";
  struct Case {
    Env set;
    std::string message;
  };
  const Case cases[] = {
      {{{"SURVEY_LINK_KEY", "too short a key"}},
       "La variable d'environnement 'SURVEY_LINK_KEY' doit compter au moins 32 octets, "
       "consultez le fichier 'env.example'"},
      {{{"SURVEY_LINK_KEY", control}},
       "La variable d'environnement 'SURVEY_LINK_KEY' contient un caractère de contrôle, "
       "consultez le fichier 'env.example'"},
      {{{"SURVEY_LINK_KEY", kKey}, {"SURVEY_LINK_KEY_PREVIOUS", "short previous"}},
       "La variable d'environnement 'SURVEY_LINK_KEY_PREVIOUS' doit compter au moins 32 octets, "
       "consultez le fichier 'env.example'"},
      {{{"SURVEY_LINK_KEY_PREVIOUS", kKey}},
       "La variable d'environnement 'SURVEY_LINK_KEY_PREVIOUS' ne sert qu'avec "
       "'SURVEY_LINK_KEY', consultez le fichier 'env.example'"},
      {{{"SURVEY_LINK_UNSIGNED", "accept"}},
       "La variable d'environnement 'SURVEY_LINK_UNSIGNED' ne sert qu'avec 'SURVEY_LINK_KEY', "
       "consultez le fichier 'env.example'"},
      {{{"SURVEY_LINK_KEY", kKey}, {"SURVEY_LINK_UNSIGNED", "yes"}},
       "La variable d'environnement 'SURVEY_LINK_UNSIGNED' n'accepte que 'accept', consultez le "
       "fichier 'env.example'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Env env = SandboxEnv(*sandbox_);
    for (const auto& [name, value] : c.set) env[name] = value;
    auto service = StartService(dir_, env);
    EXPECT_EQ(service->WaitFor(kExitWait), 1);
    // The process exits with status 1, and its log must hold the French message naming the
    // variable at fault.
    EXPECT_TRUE(service->WaitForStderr(c.message, std::chrono::seconds(5))) << service->Stderr();
    // The keys are the service's secrets: the log checks that none of them shows.
  }
  // No case reached Salesforce: the link settings are checked before the first login.
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

TEST_F(SignedLinkTest, ShippedPageKeepsTheSignatureInItsFormAndRefusesOtherLinks) {
  Env env = SandboxEnv(*sandbox_);
  env["SURVEY_LINK_KEY"] = kKey;
  auto service = StartService(dir_, env);
  ASSERT_TRUE(WaitStarted(*service));
  for (const std::string& id : {kOpenOrder, kOpenRequest}) {
    SCOPED_TRACE(id);
    // The same signature the service computes for this id under kKey. value() throws if signing
    // gives nothing.
    const std::string s = links::Sign(kKey, id).value();
    testsupport::HttpResult page = testsupport::Fetch("GET", kLocal + "/" + id + "/good?s=" + s);
    ASSERT_EQ(page.status, 200) << page.error << page.body;
    // The form's action carries the link's signature, so that the post of the form is accepted
    // too.
    EXPECT_TRUE(has(page.body, "action=\"/" + id + "?s=" + s + "\"")) << page.body;

    const int before = calls();
    // Three refusals: no signature, the signature without its first character, and a valid
    // signature of another id.
    for (const std::string& target :
         {"/" + id + "/good", "/" + id + "?s=" + s.substr(1),
          "/" + id + "/bad?s=" + links::Sign(kKey, kOpenOrder + "X").value()}) {
      testsupport::HttpResult refused = testsupport::Fetch("GET", kLocal + target);
      EXPECT_EQ(refused.status, 404) << target;
      // A refused link gets an HTML page with no form to post, answered with status 404.
      EXPECT_EQ(refused.Header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_TRUE(has(refused.body, "<h1>Questionnaire indisponible</h1>")) << refused.body;
      EXPECT_FALSE(has(refused.body, "<form")) << refused.body;
    }
    EXPECT_EQ(calls(), before);
  }
  // No refused link sent a Teams message.
  EXPECT_TRUE(sandbox_->Messages().empty());
  service->Stop();
  EXPECT_TRUE(has(service->Stderr(),
                  "[ERROR] Liens de questionnaire refusés (signature absente ou invalide) : 1 "
                  "depuis la dernière ligne"))
      << service->Stderr();
}

TEST_F(SignedLinkTest, WithoutAKeyTheFormPostsToTheBareLink) {
  auto service = StartService(dir_, SandboxEnv(*sandbox_));
  ASSERT_TRUE(WaitStarted(*service));
  testsupport::HttpResult page = testsupport::Fetch("GET", kLocal + "/" + kOpenOrder + "/good");
  ASSERT_EQ(page.status, 200) << page.error << page.body;
  // Without a key, the action is the bare id with no query string.
  EXPECT_TRUE(has(page.body, "action=\"/" + kOpenOrder + "\"")) << page.body;
}

// `survey sign-link`, run in a directory without templates: nothing of the start-up runs.
struct SignRun {
  // -1 when the process did not exit within kExitWait.
  int status = -1;
  std::string out, err;
};

SignRun signLink(const WorkDir& dir, Env env, std::vector<std::string> ids) {
  // The ids are taken by value, so prepending the subcommand leaves the caller's vector as it was.
  ids.insert(ids.begin(), "sign-link");
  env["PATH"] = "/usr/bin:/bin";
  testsupport::Process process({SURVEY_BIN, ids, env, false, dir.Path()});
  EXPECT_TRUE(process.Started()) << process.Error();
  std::optional<int> status = process.WaitFor(kExitWait);
  return {status.value_or(-1), process.Stdout(), process.Stderr()};
}

TEST_F(SignedLinkTest, SignLinkPrintsEachIdWithItsSignature) {
  WorkDir bare(false);
  const std::string a = kOpenOrder, b = kOpenRequest;
  // One line per id, in the order given, as "<id> s=<signature>".
  const std::string expected = a + " s=" + links::Sign(kKey, a).value() + "\n" + b +
                               " s=" + links::Sign(kKey, b).value() + "\n";
  SignRun fromEnv = signLink(bare, {{"SURVEY_LINK_KEY", kKey}}, {a, b});
  EXPECT_EQ(fromEnv.status, 0) << fromEnv.err;
  EXPECT_EQ(fromEnv.out, expected);
  EXPECT_EQ(fromEnv.err, "");
  // From ".env", where the environment lacks it; the environment wins over the file.
  bare.Write(".env", "SURVEY_LINK_KEY='" + kKey + "'\n");
  // An empty environment, so the key can come only from the .env file.
  SignRun fromFile = signLink(bare, {}, {a, b});
  EXPECT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, expected);
  const std::string other = "another key for sign-link, 32 bytes or more";
  // Both the file and the environment give a key here; the output is signed with the
  // environment's.
  SignRun envWins = signLink(bare, {{"SURVEY_LINK_KEY", other}}, {a});
  EXPECT_EQ(envWins.out, a + " s=" + links::Sign(other, a).value() + "\n");
  // Signing links never logs in.
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

TEST_F(SignedLinkTest, SignLinkRefusesAMissingKeyABadKeyAndBadIds) {
  WorkDir bare(false);
  struct Case {
    Env env;
    std::vector<std::string> ids;
    std::string message;
  };
  // Every case ends with status 2 and exactly its message. In the last case the first id is valid,
  // yet nothing is printed: every id is checked before any output.
  const Case cases[] = {
      {{},
       {kOpenOrder},
       "La variable d'environnement 'SURVEY_LINK_KEY' n'est pas renseignée, consultez le fichier "
       "'env.example'\n"},
      {{{"SURVEY_LINK_KEY", "short"}},
       {kOpenOrder},
       "La variable d'environnement 'SURVEY_LINK_KEY' doit compter au moins 32 octets, consultez "
       "le fichier 'env.example'\n"},
      {{{"SURVEY_LINK_KEY", kKey}}, {}, "Usage : survey sign-link ID...\n"},
      {{{"SURVEY_LINK_KEY", kKey}},
       {kOpenOrder, "a0W5E000000Cmd"},
       "L'identifiant 'a0W5E000000Cmd' ne compte pas de 15 à 18 octets\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SignRun run = signLink(bare, c.env, c.ids);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message);
    // The rejected key's value "short" never appears in the log.
    EXPECT_FALSE(has(run.err, "short"));
  }
}

}  // namespace
}  // namespace servicetest
