#include "config.hpp"

#include <charconv>
#include <functional>
#include <map>

namespace sandbox {

namespace {

template <class Number>
bool parseNumber(const std::string& text, Number min, Number max, Number& out) {
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace

std::optional<Config> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  Config config;
  bool portGiven = false;
  using Setter = std::function<bool(const std::string&)>;
  const std::map<std::string, Setter> withValue = {
      {"--port",
       [&](const std::string& v) {
         portGiven = true;
         return parseNumber<unsigned short>(v, 0, 65535, config.port);
       }},
      {"--address", [&](const std::string& v) { return !(config.address = v).empty(); }},
      {"--seed", [&](const std::string& v) { return !(config.seedFile = v).empty(); }},
      {"--objects", [&](const std::string& v) { return !(config.objectsFolder = v).empty(); }},
      {"--user", [&](const std::string& v) { return config.user = v, true; }},
      {"--password", [&](const std::string& v) { return config.password = v, true; }},
      {"--token", [&](const std::string& v) { return config.token = v, true; }},
      {"--client-id", [&](const std::string& v) { return config.clientID = v, true; }},
      {"--client-secret", [&](const std::string& v) { return config.clientSecret = v, true; }},
      {"--tls-cert", [&](const std::string& v) { return !(config.tlsCert = v).empty(); }},
      {"--tls-key", [&](const std::string& v) { return !(config.tlsKey = v).empty(); }},
      {"--jwt-cert", [&](const std::string& v) { return !(config.jwtCert = v).empty(); }},
      {"--jwt-audience", [&](const std::string& v) { return !(config.jwtAudience = v).empty(); }},
      {"--api-limit",
       [&](const std::string& v) {
         return parseNumber<long>(v, 1, 1'000'000'000, config.apiLimit);
       }},
      {"--generate",
       [&](const std::string& v) {
         long n = 0;
         if (!parseNumber<long>(v, 0, 10'000'000, n)) return false;
         config.generate = n;
         return true;
       }},
      {"--threads",
       [&](const std::string& v) { return parseNumber<unsigned>(v, 1, 64, config.threads); }},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--quiet") {
      config.quiet = true;
      continue;
    }
    auto setter = withValue.find(name);
    if (setter == withValue.end()) {
      error = "unknown option " + name;
      return std::nullopt;
    }
    if (i + 1 == args.size()) {
      error = "missing value after " + name;
      return std::nullopt;
    }
    if (!setter->second(args[++i])) {
      error = "bad value for " + name + ": " + args[i];
      return std::nullopt;
    }
  }
  if (!portGiven) {
    error = "--port is required (0 for an ephemeral port)";
    return std::nullopt;
  }
  if (config.tlsCert.empty() != config.tlsKey.empty()) {
    error = "--tls-cert and --tls-key go together";
    return std::nullopt;
  }
  return config;
}

}  // namespace sandbox
