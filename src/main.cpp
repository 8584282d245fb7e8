// The survey service: its command line, start-up, port 3000 bound, first Salesforce login, then
// HTTP on port 3000 until a termination signal asks for an orderly stop.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "asio/run.hpp"
#include "command_line.hpp"
#include "config.hpp"
#include "handlers.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"
#include "log/escape.hpp"
#include "log/log.hpp"
#include "metrics/beast_answer.hpp"
#include "metrics/readiness.hpp"
#include "notif.hpp"
#include "outbound/client.hpp"
#include "salesforce/api_usage.hpp"
#include "teams/outbox.hpp"

namespace {

// Every connection, inbound or outbound, takes a descriptor: the soft limit (1,024 under
// systemd) is raised to the hard one.
void raiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
    logger::Println("[INFO] Limite de fichiers ouverts laissée à", soft);
}

// What the metrics and the watch on the org's API allocation take from a Salesforce call.
void recordSalesforceCall(salesforce::ApiUsageWatcher& usage, const salesforce::CallReport& call) {
  surveyMetrics.RecordSalesforceRequest(call.operation, call.status, call.elapsed);
  if (call.response == nullptr) return;
  // Salesforce reports the org's usage on every REST answer.
  if (std::optional<std::string> header =
          outbound::FindHeader(call.response->headers, "Sforce-Limit-Info"))
    if (std::optional<salesforce::ApiUsage> reading = salesforce::ParseLimitInfo(*header)) {
      usage.Observe(*reading);
      surveyMetrics.SetSalesforceApiUsage(reading->Used, reading->Limit);
    }
}

metrics::Route routeOf(std::string_view matched) {
  if (matched.empty()) return metrics::Route::kOther;
  return matched == "/public/" ? metrics::Route::kPublic : metrics::Route::kSurvey;
}

// The server's options on port 3000: a body is read only where a survey post takes one, and each
// answer is counted once it has been written.
http::ServerOptions serviceOptions(const http::Router& router) {
  http::ServerOptions options;
  options.port = static_cast<unsigned short>(std::stoi(appPort));
  options.ioThreads = serviceSettings.ioThreads;
  options.takesBody = [&router](const http::Request& head) { return router.TakesBody(head); };
  options.overBudget = [](const http::Request& head) { return BusyAnswer(head); };
  options.onAnswered = [&router](std::string_view target, unsigned status) {
    surveyMetrics.RecordHttpRequest(routeOf(target.empty() ? "" : router.RouteOf(target)), status);
  };
  return options;
}

// After an orderly stop: the requests its grace cut off, if any, and the exit status.
int stopped(const http::Server& server) {
  const std::size_t cut = server.CutOff();
  if (cut > 0)
    logger::Println("[ERROR] Arrêt au bout du délai SHUTDOWN_TIMEOUT :", cut,
                    cut == 1 ? "requête en cours interrompue" : "requêtes en cours interrompues");
  logger::Println("[INFO]", appName, "arrêté");
  return cut > 0 ? 1 : 0;
}

// The listener of the metrics and health probes, on a thread of its own, while it lives.
class MetricsListener {
 public:
  MetricsListener(const metrics::ListenAddress& where, const metrics::Readiness& readiness)
      : server_(options(where),
                [&readiness](const http::Request& r) -> boost::asio::awaitable<http::Response> {
                  co_return metrics::Handle(r, readiness, surveyMetrics);
                }) {
    if (std::optional<std::string> error = server_.Listen()) logger::Fatalln(*error);
    thread_ = std::thread([this] { server_.Serve(); });
  }
  ~MetricsListener() {
    server_.Stop();
    thread_.join();
  }

 private:
  static http::ServerOptions options(const metrics::ListenAddress& where) {
    http::ServerOptions options;
    options.address = where.address;
    options.port = where.port;
    options.ioThreads = 1;
    return options;
  }

  http::Server server_;
  std::thread thread_;
};

// Waits for SIGTERM or SIGINT on a thread of its own: the first asks the server for an orderly
// stop, a second ends the process at once.
class StopSignals {
 public:
  StopSignals(http::Server& server, std::chrono::seconds grace, metrics::Readiness& readiness)
      : signals_(ioc_, SIGTERM, SIGINT), thread_([this, &server, grace, &readiness] {
          signals_.async_wait(
              [this, &server, grace, &readiness](boost::system::error_code ec, int) {
                if (ec) return;
                stopping_ = true;
                readiness.MarkStopping();
                server.Shutdown(grace);
                signals_.async_wait([](boost::system::error_code again, int number) {
                  if (again) return;
                  std::signal(number, SIG_DFL);
                  std::raise(number);
                });
              });
          ioc_.run();
        }) {}
  ~StopSignals() {
    ioc_.stop();
    thread_.join();
  }
  bool Stopping() const { return stopping_; }

