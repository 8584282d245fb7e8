#include "support/secrets.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace testsupport {

namespace {

constexpr std::size_t kOrgIDLength = 15;
constexpr std::size_t kMinSecretPart = 20;

bool isAlnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool isSecretPartChar(char c) {
  return isAlnum(c) || c == '.' || c == '_';
}

// Whether the "!" at `bang` sits where a session id has it: after an org id of 15 letters and
// digits, before at least 20 characters of the id's alphabet. Real ids carry letters, digits,
// "." and "_" after the "!"; the sandbox's carry hex digits. A plain scan rather than a regular
// expression, so that a long log line costs little.
bool sessionIDAt(std::string_view text, std::size_t bang) {
  if (bang < kOrgIDLength) return false;
  for (std::size_t i = bang - kOrgIDLength; i < bang; ++i)
    if (!isAlnum(text[i])) return false;
  std::size_t after = 0;
  while (bang + 1 + after < text.size() && isSecretPartChar(text[bang + 1 + after])) ++after;
  return after >= kMinSecretPart;
}

bool holdsSessionID(std::string_view text) {
  for (std::size_t bang = text.find('!'); bang != std::string_view::npos;
       bang = text.find('!', bang + 1))
    if (sessionIDAt(text, bang)) return true;
  return false;
}

// The path and the query of an absolute URL, as written there (not decoded).
std::pair<std::string, std::string> pathAndQuery(std::string_view url) {
  std::size_t scheme = url.find("://");
  std::size_t start = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  std::size_t mark = url.find('?', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (start == std::string_view::npos || (mark != std::string_view::npos && mark < start))
    start = mark;
  if (start == std::string_view::npos) return {};
  std::string_view rest = url.substr(start);
  rest = rest.substr(0, rest.find('#'));
  std::size_t question = rest.find('?');
  std::string path(rest.substr(0, question));
  std::string query =
      question == std::string_view::npos ? "" : std::string(rest.substr(question + 1));
  if (path == "/") path.clear();  // the root alone tells nothing
  return {path, query};
}

}  // namespace

std::vector<Secret> ServiceSecrets(const std::map<std::string, std::string>& env) {
  std::vector<Secret> secrets;
  auto add = [&secrets](std::string name, std::string value) {
    if (!value.empty()) secrets.push_back({std::move(name), std::move(value)});
  };
  auto get = [&env](const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  add("SALESFORCE_PWD", get("SALESFORCE_PWD"));
  add("SALESFORCE_SECURITY_TOKEN", get("SALESFORCE_SECURITY_TOKEN"));
  add("SALESFORCE_CLIENT_SECRET", get("SALESFORCE_CLIENT_SECRET"));
  add("SURVEY_LINK_KEY", get("SURVEY_LINK_KEY"));
  add("SURVEY_LINK_KEY_PREVIOUS", get("SURVEY_LINK_KEY_PREVIOUS"));
  auto [path, query] = pathAndQuery(get("TEAMS_URL_NOTIF"));
  add("the path of TEAMS_URL_NOTIF", path);
  add("the query of TEAMS_URL_NOTIF", query);
  return secrets;
}

std::vector<Leak> FindLeaks(std::string_view text, const std::vector<Secret>& secrets) {
  std::vector<Leak> leaks;
  std::size_t number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    ++number;
    for (const Secret& secret : secrets) {
      if (!secret.value.empty() && line.find(secret.value) != std::string_view::npos)
        leaks.push_back({secret.name, number, std::string(line)});
    }
    if (holdsSessionID(line)) leaks.push_back({"session id", number, std::string(line)});
    pos = end + 1;
  }
  return leaks;
}

void ExpectNoSecrets(std::string_view text, const std::vector<Secret>& secrets,
                     std::string_view what) {
  for (const Leak& leak : FindLeaks(text, secrets)) {
    ADD_FAILURE() << what << " gives away " << leak.secret << " on line " << leak.line << ": "
                  << leak.text;
  }
}

bool LooksLikeSessionID(std::string_view id) {
  std::size_t bang = id.find('!');
  return bang == kOrgIDLength && sessionIDAt(id, bang) &&
         id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._",
                              bang + 1) == std::string_view::npos;
}

}  // namespace testsupport
