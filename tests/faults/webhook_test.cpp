// The Teams webhook down, slow, refusing the message or redirecting in a loop: the customer's
// answers are saved whatever happens to the announcement.

#include <gtest/gtest.h>

#include "faults/fixture.hpp"

namespace faultstest {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

TEST(WebhookFaults, TheAnswersAreSavedWhateverTheWebhookDoes) {
  testsupport::Sandbox org;
  // The webhook on an org of its own, so that it can go down alone.
  auto hook = std::make_unique<testsupport::Sandbox>();
  const std::string origin = hook->BaseURL();
  Service service(ServiceEnv(org.BaseURL(), origin));
  ASSERT_TRUE(service.WaitStarted());

  const std::string status =
      "Erreur pour la requete POST vers '" + origin + "' code de retour HTTP : ";
  const std::string failed =
      "[ERROR] Échec de l'envoi de la notification Teams vers '" + origin + "' : ";
  struct Case {
    const char* what;
    json behaviour;  // null: the webhook is down
    bool page;       // whether the customer gets the page at all
    std::vector<std::string> logged;
    std::pair<size_t, size_t> messages;  // how many the webhook got, at least and at most
  };
  const Case cases[] = {
      {"answering 400",
       {{"status", 400}, {"body", "Bad payload"}},
       true,
       {status + "400\n", "Bad payload\n"},
       {1, 1}},
      {"answering 503",
       {{"status", 503}, {"body", "Service Unavailable"}},
       true,
       {status + "503\n", "Service Unavailable\n"},
       {1, 1}},
      {"slow", {{"delayMs", 1500}}, true, {}, {1, 1}},
      // Every try is kept by the sink: the first and up to nine redirected ones.
      {"redirecting in a loop",
       {{"redirect", 307}, {"location", "/webhook/loop"}, {"redirectCount", -1}},
       true,
       {failed},
       {2, 10}},
      // Slower than the page can wait: the page is written in time, the post goes on after it.
      {"slower than the page waits", {{"delayMs", 7'000}}, true, {}, {1, 1}},
      // Past the post's own time-out too: the page is written in time all the same.
      {"slower than the post's time-out", {{"delayMs", 11'000}}, true, {failed}, {1, 1}},
      {"down", nullptr, true, {failed}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    org.Reset();
    if (c.behaviour.is_null()) {
      hook.reset();
    } else {
      hook->Reset();
      hook->Admin("POST", "webhook/behaviour", c.behaviour);
    }
    const size_t mark = service.Mark();
    const auto start = Clock::now();
    testsupport::HttpResult answer = Post(kOpenOrder,
                                          "satisfaction=good&recommand=on&comment=Tr%C3%A8s+bien"
                                          "&qualite-echanges=Tr%C3%A8s+satisfait");
    // What the customer sees: the answers saved, or no page when the wait outlasts the write
    // time-out.
    if (c.page) {
      EXPECT_EQ(PageOf(answer), Page::Saved) << answer.status << " " << answer.error;
    } else {
      EXPECT_EQ(answer.status, 0) << answer.body;
      EXPECT_GE(Clock::now() - start, std::chrono::seconds(7));
    }
    // What Salesforce holds: the survey closed with the answers, before the webhook was tried.
    const json stored = org.Record("Survey__c", kOpenOrder);
    EXPECT_EQ(stored["Statut__c"], "Fermé");
    EXPECT_EQ(stored["Commentaires_du_client__c"], "Très bien");
    EXPECT_EQ(stored["Qualite_echanges_interlocuteur_commande__c"], "Très satisfait");
    EXPECT_EQ(stored["Ready_to_recommand__c"], true);
    // What is logged, the webhook named by its origin alone.
    for (const std::string& line : c.logged) {
      EXPECT_TRUE(service.WaitLogged(mark, line)) << line << "\n" << service.LogSince(mark);
    }
    if (c.logged.empty()) {
      EXPECT_EQ(service.LogSince(mark).find("Erreur"), std::string::npos) << service.LogSince(mark);
    }
    EXPECT_EQ(service.Log().find(kHookSecret), std::string::npos) << service.Log();
    if (hook) {
      const size_t got = hook->Messages().size();
      EXPECT_GE(got, c.messages.first);
      EXPECT_LE(got, c.messages.second);
    }
    EXPECT_EQ(org.Messages().size(), 0u);
    EXPECT_TRUE(service.Running()) << service.Log();
  }
}

}  // namespace
}  // namespace faultstest
