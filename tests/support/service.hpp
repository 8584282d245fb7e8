#pragma once
// The real service executable, started in a temporary working directory that holds copies of the
// project's templates/ and public/. It always listens on port 3000.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/secrets.hpp"
#include "support/temp_dir.hpp"

namespace servicetest {

using Env = std::map<std::string, std::string>;

// The environment that logs in to `sandbox` with its demo credentials.
Env SandboxEnv(const testsupport::Sandbox& sandbox);

// A working directory for the service; with files, a copy of templates/ and public/.
class WorkDir {
 public:
  explicit WorkDir(bool withFiles = true);
  const std::string& Path() const { return dir_.Path(); }
  void Write(std::string_view name, std::string_view content) const { dir_.Write(name, content); }

 private:
  testsupport::TempDir dir_{"service"};
};

// Ends the service, then fails the test for every secret of its environment that its output gave
// away (see testsupport::FindLeaks).
struct StopAndCheckLog {
  std::vector<testsupport::Secret> secrets;
  void operator()(testsupport::Process* service) const;
};
using Service = std::unique_ptr<testsupport::Process, StopAndCheckLog>;

// Starts the service; unless told otherwise, the test fails at once when port 3000 is taken by
// another program. `limits` sets its limits of open files (see testsupport::Process::Options).
struct FileLimits {
  unsigned long soft = 0, hard = 0;
};
Service StartService(const WorkDir& dir, Env env, bool portMustBeFree = true,
                     FileLimits limits = {});

// Waits for the start line, then for the listener to take connections; false (with the output in
// the failure) when it does not come.
bool WaitStarted(const testsupport::Process& service);

// True when nothing listens on port 3000.
bool Port3000Free();

// A port of loopback that nothing listens on at the time of the call.
unsigned short FreePort();

// A suite whose tests share one sandbox org: started for the suite, reset before each test.
class SandboxSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() { sandbox_ = std::make_unique<testsupport::Sandbox>(); }
  static void TearDownTestSuite() { sandbox_.reset(); }
  void SetUp() override { sandbox_->Reset(); }
  static inline std::unique_ptr<testsupport::Sandbox> sandbox_;
};

inline constexpr std::chrono::seconds kExitWait{20};
inline const std::string kLocal = "http://127.0.0.1:3000";

// The fatal message of a required variable left unset or empty (no date, no line feed).
inline std::string MissingVariable(const std::string& name) {
  return "La variable d'environnement '" + name +
         "' n'est pas renseignée, consultez le fichier 'env.example'";
}

}  // namespace servicetest
