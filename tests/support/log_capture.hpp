#pragma once
// Collects what the process-wide logger writes while it lives, in a file that can be read at
// any moment.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "log/log.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() : dir_("log") {
    fd_ = ::open(dir_.File("log.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    logger::SetOutput(fd_);
  }
  ~LogCapture() { Finish(); }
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
};

}  // namespace testsupport
