// The server's limits through the real service: a head too large, a body too large, a client
// that trickles its request, and many idle connections held open while others are served.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "hostile/service.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"

namespace hostiletest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using LimitsTest = HostileTest;

constexpr std::size_t kBodyLimit = 10 * 1024 * 1024;

// A plain blocking loopback socket, closed with the object.
class Socket {
 public:
  Socket() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

  bool Connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // What the peer sends until a head has arrived whole (an empty line), it closes, or `timeout`
  // passes.
  std::string ReadHead(std::chrono::milliseconds timeout) {
    std::string received;
    const auto deadline = Clock::now() + timeout;
    while (received.find("\r\n\r\n") == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) break;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }
  // True when the peer has closed (or reset) the connection within `timeout`; what it sent
  // before is appended to `received`.
  bool Closed(std::chrono::milliseconds timeout, std::string* received = nullptr) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
      if (ready <= 0) return false;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      if (received) received->append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

TEST_F(LimitsTest, OversizedHeadsAndBodiesAreRefused) {
  struct Case {
    std::string name, request;
    int status;
  };
  // A survey post, the one request whose body is read (the survey is closed: nothing changes).
  const std::string post = "POST /a0W5E000000Fer3 HTTP/1.1\r\nHost: 127.0.0.1:3000\r\n";
  const Case cases[] = {
      {"a header of 70 KiB",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\n", 431},
      {"a target of 70 KiB", "GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 431},
      {"many small headers",
       [] {
         std::string r = "GET / HTTP/1.1\r\nHost: x\r\n";
         for (int i = 0; i < 8000; ++i) r += "X-" + std::to_string(i) + ": v\r\n";
         return r + "\r\n";
       }(),
       431},
      {"a body announced one byte over 10 MiB",
       post + "Content-Length: " + std::to_string(kBodyLimit + 1) + "\r\n\r\n", 413},
      {"a chunked body growing over 10 MiB",
       post + "Transfer-Encoding: chunked\r\n\r\n" +
           [] {
             std::string chunks;
             const std::string chunk = "100000\r\n" + std::string(1024 * 1024, 'x') + "\r\n";
             for (int i = 0; i < 11; ++i) chunks += chunk;
             return chunks;
           }(),
       413},
      // At the limit exactly the body is read, and the survey page answers.
      {"a body of exactly 10 MiB",
       post + "Content-Length: " + std::to_string(kBodyLimit) + "\r\n\r\n" +
           std::string(kBodyLimit, 'x'),
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawAnswer answer = ParseAnswer(testsupport::SendRaw("127.0.0.1", kPort, c.request, 10s));
    EXPECT_EQ(answer.status, c.status) << answer.head;
  }
  // The service is still there for everyone else.
  EXPECT_EQ(Exchange("/public/style.css").status, 200);
}

// The head of a request with `framing` (a Content-Length, or chunked) and Expect: 100-continue.
std::string announcing(std::string_view method, std::string_view target, std::string_view framing) {
  return std::string(method) + " " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nExpect: 100-continue\r\n" + std::string(framing) +
         "\r\n\r\n";
}

// Only a survey post has its body read. Any other request is answered from its head, its body
// never sent, and its connection closes.
TEST_F(LimitsTest, BodiesAreReadOnlyWhereASurveyPostTakesOne) {
  const std::string length = "Content-Length: " + std::to_string(kBodyLimit);
  const struct {
    std::string method, target, framing;
    int status;
  } cases[] = {
      {"POST", "/public/style.css", length, 405},
      {"POST", "/public/style.css", "Transfer-Encoding: chunked", 405},
      {"POST", "/a/b/c", length, 404},
      {"GET", "/a0W5E000000Fer3", length, 200},
      {"PUT", "/a0W5E000000Fer3", length, 404},
      {"POST", "/", length, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.framing);
    Socket client;
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(announcing(c.method, c.target, c.framing)));
    std::string received;
    EXPECT_TRUE(client.Closed(10s, &received));
    RawAnswer answer = ParseAnswer(received);
    EXPECT_EQ(answer.status, c.status) << received.substr(0, 200);
    EXPECT_EQ(answer.Header("Connection"), "close");
  }
}

// The bodies held at once stay within 64 MiB: six survey posts announcing 10 MiB each, their
// bodies still to come, leave no room for a seventh of that size, which is asked to come back as
// when too many surveys are in progress; a small post still fits. A body's room is given back
// when its client leaves.
TEST_F(LimitsTest, BodiesHeldAtOnceAreBounded) {
  const std::string target = "/a0W5E000000Fer3";
  const std::string large = "Content-Length: " + std::to_string(kBodyLimit);
  // True when the service has taken the body's room: it asks for the body.
  auto started = [&](Socket& client) {
    return client.Send(announcing("POST", target, large)) &&
           client.ReadHead(5s).starts_with("HTTP/1.1 100 Continue\r\n");
  };
  std::vector<Socket> holding(6);
  for (Socket& client : holding) ASSERT_TRUE(started(client));

  Socket seventh;
  ASSERT_TRUE(seventh.Send(announcing("POST", target, large)));
  std::string received;
  EXPECT_TRUE(seventh.Closed(10s, &received));
  RawAnswer busy = ParseAnswer(received);
  EXPECT_EQ(busy.status, 503) << received.substr(0, 200);
  EXPECT_EQ(busy.Header("Retry-After"), "5");
  EXPECT_NE(busy.body.find("Service momentanément indisponible"), std::string::npos) << busy.body;

  testsupport::HttpResult small =
      testsupport::Fetch("POST", "http://127.0.0.1:3000" + target,
                         {{"Content-Type", "application/x-www-form-urlencoded"}},
                         "comment=" + std::string(1000, 'c'), 10s);
  EXPECT_EQ(small.status, 200) << small.error;

  holding.clear();
  EXPECT_TRUE(testsupport::Eventually([&] {
    Socket again;
    return started(again);
  }));
}

// A client sending one byte a second never completes a request: the read time-out (8 s for
// the whole request) cuts it off, and it gets no answer.
TEST_F(LimitsTest, ATricklingClientIsCutOff) {
  Socket client;
  ASSERT_TRUE(client.Connected());
  const std::string request =
      "GET /public/style.css HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nX-Slow: " + std::string(40, 's') +
      "\r\n\r\n";
  const auto start = Clock::now();
  bool cut = false;
  std::string received;
  for (char byte : request) {
    if (!client.Send(std::string_view(&byte, 1)) || client.Closed(1s, &received)) {
      cut = true;
      break;
    }
    if (Clock::now() - start > 20s) break;
  }
  const auto elapsed = Clock::now() - start;
  EXPECT_TRUE(cut) << "the whole request went through";
  EXPECT_GE(elapsed, 7s) << "cut before the read time-out";
  EXPECT_LT(elapsed, 15s);
  EXPECT_EQ(received, "");
}

// The service's own limit of open files, from /proc; 0 when it cannot be read.
long serviceOpenFileLimit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max open files")) continue;
    std::string soft = line.substr(26);
    return std::atol(soft.c_str());
  }
  return 0;
}

// Two thousand connections that send nothing hold a socket each in the service; while they
// stay open, new requests are still answered, each promptly.
TEST_F(LimitsTest, IdleConnectionsDoNotStarveNewRequests) {
  constexpr int kIdle = 2000;
  constexpr long kNeeded = kIdle + 200;  // the test's own files and the service's
  if (RaiseOpenFileLimit(kNeeded) < kNeeded || serviceOpenFileLimit(service_->Pid()) < kNeeded)
    GTEST_SKIP() << "the limit of open files is below " << kNeeded;

  const auto opened = Clock::now();
  std::vector<Socket> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back();
    ASSERT_TRUE(idle.back().Connected()) << "connection " << i;
  }
  const std::string targets[] = {"/public/style.css", "/a0W5E000000Fer3", "/a0W5E000000Req2UAC"};
  for (int i = 0; i < 20; ++i) {
    const std::string& target = targets[i % 3];
    SCOPED_TRACE(target);
    const auto start = Clock::now();
    testsupport::HttpResult res =
        testsupport::Fetch("GET", "http://127.0.0.1:3000" + target, {}, {}, 5s);
    EXPECT_EQ(res.status, 200) << res.error;
    EXPECT_LT(Clock::now() - start, 5s);
  }
  // Still held, unless the read time-out (8 s from their start) has passed meanwhile.
  if (Clock::now() - opened < 7s) {
    int closed = 0;
    for (Socket& socket : idle) closed += socket.Closed(0ms) ? 1 : 0;
    EXPECT_EQ(closed, 0);
  }
}

}  // namespace
}  // namespace hostiletest
