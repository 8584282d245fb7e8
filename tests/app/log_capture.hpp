#pragma once
// Captures the service's log lines while it lives, through a pipe.

#include <unistd.h>

#include <string>
#include <thread>

#include "log/log.hpp"

namespace apptest {

class LogCapture {
 public:
  LogCapture() {
    if (::pipe(fds_) != 0) std::abort();
    logger::SetOutput(fds_[1]);
    reader_ = std::thread([this] {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
    });
  }
  ~LogCapture() { Finish(); }

  // Everything logged so far; the capture stops.
  const std::string& Finish() {
    if (reader_.joinable()) {
      logger::SetOutput(2);
      ::close(fds_[1]);
      reader_.join();
      ::close(fds_[0]);
    }
    return text_;
  }

 private:
  int fds_[2];
  std::thread reader_;
  std::string text_;
};

}  // namespace apptest
