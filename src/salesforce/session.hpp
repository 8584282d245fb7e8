#pragma once
// The process's Salesforce session: one logged-in client shared by every request, renewed lazily
// when it gets old or when Salesforce reports it expired.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "salesforce/auth.hpp"
#include "salesforce/client.hpp"

namespace salesforce {

// A session older than this (strictly) is renewed on the next request.
inline constexpr std::chrono::seconds UpdateSessionDelay{4 * 3600};
// After a renewal failed, the next one is tried on a request strictly later than this.
inline constexpr std::chrono::seconds LoginRetryDelay{60};

struct SalesforceSession {
  using Clock = std::chrono::steady_clock;

  // The current logged-in client; null until the first login. Guarded by the session's lock.
  ClientHandle Client;
  // When the last login began; unset until then. Guarded by the session's lock.
  std::optional<Clock::time_point> Timestamp;
  // The clock that ages the session (tests replace it before the first call).
  std::function<Clock::time_point()> Now = [] { return Clock::now(); };

  // The client to use for a whole request: logs in first when there is no client yet or the
  // session is older than UpdateSessionDelay. A first login that fails ends the process; a failed
  // renewal is logged, keeps the previous client and is tried again after LoginRetryDelay.
  // Concurrent callers wait for a login in progress and share its client. `auth` chooses the flow
  // (the SOAP login by default); a renewal, on age or on an expired session, uses the same one.
  ClientHandle LoginRunner(const std::string& URL, const std::string& ClientID,
                           const std::string& APIVersion, const std::string& User,
                           const std::string& Password, const std::string& SecurityToken,
                           const AuthSettings& auth = {});

 private:
  struct Credentials;
  ClientHandle renewStale(const SalesforceClient& stale, const Credentials& credentials);
  void loginLocked(Clock::time_point now, const Credentials& credentials);

  std::mutex mutex_;
  bool lastLoginFailed_ = false;
};

}  // namespace salesforce
