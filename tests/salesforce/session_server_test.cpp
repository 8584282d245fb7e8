// The session under the real server: requests on its two I/O threads meet, at once, a session
// due for renewal by age and a session Salesforce has expired. Built under ThreadSanitizer too.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/server.hpp"
#include "salesforce/session.hpp"
#include "salesforce/sf_fixture.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/sandbox.hpp"

namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using salesforce::SalesforceSession;
using testsupport::Sandbox;
using namespace std::chrono_literals;

TEST(SessionServerTest, RenewalsRaceAcrossTheServersTwoIOThreads) {
  sftest::LogCapture log;
  Sandbox sandbox;
  SalesforceSession session;
  std::atomic<SalesforceSession::Clock::time_point> now{SalesforceSession::Clock::time_point{}};
  session.Now = [&now] { return now.load(); };

  http::ServerOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.ioThreads = 2;
  // Named, as the service passes its own: g++ 12 mishandles a class temporary (a default argument
  // included) handed to a coroutine from inside another.
  const salesforce::AuthSettings auth;
  http::Server server(options, [&](const http::Request& r) -> asio::awaitable<http::Response> {
    salesforce::ClientHandle client =
        co_await session.LoginRunner(sandbox.BaseURL(), Sandbox::kClientID, "51.0", Sandbox::kUser,
                                     Sandbox::kPassword, Sandbox::kToken, auth);
    salesforce::RequestClient request(session, client, SalesforceSession::Clock::now() + 60s);
    const bool read = (co_await request.RetrieveRecord("Survey__c", "a0W5E000000Cmd1")).has_value();
    http::StringResponse answer{
        read ? beast_http::status::ok : beast_http::status::internal_server_error, r.version()};
    answer.body() = read ? "read" : "failed";
    co_return answer;
  });
  ASSERT_FALSE(server.Listen());
  std::thread serving([&server] { server.Serve(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";

  constexpr int kClients = 12;
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    if (round % 2 == 0)
      now = now.load() + salesforce::UpdateSessionDelay + 1s;
    else
      sandbox.Admin("POST", "expire-sessions");
    const salesforce::ClientHandle before = session.Current();
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&] {
        for (int n = 0; n < 3; ++n)
          if (testsupport::Fetch("GET", url, {}, {}, 60s).status == 200) ++served;
      });
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(served, kClients * 3) << log.Text();
    // The round's login (the first one, a renewal in the background or after the refusal) has
    // ended before the next round.
    EXPECT_TRUE(testsupport::Eventually([&] { return session.Current() != before; }));
  }
  // One login a round, shared by every request of both threads.
  EXPECT_EQ(sandbox.Counters()["logins"].get<int>(), kRounds);
  server.Stop();
  serving.join();
}

}  // namespace
