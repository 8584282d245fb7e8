#pragma once
// A process out of file descriptors, for the tests of what a call does when its socket cannot be
// opened: while a NoDescriptorLeft lives, the soft open-files limit is the lowest free descriptor,
// so the next descriptor the process asks for fails with EMFILE. The limit is put back after.

#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

class NoDescriptorLeft {
 public:
  NoDescriptorLeft() {
    if (::getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
    const int lowest = ::dup(0);
    if (lowest < 0) return;
    ::close(lowest);
    rlimit tight = before_;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    active_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~NoDescriptorLeft() { Restore(); }
  NoDescriptorLeft(const NoDescriptorLeft&) = delete;
  NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

  // Whether the limit came down.
  bool Active() const { return active_; }
  // Puts the limit back now; true when it is back (or never came down).
  bool Restore() {
    if (!active_) return true;
    active_ = ::setrlimit(RLIMIT_NOFILE, &before_) != 0;
    return !active_;
  }

 private:
  rlimit before_{};
  bool active_ = false;
};

}  // namespace testsupport
