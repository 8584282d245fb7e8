// Two thousand surveys clicked then posted on 128 kept-alive connections while the org fails a
// share of its calls at random and answers late: no answer is lost, none is half-saved, none is
// announced twice, and the service never stops.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "salesforce/survey.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using nlohmann::json;
using testsupport::Sandbox;

constexpr int kSurveys = 2000;
constexpr int kConnections = 128;
constexpr double kFailureRate = 0.05;
constexpr long kJitterMs = 5;

std::string surveyID(int n) {
  std::string digits = std::to_string(n);
  return "a0X" + std::string(12 - digits.size(), '0') + digits;
}

std::string formEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// What survey n's customer answers in the form, and what the org must hold once it is saved.
struct Answers {
  std::string form;
  json expected;  // the fields of the closed record
};

Answers answersOf(int n) {
  const std::vector<std::string>& words = salesforce::SatisfactionListe;
  const bool satisfied = n % 3 != 0;
  const bool recommends = n % 4 < 2;
  const std::string comment = "Réponse n°" + std::to_string(n) + " : « très bien » & <merci>";
  Answers a;
  a.form = "satisfaction=" + std::string(satisfied ? "good" : "bad") +
           "&comment=" + formEncode(comment) + (recommends ? "&recommand=on" : "");
  a.expected = {{"Statut__c", "Fermé"},
                {"Survey_repondu__c", true},
                {"Commentaires_du_client__c", comment},
                {"Ready_to_recommand__c", recommends},
                {"Satisfaction__c",
                 satisfied ? "Bonne je suis satisfait" : "Mauvaise je ne suis pas satisfait"}};
  if (n % 2 == 1) {  // an order
    const std::pair<const char*, const char*> fields[] = {
        {"conformite-echanges", "Conforme_vos_attentes_commande__c"},
        {"delais-livraison", "Delais_de_livraison_commande__c"},
        {"ponctualite-interlocuteur", "Ponctualite_interlocuteur_commande__c"},
        {"qualite-echanges", "Qualite_echanges_interlocuteur_commande__c"},
        {"utilisation-produits", "Utilisation_produits_et_services_command__c"}};
    for (size_t k = 0; k < std::size(fields); ++k) {
      const std::string& word = words[(static_cast<size_t>(n) + k) % words.size()];
      a.form += "&" + std::string(fields[k].first) + "=" + formEncode(word);
      a.expected[fields[k].second] = word;
    }
  } else {  // a request
    const int score = n % 10 + 1;
    a.form += "&notation=" + std::to_string(score);
    a.expected["Notation__c"] = score;
  }
  return a;
}

// What the customer was told.
enum class Outcome { Form, Saved, NotSaved, Unavailable, ErrorAnswer, NoAnswer };
constexpr const char* kOutcomeNames[] = {"form",        "saved",        "not saved",
                                         "unavailable", "error answer", "no answer"};

Outcome outcomeOf(std::optional<std::pair<int, std::string>> answer) {
  if (!answer) return Outcome::NoAnswer;
  if (answer->first != 200) return Outcome::ErrorAnswer;
  auto holds = [&](std::string_view heading) {
    return answer->second.find("<h1>" + std::string(heading) + "</h1>") != std::string::npos;
  };
  if (holds("Votre avis nous intéresse")) return Outcome::Form;
  if (holds("Merci pour vos réponses !")) return Outcome::Saved;
  if (holds("Vos réponses n’ont pas pu être enregistrées")) return Outcome::NotSaved;
  if (holds("Questionnaire indisponible")) return Outcome::Unavailable;
  return Outcome::ErrorAnswer;
}

