// Requests framed so that a front proxy and the service could read them differently, and request
// values built to start log lines of their own.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "hostile/service.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"

namespace hostiletest {
namespace {

using namespace std::chrono_literals;

// How many answers the bytes hold.
int answersIn(std::string_view bytes) {
  int count = 0;
  for (std::size_t at = bytes.find("HTTP/1.1 "); at != std::string_view::npos;
       at = bytes.find("HTTP/1.1 ", at + 1))
    ++count;
  return count;
}

using FramingTest = HostileTest;

// Whatever follows a refused head is never read as a request of its own.
TEST_F(FramingTest, TransferCodingsTheServerCannotFrameAreRefusedAndTheConnectionClosed) {
  struct Case {
    std::string codings;
    int status;
  };
  const Case cases[] = {
      {"xchunked", 501},
      {"gzip, chunked", 501},
      {"chunked, gzip", 400},
      {"gzip", 400},
      // Served: the file handler refuses a POST, from its head; the body is left unread, so the
      // connection closes all the same.
      {"chunked", 405},
  };
  const std::string smuggled = "GET /public/favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const Case& c : cases) {
    const std::string request = "POST /public/style.css HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " +
                                c.codings + "\r\n\r\n0\r\n\r\n" + smuggled;
    const std::string bytes = testsupport::SendRaw("127.0.0.1", kPort, request, 3s);
    const RawAnswer answer = ParseAnswer(bytes);
    EXPECT_EQ(answer.status, c.status) << c.codings << "\n" << bytes;
    EXPECT_EQ(answersIn(bytes), 1) << c.codings << "\n" << bytes;
    EXPECT_EQ(answer.Header("Connection"), "close") << c.codings;
  }
}

TEST_F(FramingTest, AnHTTP11RequestNeedsExactlyOneHost) {
  struct Case {
    std::string head;
    int status;
  };
  const Case cases[] = {
      {"GET /public/style.css HTTP/1.1\r\n\r\n", 400},
      {"GET /public/style.css HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET /public/style.css HTTP/1.0\r\n\r\n", 200},
      {"GET /public/style.css HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 200},
  };
  for (const Case& c : cases) {
    const RawAnswer answer = ParseAnswer(testsupport::SendRaw("127.0.0.1", kPort, c.head, 3s));
    EXPECT_EQ(answer.status, c.status) << c.head;
  }
}

// Every log line begins with its date: a value from the request never starts one of its own.
TEST_F(FramingTest, RequestValuesCannotStartALogLine) {
  const std::size_t mark = service_->Stderr().size();
  for (const char* bad : {"%0a", "%0d", "%1b", "%00", "%0d%0a"}) {
    const std::string id = std::string("Q") + bad + "%5BINFO%5D%20pwned%20ok";
    Exchange("/" + id + "/good");
    Exchange("/" + id);  // the form branch logs the failed read the same way
    Exchange("/" + id, "POST", "Content-Length: 0\r\n");
  }
  ASSERT_TRUE(testsupport::Eventually([&] {
    return service_->Stderr().substr(mark).find("pwned") != std::string::npos;
  }));
  const std::string log = service_->Stderr().substr(mark);
  std::istringstream lines(log);
  const std::regex dated(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(std::regex_match(line, dated)) << "a line of its own: " << line << "\n" << log;
  EXPECT_NE(log.find("Q\\n[INFO] pwned ok"), std::string::npos) << log;
  EXPECT_NE(log.find("Q\\x1B[INFO]"), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
}

}  // namespace
}  // namespace hostiletest
