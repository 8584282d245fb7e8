#include "config.hpp"

#include <cstdio>
#include <cstdlib>

#include "dotenv/dotenv.hpp"
#include "log/log.hpp"

std::string appName = "Kandomire | Survey";
const std::string appPort = "3000";
std::string sfURL = "https://login.salesforce.com";
const std::string sfAPIVersion = "51.0";
std::string teamsURLNotif;
std::string sfClientID;
std::string sfUser;
std::string sfPassword;
std::string sfSecurityToken;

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

[[noreturn]] void abortOnTemplates(const std::string& error) {
  std::fprintf(stderr, "Impossible de charger les modèles de page : %s\n", error.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

void Startup() {
  std::string error;
  tpl = tmpl::Set::LoadGlob("templates/*.html", error);
  if (!tpl) abortOnTemplates(error);

  if (!dotenv::Load(".env")) logger::Println("No .env file to load");

  readOptional("APP_NAME", appName);
  readOptional("SALESFORCE_URL", sfURL);
  readRequired("TEAMS_URL_NOTIF", teamsURLNotif);
  readRequired("SALESFORCE_CLIENT_ID", sfClientID);
  readRequired("SALESFORCE_USER", sfUser);
  readRequired("SALESFORCE_PWD", sfPassword);
  readRequired("SALESFORCE_SECURITY_TOKEN", sfSecurityToken);
}
