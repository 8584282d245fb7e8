#pragma once
// Collects what the process-wide logger writes while it lives, in a file that can be read at
// any moment. When it ends, the test fails for every secret the log gave away: the sandbox org's
// password, security token and client secret, any session id, and whatever the test added.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log.hpp"
#include "support/sandbox.hpp"
#include "support/secrets.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() : dir_("log") {
    fd_ = ::open(dir_.File("log.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    logger::SetOutput(fd_);
  }
  ~LogCapture() { ExpectNoSecrets(Finish(), secrets_, "the log"); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far.
  std::string Text() const {
    std::string text;
    char chunk[4096];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(fd_, chunk, sizeof chunk, at)) > 0; at += n)
      text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }
  bool Has(std::string_view part) const { return Text().find(part) != std::string::npos; }
  // How many times `part` was logged.
  int Count(std::string_view part) const {
    const std::string text = Text();
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  }
  // True once `part` has been logged, within the time-out.
  bool WaitFor(std::string_view part,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!Has(part)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // One more text the log must never hold.
  void Watch(std::string name, std::string value) {
    secrets_.push_back({std::move(name), std::move(value)});
  }
  // Stops capturing; gives everything that was logged.
  std::string Finish() {
    if (!finished_) {
      finished_ = true;
      logger::SetOutput(2);
      text_ = Text();
      ::close(fd_);
    }
    return text_;
  }

 private:
  TempDir dir_;
  int fd_ = -1;
  bool finished_ = false;
  std::string text_;
  std::vector<Secret> secrets_{{"the password", Sandbox::kPassword},
                               {"the security token", Sandbox::kToken},
                               {"the client secret", Sandbox::kClientSecret}};
};

}  // namespace testsupport
