#pragma once
// The real service executable on port 3000, in a temporary working directory holding copies of
// templates/ and public/, logged in to a sandbox org.

#include <memory>
#include <string>

#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"

namespace deploytest {

// True when nothing listens on port 3000.
bool Port3000Free();

class ServiceRun {
 public:
  explicit ServiceRun(const testsupport::Sandbox& sandbox);
  // Waits for the start line; false (the service's output in `why`) when it does not come.
  bool WaitStarted(std::string& why) const;
  const testsupport::Process& Process() const { return *process_; }

 private:
  testsupport::TempDir dir_{"service"};
  std::unique_ptr<testsupport::Process> process_;
};

}  // namespace deploytest
