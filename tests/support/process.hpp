#pragma once
// A child process for tests: started with exact arguments, environment and working directory,
// its standard output and error captured as they arrive.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

class Process {
 public:
  struct Options {
    std::string program{};                     // a path, or a name looked up in this process's PATH
    std::vector<std::string> args{};           // after the program name
    std::map<std::string, std::string> env{};  // the child's whole environment...
    bool inheritEnv = false;   // ...unless this adds it to a copy of ours (env wins)
    std::string workingDir{};  // empty: ours
    // The child's limits of open files (RLIMIT_NOFILE), soft and hard; 0: ours.
    unsigned long openFilesSoft = 0, openFilesHard = 0;
  };

  // Starts the program; Started() tells whether it could be started, Error() why not. The child
  // is killed when the thread that started it ends (so that a crashed test leaves no orphan):
  // start it from the thread that owns it.
  explicit Process(Options options);
  // Kills the child if it still runs and waits for it.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid_ > 0; }
  const std::string& Error() const { return error_; }
  pid_t Pid() const { return pid_; }

  // The exit status once the child has ended within `timeout` (128 + the signal's number when a
  // signal ended it), or nothing while it still runs. Once it has ended, Stdout() and Stderr() hold
  // all it wrote.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  void Kill(int signal = SIGKILL);
  // SIGTERM, then SIGKILL if it has not ended within `grace`. Gives the exit status.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until the captured output holds `text`; false when `timeout` passes first or the
  // child closes that output without it.
  bool WaitForStdout(std::string_view text, std::chrono::milliseconds timeout) const;
  bool WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) const;

 private:
  void readOutputs(int outFd, int errFd);
  bool waitForText(const std::string& stream, const bool& closed, std::string_view text,
                   std::chrono::milliseconds timeout) const;
  std::optional<int> reap(bool block);
  void awaitOutputsClosed() const;

  pid_t pid_ = -1;
  std::string error_;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string out_, err_;
  bool outClosed_ = false, errClosed_ = false;
  std::thread reader_;
};

}  // namespace testsupport
