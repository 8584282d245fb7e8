// The shipped systemd unit (deploy/survey.service): systemd's own checks, where systemd-analyze
// is available, and the promises the operating guide makes about it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace deploytest {
namespace {

const std::string kShippedUnit = SURVEY_SOURCE_DIR "/deploy/survey.service";

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string systemdAnalyze() {
  for (const char* path : {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"})
    if (std::filesystem::exists(path)) return path;
  return {};
}

struct CommandOutput {
  int status = -1;
  std::string output;
};

CommandOutput run(const std::string& program, std::vector<std::string> args,
                  const std::string& dir) {
  testsupport::Process process({program, std::move(args), {{"PATH", "/usr/bin:/bin"}}, false, dir});
  if (!process.Started()) return {-1, process.Error()};
  std::optional<int> status = process.WaitFor(std::chrono::seconds(30));
  return {status.value_or(-1), process.Stdout() + process.Stderr()};
}

// The unit as shipped but for ExecStart, which names the built executable: verify insists that
// the program exists, and the installed one does not on a build machine.
std::string unitWithBuiltProgram(const testsupport::TempDir& dir) {
  std::string unit = fileText(kShippedUnit);
  static const std::regex execStart(R"(^ExecStart=.*$)", std::regex::multiline);
  std::string adapted = std::regex_replace(unit, execStart, "ExecStart=" SURVEY_BIN);
  EXPECT_NE(adapted, unit) << "the unit has no ExecStart line";
  return dir.Write("survey.service", adapted);
}

TEST(SystemdUnit, PassesVerify) {
  const std::string analyze = systemdAnalyze();
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  testsupport::TempDir dir("unit");
  CommandOutput verify = run(analyze, {"verify", unitWithBuiltProgram(dir)}, dir.Path());
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_EQ(verify.output, "");
}

TEST(SystemdUnit, SandboxingRatesOk) {
  const std::string analyze = systemdAnalyze();
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  testsupport::TempDir dir("unit");
  if (run(analyze, {"security", "--help"}, dir.Path()).output.find("--offline") ==
      std::string::npos)
    GTEST_SKIP() << "this systemd-analyze cannot rate a unit file offline";
  // 2.0 and below is what systemd calls "OK"; the threshold counts tenths.
  CommandOutput security =
      run(analyze, {"security", "--offline=yes", "--threshold=20", kShippedUnit}, dir.Path());
  EXPECT_EQ(security.status, 0) << security.output;
  EXPECT_NE(security.output.find("Overall exposure level for survey.service"), std::string::npos)
      << security.output;
}

// The service's secrets stay in its .env; the unit starts it as its own user and again after a
// failure.
TEST(SystemdUnit, RunsUnprivilegedWithoutSecrets) {
  const std::string unit = fileText(kShippedUnit);
  for (const char* line : {"\nUser=survey\n", "\nRestart=on-failure\n", "\nNoNewPrivileges=yes\n",
                           "\nCapabilityBoundingSet=\n", "\nProtectSystem=strict\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  for (const char* key :
       {"\nEnvironment=", "\nEnvironmentFile=", "\nUser=root", "\nPassEnvironment="})
    EXPECT_EQ(unit.find(key), std::string::npos) << key;
}

}  // namespace
}  // namespace deploytest
