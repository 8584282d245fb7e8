#include "log/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace logger {
namespace {

std::atomic<int> outputFd{2};
std::mutex writeMutex;

std::string stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(text, n);
}

void writeAll(int fd, std::string_view data) {
  // The mutex keeps lines whole even when a line is larger than the pipe's atomic write size.
  std::lock_guard lock(writeMutex);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void Write(std::string_view message) {
  std::string line = stamp();
  line += message;
  if (line.back() != '\n') line += '\n';
  writeAll(outputFd.load(), line);
}

void WriteFatal(std::string_view message) {
  Write(message);
  std::_Exit(1);
}

void SetOutput(int fd) {
  outputFd.store(fd);
}

}  // namespace logger
