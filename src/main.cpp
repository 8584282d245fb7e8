// The survey service: start-up, first Salesforce login, then HTTP on port 3000 until a
// termination signal asks for an orderly stop.

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <variant>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "asio/run.hpp"
#include "config.hpp"
#include "handlers.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"
#include "log/log.hpp"
#include "metrics/beast_answer.hpp"
#include "metrics/readiness.hpp"
#include "outbound/client.hpp"
#include "salesforce/api_usage.hpp"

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

// What the metrics and the watch on the org's API allocation take from a Salesforce exchange.
void recordSalesforceCall(salesforce::ApiUsageWatcher& usage, const salesforce::CallReport& call) {
  using metrics::SalesforceOperation;
  const SalesforceOperation operation = call.operation == "login"      ? SalesforceOperation::kLogin
                                        : call.operation == "query"    ? SalesforceOperation::kQuery
                                        : call.operation == "update"   ? SalesforceOperation::kUpdate
                                        : call.operation == "composite" ? SalesforceOperation::kComposite
                                                                       : SalesforceOperation::kRetrieve;
  surveyMetrics.RecordSalesforceRequest(operation, call.status, call.elapsed);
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

unsigned statusOf(const http::Response& response) {
  return std::visit([](const auto& res) { return res.result_int(); }, response);
}

// The listener of the metrics and health probes, on a thread of its own, while it lives.
class MetricsListener {
 public:
  MetricsListener(const metrics::ListenAddress& where, const metrics::Readiness& readiness)
      : server_(options(where), [&readiness](const http::Request& r)
                                    -> boost::asio::awaitable<http::Response> {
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
          signals_.async_wait([this, &server, grace, &readiness](boost::system::error_code ec,
                                                                   int) {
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

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  outbound::GlobalInit();
  Startup();
  raiseFileLimit();

  metrics::Readiness readiness;
  std::optional<MetricsListener> metricsListener;
  if (metricsAddress) metricsListener.emplace(*metricsAddress, readiness);
  salesforce::ApiUsageWatcher apiUsage;
  MySalesforceSession.Observer = [&apiUsage](const salesforce::CallReport& call) {
    recordSalesforceCall(apiUsage, call);
  };
  MySalesforceSession.OnRenewed = [] { surveyMetrics.RecordSessionRenewed(); };

  asiorun::RunToEnd(MySalesforceSession.LoginRunner(sfURL, sfClientID, sfAPIVersion, sfUser,
                                                    sfPassword, sfSecurityToken,
                                                    SalesforceAuth()));
  logger::Println("[INFO]", appName, "started and listen on port", appPort, "...");
  readiness.MarkReady();

  http::Router router;
  router.AddPrefix("/public/", http::StaticFiles("public/"));
  router.AddPattern("/{id}/{choice}", indexHandler);
  router.AddPattern("/{id}", indexHandler);
  router.AddPattern("/", indexHandler);

  http::ServerOptions options;
  options.port = static_cast<unsigned short>(std::stoi(appPort));
  http::Server server(options,
                      [&router](const http::Request& r) -> boost::asio::awaitable<http::Response> {
                        metrics::InFlight counted(surveyMetrics);
                        std::string matched;
                        http::Response response = co_await router.Dispatch(r, &matched);
                        surveyMetrics.RecordHttpRequest(routeOf(matched), statusOf(response));
                        co_return response;
                      });
  if (std::optional<std::string> error = server.Listen()) logger::Fatalln(*error);

  StopSignals signals(server, shutdownTimeout, readiness);
  std::string error = server.Serve();
  if (!signals.Stopping()) logger::Fatalln(error);
  logger::Println("[INFO]", appName, "arrêté");
  return 0;
}