// One kept-alive connection to the service, opened again after any failure.
class Connection {
 public:
  // The status and body, or nothing when no answer came.
  std::optional<std::pair<int, std::string>> Exchange(bhttp::verb method, const std::string& target,
                                                      const std::string& form) {
    try {
      if (!stream_) {
        stream_.emplace(io_);
        stream_->expires_after(std::chrono::seconds(30));
        stream_->connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 3000));
      }
      bhttp::request<bhttp::string_body> request(method, target, 11);
      request.set(bhttp::field::host, "127.0.0.1:3000");
      if (method == bhttp::verb::post) {
        request.set(bhttp::field::content_type, "application/x-www-form-urlencoded");
        request.body() = form;
      }
      request.keep_alive(true);
      request.prepare_payload();
      stream_->expires_after(std::chrono::seconds(30));
      bhttp::write(*stream_, request);
      bhttp::response<bhttp::string_body> response;
      bhttp::read(*stream_, buffer_, response);
      if (!response.keep_alive()) drop();
      return std::make_pair(static_cast<int>(response.result_int()), std::move(response.body()));
    } catch (const std::exception&) {
      drop();
      return std::nullopt;
    }
  }

 private:
  void drop() {
    stream_.reset();
    buffer_.clear();
  }

  net::io_context io_;
  std::optional<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
};

// A seed from SURVEY_LOAD_SEED replays a failing run's draws.
json withSeed(json body) {
  if (const char* seed = std::getenv("SURVEY_LOAD_SEED")) body["seed"] = std::stoull(seed);
  return body;
}

