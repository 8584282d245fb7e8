#include "log/log.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using testsupport::LogCapture;

const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

TEST(Logger, PrintlnJoinsOperandsWithBlanks) {
  LogCapture capture;
  logger::Println("[INFO]", std::string("Kandomire | Survey"), "port", 3000, 2.5, true,
                  std::make_error_code(std::errc::connection_refused));
  std::string out = capture.Finish();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, kStamp)) << out;
  EXPECT_EQ(out.substr(20), "[INFO] Kandomire | Survey port 3000 2.5 true " +
                                std::make_error_code(std::errc::connection_refused).message() +
                                "\n");
}

TEST(Logger, PrintfAddsLineFeedOnlyWhenMissing) {
  LogCapture capture;
  logger::Printf("code {}\n", 400);
  logger::Printf("code {}", 500);
  logger::Printf("{}", "");
  std::string out = capture.Finish();
  std::istringstream lines(out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line.substr(20));
  EXPECT_EQ(got, (std::vector<std::string>{"code 400", "code 500", ""}));
}

TEST(Logger, LinesOfConcurrentThreadsNeverMix) {
  LogCapture capture;
  const std::string payload(5000, 'x');  // larger than a pipe's atomic write
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) logger::Println("thread", t, payload);
    });
  for (auto& th : threads) th.join();
  std::istringstream lines(capture.Finish());
  int count = 0;
  const std::regex whole(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread \d+ x{5000}$)");
  for (std::string line; std::getline(lines, line); ++count)
    ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
  EXPECT_EQ(count, 16 * 50);
}

TEST(Logger, FatalEndsTheProcessWithStatusOne) {
  EXPECT_EXIT(logger::Fatalln("Erreur", "fatale"), testing::ExitedWithCode(1), "");
}

}  // namespace
