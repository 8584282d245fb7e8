#pragma once
// Everything the sandbox org remembers between calls, behind one lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "jwt.hpp"
#include "store.hpp"

namespace sandbox {

// The next `count` calls whose path starts with `path` (every call when empty), whose decoded
// query holds `query` (any call when empty) and whose method is `method` (any when empty) get this
// answer; with a `rate`, each matching call gets it with that
// probability instead, until the next reset.
struct Fault {
  long count = 0;
  double rate = 0;  // 0: counted; else 0 < rate <= 1
  int status = 500;
  std::string body;
  std::string path;
  std::string method;
  std::string query;
  std::string retryAfter;    // the answer's Retry-After header; none when empty
  bool unreachable = false;  // no answer at all: the connection is closed instead
};

struct WebhookBehaviour {
  int status = 200;
  std::string body = "1";
  long delayMs = 0;
  int redirect = 0;  // 0: none; else the redirect status answered first
  std::string location;
  long redirectCount = 1;  // how many calls get the redirect; -1: every call
};

struct WebhookMessage {
  std::string method;
  std::string target;
  nlohmann::json headers = nlohmann::json::object();
  std::string body;
  // What the body is as a Teams message: "connector", "adaptive-card", or "invalid: <why>".
  std::string kind;
};

struct Counters {
  long logins = 0;
  long loginFailures = 0;
  long connections = 0;
  std::map<std::string, long> requests;  // "GET /services/data/sobjects/Survey__c" -> calls
};

struct OrgData {
  RecordStore records;
  std::set<std::string, std::less<>> sessions;  // the ids that are still valid
  Counters counters;
  std::vector<Fault> faults;
  WebhookBehaviour webhook;
  long redirectsServed = 0;
  std::vector<WebhookMessage> messages;
  bool keepOpen = false;
  // The REST calls made since the start or the last reset, and the org's allocation of them.
  long apiUsed = 0;
  long apiLimit = 0;
  long latencyMs = 0;
  long jitterMs = 0;  // each call waits latencyMs plus a uniform draw from 0..jitterMs
  // The draws of the random faults and the jitter, so that a run can be replayed from its seed.
  std::uint64_t seed = 0;
  std::mt19937_64 random;
  // Bumped by every reset, so that a kept-alive connection counts again afterwards.
  std::uint64_t generation = 1;
};

// Restarts the draws of the random faults and the jitter from `seed`.
void Reseed(OrgData& data, std::uint64_t seed);

// True with probability `rate`, drawn from the org's generator.
bool Draw(OrgData& data, double rate);

// The fault that a call of `method` on `path` (as sent, without its query) with the query `query`
// (percent-decoded) gets, if any; a counted fault is used up by it.
std::optional<Fault> TakeFault(OrgData& data, std::string_view method, std::string_view path,
                               std::string_view query);

class Org {
 public:
  explicit Org(Config config) : config_(std::move(config)) {}
  const Config& Settings() const { return config_; }

  // Set once, before the first call, when the org was given a certificate for the JWT bearer
  // grant; nullptr without one.
  void SetJwtVerifier(JwtVerifier verifier) { jwt_ = std::move(verifier); }
  const JwtVerifier* Jwt() const { return jwt_ ? &*jwt_ : nullptr; }

  // Set once, when the listener knows its port: "http://127.0.0.1:PORT".
  void SetBaseURL(std::string url) { baseURL_ = std::move(url); }
  const std::string& BaseURL() const { return baseURL_; }

  // Runs `f` on the data with the lock held; `f` must not wait for anything.
  template <class F>
  auto With(F&& f) {
    std::lock_guard lock(mutex_);
    return f(data_);
  }

  // Back to the seed's records with every counter, message, fault and behaviour cleared; the
  // sessions issued so far stay valid. The random draws start again from a fresh seed.
  bool Reset(std::string& error);

  // Writes a line to standard output, whole, unless the sandbox runs quietly.
  void Print(const std::string& text);

 private:
  const Config config_;
  std::optional<JwtVerifier> jwt_;
  std::string baseURL_;
  std::mutex mutex_;
  OrgData data_;
  std::mutex printMutex_;
};

}  // namespace sandbox
