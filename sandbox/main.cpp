// survey-sandbox: a stand-in for the Salesforce org and the Teams webhook, on loopback.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "config.hpp"
#include "jwt.hpp"
#include "org.hpp"
#include "schema.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
  std::string error;
  std::optional<sandbox::Config> config =
      sandbox::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!config) {
    std::fprintf(stderr, "survey-sandbox: %s\n", error.c_str());
    return 2;
  }
  if (!sandbox::LoadSchema(config->objectsFolder, error)) {
    std::fprintf(stderr, "survey-sandbox: %s\n", error.c_str());
    return 1;
  }
  sandbox::Org org(*config);
  if (!config->jwtCert.empty()) {
    std::optional<sandbox::JwtVerifier> verifier =
        sandbox::JwtVerifier::Load(config->jwtCert, error);
    if (!verifier) {
      std::fprintf(stderr, "survey-sandbox: %s\n", error.c_str());
      return 1;
    }
    org.SetJwtVerifier(std::move(*verifier));
  }
  if (!org.Reset(error)) {
    std::fprintf(stderr, "survey-sandbox: %s\n", error.c_str());
    return 1;
  }
  boost::asio::io_context context(static_cast<int>(config->threads));
  sandbox::Server server(org, context);
  std::optional<unsigned short> port = server.Listen(error);
  if (!port) {
    std::fprintf(stderr, "survey-sandbox: %s\n", error.c_str());
    return 1;
  }
  std::string host = config->address.find(':') == std::string::npos ? config->address
                                                                    : "[" + config->address + "]";
  org.SetBaseURL(fmt::format("{}://{}:{}", config->Tls() ? "https" : "http", host, *port));
  server.Start();

  boost::asio::signal_set signals(context, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { context.stop(); });

  std::printf("survey-sandbox listening on %s\n", org.BaseURL().c_str());
  std::fflush(stdout);

  std::vector<std::thread> threads;
  for (unsigned i = 1; i < config->threads; ++i) threads.emplace_back([&] { context.run(); });
  context.run();
  for (std::thread& t : threads) t.join();
  return 0;
}
