// The outbox against a sandbox webhook: a message submitted from an I/O thread is on disk when
// Submit completes and goes once the webhook takes it; messages submitted together are written
// together, each caller told its own message's outcome; what the directory holds at start is
// posted, or given up when too old or unreadable.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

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

  std::unique_ptr<Outbox> open(std::chrono::hours maxAge = std::chrono::hours(168),
                               BatchWriter write = WriteBatch) {
    std::string error;
    std::unique_ptr<Outbox> box = Outbox::Open(
        {dir, maxAge}, figures, [this](const std::string&, const outbound::Result&) { ++attempts; },
        &error, std::move(write));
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

// Many posts at once: the disk thread is held on the first message until every other one has been
// handed over, so that they wait together; a message marked "fail" finds a directory in the way
// of its final name, a real failure in the middle of its batch.
TEST_F(OutboxTest, MessagesSubmittedTogetherAreStoredTogetherAndEachCallerToldItsOwnOutcome) {
  struct Case {
    const char* what;
    bool (*fails)(int);
  };
  const Case cases[] = {
      {"every message stored", [](int) { return false; }},
      {"every third message fails", [](int i) { return i % 3 == 1; }},
      {"every message but the first fails", [](int i) { return i > 0; }},
  };
  constexpr int kPosts = 48;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir = tmp.Path() + "/teams-" + std::to_string(++round);
    hook.Reset();
    std::mutex mutex;
    std::vector<std::size_t> batchSizes;
    std::set<std::string> durable;  // bodies whose file WriteBatch reported on disk
    std::atomic<bool> released = false;
    const BatchWriter writer = [&](const std::string& where, std::span<const StoredMessage> batch) {
      bool first = false;
      {
        const std::lock_guard lock(mutex);
        first = batchSizes.empty();
        batchSizes.push_back(batch.size());
      }
      if (first) Eventually([&] { return released.load(); }, std::chrono::seconds(60));
      for (const StoredMessage& message : batch)
        if (message.body.find("fail") != std::string::npos)
          fs::create_directories(where + "/" + message.name + "/in-the-way");
      std::vector<std::optional<std::string>> results = WriteBatch(where, batch);
      const std::lock_guard lock(mutex);
      for (std::size_t i = 0; i < batch.size(); ++i)
        if (!results[i]) durable.insert(batch[i].body);
      return results;
    };
    std::unique_ptr<Outbox> box = open(std::chrono::hours(168), writer);
    ASSERT_TRUE(box);

    asio::io_context io;
    std::vector<std::optional<bool>> told(kPosts);
    std::vector<bool> durableWhenTold(kPosts);
    std::set<std::string> expected;
    for (int i = 0; i < kPosts; ++i) {
      const std::string body = "{\"n\":" + std::to_string(i) + (c.fails(i) ? ",\"fail\":1}" : "}");
      if (!c.fails(i)) expected.insert(body);
      asio::co_spawn(
          io,
          [&, i, body]() -> asio::awaitable<void> {
            told[i] = co_await box->Submit(url, body);
            const std::lock_guard lock(mutex);
            durableWhenTold[i] = durable.contains(body);
          },
          asio::detached);
    }
    // Runs once every post above has handed its message over.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          released = true;
          co_return;
        },
        asio::detached);
    io.run();

    for (int i = 0; i < kPosts; ++i) {
      EXPECT_EQ(told[i], !c.fails(i)) << i;
      EXPECT_TRUE(told[i] != true || durableWhenTold[i]) << i << " told queued before its sync";
    }
    {
      const std::lock_guard lock(mutex);
      EXPECT_GT(*std::max_element(batchSizes.begin(), batchSizes.end()), 1u)
          << "the waiting messages went in one batch";
    }
    const auto posted = [&] {
      std::multiset<std::string> bodies;
      for (const auto& message : hook.Messages()) bodies.insert(message["body"].get<std::string>());
      return bodies;
    };
    EXPECT_TRUE(Eventually(
        [&] {
          return posted() == std::multiset<std::string>(expected.begin(), expected.end()) &&
                 filesIn(dir) == 0;
        },
        std::chrono::seconds(60)))
        << log.Text();
    EXPECT_TRUE(Eventually([&] { return exposes(figures, "survey_teams_outbox_messages 0"); }));
    EXPECT_TRUE(expected.size() == static_cast<std::size_t>(kPosts) ||
                log.Has("[ERROR] Notification Teams non mise en file d'attente : Renommage "
                        "impossible de"))
        << log.Text();
  }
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
