#include "seed.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "schema.hpp"

namespace sandbox {

namespace {

constexpr const char* kGeneratedAccount = "001X00000000001";
constexpr const char* kGeneratedContact = "003X00000000001";

void addGenerated(RecordStore& store, long count) {
  if (count <= 0) return;
  store.Put("Account", kGeneratedAccount, {{"Name", "Client de charge"}});
  store.Put("Contact", kGeneratedContact, {{"Name", "Camille Charge"}});
  for (long n = 1; n <= count; ++n) {
    nlohmann::json survey = {
        {"Name", fmt::format("SUR-{:06}", n)}, {"Statut__c", "Ouvert"},
        {"Compte__c", kGeneratedAccount},      {"Contact__c", kGeneratedContact},
        {"Ready_to_recommand__c", false},      {"Survey_repondu__c", false}};
    if (n % 2 == 1) {
      survey["Type_de_survey__c"] = "Commande";
      survey["Commande__c"] = fmt::format("801X{:011}", n);
      survey["Objet_de_la_commande__c"] = fmt::format("Commande de charge n°{}", n);
      survey["Prenom_du_proprietaire_commande__c"] = "Léa";
    } else {
      survey["Type_de_survey__c"] = "Requête";
      survey["Requete__c"] = fmt::format("500X{:011}", n);
      survey["Objet_de_la_requete__c"] = fmt::format("Requête de charge n°{}", n);
      survey["Prenom_du_proprietaire_requete__c"] = "Hugo";
    }
    store.Put("Survey__c", GeneratedSurveyID(n), std::move(survey));
  }
}

std::optional<nlohmann::json> readJSON(const std::string& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot open the seed file " + file;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  nlohmann::json seed = nlohmann::json::parse(text.str(), nullptr, false);
  if (!seed.is_object()) {
    error = "the seed file " + file + " is not a JSON object";
    return std::nullopt;
  }
  return seed;
}

}  // namespace

std::string GeneratedSurveyID(long number) {
  return fmt::format("a0X{:012}", number);
}

bool LoadSeed(const std::string& file, std::optional<long> generate, RecordStore& store,
              std::string& error) {
  RecordStore loaded;
  long count = generate.value_or(0);
  if (!file.empty()) {
    std::optional<nlohmann::json> seed = readJSON(file, error);
    if (!seed) return false;
    for (const auto& [name, records] : seed->items()) {
      if (name == "generate") {
        if (!records.is_number_integer() || records.get<long>() < 0) {
          error = "\"generate\" must be a whole number";
          return false;
        }
        if (!generate) count = records.get<long>();
        continue;
      }
      if (FindObject(name) == nullptr || !records.is_array()) {
        error = "the seed holds an unknown object or a non-list: " + name;
        return false;
      }
      for (const nlohmann::json& record : records) {
        if (!record.is_object() || !record.contains("Id") || !record["Id"].is_string()) {
          error = "a record of " + name + " has no text Id";
          return false;
        }
        loaded.Put(name, record["Id"].get<std::string>(), record);
      }
    }
  }
  addGenerated(loaded, count);
  store = std::move(loaded);
  return true;
}

}  // namespace sandbox
