#include "http/server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client.hpp"

namespace {

using namespace httptest;
namespace asio = boost::asio;
namespace beast_http = http::beast_http;
using Clock = std::chrono::steady_clock;

// Waits without holding the I/O thread.
asio::awaitable<void> pause(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// Waits, without holding the I/O thread, until the test opens the gate.
asio::awaitable<void> until(const std::atomic<bool>& open) {
  while (!open) co_await pause(10ms);
}

// Answers "<method> <target> <body size>"; "/sleep/<ms>" waits first, "/throw" throws,
// "/html" answers a page without naming its type.
asio::awaitable<http::Response> echo(const http::Request& request) {
  std::string target(request.target());
  if (target.starts_with("/sleep/")) co_await pause(std::chrono::milliseconds(std::stoi(target.substr(7))));
  if (target == "/throw") throw std::runtime_error("boom");
  http::StringResponse res{beast_http::status::ok, request.version()};
  if (target == "/html") {
    res.body() = "<!DOCTYPE html>\n<html><body>page</body></html>";
    co_return res;
  }
  res.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(request.method_string()) + " " + target + " " +
               std::to_string(request.body().size());
  co_return res;
}

TEST(ServerOptions, DefaultsAreTheServiceSettings) {
  http::ServerOptions options;
  EXPECT_EQ(options.readTimeout, std::chrono::seconds(8));
  EXPECT_EQ(options.writeTimeout, std::chrono::seconds(8));
  EXPECT_EQ(options.port, 3000);
  EXPECT_EQ(options.headerLimit, 64u * 1024);
  EXPECT_EQ(options.bodyLimit, 10u * 1024 * 1024);
}

TEST(Server, AnswersWithTheCompletedResponse) {
  RunningServer server(TestOptions(), echo);
  std::optional<http::StringResponse> res = Fetch(server.Port(), "GET", "/html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result(), beast_http::status::ok);
  EXPECT_EQ(res->version(), 11u);
  EXPECT_EQ((*res)[beast_http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ((*res)[beast_http::field::content_length], std::to_string(res->body().size()));
  EXPECT_TRUE(std::regex_match(std::string((*res)[beast_http::field::date]),
                               std::regex(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} )"
                                          R"(\d{2}:\d{2}:\d{2} GMT)")));

  std::optional<http::StringResponse> posted = Fetch(
      server.Port(), "POST", "/form", "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body(), "POST /form 5");
}

TEST(Server, KeepsTheConnectionAsTheClientAsks) {
  RunningServer server(TestOptions(), echo);
  Connection keep(server.Port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(keep.Send(RequestText("GET", "/k" + std::to_string(i))));
    std::optional<http::StringResponse> res = keep.Read();
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->body(), "GET /k" + std::to_string(i) + " 0");
    EXPECT_TRUE(res->keep_alive());
  }
  // Two pipelined requests are answered in order.
  ASSERT_TRUE(keep.Send(RequestText("GET", "/p1") + RequestText("GET", "/p2")));
  EXPECT_EQ(keep.Read().value().body(), "GET /p1 0");
  EXPECT_EQ(keep.Read().value().body(), "GET /p2 0");

  Connection closing(server.Port());
  ASSERT_TRUE(closing.Send(RequestText("GET", "/c", "Connection: close\r\n")));
  std::optional<http::StringResponse> res = closing.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ((*res)[beast_http::field::connection], "close");
  EXPECT_TRUE(closing.WaitClosed(3s));

  Connection old(server.Port());
  ASSERT_TRUE(old.Send("GET /old HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(old.Read());
  EXPECT_TRUE(old.WaitClosed(3s));

  Connection oldKeep(server.Port());
  ASSERT_TRUE(oldKeep.Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  res = oldKeep.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ((*res)[beast_http::field::connection], "keep-alive");
  ASSERT_TRUE(oldKeep.Send("GET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  EXPECT_TRUE(oldKeep.Read());
}

TEST(Server, ClosesAnIdleKeptAliveConnectionAtTheReadTimeOut) {
  http::ServerOptions options = TestOptions();
  options.readTimeout = 300ms;
  RunningServer server(options, echo);
  Connection connection(server.Port());
  // Taken before the request is sent, so before the server starts waiting for the next one: the
  // close cannot be seen sooner than the time-out after it, however late this thread runs.
  auto start = Clock::now();
  ASSERT_TRUE(connection.Send(RequestText("GET", "/")));
  ASSERT_TRUE(connection.Read());
  std::string received;
  EXPECT_TRUE(connection.WaitClosed(5s, &received));
  EXPECT_GE(Clock::now() - start, options.readTimeout);
  EXPECT_EQ(received, "");
}

TEST(Server, CutsOffATricklingClientAtTheReadTimeOut) {
  http::ServerOptions options = TestOptions();
  options.readTimeout = 400ms;
  RunningServer server(options, echo);
  // Taken before the connection is made, so before the server's time-out starts.
  auto start = Clock::now();
  Connection connection(server.Port());
  // Sent a byte every 50 ms, the whole request would take over 30 s.
  std::string request =
      RequestText("GET", "/slowly", "X-Padding: " + std::string(600, 'p') + "\r\n");
  bool closed = false;
  std::string received;
  for (char byte : request) {
    if (!connection.Send(std::string_view(&byte, 1)) || connection.WaitClosed(50ms, &received)) {
      closed = true;
      break;
    }
  }
  EXPECT_TRUE(closed) << "the whole request went through";
  EXPECT_GE(Clock::now() - start, options.readTimeout);
  EXPECT_EQ(received, "");
}

TEST(Server, DropsTheAnswerOfAHandlerPastTheWriteTimeOut) {
  http::ServerOptions options = TestOptions();
  options.writeTimeout = 300ms;
  std::atomic<bool> open = false, finished = false;
  RunningServer server(options,
                       [&](const http::Request& request) -> asio::awaitable<http::Response> {
                         co_await until(open);
                         finished = true;
                         co_return co_await echo(request);
                       });
  Connection connection(server.Port());
  ASSERT_TRUE(connection.Send(RequestText("GET", "/slow")));
  // The handler is held until the connection has closed: the close came from the deadline.
  std::string received;
  EXPECT_TRUE(connection.WaitClosed(10s, &received));
  EXPECT_FALSE(finished);
  EXPECT_EQ(received, "");
  open = true;
  EXPECT_TRUE(Eventually([&] { return finished.load(); })) << "the handler runs to its end";
}

TEST(Server, RefusesWhatItCannotServe) {
  http::ServerOptions options = TestOptions();
  RunningServer server(options, echo);
  struct Case {
    std::string request;
    beast_http::status status;
  };
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", beast_http::status::bad_request},
      {"GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", beast_http::status::bad_request},
      {"GET / HTTP/9.9\r\n\r\n", beast_http::status::bad_request},
      {"POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", beast_http::status::bad_request},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       beast_http::status::bad_request},
      {RequestText("GET", "/", "X-Big: " + std::string(70 * 1024, 'h') + "\r\n"),
       beast_http::status::request_header_fields_too_large},
      {"GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\n\r\n",
       beast_http::status::request_header_fields_too_large},
      // A chunk header that never ends is not buffered without bound.
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;a=" +
           std::string(200 * 1024, 'b'),
       beast_http::status::request_header_fields_too_large},
      // A chunked body's trailer is held to the head's limit.
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nb\r\n0\r\nX-Big: " +
           std::string(70 * 1024, 't') + "\r\n\r\n",
       beast_http::status::request_header_fields_too_large},
      // A folded line, which the parser would join to the one before, and a Host that names no
      // host.
      {"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n", beast_http::status::bad_request},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n\tb\r\n\r\n", beast_http::status::bad_request},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", beast_http::status::bad_request},
      {"GET / HTTP/1.1\r\nHost: x:80a\r\n\r\n", beast_http::status::bad_request},
      {"GET / HTTP/1.1\r\nHost: user@x\r\n\r\n", beast_http::status::bad_request},
      // Refused from the announced length, before any of the body is sent.
      {RequestText("POST", "/", "Content-Length: 20971520\r\n"),
       beast_http::status::payload_too_large},
  };
  for (const Case& c : cases) {
    Connection connection(server.Port());
    ASSERT_TRUE(connection.Send(c.request));
    std::optional<http::StringResponse> res = connection.Read();
    ASSERT_TRUE(res) << c.request.substr(0, 60);
    EXPECT_EQ(res->result(), c.status) << c.request.substr(0, 60);
    EXPECT_EQ((*res)[beast_http::field::connection], "close");
    EXPECT_TRUE(connection.WaitClosed(3s));
  }
}

TEST(Server, ChunkedBodyGrowingPastTheLimitIsRefused) {
  http::ServerOptions options = TestOptions();
  options.bodyLimit = 1000;
  RunningServer server(options, echo);
  auto chunked = [](int chunks) {
    std::string text = RequestText("POST", "/up", "Transfer-Encoding: chunked\r\n");
    for (int i = 0; i < chunks; ++i) text += "258\r\n" + std::string(600, 'x') + "\r\n";
    return text + "0\r\n\r\n";
  };
  Connection small(server.Port());
  ASSERT_TRUE(small.Send(chunked(1)));
  EXPECT_EQ(small.Read().value().body(), "POST /up 600");

  Connection big(server.Port());
  ASSERT_TRUE(big.Send(chunked(3)));
  std::optional<http::StringResponse> res = big.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result(), beast_http::status::payload_too_large);

  Connection exact(server.Port());
  ASSERT_TRUE(
      exact.Send(RequestText("POST", "/up", "Content-Length: 1000\r\n") + std::string(1000, 'y')));
  EXPECT_EQ(exact.Read().value().body(), "POST /up 1000");
}

TEST(Server, ChunkedTrailerWithinTheHeaderLimitIsRead) {
  http::ServerOptions options = TestOptions();
  options.headerLimit = 1000;
  RunningServer server(options, echo);
  auto withTrailer = [](std::size_t bytes) {
    return RequestText("POST", "/up", "Transfer-Encoding: chunked\r\n") +
           "3\r\nabc\r\n0\r\nX-T:" + std::string(bytes, 't') + "\r\n\r\n";
  };
  Connection small(server.Port());
  ASSERT_TRUE(small.Send(withTrailer(500)));
  EXPECT_EQ(small.Read().value().body(), "POST /up 3");

  Connection big(server.Port());
  ASSERT_TRUE(big.Send(withTrailer(950)));
  EXPECT_EQ(big.Read().value().result(), beast_http::status::request_header_fields_too_large);
}

// Which requests the handler reads the body of, for the body tests: those to "/takes...".
bool takesBody(const http::Request& head) {
  return head.target().starts_with("/takes");
}

TEST(Server, ABodyTheHandlerDoesNotTakeIsNeverRead) {
  http::ServerOptions options = TestOptions();
  options.takesBody = takesBody;
  RunningServer server(options, echo);
  // Announced, never sent: the answer comes from the head alone, and the connection closes.
  for (const std::string framing :
       {"Content-Length: 10000000\r\n", "Transfer-Encoding: chunked\r\n",
        "Content-Length: 5\r\nExpect: 100-continue\r\n"}) {
    SCOPED_TRACE(framing);
    Connection connection(server.Port());
    ASSERT_TRUE(connection.Send(RequestText("POST", "/public/style.css", framing)));
    std::optional<http::StringResponse> res = connection.Read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body(), "POST /public/style.css 0");
    EXPECT_EQ((*res)[beast_http::field::connection], "close");
    EXPECT_TRUE(connection.WaitClosed(5s));
  }
  // Where the handler takes it, the body is read, and the connection stays.
  Connection taking(server.Port());
  ASSERT_TRUE(taking.Send(RequestText("POST", "/takes", "Content-Length: 5\r\n") + "hello"));
  EXPECT_EQ(taking.Read().value().body(), "POST /takes 5");
  ASSERT_TRUE(taking.Send(RequestText("GET", "/next")));
  EXPECT_EQ(taking.Read().value().body(), "GET /next 0");
}

TEST(Server, BodiesHeldAtOnceStayWithinTheBudget) {
  http::ServerOptions options = TestOptions();
  options.readTimeout = 20s;
  options.writeTimeout = 20s;
  options.bodyLimit = 1000;
  options.bodyBudget = 1500;
  options.takesBody = takesBody;
  options.overBudget = [](const http::Request& head) {
    http::StringResponse res{beast_http::status::service_unavailable, head.version()};
    res.body() = "busy " + std::string(head.target());
    return res;
  };
  RunningServer server(options, echo);
  // A body is held from its head on: the interim answer tells that the server has taken its room.
  auto started = [&](Connection& connection, std::string_view framing) {
    return connection.Send(
               RequestText("POST", "/takes", std::string(framing) + "Expect: 100-continue\r\n")) &&
           connection.Read().value().result() == beast_http::status::continue_;
  };
  auto posted = [&](std::size_t bytes) {
    Connection connection(server.Port());
    const std::string length = "Content-Length: " + std::to_string(bytes) + "\r\n";
    EXPECT_TRUE(connection.Send(RequestText("POST", "/takes", length) + std::string(bytes, 'x')));
    std::optional<http::StringResponse> res = connection.Read();
    return res ? res->body() : std::string("no answer");
  };

  Connection first(server.Port());
  ASSERT_TRUE(started(first, "Content-Length: 1000\r\n"));
  EXPECT_EQ(posted(600), "busy /takes");  // 1,600 bytes would be held
  EXPECT_EQ(posted(500), "POST /takes 500");
  ASSERT_TRUE(first.Send(std::string(1000, 'y')));
  EXPECT_EQ(first.Read().value().body(), "POST /takes 1000");
  // Once its handler has ended, the first body is given back.
  EXPECT_TRUE(Eventually([&] { return posted(1000) == "POST /takes 1000"; }));

  // A chunked body is held at the body limit while it is read, at its own size once read.
  Connection chunked(server.Port());
  ASSERT_TRUE(started(chunked, "Transfer-Encoding: chunked\r\n"));
  EXPECT_EQ(posted(600), "busy /takes");
  ASSERT_TRUE(chunked.Send("3\r\nabc\r\n0\r\n\r\n"));
  EXPECT_EQ(chunked.Read().value().body(), "POST /takes 3");
  EXPECT_TRUE(Eventually([&] { return posted(1000) == "POST /takes 1000"; }));

  // A client that leaves gives its room back too.
  {
    Connection leaving(server.Port());
    ASSERT_TRUE(started(leaving, "Content-Length: 1000\r\n"));
  }
  EXPECT_TRUE(Eventually([&] { return posted(1000) == "POST /takes 1000"; }));
}

TEST(Server, TellsEachAnswerWrittenWithItsStatus) {
  http::ServerOptions options = TestOptions();
  options.writeTimeout = 1s;
  std::mutex mutex;
  std::vector<std::string> told;
  options.onAnswered = [&](std::string_view target, unsigned status) {
    std::lock_guard lock(mutex);
    told.push_back(std::string(target) + " " + std::to_string(status));
  };
  std::atomic<bool> open = false, finished = false;
  RunningServer server(options,
                       [&](const http::Request& request) -> asio::awaitable<http::Response> {
                         if (request.target() == "/held") {
                           co_await until(open);
                           finished = true;
                         }
                         co_return co_await echo(request);
                       });
  // In any order: the connections are served by two threads.
  auto toldSoFar = [&] {
    std::lock_guard lock(mutex);
    std::vector<std::string> sorted = told;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  };

  // Past its write time-out, an answer is dropped and never told.
  Connection held(server.Port());
  ASSERT_TRUE(held.Send(RequestText("GET", "/held")));
  EXPECT_TRUE(held.WaitClosed(10s));
  open = true;
  ASSERT_TRUE(Eventually([&] { return finished.load(); }));

  ASSERT_TRUE(Fetch(server.Port(), "GET", "/a"));
  ASSERT_TRUE(Fetch(server.Port(), "HEAD", "/b"));
  for (const std::string& refused :
       {std::string("GARBAGE\r\n\r\n"), std::string("GET / HTTP/1.1\r\n\r\n"),
        RequestText("POST", "/", "Content-Length: 20971520\r\n"),
        RequestText("GET", "/", "X-Big: " + std::string(70 * 1024, 'h') + "\r\n"),
        RequestText("POST", "/", "Transfer-Encoding: xchunked\r\n")}) {
    Connection connection(server.Port());
    ASSERT_TRUE(connection.Send(refused));
    ASSERT_TRUE(connection.Read());
  }
  const std::vector<std::string> expected = {" 400", " 400",   " 413",  " 431",
                                             " 501", "/a 200", "/b 200"};
  EXPECT_TRUE(Eventually([&] { return toldSoFar().size() >= expected.size(); }));
  EXPECT_EQ(toldSoFar(), expected);
}

TEST(Server, AnOrderlyStopTellsHowManyRequestsItCutOff) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    std::atomic<bool> open = false;
    std::atomic<int> started = 0;
    http::Server server(TestOptions(),
                        [&](const http::Request& request) -> asio::awaitable<http::Response> {
                          ++started;
                          co_await until(open);
                          co_return co_await echo(request);
                        });
    ASSERT_FALSE(server.Listen());
    std::thread serving([&] { server.Serve(); });
    Connection first(server.Port()), second(server.Port());
    ASSERT_TRUE(first.Send(RequestText("GET", "/1")));
    ASSERT_TRUE(second.Send(RequestText("GET", "/2")));
    ASSERT_TRUE(Eventually([&] { return started == 2; }));
    EXPECT_EQ(server.CutOff(), 0u);
    if (cut) {
      server.Shutdown(200ms);
    } else {
      server.Shutdown(60s);
      open = true;
      EXPECT_TRUE(first.Read());
      EXPECT_TRUE(second.Read());
    }
    serving.join();
    EXPECT_EQ(server.CutOff(), cut ? 2u : 0u);
    open = true;
  }
}

