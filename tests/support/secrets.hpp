#pragma once
// A check that a process's log gives away none of the secrets it was handed: the Salesforce
// password and security token, the client secret, the session ids the org issued, and the
// webhook URL's path and query (which alone let anyone post to the channel).

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct Secret {
  std::string name;   // how a failure names it, e.g. "SALESFORCE_PWD"
  std::string value;  // the exact bytes that must never appear
};

// The secrets of a service environment: SALESFORCE_PWD, SALESFORCE_SECURITY_TOKEN,
// SALESFORCE_CLIENT_SECRET, and the path and the query of TEAMS_URL_NOTIF. Unset or empty
// variables give nothing.
std::vector<Secret> ServiceSecrets(const std::map<std::string, std::string>& env);

// One line of `text` that gives a secret away.
struct Leak {
  std::string secret;  // the Secret's name, or "session id"
  std::size_t line;    // 1-based
  std::string text;    // the line as it stands
};

// Every line of `text` that holds one of `secrets` (empty values are skipped) or anything shaped
// like a Salesforce session id: an org id of 15 letters and digits, "!", then at least 20
// characters of the id's alphabet. A line that leaks several things is given once per thing.
std::vector<Leak> FindLeaks(std::string_view text, const std::vector<Secret>& secrets);

// A non-fatal test failure for each leak, naming the secret and the line; `what` tells whose
// output `text` is. Fits a fixture's TearDown, so every test of it is checked.
void ExpectNoSecrets(std::string_view text, const std::vector<Secret>& secrets,
                     std::string_view what = "the log");

// True when `id` has the session id shape that FindLeaks looks for: lets a test confirm that
// the ids an org really issues are caught.
bool LooksLikeSessionID(std::string_view id);

}  // namespace testsupport
