#include "config.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "dotenv/dotenv.hpp"
#include "log/log.hpp"

std::string appName = "Kandomire | Survey";
const std::string appPort = "3000";
std::string sfURL = "https://login.salesforce.com";
const std::string sfAPIVersion = "51.0";
std::string teamsURLNotif;
std::string teamsMessageFormat = "connector";
std::string sfClientID;
std::string sfUser;
std::string sfPassword;
std::string sfSecurityToken;
std::string sfAuth = "soap";
std::string sfClientSecret;

std::optional<tmpl::Set> tpl;

salesforce::SalesforceSession MySalesforceSession;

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
    std::string list;
    for (std::string_view choice : allowed)
      list += (list.empty() ? "'" : " ou '") + std::string(choice) + "'";
    logger::Fatalf(
        "La variable d'environnement '{}' n'accepte que {}, consultez le fichier 'env.example'",
        name, list);
  }
  variable = std::move(*value);
}

[[noreturn]] void abortOnTemplates(const std::string& error) {
  std::fprintf(stderr, "Impossible de charger les modèles de page : %s\n", error.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

salesforce::AuthSettings SalesforceAuth() {
  if (sfAuth == "client-credentials")
    return {salesforce::AuthFlow::ClientCredentials, sfClientSecret};
  return {};
}

void Startup() {
  std::string error;
  tpl = tmpl::Set::LoadGlob("templates/*.html", error);
  if (!tpl) abortOnTemplates(error);

  if (!dotenv::Load(".env")) logger::Println("No .env file to load");

  readOptional("APP_NAME", appName);
  readOptional("SALESFORCE_URL", sfURL);
  readRequired("TEAMS_URL_NOTIF", teamsURLNotif);
  readChoice("TEAMS_MESSAGE_FORMAT", {"connector", "adaptive-card"}, teamsMessageFormat);
  readChoice("SALESFORCE_AUTH", {"soap", "client-credentials"}, sfAuth);
  readRequired("SALESFORCE_CLIENT_ID", sfClientID);
  if (sfAuth == "client-credentials") {
    readRequired("SALESFORCE_CLIENT_SECRET", sfClientSecret);
    return;
  }
  readRequired("SALESFORCE_USER", sfUser);
  readRequired("SALESFORCE_PWD", sfPassword);
  readRequired("SALESFORCE_SECURITY_TOKEN", sfSecurityToken);
}