TEST(Server, AnswersExpectContinueBeforeTheBody) {
  RunningServer server(TestOptions(), echo);
  Connection connection(server.Port());
  ASSERT_TRUE(
      connection.Send(RequestText("PUT", "/e", "Content-Length: 3\r\nExpect: 100-continue\r\n")));
  std::optional<http::StringResponse> interim = connection.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->result(), beast_http::status::continue_);
  ASSERT_TRUE(connection.Send("abc"));
  EXPECT_EQ(connection.Read().value().body(), "PUT /e 3");
}

TEST(Server, AThrowingHandlerClosesItsConnectionAndLogsOneLine) {
  RunningServer server(TestOptions(), echo);
  LogCapture log;
  Connection connection(server.Port());
  ASSERT_TRUE(connection.Send(RequestText("GET", "/throw")));
  std::string received;
  EXPECT_TRUE(connection.WaitClosed(5s, &received));
  EXPECT_EQ(received, "");
  EXPECT_TRUE(log.WaitFor("boom"));
  std::string text = log.Finish();
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [^\n]*127\.0\.0\.1:\d+ : boom\n)")))
      << text;

  std::optional<http::StringResponse> next = Fetch(server.Port(), "GET", "/after");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body(), "GET /after 0");
}

TEST(Server, SlowHandlersDoNotWaitForEachOther) {
  RunningServer server(TestOptions(), echo);
  constexpr int kClients = 64;
  std::vector<std::unique_ptr<Connection>> clients;
  auto start = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Connection>(server.Port()));
    ASSERT_TRUE(clients.back()->Send(RequestText("GET", "/sleep/300")));
  }
  for (auto& client : clients) {
    std::optional<http::StringResponse> res = client->Read(10s);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body(), "GET /sleep/300 0");
  }
  // One after the other would take 19 s.
  EXPECT_LT(Clock::now() - start, 6s);
}

