#pragma once
// What the sandbox org is told on its command line.

#include <optional>
#include <string>
#include <vector>

namespace sandbox {

struct Config {
  unsigned short port = 0;  // 0: an ephemeral port
  std::string address = "127.0.0.1";
  std::string seedFile;  // empty: no records but the generated ones
  // The objects folder of the Salesforce DX project whose custom objects the org has.
  std::string objectsFolder = SANDBOX_OBJECTS_DIR;
  std::string user = "demo@kandomire.example";
  std::string password = "demo-password";
  std::string token = "demo-token";
  std::string clientID = "survey-demo";
  std::string clientSecret = "demo-secret";  // of the client-credentials flow
  std::string tlsCert, tlsKey;               // both set: HTTPS
  // The certificate (PEM) whose key signs the JWT bearer assertions; empty: that grant is refused.
  std::string jwtCert;
  std::string jwtAudience = "https://login.salesforce.com";  // the "aud" an assertion must name
  long apiLimit = 15000;  // the REST calls allowed per 24 hours, as a Developer Edition org
  bool quiet = false;
  std::optional<long> generate;  // overrides the seed's "generate"
  unsigned threads = 2;
  bool Tls() const { return !tlsCert.empty(); }
};

// Reads the arguments after the program name. Returns the configuration, or nothing with `error`
// set (an unknown option, a missing or bad value).
std::optional<Config> ParseCommandLine(const std::vector<std::string>& args, std::string& error);

}  // namespace sandbox
