// The outbox against a sandbox webhook: a message submitted from an I/O thread is on disk when
// Submit completes and goes once the webhook takes it; what the directory holds at start is
// posted, or given up when too old or unreadable.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "outbox/outbox.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"

namespace outbox {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testsupport::Eventually;

std::size_t filesIn(const std::string& dir) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(dir)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

bool exposes(const metrics::Metrics& figures, const std::string& line) {
  return figures.Exposition().find("\n" + line + "\n") != std::string::npos;
}

struct OutboxTest : testing::Test {
  testsupport::LogCapture log;
  testsupport::Sandbox hook;
  testsupport::TempDir tmp{"outbox"};
  std::string dir = tmp.Path() + "/teams";
  std::string url = hook.BaseURL() + "/webhook/x?sig=secret";
  metrics::Metrics figures{"test"};
  std::atomic<int> attempts = 0;

  std::unique_ptr<Outbox> open(std::chrono::hours maxAge = std::chrono::hours(168)) {
    std::string error;
    std::unique_ptr<Outbox> box = Outbox::Open(
        {dir, maxAge}, figures, [this](const std::string&, const outbound::Result&) { ++attempts; },
        &error);
    EXPECT_TRUE(box) << error;
    return box;
  }
};

TEST_F(OutboxTest, SubmittedMessageIsOnDiskThenDeliveredAfterTwoRefusals) {
  std::unique_ptr<Outbox> box = open();
  ASSERT_TRUE(box);
  hook.Admin("POST", "fail", {{"count", 2}, {"status", 503}, {"path", "/webhook"}});
  asio::io_context io;
  std::optional<bool> stored;
  std::size_t onDisk = 0;
  const std::string body = R"({"title":"t","text":"x"})";
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        stored = co_await box->Submit(url, body);
        onDisk = filesIn(dir);
      },
      asio::detached);
  io.run();
  EXPECT_EQ(stored, true);
  EXPECT_EQ(onDisk, 1u);

  ASSERT_TRUE(Eventually([&] { return hook.Messages().size() == 1 && filesIn(dir) == 0; },
                         std::chrono::seconds(30)))
      << log.Text();
  EXPECT_EQ(hook.Messages()[0]["body"], R"({"title":"t","text":"x"})");
  EXPECT_EQ(hook.Messages()[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
  EXPECT_EQ(attempts, 3);
  EXPECT_TRUE(Eventually([&] { return exposes(figures, "survey_teams_outbox_messages 0"); }));
  EXPECT_TRUE(exposes(figures, "survey_teams_retries_total 2"));
  EXPECT_TRUE(exposes(figures, "survey_teams_failed_total 0"));
  log.Watch("the webhook's query", "sig=secret");
}

TEST_F(OutboxTest, AtStartFreshMessagesGoAndOldOrUnreadableOnesAreGivenUp) {
  ASSERT_EQ(Prepare(dir), std::nullopt);
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::int64_t weekAgo = nowMs - 169LL * 3600 * 1000;
  const StoredMessage old{MessageName(weekAgo, 1, 1), url, R"({"text":"old"})", weekAgo};
  const StoredMessage fresh{MessageName(nowMs - 1000, 2, 1), url, R"({"text":"fresh"})",
                            nowMs - 1000};
  ASSERT_EQ(Write(dir, old), std::nullopt);
  ASSERT_EQ(Write(dir, fresh), std::nullopt);
  std::ofstream(dir + "/" + MessageName(nowMs, 3, 1)) << "garbage";

  std::unique_ptr<Outbox> box = open();
  ASSERT_TRUE(box);
  ASSERT_TRUE(Eventually([&] { return hook.Messages().size() == 1 && filesIn(dir) == 0; },
                         std::chrono::seconds(30)))
      << log.Text();
  EXPECT_EQ(hook.Messages()[0]["body"], R"({"text":"fresh"})");
  EXPECT_EQ(filesIn(dir + "/failed"), 2u);
  EXPECT_TRUE(fs::exists(dir + "/failed/" + old.name));
  EXPECT_TRUE(log.WaitFor("abandonnée (trop ancienne)")) << log.Text();
  EXPECT_TRUE(log.Has("[ERROR] Fichier de la file des notifications Teams illisible :"));
  EXPECT_TRUE(Eventually([&] { return exposes(figures, "survey_teams_failed_total 1"); }));
}

}  // namespace
}  // namespace outbox
