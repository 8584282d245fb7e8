#include "links/sign_link.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "dotenv/dotenv.hpp"
#include "links/policy.hpp"
#include "links/signature.hpp"
#include "log/escape.hpp"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 2;
}

}  // namespace

int SignLinkCommand(std::span<char* const> ids, links::MacFunction mac) {
  // What is missing from the environment is taken from ".env", as at start; no file is no error.
  dotenv::Load(".env");
  const char* value = std::getenv("SURVEY_LINK_KEY");
  const std::string_view key = value == nullptr ? std::string_view() : std::string_view(value);
  if (key.empty())
    return fail(
        "La variable d'environnement 'SURVEY_LINK_KEY' n'est pas renseignée, consultez le fichier "
        "'env.example'");
  if (std::optional<std::string> problem = links::KeyProblem("SURVEY_LINK_KEY", key))
    return fail(*problem);
  if (ids.empty()) return fail("Usage : survey sign-link ID...");
  for (const char* id : ids) {
    const std::size_t size = std::string_view(id).size();
    if (size < 15 || size > 18)
      return fail(
          fmt::format("L'identifiant '{}' ne compte pas de 15 à 18 octets", logger::Escaped(id)));
  }
  // Every signature first: a failure prints none of them.
  std::vector<std::string> lines;
  for (const char* id : ids) {
    std::optional<std::string> signature = links::Sign(key, id, mac);
    if (!signature)
      return fail(fmt::format("La signature de l'identifiant '{}' ne peut pas être calculée",
                              logger::Escaped(id)));
    lines.push_back(fmt::format("{} s={}\n", id, *signature));
  }
  for (const std::string& line : lines) std::fputs(line.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 2;
}
