// The executable's command line: `--version` and `--help` answer and end, any other argument is
// refused before anything of the start-up runs (no template, no ".env", no login).

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/service.hpp"

namespace servicetest {
namespace {

struct Outcome {
  std::optional<int> status;
  std::string out, err;
};

// The service's executable with `args`, in a directory without templates, with the settings that
// would log in to the sandbox and a ".env" that would be read at start.
Outcome run(const testsupport::Sandbox& sandbox, std::vector<std::string> args) {
  WorkDir bare(false);
  bare.Write(".env", "APP_NAME=Nom du fichier\n");
  Env env = SandboxEnv(sandbox);
  env["PATH"] = "/usr/bin:/bin";
  testsupport::Process process({SURVEY_BIN, std::move(args), env, false, bare.Path()});
  EXPECT_TRUE(process.Started()) << process.Error();
  std::optional<int> status = process.WaitFor(kExitWait);
  return {status, process.Stdout(), process.Stderr()};
}

// The project's version, as CMake's project() gives it.
std::string projectVersion() {
  std::ifstream in(SURVEY_SOURCE_DIR "/CMakeLists.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::smatch m;
  const std::string lists = text.str();
  EXPECT_TRUE(std::regex_search(lists, m, std::regex(R"(project\(\w+ VERSION ([0-9.]+))")));
  return m.size() > 1 ? m[1].str() : "";
}

class CommandLineTest : public SandboxSuite {};

TEST_F(CommandLineTest, VersionAndHelpAnswerAndEnd) {
  const std::string version = "Kandomire | Survey " + projectVersion() + "\n";
  Outcome shown = run(*sandbox_, {"--version"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, version);
  EXPECT_EQ(shown.err, "");

  Outcome help = run(*sandbox_, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with(version + "\n")) << help.out;
  // The commands under the executable's own name, where the settings come from, the guide.
  for (const char* text :
       {"\n  survey\n", "\n  survey sign-link ID...\n", "\n  survey --version\n",
        "\n  survey --help\n", "variables d'environnement", ".env du répertoire de travail",
        "/etc/kandomire-survey/survey.env", "/usr/share/doc/kandomire-survey/OPERATIONS.md"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

TEST_F(CommandLineTest, AnyOtherArgumentIsRefusedBeforeAnythingStarts) {
  struct Case {
    std::vector<std::string> args;
    std::string refused;
  };
  const Case cases[] = {
      {{"--verbose"}, "--verbose"},
      {{"-h"}, "-h"},
      {{"help"}, "help"},
      {{""}, ""},
      {{"--version", "--help"}, "--help"},
      {{"--help", "sign-link"}, "sign-link"},
      {{"start", "--help"}, "start"},
      {{"--port=8080"}, "--port=8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    Outcome refused = run(*sandbox_, c.args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    // This line alone: no template error, no "No .env file to load", no log line at all.
    EXPECT_EQ(refused.err, "Argument inconnu : '" + c.refused + "', consultez 'survey --help'\n");
  }
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

}  // namespace
}  // namespace servicetest