TEST(Server, HeadSendsTheHeadOnly) {
  RunningServer server(TestOptions(), echo);
  Connection connection(server.Port());
  ASSERT_TRUE(connection.Send(RequestText("HEAD", "/h")));
  std::optional<http::StringResponse> head = connection.Read(5s, true);
  ASSERT_TRUE(head);
  EXPECT_EQ((*head)[beast_http::field::content_length],
            std::to_string(std::string("HEAD /h 0").size()));
  EXPECT_EQ(head->body(), "");
  // Had a body followed the head, it would be read as the next answer.
  ASSERT_TRUE(connection.Send(RequestText("GET", "/next")));
  std::optional<http::StringResponse> next = connection.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body(), "GET /next 0");
}

TEST(Server, ListenReportsATakenPort) {
  RunningServer first(TestOptions(), echo);
  http::ServerOptions options = TestOptions();
  options.port = first.Port();
  http::Server second(options, echo);
  std::optional<std::string> error = second.Listen();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find(std::to_string(first.Port())), std::string::npos) << *error;
  EXPECT_NE(error->find("in use"), std::string::npos) << *error;

  options.address = "not an address";
  EXPECT_TRUE(http::Server(options, echo).Listen());
}

TEST(Server, StopMakesServeReturn) {
  http::Server server(TestOptions(), echo);
  ASSERT_FALSE(server.Listen());
  std::atomic<bool> returned = false;
  std::thread serving([&] {
    server.Serve();
    returned = true;
  });
  ASSERT_TRUE(Fetch(server.Port(), "GET", "/"));
  server.Stop();
  serving.join();
  EXPECT_TRUE(returned);
}

}  // namespace
