/*
 * Checks the test helper that runs a child program: the environment and working directory it gets,
 * its exit status, its captured output streams, and how it reports a program that cannot start.
 * Each Process is built from the program, its arguments, extra environment variables, whether to
 * keep the test's own environment, and a working directory, in that order. WaitFor gives no value
 * while the child still runs, and these tests expect 128 plus the signal number when a signal
 * ended it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::Process;

TEST(Process, GivesTheChildExactlyTheEnvironmentAndDirectoryAsked) {
  testsupport::TempDir dir("process");
  // With inheritance off, the child sees only ONLY, so HOME, which a normal shell would see, must
  // be absent. pwd prints last, so once the directory line has arrived, env's output is already
  // in.
  Process child(
      {"/bin/sh", {"-c", "env; pwd; echo oops >&2"}, {{"ONLY", "this"}}, false, dir.Path()});
  ASSERT_TRUE(child.Started()) << child.Error();
  EXPECT_EQ(child.WaitFor(10s), 0);
  ASSERT_TRUE(child.WaitForStdout(dir.Path() + "\n", 10s)) << child.Stdout();
  const std::string out = child.Stdout();
  EXPECT_NE(out.find("ONLY=this\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("HOME="), std::string::npos) << out;  // nothing inherited
  EXPECT_TRUE(child.WaitForStderr("oops\n", 10s));

  // The variable is set in the test's own environment so that the inheriting child reads it next
  // to its extra ONLY. This second child also names its program as "sh" with no path.
  setenv("SURVEY_PROCESS_TEST", "inherited", 1);
  Process inheriting(
      {"sh", {"-c", "echo $SURVEY_PROCESS_TEST $ONLY"}, {{"ONLY", "mine"}}, true, ""});
  EXPECT_TRUE(inheriting.WaitForStdout("inherited mine\n", 10s)) << inheriting.Stdout();
  // Removed again so that later tests in the same process do not inherit it.
  unsetenv("SURVEY_PROCESS_TEST");
}

TEST(Process, ReportsExitStatusesAndSignals) {
  struct Case {
    const char* script;
    int status;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}};
  for (const Case& c : cases) {
    Process child({"/bin/sh", {"-c", c.script}, {}, false, ""});
    EXPECT_EQ(child.WaitFor(10s), c.status) << c.script;
  }
  Process sleeper({"/bin/sleep", {"30"}, {}, false, ""});
  // After 50 ms the thirty-second sleep still runs, so WaitFor returns no value instead of
  // blocking. Kill then makes the next wait return 128 + SIGKILL.
  EXPECT_EQ(sleeper.WaitFor(50ms), std::nullopt);
  sleeper.Kill();
  EXPECT_EQ(sleeper.WaitFor(10s), 128 + SIGKILL);
  Process stopped({"/bin/sleep", {"30"}, {}, false, ""});
  // Stop is expected to end the child with SIGTERM and hand back its status in the same call.
  EXPECT_EQ(stopped.Stop(), 128 + SIGTERM);
}

TEST(Process, WaitingForOutputEndsWhenTheStreamCloses) {
  Process child({"/bin/sh", {"-c", "echo first; echo second"}, {}, false, ""});
  EXPECT_TRUE(child.WaitForStdout("second", 10s));
  // Never printed: the wait ends when the child closes its output, long before the time-out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.WaitForStdout("third", 60s));
  // Half the time-out leaves room for a slow machine, yet still fails if the wait ran to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Process, AProgramThatCannotStartSaysWhy) {
  // A failed start shows up as Started() false, with the system's error text in Error().
  Process missing({"/nonexistent/program", {}, {}, false, ""});
  EXPECT_FALSE(missing.Started());
  EXPECT_NE(missing.Error().find("No such file or directory"), std::string::npos)
      << missing.Error();
  // A working directory that does not exist also keeps the child from starting.
  Process badDir({"/bin/true", {}, {}, false, "/nonexistent/dir"});
  EXPECT_FALSE(badDir.Started());
}

}  // namespace
