// Execution of a survey page: about 10 KB of HTML with a range of ten, five questions each with a
// range of five, some fifty printed fields, if/else and eq, in HTML mode over a prebuilt value.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "tmpl/template.hpp"

namespace {

constexpr const char* kPage = R"tmpl({{define "page"}}<!DOCTYPE html>
<html lang="fr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{{if .SurveyFound}}Votre avis{{else if .Success}}Merci{{else}}Questionnaire{{end}} – {{.AppName}}</title>
<link rel="stylesheet" href="/public/style.css">
</head>
<body>
<header class="site-header"><div class="wrap"><span class="site-name">{{.AppName}}</span></div></header>
<main class="wrap">
{{$survey := .Survey}}{{$answers := .Survey.Reponses}}
<section class="card context">
<h2>Votre {{if eq $survey.Type "Commande"}}commande{{else}}demande{{end}} {{$survey.ParentName}}</h2>
<dl class="facts">
<dt>Client</dt><dd>{{$survey.CustomerName}}</dd>
<dt>Contact</dt><dd>{{$survey.ContactName}}</dd>
<dt>Interlocuteur</dt><dd>{{$survey.ParentOwner}}</dd>
<dt>Référence</dt><dd>{{$survey.ParentID}} / {{$survey.ID}}</dd>
<dt>Statut</dt><dd>{{if $survey.Open}}ouvert{{else}}fermé{{end}}</dd>
</dl>
</section>
<form class="survey" method="post" action="/{{$survey.ID}}">
<fieldset class="card question">
<legend>Dans l’ensemble, êtes-vous satisfait de notre service, {{$survey.ContactName}} ?</legend>
<div class="choices">
<label class="choice choice-good"><input type="radio" name="satisfaction" value="good"{{if $answers.Global.Satisfy}} checked{{end}}><span>Oui, je suis satisfait</span></label>
<label class="choice choice-bad"><input type="radio" name="satisfaction" value="bad"{{if not $answers.Global.Satisfy}} checked{{end}}><span>Non, je ne suis pas satisfait</span></label>
</div>
</fieldset>
<fieldset class="card question" aria-describedby="notation-hint">
<legend>Quelle note donnez-vous au traitement de votre demande ?</legend>
<p class="hint" id="notation-hint">De 10 (excellent) à 1 (très insuffisant).</p>
<div class="scale">
{{range .StarsNumber}}<label class="score"><span>{{.}}</span><input type="radio" name="notation" value="{{.}}"{{if eq . $answers.Requete.Notation}} checked{{end}}></label>
{{end}}</div>
</fieldset>
<section class="card">
<h2>Votre commande en détail</h2>
<p class="hint">Pour chacun de ces points, indiquez votre niveau de satisfaction.</p>
<fieldset class="question"><legend>Conformité de la commande à vos attentes</legend>
<div class="options">{{range $.SatisfactionListe}}<label class="option"><input type="radio" name="conformite-echanges" value="{{.}}"{{if eq . $answers.Commande.ConformiteAttentes}} checked{{end}}><span>{{.}}</span></label>{{end}}</div>
</fieldset>
<fieldset class="question"><legend>Délais de livraison</legend>
<div class="options">{{range $.SatisfactionListe}}<label class="option"><input type="radio" name="delais-livraison" value="{{.}}"{{if eq . $answers.Commande.DelaisLivraison}} checked{{end}}><span>{{.}}</span></label>{{end}}</div>
</fieldset>
<fieldset class="question"><legend>Ponctualité de votre interlocuteur</legend>
<div class="options">{{range $.SatisfactionListe}}<label class="option"><input type="radio" name="ponctualite-interlocuteur" value="{{.}}"{{if eq . $answers.Commande.PonctualiteInterlocuteur}} checked{{end}}><span>{{.}}</span></label>{{end}}</div>
</fieldset>
<fieldset class="question"><legend>Qualité des échanges avec votre interlocuteur</legend>
<div class="options">{{range $.SatisfactionListe}}<label class="option"><input type="radio" name="qualite-echanges" value="{{.}}"{{if eq . $answers.Commande.QualiteEchanges}} checked{{end}}><span>{{.}}</span></label>{{end}}</div>
</fieldset>
<fieldset class="question"><legend>Utilisation des produits et services commandés</legend>
<div class="options">{{range $.SatisfactionListe}}<label class="option"><input type="radio" name="utilisation-produits" value="{{.}}"{{if eq . $answers.Commande.UtilisationProduits}} checked{{end}}><span>{{.}}</span></label>{{end}}</div>
</fieldset>
</section>
<fieldset class="card question">
<legend>Recommanderiez-vous {{.AppName}} à un collègue ?</legend>
<label class="switch"><input type="checkbox" name="recommand" value="true"{{if $answers.Global.ReadyToRecommand}} checked{{end}}><span>Oui, volontiers</span></label>
</fieldset>
<fieldset class="card question">
<legend>Un commentaire à nous laisser ?</legend>
<textarea name="comment" rows="5" maxlength="2000" placeholder="Votre message">{{$answers.Global.Comment}}</textarea>
</fieldset>
<div class="actions"><button type="submit" class="button">Envoyer mes réponses</button></div>
</form>
<section class="card recap">
<h2>Récapitulatif</h2>
<ul>
<li>Satisfait : {{if $answers.Global.Satisfy}}oui{{else}}non{{end}}</li>
<li>Recommande : {{if $answers.Global.ReadyToRecommand}}oui{{else}}non{{end}}</li>
<li>Note : {{with $answers.Requete.Notation}}{{.}} / 10{{else}}aucune{{end}}</li>
<li>Conformité : {{with $answers.Commande.ConformiteAttentes}}{{.}}{{else}}–{{end}}</li>
<li>Délais : {{with $answers.Commande.DelaisLivraison}}{{.}}{{else}}–{{end}}</li>
<li>Ponctualité : {{with $answers.Commande.PonctualiteInterlocuteur}}{{.}}{{else}}–{{end}}</li>
<li>Échanges : {{with $answers.Commande.QualiteEchanges}}{{.}}{{else}}–{{end}}</li>
<li>Utilisation : {{with $answers.Commande.UtilisationProduits}}{{.}}{{else}}–{{end}}</li>
<li>Commentaire : {{with $answers.Global.Comment}}{{.}}{{else}}aucun{{end}}</li>
</ul>
</section>
<section class="card help" aria-labelledby="help-title">
<h2 id="help-title">Questions fréquentes</h2>
<details><summary>Pourquoi ce questionnaire ?</summary><p>Nous interrogeons chaque client après une commande ou une demande d’assistance afin de mesurer la qualité de notre service et de corriger ce qui doit l’être. Vos réponses sont lues par l’équipe qui vous a accompagné et par la direction de la relation client.</p></details>
<details><summary>Combien de temps cela prend-il ?</summary><p>Moins d’une minute : toutes les questions sont facultatives, à l’exception de la première. Vous pouvez laisser un commentaire libre si vous souhaitez préciser votre avis ou signaler un point particulier.</p></details>
<details><summary>Que deviennent mes réponses ?</summary><p>Elles sont enregistrées avec votre dossier et ne servent qu’à l’amélioration de nos services. Elles ne sont ni revendues ni utilisées à des fins publicitaires. Vous pouvez demander leur suppression à tout moment auprès de votre interlocuteur habituel.</p></details>
<details><summary>Puis-je modifier mes réponses ?</summary><p>Une fois le formulaire envoyé, le questionnaire est clos et ne peut plus être modifié. Si vous avez fait une erreur, contactez votre interlocuteur : il pourra noter votre remarque dans votre dossier.</p></details>
<details><summary>J’ai reçu plusieurs questionnaires</summary><p>Chaque commande et chaque demande donne lieu à son propre questionnaire. Répondez à ceux qui vous concernent ; les autres se fermeront d’eux-mêmes au bout de quelques semaines.</p></details>
<details><summary>Je n’arrive pas à envoyer le formulaire</summary><p>Vérifiez que vous avez bien répondu à la première question, puis réessayez. Si le problème persiste, votre lien a peut-être expiré ou le questionnaire a déjà été complété depuis un autre appareil : dans ce cas, aucune autre démarche n’est nécessaire.</p></details>
<details><summary>Qui contacter ?</summary><p>Votre interlocuteur habituel reste à votre disposition pour toute question sur votre commande ou votre demande. Vous trouverez ses coordonnées dans le message qui vous a transmis ce questionnaire, ainsi que sur vos documents de livraison et vos factures.</p></details>
</section>
</main>
<footer class="site-footer"><div class="wrap">{{.AppName}} – {{$survey.CustomerName}} – questionnaire {{$survey.ID}}</div></footer>
</body>
</html>{{end}})tmpl";