 private:
  boost::asio::io_context ioc_{1};
  boost::asio::signal_set signals_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

// The outbox of TEAMS_OUTBOX_DIR, or none when it is not set; a directory that cannot be used
// ends the start.
std::unique_ptr<outbox::Outbox> openTeamsOutbox() {
  if (serviceSettings.teamsOutboxDir.empty()) return nullptr;
  std::string error;
  std::unique_ptr<outbox::Outbox> box =
      outbox::Outbox::Open({serviceSettings.teamsOutboxDir, teamsURLNotif,
                            serviceSettings.teamsOutboxMaxAge, serviceSettings.teamsOutboxRate},
                           surveyMetrics, RecordTeamsAttempt, &error);
  if (!box)
    logger::Fatalf(
        "La variable d'environnement 'TEAMS_OUTBOX_DIR' ne désigne pas un répertoire utilisable "
        "({}) : {}",
        logger::Escaped(serviceSettings.teamsOutboxDir), error);
  return box;
}

}  // namespace

int main(int argc, char** argv) {
  // Any argument is a command that does nothing else, or one refused before anything starts.
  const std::string_view program = argc > 0 ? std::string_view(argv[0]) : "survey";
  if (std::optional<int> status = RunCommandLine(
          program.substr(program.rfind('/') + 1),
          {argv + std::min(argc, 1), static_cast<std::size_t>(std::max(argc - 1, 0))}))
    return *status;
  std::signal(SIGPIPE, SIG_IGN);
  outbound::GlobalInit();
  // First, so that the configuration's defaults see the limit the service runs with.
  raiseFileLimit();
  Startup();
  // The proxy and certificate variables, the .env file's included, are read once, here.
  outbound::FixEnvironment();
  // Declared before the server, so that it outlives every request that hands it a message.
  const std::unique_ptr<outbox::Outbox> teamsOutbox = openTeamsOutbox();
  UseTeamsOutbox(teamsOutbox.get());

  http::Router router;
  router.AddPrefix("/public/", http::StaticFiles("public/"));
  router.AddPattern("/{id}/{choice}", indexHandler, http::BodyUse::kPost);
  router.AddPattern("/{id}", indexHandler, http::BodyUse::kPost);
  router.AddPattern("/", indexHandler);

  http::Server server(serviceOptions(router),
                      [&router](const http::Request& r) -> boost::asio::awaitable<http::Response> {
                        metrics::InFlight counted(surveyMetrics);
                        co_return co_await router.Dispatch(r);
                      });
  // Before the port: a stop asked once it is bound is an orderly one (the server, told before it
  // serves, ends as soon as Serve begins).
  metrics::Readiness readiness;
  StopSignals signals(server, serviceSettings.shutdownTimeout, readiness);
  // The port first, so that a taken one ends the start before the login, the start line and
  // readiness. Connections wait in the listen queue until Serve, after the first login.
  if (std::optional<std::string> error = server.Listen()) logger::Fatalln(*error);

  std::optional<MetricsListener> metricsListener;
  if (serviceSettings.metricsAddress)
    metricsListener.emplace(*serviceSettings.metricsAddress, readiness);
  salesforce::ApiUsageWatcher apiUsage;
  MySalesforceSession.Observer = [&apiUsage](const salesforce::CallReport& call) {
    recordSalesforceCall(apiUsage, call);
  };
  MySalesforceSession.OnRenewed = [] { surveyMetrics.RecordSessionRenewed(); };

  asiorun::RunToEnd(MySalesforceSession.LoginRunner(sfURL, sfClientID, sfAPIVersion, sfUser,
                                                    sfPassword, sfSecurityToken, SalesforceAuth()));
  logger::Println("[INFO]", appName, "started and listen on port", appPort, "...");
  readiness.MarkReady();

  std::string error = server.Serve();
  if (!signals.Stopping()) logger::Fatalln(error);
  UseTeamsOutbox(nullptr);
  // Before the server and its io_contexts go: the callers the outbox's disk thread still owes an
  // answer are answered on them, and no thread of the outbox touches them afterwards.
  if (teamsOutbox) teamsOutbox->Close();
  return stopped(server);
}
