/*
 * Runs the real service binary for end-to-end tests and checks its logs. SandboxEnv points the
 * service at a sandbox. StartService computes the secrets from that same environment and hands
 * them to the StopAndCheckLog deleter of the returned unique_ptr. When the Service handle is
 * destroyed, the process is killed and waited for, and its whole output is scanned for leaks
 * before the Process is deleted. WaitStarted follows StartService, waiting first for the start
 * line and then for port 3000 to stop being bindable.
 */
#include "support/service.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <thread>

namespace servicetest {

namespace fs = std::filesystem;

// The webhook URL carries a path and a query, so ServiceSecrets yields two values to look for in
// the service's log.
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
  if (!withFiles) return;
  for (const char* folder : {"templates", "public"})
    fs::copy(fs::path(SURVEY_SOURCE_DIR) / folder, fs::path(dir_.Path()) / folder,
             fs::copy_options::recursive);
}

// Probes by binding every IPv4 interface on port 3000. Each call overwrites ec, so bind's result
// decides; a failed open makes bind fail too. reuse_address keeps lingering TIME_WAIT connections
// from looking like a listener. The acceptor closes when it goes out of scope, so the port is free
// again on return.
bool Port3000Free() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(boost::asio::ip::tcp::v4(), ec);
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  acceptor.bind({boost::asio::ip::address_v4::any(), 3000}, ec);
  return !ec;
}

// Binding port 0 makes the system choose a port. The acceptor is closed on return, so the port is
// only known to be free at this moment.
unsigned short FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(0)});
  return acceptor.local_endpoint().port();
}

void StopAndCheckLog::operator()(testsupport::Process* service) const {
  // The process is killed and waited for before its output is read, so the scan sees everything it
  // wrote.
  service->Kill();
  service->WaitFor(kExitWait);
  testsupport::ExpectNoSecrets(service->Stdout() + service->Stderr(), secrets,
                               "the service's output");
  delete service;
}

Service StartService(const WorkDir& dir, Env env, bool portMustBeFree, FileLimits limits) {
  if (portMustBeFree) {
    EXPECT_TRUE(Port3000Free())
        << "port 3000 is taken by another program: the service tests need it";
  }
  // A default PATH is added only when the caller gave none.
  if (!env.count("PATH")) env["PATH"] = "/usr/bin:/bin";
  // Computed before env is moved into the Process.
  std::vector<testsupport::Secret> secrets = testsupport::ServiceSecrets(env);
  Service service(
      new testsupport::Process(
          {SURVEY_BIN, {}, std::move(env), false, dir.Path(), limits.soft, limits.hard}),
      StopAndCheckLog{std::move(secrets)});
  // EXPECT rather than ASSERT: the handle is still returned, so its deleter still stops the
  // process and checks the log.
  EXPECT_TRUE(service->Started()) << service->Error();
  return service;
}

bool WaitStarted(const testsupport::Process& service) {
  bool started =
      service.WaitForStderr("started and listen on port 3000 ...", std::chrono::seconds(20));
  // The listener opens before the start line; waiting for it costs nothing then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 20 ms while port 3000 is still bindable. The 20 s deadline starts after the start
  // line arrives, so the whole wait can last up to about 40 s.
  while (started && Port3000Free()) {
    if (std::chrono::steady_clock::now() > deadline) started = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(started) << service.Stderr();
  return started;
}

}  // namespace servicetest