tmpl::Value pageData() {
  tmpl::Value survey = {
      {"ID", "a0B5e000001AbCdEAF"},
      {"Type", "Commande"},
      {"Open", true},
      {"CustomerName", "Boulangerie Martin & Fils"},
      {"ContactName", "Julie Martin"},
      {"ParentID", "8015e000000XyZwAAK"},
      {"ParentName", "Commande n°00012345"},
      {"ParentOwner", "Paul"},
      {"Reponses",
       {{"Global",
         {{"Satisfy", true},
          {"ReadyToRecommand", true},
          {"Comment", "Livraison rapide, mais l'emballage était abîmé <un peu>."}}},
        {"Requete", {{"Notation", 8}}},
        {"Commande",
         {{"ConformiteAttentes", "Très satisfait"},
          {"DelaisLivraison", "Satisfait"},
          {"PonctualiteInterlocuteur", "Neutre"},
          {"QualiteEchanges", "Satisfait"},
          {"UtilisationProduits", ""}}}}},
  };
  return {{"AppName", "Kandomire | Survey"},
          {"SurveyFound", true},
          {"Success", false},
          {"StarsNumber", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
          {"SatisfactionListe",
           {"Très satisfait", "Satisfait", "Neutre", "Insatisfait", "Très insatisfait"}},
          {"Survey", survey}};
}

void BM_SurveyPage(benchmark::State& state) {
  std::string error;
  std::optional<tmpl::Set> set = tmpl::Set::Parse({{"page.html", kPage}}, error);
  if (!set) {
    state.SkipWithError(error.c_str());
    return;
  }
  const tmpl::Value data = pageData();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string page;  // a fresh buffer per execution, as for a request
    if (set->Execute("page", data, tmpl::Mode::Html, page)) {
      state.SkipWithError("execution failed");
      return;
    }
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SurveyPage)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