TEST(Load, NothingLostUnderRandomFaultsAndLatency) {
  Sandbox sandbox(
      {.extraArgs = {"--generate", std::to_string(kSurveys), "--threads", "2", "--quiet"}});
  servicetest::WorkDir dir;
  servicetest::Env env = servicetest::SandboxEnv(sandbox);
  servicetest::Service service = servicetest::StartService(dir, env);
  ASSERT_TRUE(servicetest::WaitStarted(*service));

  // Every Salesforce call may fail; the webhook is left alone so that what it received can be
  // counted.
  const json fault =
      sandbox.Admin("POST", "fail",
                    withSeed({{"rate", kFailureRate},
                              {"status", 503},
                              {"body", R"([{"message":"Busy","errorCode":"SERVER_UNAVAILABLE"}])"},
                              {"path", "/services/"}}));
  const json latency =
      sandbox.Admin("POST", "latency", withSeed({{"ms", 0}, {"jitterMs", kJitterMs}}));
  ASSERT_TRUE(fault.contains("seed")) << fault;
  // Both calls draw from the one generator of the org, seeded at its reset or by withSeed.
  EXPECT_EQ(latency["seed"], fault["seed"]);
  std::printf("load: sandbox seed %s (SURVEY_LOAD_SEED=%s replays its draws)\n",
              fault["seed"].dump().c_str(), fault["seed"].dump().c_str());

  std::vector<Outcome> clicks(kSurveys + 1), posts(kSurveys + 1);
  std::atomic<int> next = 1;
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&] {
      Connection connection;
      for (int n = next++; n <= kSurveys; n = next++) {
        const std::string id = surveyID(n);
        clicks[n] = outcomeOf(
            connection.Exchange(bhttp::verb::get, "/" + id + (n % 5 == 0 ? "/bad" : "/good"), {}));
        posts[n] = outcomeOf(connection.Exchange(bhttp::verb::post, "/" + id, answersOf(n).form));
      }
    });
  }
  for (std::thread& t : clients) t.join();

  // The process never stopped, and no request broke down inside the service.
  EXPECT_FALSE(service->WaitFor(std::chrono::milliseconds(0)).has_value()) << service->Stderr();
  const std::string log = service->Stderr();
  int brokeDown = 0;
  for (size_t at = log.find("Erreur lors du traitement"); at != std::string::npos;
       at = log.find("Erreur lors du traitement", at + 1))
    ++brokeDown;
  EXPECT_EQ(brokeDown, 0) << log;

  // What the org holds and what the webhook got, survey by survey.
  std::map<int, int> announced;
  const json messages = sandbox.Messages();
  for (const json& message : messages) {
    const std::string text =
        json::parse(message["body"].get<std::string>(), nullptr, false).value("text", "");
    const size_t at = text.find("de charge n°");
    if (at == std::string::npos) {
      ADD_FAILURE() << "a message that names no survey: " << message.dump();
      continue;
    }
    ++announced[std::atoi(text.c_str() + at + std::string_view("de charge n°").size())];
  }
  std::vector<json> records(kSurveys + 1);
  {
    std::atomic<int> read = 1;
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r) {
      readers.emplace_back([&] {
        for (int n = read++; n <= kSurveys; n = read++)
          records[n] = sandbox.Record("Survey__c", surveyID(n));
      });
    }
    for (std::thread& t : readers) t.join();
  }

  std::map<Outcome, int> clickCount, postCount;
  int closed = 0, open = 0, notified = 0;
  for (int n = 1; n <= kSurveys; ++n) {
    SCOPED_TRACE(surveyID(n) + ", post " + kOutcomeNames[static_cast<int>(posts[n])]);
    ++clickCount[clicks[n]];
    ++postCount[posts[n]];
    const json& record = records[n];
    ASSERT_TRUE(record.is_object());
    const bool isClosed = record["Statut__c"] == "Fermé";
    isClosed ? ++closed : ++open;
    const int messagesOf = announced.count(n) ? announced[n] : 0;
    notified += messagesOf;
    const Answers answers = answersOf(n);
    if (isClosed) {
      // Closed: with exactly the posted answers, and announced once.
      for (const auto& [field, value] : answers.expected.items())
        EXPECT_EQ(record[field], value) << field;
      EXPECT_EQ(messagesOf, 1);
    } else {
      // Open: none of the post's answers written.
      EXPECT_EQ(record["Commentaires_du_client__c"], nullptr);
    }
    switch (posts[n]) {
      case Outcome::Saved:
        EXPECT_TRUE(isClosed);
        break;
      case Outcome::NotSaved:  // the update failed after the survey was read: still announced
        EXPECT_FALSE(isClosed);
        EXPECT_EQ(messagesOf, 1);
        break;
      case Outcome::Unavailable:  // the survey could not be read: nothing written or sent
        EXPECT_FALSE(isClosed);
        EXPECT_EQ(messagesOf, 0);
        break;
      case Outcome::Form:
      case Outcome::ErrorAnswer:
        ADD_FAILURE() << "a post answered with neither success nor failure";
        break;
      case Outcome::NoAnswer:  // no page: the outcome is the org's, checked above
        EXPECT_LE(messagesOf, 1);
        break;
    }
  }

  auto print = [](const char* what, std::map<Outcome, int>& counts) {
    std::printf("load: %s:", what);
    for (int o = 0; o <= static_cast<int>(Outcome::NoAnswer); ++o)
      std::printf(" %s %d,", kOutcomeNames[o], counts[static_cast<Outcome>(o)]);
    std::printf("\n");
  };
  std::printf(
      "load: %d surveys on %d connections, %.0f%% of Salesforce calls failing, "
      "0-%ld ms of latency\n",
      kSurveys, kConnections, kFailureRate * 100, kJitterMs);
  print("clicks", clickCount);
  print("posts", postCount);
  std::printf(
      "load: org: %d closed with the posted answers, %d left open; webhook: %zu messages, "
      "%d matched to a survey\n",
      closed, open, messages.size(), notified);
  std::printf("load: requests that broke down in the service: %d\n", brokeDown);
  EXPECT_EQ(static_cast<int>(messages.size()), notified);
  // The run met both roads: saved posts and posts that the faults turned down.
  EXPECT_GT(postCount[Outcome::Saved], 0);
  EXPECT_GT(postCount[Outcome::NotSaved] + postCount[Outcome::Unavailable], 0);
}

}  // namespace
