/*
 * Keeps the listed languages, the template set of each and the service texts of each as module
 * state that only SetLanguages replaces. Index 0 is always the default language, whose templates
 * are the caller's `defaults` set, so `otherSets[i - 1]` belongs to `surveyLanguages[i]` while
 * `texts[i]` belongs to it directly. SetLanguages builds every set and text into locals and
 * assigns all three only once each step has succeeded, so a failure leaves the previous languages
 * in force. Until it is called, the state is French alone with its built-in texts.
 */
#include "i18n/languages.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "tmpl/glob.hpp"

namespace i18n {

std::vector<std::string> surveyLanguages = {"fr"};

namespace {

// The sets of surveyLanguages[1] on, and the texts of every listed language.
std::vector<tmpl::Set> otherSets;
// BuiltInTexts("fr") always has a value, so the dereference holds.
std::vector<ServiceTexts> texts = {*BuiltInTexts("fr")};

constexpr std::string_view kBusyTemplate = "service-busy";
constexpr std::string_view kNotFoundTemplate = "service-not-found";

// Templates of the default set that another language's set may leave out: the Teams messages
// and what their files define (the channel speaks the default language), and the service's own
// texts (the default's serve).
std::vector<std::string> optionalInOtherSets(const tmpl::Set& defaults) {
  // The service-text templates are optional in every other set, whatever files define them.
  std::vector<std::string> names = {std::string(kBusyTemplate), std::string(kNotFoundTemplate)};
  const std::vector<std::pair<std::string, std::string>> all = defaults.Templates();
  std::vector<std::string> teamsFiles;
  // Two passes: first the files that define a Teams message, then every template those files
  // define, so a helper written next to "teams-message-commande" is optional too.
  for (const auto& [name, file] : all)
    if (name == "teams-message-commande" || name == "teams-message-requete")
      teamsFiles.push_back(file);
  for (const auto& [name, file] : all)
    if (std::find(teamsFiles.begin(), teamsFiles.end(), file) != teamsFiles.end())
      names.push_back(name);
  return names;
}

// templates/<tag>/*.html as one set whose errors name the files "<tag>/NAME.html".
std::optional<tmpl::Set> loadSet(const std::string& dir, const std::string& tag,
                                 std::string& error) {
  const std::string pattern = dir + "/" + tag + "/*.html";
  std::vector<std::pair<std::string, std::string>> files;
  if (!tmpl::ReadGlob(pattern, files, error)) return std::nullopt;
  // A pattern that matches nothing counts as an error rather than an empty set.
  if (files.empty()) {
    error = "template: pattern matches no files: `" + pattern + "`";
    return std::nullopt;
  }
  for (auto& [name, text] : files) name = tag + "/" + name;
  return tmpl::Set::Parse(files, error);
}

// Reports only the first non-optional default template that `set` lacks, naming the default file
// that defines it.
bool complete(const tmpl::Set& set, const tmpl::Set& defaults, const std::string& dir,
              const std::string& tag, std::string& error) {
  const std::vector<std::string> optional = optionalInOtherSets(defaults);
  for (const auto& [name, file] : defaults.Templates()) {
    if (set.Has(name) || std::find(optional.begin(), optional.end(), name) != optional.end())
      continue;
    error = "template: " + dir + "/" + tag + "/: no template \"" + name +
            "\", which the default set defines in " + file;
    return false;
  }
  return true;
}

// A text of the set's own when it defines the template, rendered once.
std::optional<std::string> ownText(const tmpl::Set& set, std::string_view name,
                                   std::string& error) {
  if (!set.Has(name)) return std::nullopt;
  std::string out;
  // Execute gives back an error message on failure and nothing on success; it renders with no
  // data, in plain mode.
  if (std::optional<std::string> failed = set.Execute(name, nullptr, tmpl::Mode::Plain, out)) {
    error = *failed;
    return std::nullopt;
  }
  return out;
}

std::optional<ServiceTexts> textsOf(const tmpl::Set& set, const std::string& tag,
                                    const ServiceTexts& fallback, std::string& error) {
  // Layers in order: the tag's built-in texts, else `fallback`, then whatever templates the set
  // itself defines.
  ServiceTexts out = BuiltInTexts(tag).value_or(fallback);
  if (std::optional<std::string> busy = ownText(set, kBusyTemplate, error)) out.Busy = *busy;
  if (std::optional<std::string> page = ownText(set, kNotFoundTemplate, error))
    out.NotFound = *page;
  // ownText returns nothing both when the template is absent and when it fails, so only `error`
  // tells them apart; SetLanguages clears it before the first call.
  if (!error.empty()) return std::nullopt;
  return out;
}

}  // namespace

const tmpl::Set& PageTemplates(const tmpl::Set& defaults, std::size_t language) {
  // Precondition: `language` is below surveyLanguages.size(); there is no bounds check.
  return language == 0 ? defaults : otherSets[language - 1];
}

const ServiceTexts& ServiceTextsOf(std::size_t language) {
  return texts[language];
}

bool SetLanguages(std::vector<std::string> tags, const tmpl::Set& defaults, const std::string& dir,
                  std::string& error) {
  error.clear();
  std::vector<tmpl::Set> sets;
  for (std::size_t i = 1; i < tags.size(); ++i) {
    std::optional<tmpl::Set> set = loadSet(dir, tags[i], error);
    if (!set || !complete(*set, defaults, dir, tags[i], error)) return false;
    sets.push_back(std::move(*set));
  }
  // The default language falls back to the French built-ins when its own tag has none.
  const ServiceTexts french = *BuiltInTexts("fr");
  std::vector<ServiceTexts> allTexts;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const tmpl::Set& set = i == 0 ? defaults : sets[i - 1];
    // Other languages fall back to the default's finished texts: with tags {"fr", "de"}, "de" has
    // no built-ins and, without its own templates, gets whatever allTexts[0] holds.
    std::optional<ServiceTexts> own = textsOf(set, tags[i], i == 0 ? french : allTexts[0], error);
    if (!own) return false;
    allTexts.push_back(std::move(*own));
  }
  // Committed together only here, after every set and text was built.
  surveyLanguages = std::move(tags);
  otherSets = std::move(sets);
  texts = std::move(allTexts);
  return true;
}

}  // namespace i18n
