// The survey service: start-up, first Salesforce login, then HTTP on port 3000.

#include <csignal>

#include "config.hpp"
#include "handlers.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"
#include "log/log.hpp"
#include "outbound/client.hpp"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  outbound::GlobalInit();
  Startup();

  MySalesforceSession.LoginRunner(sfURL, sfClientID, sfAPIVersion, sfUser, sfPassword,
                                  sfSecurityToken, SalesforceAuth());
  logger::Println("[INFO]", appName, "started and listen on port", appPort, "...");

  http::Router router;
  router.AddPrefix("/public/", http::StaticFiles("public/"));
  router.AddPattern("/{id}/{choice}", indexHandler);
  router.AddPattern("/{id}", indexHandler);
  router.AddPattern("/", indexHandler);

  http::ServerOptions options;
  options.port = static_cast<unsigned short>(std::stoi(appPort));
  // Files never wait on Salesforce: they are served on the I/O threads, without a worker's hop.
  options.inlinePrefix = "/public/";
  http::Server server(options, [&router](const http::Request& r) { return router.Dispatch(r); });
  if (std::optional<std::string> error = server.Listen()) logger::Fatalln(*error);
  logger::Fatalln(server.Serve());
}
