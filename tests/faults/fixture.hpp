#pragma once
// The real service run against sandbox orgs, for the fault suites: a working directory with the
// project's templates/ and public/, the environment that logs in to a sandbox, the survey URLs,
// and a reading of the page the customer gets.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"

namespace faultstest {

using servicetest::Env;
using servicetest::kLocal;
using testsupport::Eventually;

inline constexpr const char* kOpenOrder = "a0W5E000000Cmd1";
inline constexpr const char* kOpenRequest = "a0W5E000000Req2UAC";
inline constexpr const char* kHookSecret = "hook-secret";

// The environment that logs in to `org` with its demo credentials and posts the Teams messages to
// `webhookBase` (a sandbox's base URL) under a secret path and query.
Env ServiceEnv(std::string_view sfURL, std::string_view webhookBase);

// The service executable in its own working directory; killed when this ends, after checking
// that its log gave no secret away.
class Service {
 public:
  explicit Service(Env env);
  // Waits for the start line and the listener; false (with the log in the failure) when they do
  // not come.
  bool WaitStarted() const;
  // True while the process runs.
  bool Running();
  testsupport::Process& Process() { return *process_; }
  // Everything logged so far, and what was logged after Mark() gave `mark`.
  std::string Log() const { return process_->Stderr(); }
  std::size_t Mark() const { return Log().size(); }
  std::string LogSince(std::size_t mark) const { return Log().substr(mark); }
  // Waits until the log after `mark` holds `text`.
  bool WaitLogged(std::size_t mark, std::string_view text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  servicetest::WorkDir dir_;
  servicetest::Service process_;
};

// The link a customer clicks, and the post of the page's form (URL-encoded).
testsupport::HttpResult Click(std::string_view id, std::string_view choice,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));
testsupport::HttpResult Post(std::string_view id, std::string_view form,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// What the survey page tells the customer, read from its heading.
enum class Page {
  Form,         // a link on an open survey: the first answer is saved, the form follows
  Saved,        // the post was saved and the survey closed
  NotSaved,     // the post could not be saved: the form comes back with the answers
  Completed,    // the survey was already answered
  Unavailable,  // the survey could not be read, or is closed (after a post)
  NotAPage,     // anything else: an error answer, no answer at all
};
Page PageOf(const testsupport::HttpResult& answer);
const char* Name(Page page);
inline void PrintTo(Page page, std::ostream* out) {
  *out << Name(page);
}

// A port on 127.0.0.1 on which nothing listens (just released by this process).
unsigned short ClosedPort();

}  // namespace faultstest
