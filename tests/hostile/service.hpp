#pragma once
// The real service on port 3000 against a sandbox org, in a working directory of its own that
// holds the project's templates/ and public/, a file beside public/ that must never be served,
// and symbolic links inside public/ that point at it. After every test, whatever the service
// logged since the last test is checked for the secrets it was given.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/secrets.hpp"
#include "support/service.hpp"

namespace hostiletest {

using Env = servicetest::Env;

inline constexpr unsigned short kPort = 3000;
// The content of the file beside public/: no answer may ever hold it.
inline constexpr std::string_view kOutsideContent = "outside-public-do-not-serve";

// The credentials the sandbox accepts and the service is given.
struct Credentials {
  std::string user = testsupport::Sandbox::kUser;
  std::string password = testsupport::Sandbox::kPassword;
  std::string token = testsupport::Sandbox::kToken;
  std::string clientID = testsupport::Sandbox::kClientID;
};

class HostileTest : public testing::Test {
 protected:
  // Starts the sandbox with `credentials`, then the service logged in with them. On failure the
  // test fails and service_ is left null or not started.
  static void StartAll(const Credentials& credentials = {});
  static void StopAll();
  static void SetUpTestSuite() { StartAll(); }
  static void TearDownTestSuite() { StopAll(); }
  void SetUp() override;
  void TearDown() override;

  // True when the service runs and has written its start line.
  static bool Running();
  // Raises this process's limit of open files towards `wanted` (the service, started after it,
  // inherits the limit); gives the soft limit in force afterwards.
  static long RaiseOpenFileLimit(long wanted);

  static const std::string& WorkDir() { return dir_->Path(); }

  static std::unique_ptr<testsupport::Sandbox> sandbox_;
  static std::unique_ptr<servicetest::WorkDir> dir_;
  static servicetest::Service service_;
  static Env env_;

 private:
  static std::size_t checkedOut_, checkedErr_;
};

// One answer read from raw bytes: the status line's code, the head as sent, its fields, the
// body (after the head, as sent).
struct RawAnswer {
  int status = 0;
  std::string head;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first field of that name, without regard to case; "" when absent.
  std::string Header(std::string_view name) const;
  int Count(std::string_view name) const;
};

// Parses the first answer of `bytes`; status 0 when no whole head is there.
RawAnswer ParseAnswer(std::string_view bytes);

// Sends "<method> <target> HTTP/1.1" with a Host, "Connection: close" and `extra` header lines
// (each ending with CRLF), the target written exactly as given, and reads the answer.
RawAnswer Exchange(std::string_view target, std::string_view method = "GET",
                   std::string_view extra = "",
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

// True when every line break in `head` is CRLF: no lone CR or LF that could split a header.
bool OnlyCRLF(std::string_view head);

// Every byte percent-encoded: a form value or a path segment sent exactly.
std::string EncodeAll(std::string_view text);

}  // namespace hostiletest
