#include "config.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string_view>

#include <sys/resource.h>

#include <fmt/format.h>

#include "dotenv/dotenv.hpp"
#include "i18n/language.hpp"
#include "i18n/languages.hpp"
#include "lib/text.hpp"
#include "lib/usable_cpus.hpp"
#include "log/escape.hpp"
#include "log/log.hpp"
#include "salesforce/jwt.hpp"

std::string appName = "Kandomire | Survey";
const std::string appPort = "3000";
std::string sfURL = "https://login.salesforce.com";
const std::string sfAPIVersion = "51.0";
std::string teamsURLNotif;
std::string sfClientID;
std::string sfUser;
std::string sfPassword;
std::string sfSecurityToken;
ServiceSettings serviceSettings;
links::ThrottledLine refusedLinksLine(
    "[ERROR] Liens de questionnaire refusés (signature absente ou invalide)",
    std::chrono::seconds(10));
links::ThrottledLine unsignedLinksLine(
    "[ERROR] Liens de questionnaire acceptés sans signature (SURVEY_LINK_UNSIGNED=accept)",
    std::chrono::seconds(10));

std::optional<tmpl::Set> tpl;

salesforce::SalesforceSession MySalesforceSession;
http::AdmissionLimit surveyRequests;

namespace {
// The login flow of SALESFORCE_AUTH with what it needs, made once at start.
salesforce::AuthSettings sfAuthSettings;
}  // namespace

#ifndef SURVEY_VERSION
#define SURVEY_VERSION "dev"
#endif
metrics::Metrics surveyMetrics(SURVEY_VERSION);

