#include "command_line.hpp"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "config.hpp"
#include "links/sign_link.hpp"
#include "log/escape.hpp"

#ifndef SURVEY_VERSION
#define SURVEY_VERSION "dev"
#endif

namespace {

// {0}: the program's name.
constexpr std::string_view kHelp =
    R"(Usage :
  {0}
      démarre le service : HTTP sur le port 3000, après la première connexion à Salesforce
  {0} sign-link ID...
      écrit le paramètre « s » du lien signé de chaque questionnaire, avec la clé de
      SURVEY_LINK_KEY
  {0} --version
      écrit le nom et la version du programme
  {0} --help
      écrit cette aide

Réglages : les variables d'environnement, complétées par le fichier .env du répertoire de travail
(une variable déjà présente dans l'environnement l'emporte sur le fichier) ; le paquet Debian les
tient dans /etc/kandomire-survey/survey.env. Le fichier env.example les décrit toutes.

Guide d'exploitation : /usr/share/doc/kandomire-survey/OPERATIONS.md (docs/OPERATIONS.md dans les
sources).
)";

int print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 2;
}

}  // namespace

std::optional<int> RunCommandLine(std::string_view program, std::span<char* const> args) {
  if (args.empty()) return std::nullopt;
  const std::string_view command = args[0];
  if (command == "sign-link") return SignLinkCommand(args.subspan(1));
  // The name before start-up, which no setting has changed.
  const std::string version = fmt::format("{} {}\n", appName, SURVEY_VERSION);
  if (args.size() == 1 && command == "--version") return print(version);
  if (args.size() == 1 && command == "--help")
    return print(version + "\n" + fmt::format(fmt::runtime(kHelp), program));
  // `--version` and `--help` take nothing after them.
  const std::string_view refused =
      command == "--version" || command == "--help" ? std::string_view(args[1]) : command;
  std::fprintf(stderr, "%s\n",
               fmt::format("Argument inconnu : '{}', consultez '{} --help'",
                           logger::Escaped(refused), program)
                   .c_str());
  return 2;
}
