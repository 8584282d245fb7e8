/*
 * Starts the real survey binary against the sandbox and waits for it to serve. SandboxEnv points
 * Salesforce and the Teams webhook at the sandbox's base URL. WorkDir copies the source's
 * templates and public folders into a temporary directory, which StartService uses as the
 * process's working directory. Callers then wait for the start line on stderr before sending
 * requests to port 3000, which Port3000Free can check beforehand.
 */
#include "service.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <filesystem>

namespace servicetest {

namespace fs = std::filesystem;

Env SandboxEnv(const testsupport::Sandbox& sandbox) {
  return {
      {"SALESFORCE_URL", sandbox.BaseURL()},
      {"SALESFORCE_CLIENT_ID", testsupport::Sandbox::kClientID},
      {"SALESFORCE_USER", testsupport::Sandbox::kUser},
      {"SALESFORCE_PWD", testsupport::Sandbox::kPassword},
      {"SALESFORCE_SECURITY_TOKEN", testsupport::Sandbox::kToken},
      {"TEAMS_URL_NOTIF", sandbox.BaseURL() + "/webhook/service-test?token=hook-secret"},
  };
}

WorkDir::WorkDir(bool withFiles) {
  // WorkDir(false) leaves the directory empty, for runs that must find no templates.
  if (!withFiles) return;
  for (const char* folder : {"templates", "public"})
    fs::copy(fs::path(SURVEY_SOURCE_DIR) / folder, fs::path(dir_.Path()) / folder,
             fs::copy_options::recursive);
}

bool Port3000Free() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(boost::asio::ip::tcp::v4(), ec);
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  // Only the bind's outcome decides. With reuse_address, a port held only by a closed connection
  // counts as free. The acceptor is closed on return, so the check does not keep the port.
  acceptor.bind({boost::asio::ip::address_v4::any(), 3000}, ec);
  return !ec;
}

std::unique_ptr<testsupport::Process> StartService(const WorkDir& dir, Env env,
                                                   bool portMustBeFree) {
  if (portMustBeFree) {
    EXPECT_TRUE(Port3000Free())
        << "port 3000 is taken by another program: the service tests need it";
  }
  // A caller's own PATH is kept; otherwise a minimal one is supplied.
  if (!env.count("PATH")) env["PATH"] = "/usr/bin:/bin";
  auto service = std::make_unique<testsupport::Process>(
      testsupport::Process::Options{SURVEY_BIN, {}, std::move(env), false, dir.Path()});
  EXPECT_TRUE(service->Started()) << service->Error();
  return service;
}

bool WaitStarted(const testsupport::Process& service) {
  // Waits up to 20 seconds. The result is returned so that callers can return at once after the
  // recorded failure.
  bool started =
      service.WaitForStderr("started and listen on port 3000 ...", std::chrono::seconds(20));
  EXPECT_TRUE(started) << service.Stderr();
  return started;
}

}  // namespace servicetest