namespace {

// An unset variable and one set to the empty text are alike: absent.
std::optional<std::string> readEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

void readOptional(const char* name, std::string& variable) {
  if (std::optional<std::string> value = readEnv(name)) variable = std::move(*value);
}

void readRequired(const char* name, std::string& variable) {
  std::optional<std::string> value = readEnv(name);
  if (!value)
    logger::Fatalf(
        "La variable d'environnement '{}' n'est pas renseignée, consultez le fichier 'env.example'",
        name);
  variable = std::move(*value);
}

// An optional variable that only takes one of `allowed`; absent keeps the built-in value.
void readChoice(const char* name, std::initializer_list<std::string_view> allowed,
                std::string& variable) {
  std::optional<std::string> value = readEnv(name);
  if (!value) return;
  if (std::find(allowed.begin(), allowed.end(), *value) == allowed.end()) {
    // 'a' ou 'b'; 'a', 'b' ou 'c'
    std::string list;
    for (std::size_t i = 0; i < allowed.size(); ++i)
      list += fmt::format("{}'{}'",
                          i == 0                    ? ""
                          : i + 1 == allowed.size() ? " ou "
                                                    : ", ",
                          allowed.begin()[i]);
    logger::Fatalf(
        "La variable d'environnement '{}' n'accepte que {}, consultez le fichier 'env.example'",
        name, list);
  }
  variable = std::move(*value);
}

constexpr std::size_t kMaxInFlight = 1024;
// Past this, I/O threads are a mistake: each keeps a reactor and outbound connections of its own.
constexpr std::size_t kMaxIoThreads = 1024;
// Descriptors the process holds beside its requests': the listeners, the log, the signals' and
// the metrics' threads, the idle connections kept for the next request; and each I/O thread's
// reactor (its epoll, wake-up and timer descriptors) and outbound multi handle (its wake-up pair).
constexpr std::uint64_t kKeptDescriptors = 54;
constexpr std::uint64_t kDescriptorsPerIoThread = 5;

// An optional whole number of at least `least` (0 or 1) and at most `most`, in decimal digits
// only; absent keeps the built-in value.
void readCount(const char* name, std::size_t least, std::size_t& variable,
               std::size_t most = std::numeric_limits<std::size_t>::max()) {
  std::optional<std::string> value = readEnv(name);
  if (!value) return;
  const std::optional<std::uint64_t> parsed = lib::WholeNumber(*value);
  if (!parsed || *parsed < least || *parsed > most)
    logger::Fatalf(
        "La variable d'environnement '{}' n'accepte qu'un entier {}, consultez le fichier "
        "'env.example'",
        name,
        most != std::numeric_limits<std::size_t>::max()
            ? fmt::format("de {} à {}", least, most)
            : (least == 0 ? "positif ou nul" : "strictement positif"));
  variable = static_cast<std::size_t>(*parsed);
}

// The JWT bearer flow's key, read once, and its audience.
void readJwtSettings() {
  std::string path;
  readRequired("SALESFORCE_JWT_KEY_FILE", path);
  std::string reason;
  std::optional<salesforce::jwt::PrivateKey> key = salesforce::jwt::LoadPrivateKey(path, &reason);
  if (!key)
    logger::Fatalf(
        "La variable d'environnement 'SALESFORCE_JWT_KEY_FILE' ne désigne pas une clé utilisable "
        "({}) : {}",
        logger::Escaped(path), reason);
  std::optional<std::string> audience = readEnv("SALESFORCE_JWT_AUDIENCE");
  sfAuthSettings = {salesforce::AuthFlow::JwtBearer, "",
                    std::make_shared<const salesforce::jwt::PrivateKey>(std::move(*key)),
                    salesforce::jwt::Audience(sfURL, audience)};
}

// A link key of the variable `name`, when set: 32 bytes or more, no control character.
void readLinkKey(const char* name, std::string& key) {
  std::optional<std::string> value = readEnv(name);
  if (!value) return;
  if (std::optional<std::string> problem = links::KeyProblem(name, *value))
    logger::Fatalln(*problem);
  key = std::move(*value);
}

void readLinkSettings() {
  readLinkKey("SURVEY_LINK_KEY", serviceSettings.surveyLinks.Key);
  readLinkKey("SURVEY_LINK_KEY_PREVIOUS", serviceSettings.surveyLinks.PreviousKey);
  // A previous key alone would leave the links unchecked while the operator thinks them checked.
  if (serviceSettings.surveyLinks.Key.empty() && !serviceSettings.surveyLinks.PreviousKey.empty())
    logger::Fatalln(
        "La variable d'environnement 'SURVEY_LINK_KEY_PREVIOUS' ne sert qu'avec "
        "'SURVEY_LINK_KEY', consultez le fichier 'env.example'");
  std::string unsignedLinks;
  readChoice("SURVEY_LINK_UNSIGNED", {"accept"}, unsignedLinks);
  // Without a key no link is checked: letting unsigned ones through would be a setting that does
  // nothing while the operator thinks the rollout under way.
  if (serviceSettings.surveyLinks.Key.empty() && !unsignedLinks.empty())
    logger::Fatalln(
        "La variable d'environnement 'SURVEY_LINK_UNSIGNED' ne sert qu'avec 'SURVEY_LINK_KEY', "
        "consultez le fichier 'env.example'");
  serviceSettings.surveyLinks.AcceptUnsigned = unsignedLinks == "accept";
}

[[noreturn]] void abortOnTemplates(const std::string& error) {
  std::fprintf(stderr, "Impossible de charger les modèles de page : %s\n", error.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

// SURVEY_LANGUAGES, and the page templates of each language but the default, which tpl holds.
void readLanguages() {
  std::vector<std::string> tags = {"fr"};
  if (std::optional<std::string> value = readEnv("SURVEY_LANGUAGES")) {
    i18n::LanguageListError bad;
    std::optional<std::vector<std::string>> listed = i18n::ParseLanguageList(*value, bad);
    if (!listed && bad.repeated)
      logger::Fatalf(
          "La variable d'environnement 'SURVEY_LANGUAGES' cite deux fois la langue '{}', "
          "consultez le fichier 'env.example'",
          logger::Escaped(bad.bad));
    if (!listed)
      logger::Fatalf(
          "La variable d'environnement 'SURVEY_LANGUAGES' n'accepte que des codes de langue de 2 "
          "ou 3 lettres séparés par des virgules, et '{}' n'en est pas un, consultez le fichier "
          "'env.example'",
          logger::Escaped(bad.bad));
    tags = std::move(*listed);
  }
  std::string error;
  if (!i18n::SetLanguages(std::move(tags), *tpl, "templates", error)) abortOnTemplates(error);
}

}  // namespace

const salesforce::AuthSettings& SalesforceAuth() {
  return sfAuthSettings;
}

namespace {

// The default under the process's own limit of open files, logged when it is lower than usual.
std::size_t defaultMaxInFlight(unsigned threads) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return kMaxInFlight;
  const std::size_t count = DefaultMaxInFlight(limit.rlim_cur, threads);
  if (count < kMaxInFlight)
    logger::Printf(
        "SURVEY_MAX_IN_FLIGHT vaut {} par défaut : la limite de {} descripteurs ouverts ne porte "
        "pas plus de requêtes",
        count, static_cast<std::uint64_t>(limit.rlim_cur));
  return count;
}

}  // namespace

std::size_t DefaultMaxInFlight(std::uint64_t descriptors, unsigned threads) {
  const std::uint64_t kept = kKeptDescriptors + kDescriptorsPerIoThread * threads;
  if (descriptors <= kept + 2) return 1;
  return std::min<std::uint64_t>(kMaxInFlight, (descriptors - kept) / 2);
}

void Startup() {
  std::string error;
  tpl = tmpl::Set::LoadGlob("templates/*.html", error);
  if (!tpl) abortOnTemplates(error);

  if (!dotenv::Load(".env")) logger::Println("No .env file to load");

  readOptional("APP_NAME", appName);
  readOptional("SALESFORCE_URL", sfURL);
  readRequired("TEAMS_URL_NOTIF", teamsURLNotif);
  readChoice("TEAMS_MESSAGE_FORMAT", {"connector", "adaptive-card"},
             serviceSettings.teamsMessageFormat);
  readOptional("TEAMS_OUTBOX_DIR", serviceSettings.teamsOutboxDir);
  std::size_t outboxHours = 168;
  readCount("TEAMS_OUTBOX_MAX_AGE", 1, outboxHours);
  // Beyond a century every message is young enough; the figure only has to stay computable.
  serviceSettings.teamsOutboxMaxAge =
      std::chrono::hours(std::min<std::size_t>(outboxHours, 876'000));
  readCount("TEAMS_OUTBOX_RATE", 1, serviceSettings.teamsOutboxRate, 1000);
  readChoice("SALESFORCE_AUTH", {"soap", "client-credentials", "jwt-bearer"},
             serviceSettings.sfAuth);
  std::string read = "records";
  readChoice("SALESFORCE_READ", {"records", "query", "composite"}, read);
  serviceSettings.sfRead = read == "query"       ? salesforce::ReadMode::Query
                           : read == "composite" ? salesforce::ReadMode::Composite
                                                 : salesforce::ReadMode::Records;
  std::string firstAnswer = "on-click";
  readChoice("FIRST_ANSWER", {"on-click", "on-view"}, firstAnswer);
  serviceSettings.firstAnswerOnView = firstAnswer == "on-view";
  // Before SURVEY_MAX_IN_FLIGHT, whose default leaves the threads their descriptors.
  std::size_t threads = std::min<std::size_t>(lib::UsableCpus(), kMaxIoThreads);
  readCount("SURVEY_IO_THREADS", 1, threads, kMaxIoThreads);
  serviceSettings.ioThreads = static_cast<unsigned>(threads);
  std::size_t maxInFlight = defaultMaxInFlight(serviceSettings.ioThreads);
  readCount("SURVEY_MAX_IN_FLIGHT", 1, maxInFlight);
  surveyRequests.SetLimit(maxInFlight);
  std::size_t shutdownSeconds = 20;
  readCount("SHUTDOWN_TIMEOUT", 0, shutdownSeconds);
  serviceSettings.shutdownTimeout = std::chrono::seconds(shutdownSeconds);
  if (std::optional<std::string> value = readEnv("METRICS_ADDRESS")) {
    metrics::AddressSetting setting = metrics::ParseListenAddress(*value);
    if (!setting.listen)
      logger::Fatalf("La variable d'environnement 'METRICS_ADDRESS' n'est pas valide : {}",
                     setting.error);
    serviceSettings.metricsAddress = std::move(setting.listen);
  }
  readLinkSettings();
  readLanguages();
  readRequired("SALESFORCE_CLIENT_ID", sfClientID);
  if (serviceSettings.sfAuth == "client-credentials") {
    readRequired("SALESFORCE_CLIENT_SECRET", serviceSettings.sfClientSecret);
    sfAuthSettings = {salesforce::AuthFlow::ClientCredentials, serviceSettings.sfClientSecret,
                      nullptr, ""};
    return;
  }
  readRequired("SALESFORCE_USER", sfUser);
  if (serviceSettings.sfAuth == "jwt-bearer") {
    readJwtSettings();
    return;
  }
  readRequired("SALESFORCE_PWD", sfPassword);
  readRequired("SALESFORCE_SECURITY_TOKEN", sfSecurityToken);
}
