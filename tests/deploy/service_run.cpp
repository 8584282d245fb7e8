/*
 * Starts the service executable for deployment tests. The constructor copies the source tree's
 * templates and public folders into a fresh temporary directory. It then launches the built
 * program there, with a minimal PATH and Salesforce and Teams settings taken from the sandbox.
 * WaitStarted watches the process's error output for the start line, and Port3000Free lets a test
 * check beforehand that the fixed port can be bound.
 */
#include "deploy/service_run.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace deploytest {

namespace fs = std::filesystem;

// Binds a TCP socket to port 3000 on every local address and closes it at once. The result is true
// only when the bind succeeded; a failed socket() also counts as not free.
bool Port3000Free() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int on = 1;
  // SO_REUSEADDR lets the bind succeed while an old connection on the port is still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(3000);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

ServiceRun::ServiceRun(const testsupport::Sandbox& sandbox) {
  // The copies are in place before the process below is created with this directory as its working
  // directory.
  for (const char* folder : {"templates", "public"})
    fs::copy(fs::path(SURVEY_SOURCE_DIR) / folder, fs::path(dir_.Path()) / folder,
             fs::copy_options::recursive);
  testsupport::Process::Options options;
  options.program = SURVEY_BIN;
  options.workingDir = dir_.Path();
  options.env = {
      {"PATH", "/usr/bin:/bin"},
      {"SALESFORCE_URL", sandbox.BaseURL()},
      {"SALESFORCE_CLIENT_ID", testsupport::Sandbox::kClientID},
      {"SALESFORCE_USER", testsupport::Sandbox::kUser},
      {"SALESFORCE_PWD", testsupport::Sandbox::kPassword},
      {"SALESFORCE_SECURITY_TOKEN", testsupport::Sandbox::kToken},
      {"TEAMS_URL_NOTIF", sandbox.BaseURL() + "/webhook/deploy-test"},
  };
  process_ = std::make_unique<testsupport::Process>(std::move(options));
}

bool ServiceRun::WaitStarted(std::string& why) const {
  if (!process_->Started()) {
    why = process_->Error();
    return false;
  }
  if (process_->WaitForStderr("started and listen on port 3000 ...", std::chrono::seconds(20)))
    return true;
  // When the line does not come within 20 seconds, the whole error output so far goes into why.
  why = process_->Stderr();
  return false;
}

}  // namespace deploytest
