// Execution of the survey page: the real templates/*.html, template "base", over the data a link
// click on an open order survey renders (IndexResponse built the way the handler builds it).

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "handlers.hpp"
#include "tmpl/template.hpp"

namespace {

// A survey as the sandbox org's sample order reads, its first answer just recorded.
IndexResponse linkClickData() {
  IndexResponse data;
  data.AppName = "Kandomire | Survey";
  data.StarsNumber = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  data.SatisfactionListe = salesforce::SatisfactionListe;
  data.SurveyFound = true;
  data.Language = "fr";
  data.Languages = {"fr"};
  salesforce::Survey& survey = data.Survey;
  survey.ID = "a0W5E000000Cmd1AAC";
  survey.Name = "SUR-000001";
  survey.Open = true;
  survey.CustomerName = "Boulangerie Martin & Fils";
  survey.ContactName = "Julie Martin";
  survey.Type = "Commande";
  survey.ParentID = "8015E000001ORD1";
  survey.ParentName = "Commande de 200 croissants pour le séminaire";
  survey.ParentOwner = "Julien";
  survey.Reponses.Global.Satisfy = true;
  survey.Reponses.Global.Comment = "Livraison rapide, mais l'emballage était abîmé <un peu>.";
  survey.Reponses.Commande.ConformiteAttentes = "Très satisfait";
  survey.Reponses.Commande.DelaisLivraison = "Plutôt satisfait";
  return data;
}

std::optional<tmpl::Set> loadTemplates(benchmark::State& state) {
  std::string error;
  std::optional<tmpl::Set> set =
      tmpl::Set::LoadGlob(std::string(SURVEY_SOURCE_DIR) + "/templates/*.html", error);
  if (!set) state.SkipWithError(error.c_str());
  return set;
}

// The execution alone, over a value converted once.
void BM_BasePage(benchmark::State& state) {
  std::optional<tmpl::Set> set = loadTemplates(state);
  if (!set) return;
  const tmpl::Value data(linkClickData());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string page;  // a fresh buffer per execution, as for a request
    if (set->Execute("base", data, tmpl::Mode::Html, page)) {
      state.SkipWithError("execution failed");
      return;
    }
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BasePage)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// What a request pays: the record converted to a value, then the execution.
void BM_BasePageWithConversion(benchmark::State& state) {
  std::optional<tmpl::Set> set = loadTemplates(state);
  if (!set) return;
  const IndexResponse data = linkClickData();
  for (auto _ : state) {
    std::string page;
    if (set->Execute("base", tmpl::Value(data), tmpl::Mode::Html, page)) {
      state.SkipWithError("execution failed");
      return;
    }
    benchmark::DoNotOptimize(page.data());
  }
}
BENCHMARK(BM_BasePageWithConversion)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
