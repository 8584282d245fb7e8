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
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "teams/outbox.hpp"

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

  // A fast pace unless told: the tests of the pace set it.
  std::unique_ptr<Outbox> open(std::chrono::hours maxAge = std::chrono::hours(168),
                               BatchWriter write = WriteBatch, Poster post = outbound::SendAsync,
                               std::size_t rate = 1000) {
    std::string error;
    std::unique_ptr<Outbox> box = Outbox::Open(
        {dir, url, maxAge, rate}, figures,
        [this](const std::string&, const outbound::Result&) { ++attempts; }, &error,
        std::move(write), std::move(post));
    EXPECT_TRUE(box) << error;
    return box;
  }
};

TEST_F(OutboxTest, SubmittedMessageIsOnDiskThenDeliveredAfterTwoRefusals) {
  std::unique_ptr<Outbox> box = open();
  ASSERT_TRUE(box);
  hook.Admin("POST", "fail", {{"count", 2}, {"status", 503}, {"path", "/webhook"}});
  asio::io_context io;
  bool stored = false;
  std::size_t onDisk = 0;
  const std::string body = R"({"title":"t","text":"x"})";
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await box->Submit("a0X5e000001", body);
        stored = true;
        onDisk = filesIn(dir);
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(stored);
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
// of its final name, a real failure in the middle of its batch, and is posted once by its caller.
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
    constexpr std::string_view kNotWritten =
        "[ERROR] Notification Teams non mise en file d'attente : Renommage impossible de";
    const int notWrittenBefore = log.Count(kNotWritten);

    asio::io_context io;
    std::vector<bool> told(kPosts);
    std::vector<bool> durableWhenTold(kPosts);
    std::set<std::string> expected;
    for (int i = 0; i < kPosts; ++i) {
      const std::string body = "{\"n\":" + std::to_string(i) + (c.fails(i) ? ",\"fail\":1}" : "}");
      expected.insert(body);
      asio::co_spawn(
          io,
          [&, i, body]() -> asio::awaitable<void> {
            co_await box->Submit("survey-" + std::to_string(i), body);
            told[i] = true;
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
    // Until every caller is told: the context then keeps the direct posts' idle connection a
    // while longer, which this test does not wait for.
    while (std::find(told.begin(), told.end(), false) != told.end() && io.run_one() > 0) {
    }

    for (int i = 0; i < kPosts; ++i) {
      EXPECT_TRUE(told[i]) << i;
      EXPECT_EQ(durableWhenTold[i], !c.fails(i)) << i << " told queued before its sync";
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
    int failing = 0;
    for (int i = 0; i < kPosts; ++i) failing += c.fails(i) ? 1 : 0;
    EXPECT_EQ(log.Count(kNotWritten) - notWrittenBefore, failing) << log.Text();
    EXPECT_TRUE(exposes(figures, "survey_teams_failed_total 0")) << "the direct posts were taken";
  }
}

// What the directory holds at start: an old message, two of one survey (the later is kept), a
// file of an older version naming another webhook (posted to the one configured), garbage.
TEST_F(OutboxTest, AtStartFreshMessagesGoAndOldReplacedOrUnreadableOnesDoNot) {
  ASSERT_EQ(Prepare(dir), std::nullopt);
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::int64_t weekAgo = nowMs - 169LL * 3600 * 1000;
  const StoredMessage old{MessageName(weekAgo, 1, 1), "k-old", R"({"text":"old"})", weekAgo};
  const StoredMessage first{MessageName(nowMs - 3000, 2, 1), "a0X5e000001", R"({"text":"first"})",
                            nowMs - 3000};
  const StoredMessage second{MessageName(nowMs - 2000, 3, 2), "a0X5e000001", R"({"text":"second"})",
                             nowMs - 2000};
  ASSERT_EQ(Write(dir, old), std::nullopt);
  ASSERT_EQ(Write(dir, first), std::nullopt);
  ASSERT_EQ(Write(dir, second), std::nullopt);
  std::ofstream(dir + "/" + MessageName(nowMs - 1000, 4, 1))
      << R"({"url":"http://127.0.0.1:9/elsewhere","created":)" << nowMs - 1000
      << R"(,"body":"{\"text\":\"legacy\"}"})";
  std::ofstream(dir + "/" + MessageName(nowMs, 5, 1)) << "garbage";

  std::unique_ptr<Outbox> box = open();
  ASSERT_TRUE(box);
  const auto bodies = [&] {
    std::multiset<std::string> posted;
    for (const auto& message : hook.Messages()) posted.insert(message["body"].get<std::string>());
    return posted;
  };
  const std::multiset<std::string> expected = {R"({"text":"second"})", R"({"text":"legacy"})"};
  ASSERT_TRUE(Eventually([&] { return bodies() == expected && filesIn(dir) == 0; },
                         std::chrono::seconds(30)))
      << log.Text();
  EXPECT_EQ(filesIn(dir + "/failed"), 2u);
  EXPECT_TRUE(fs::exists(dir + "/failed/" + old.name));
  EXPECT_TRUE(log.WaitFor("abandonnée (trop ancienne)")) << log.Text();
  EXPECT_TRUE(log.Has("[ERROR] Fichier de la file des notifications Teams illisible :"));
  EXPECT_TRUE(Eventually([&] { return exposes(figures, "survey_teams_failed_total 1"); }));
  EXPECT_TRUE(Eventually([&] { return exposes(figures, "survey_teams_outbox_messages 0"); }));
  EXPECT_EQ(bodies(), expected) << "nothing more came";
}

// A webhook of the test: notes each post (its body, when it started and was answered, its
// time-out) and how many ran at once; answers each after `delay` with what `answer` gives for
// the n-th post (from 0).
struct FakeWebhook {
  using Clock = std::chrono::steady_clock;
  struct Post {
    std::string body;
    Clock::time_point started, answered;
    std::chrono::milliseconds timeout;
  };
  std::chrono::milliseconds delay{0};
  std::function<outbound::Result(std::size_t)> answer = [](std::size_t) { return status(200); };
  mutable std::mutex mutex;
  std::vector<Post> posts;
  int inFlight = 0, mostInFlight = 0;

  static outbound::Result status(long code, std::vector<outbound::Header> headers = {}) {
    outbound::Result result;
    result.response = outbound::Response{code, std::move(headers), "", true, ""};
    return result;
  }
  Poster AsPoster() {
    return [this](outbound::Request request) -> asio::awaitable<outbound::Result> {
      std::size_t n = 0;
      {
        const std::lock_guard lock(mutex);
        n = posts.size();
        posts.push_back({request.body, Clock::now(), {}, request.timeout});
        mostInFlight = std::max(mostInFlight, ++inFlight);
      }
      asio::steady_timer timer(co_await asio::this_coro::executor, delay);
      co_await timer.async_wait(asio::use_awaitable);
      const std::lock_guard lock(mutex);
      --inFlight;
      posts[n].answered = Clock::now();
      co_return answer(n);
    };
  }
  std::vector<Post> Posts() const {
    const std::lock_guard lock(mutex);
    return posts;
  }
};

void submitAll(Outbox& box, const std::vector<std::pair<std::string, std::string>>& messages) {
  asio::io_context io;
  for (const auto& [key, body] : messages)
    asio::co_spawn(
        io, [&box, key, body]() -> asio::awaitable<void> { co_await box.Submit(key, body); },
        asio::detached);
  io.run();
}

// The starts of the posts are at least the pace's gap apart, or the webhook's answer time when
// it is slower; never two at once. A start is noted a little after the outbox's own clock says it
// began, so the gaps are allowed a margin below the bound (the bound is what tells the pace from
// none: posts at once would be microseconds apart).
TEST_F(OutboxTest, PostsGoOneAtATimeAtThePace) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::size_t rate;  // 0: the outbox's own
    milliseconds answerAfter;
    milliseconds leastGap;
  };
  const Case cases[] = {
      {"the default pace, a quick webhook", 0, milliseconds(0), milliseconds(250)},
      {"2 posts a second", 2, milliseconds(0), milliseconds(500)},
      {"a fast pace and a slow webhook", 1000, milliseconds(300), milliseconds(300)},
  };
  constexpr milliseconds kMargin{40};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir = tmp.Path() + "/teams-pace-" + std::to_string(++round);
    FakeWebhook webhook;
    webhook.delay = c.answerAfter;
    std::unique_ptr<Outbox> box =
        open(std::chrono::hours(168), WriteBatch, webhook.AsPoster(), c.rate);
    ASSERT_TRUE(box);
    std::vector<std::pair<std::string, std::string>> messages;
    for (int i = 0; i < 6; ++i)
      messages.emplace_back("survey-" + std::to_string(i), "{\"n\":" + std::to_string(i) + "}");
    submitAll(*box, messages);
    ASSERT_TRUE(Eventually([&] { return webhook.Posts().size() == 6 && filesIn(dir) == 0; },
                           std::chrono::seconds(60)))
        << log.Text();
    const std::vector<FakeWebhook::Post> posts = webhook.Posts();
    for (std::size_t i = 0; i < posts.size(); ++i) {
      EXPECT_EQ(posts[i].body, messages[i].second) << "oldest first";
      EXPECT_EQ(posts[i].timeout, std::chrono::seconds(30));
      if (i > 0) {
        EXPECT_GE(posts[i].started - posts[i - 1].started, c.leastGap - kMargin) << i;
      }
    }
    const std::lock_guard lock(webhook.mutex);
    EXPECT_EQ(webhook.mostInFlight, 1);
  }
}

// The webhook answers the first post 503 with a Retry-After of 1 s: the message waits, and the
// log says for how long as it will be; a second message of that survey replaces it, and neither
// it nor one of another survey goes before the Retry-After ends.
TEST_F(OutboxTest, SecondMessageOfASurveyReplacesTheWaitingOneAndWaitsForRetryAfter) {
  FakeWebhook webhook;
  webhook.answer = [](std::size_t n) {
    return n == 0 ? FakeWebhook::status(503, {{"Retry-After", "1"}}) : FakeWebhook::status(200);
  };
  std::unique_ptr<Outbox> box = open(std::chrono::hours(168), WriteBatch, webhook.AsPoster());
  ASSERT_TRUE(box);
  submitAll(*box, {{"a0X5e000001", "first"}});
  ASSERT_TRUE(log.WaitFor("en attente, nouvel essai dans 1 s", std::chrono::seconds(30)))
      << log.Text();
  submitAll(*box, {{"a0X5e000001", "second"}, {"a0X5e000002", "other"}});
  ASSERT_TRUE(Eventually([&] { return webhook.Posts().size() >= 3 && filesIn(dir) == 0; },
                         std::chrono::seconds(30)))
      << log.Text();
  EXPECT_TRUE(Eventually([&] { return exposes(figures, "survey_teams_outbox_messages 0"); }));
  const std::vector<FakeWebhook::Post> posts = webhook.Posts();
  ASSERT_EQ(posts.size(), 3u) << "the first message is not posted again";
  EXPECT_EQ(posts[0].body, "first");
  EXPECT_EQ(posts[1].body, "second");
  EXPECT_EQ(posts[2].body, "other");
  EXPECT_GE(posts[1].started - posts[0].answered,
            std::chrono::milliseconds(1000) - std::chrono::milliseconds(40));
  EXPECT_TRUE(exposes(figures, "survey_teams_failed_total 0"));
}

// A message that cannot be written (the disk full) is posted once at once by its caller; when the
// webhook does not take it, it is given up as an outbox message is, so the alert on given-up
// messages fires.
TEST_F(OutboxTest, MessageThatCannotBeWrittenIsPostedOnceAndGivenUpWhenNotTaken) {
  struct Case {
    const char* what;
    outbound::Result answer;
    const char* givenUp;  // the line's reason, or null
  };
  outbound::Result noAnswer;
  noAnswer.error = "Connection refused";
  const Case cases[] = {
      {"taken", FakeWebhook::status(200), nullptr},
      {"refused for a moment", FakeWebhook::status(503), "abandonnée (code de retour HTTP 503) :"},
      {"no answer", noAnswer, "abandonnée (Connection refused) :"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir = tmp.Path() + "/teams-full-" + std::to_string(++round);
    metrics::Metrics counted{"test"};
    FakeWebhook webhook;
    webhook.answer = [&](std::size_t) { return c.answer; };
    const BatchWriter full = [](const std::string&, std::span<const StoredMessage> batch) {
      return std::vector<std::optional<std::string>>(
          batch.size(), "Écriture impossible de 'x' : No space left on device");
    };
    std::string error;
    std::unique_ptr<Outbox> box = Outbox::Open(
        {dir, url}, counted, [this](const std::string&, const outbound::Result&) { ++attempts; },
        &error, full, webhook.AsPoster());
    ASSERT_TRUE(box) << error;
    const int before = attempts;
    submitAll(*box, {{"a0X5e000001", "full"}});
    const std::vector<FakeWebhook::Post> posts = webhook.Posts();
    ASSERT_EQ(posts.size(), 1u) << "posted once, before Submit completed";
    EXPECT_EQ(posts[0].body, "full");
    EXPECT_EQ(posts[0].timeout, std::chrono::seconds(10));
    EXPECT_EQ(attempts - before, 1);
    EXPECT_TRUE(
        log.Has("[ERROR] Notification Teams non mise en file d'attente : Écriture "
                "impossible de 'x' : No space left on device"));
    if (c.givenUp) {
      EXPECT_TRUE(log.Has("[ERROR] Notification Teams vers '" + outbound::Origin(url) + "' " +
                          c.givenUp + " Écriture impossible de 'x'"))
          << log.Text();
      EXPECT_TRUE(exposes(counted, "survey_teams_failed_total 1"));
    } else {
      EXPECT_TRUE(exposes(counted, "survey_teams_failed_total 0"));
    }
  }
}

// The stop: the callers' io_context runs on a thread of its own and is stopped (as the server
// stops its I/O threads) while the disk thread is held in the middle of a batch; Close waits for
// the batch and the tasks behind it, answers their callers on that context and leaves nothing of
// the outbox to touch it: the context is then either run to its end or destroyed at once
// (AddressSanitizer watches). Every message stays on disk for the next start; one submitted after
// Close is posted once at once.
TEST_F(OutboxTest, CloseAnswersTheCallersOfTheBatchBeingSyncedBeforeTheirContextGoes) {
  for (const bool runAfter : {true, false}) {
    SCOPED_TRACE(runAfter ? "the context run after Close" : "the context destroyed after Close");
    dir = tmp.Path() + (runAfter ? "/teams-run" : "/teams-gone");
    FakeWebhook webhook;
    std::atomic<bool> writing = false, released = false;
    const BatchWriter slow = [&](const std::string& where, std::span<const StoredMessage> batch) {
      writing = true;
      Eventually([&] { return released.load(); }, std::chrono::seconds(60));
      return WriteBatch(where, batch);
    };
    std::unique_ptr<Outbox> box = open(std::chrono::hours(168), slow, webhook.AsPoster());
    ASSERT_TRUE(box);
    auto io = std::make_unique<asio::io_context>();
    constexpr int kCallers = 8;
    std::atomic<int> answered = 0;
    for (int i = 0; i < kCallers; ++i)
      asio::co_spawn(
          *io,
          [&, i]() -> asio::awaitable<void> {
            std::string key = "survey-" + std::to_string(i);
            std::string body = "{\"n\":" + std::to_string(i) + "}";
            co_await box->Submit(std::move(key), std::move(body));
            ++answered;
          },
          asio::detached);
    // Runs once every caller above has handed its message over.
    std::atomic<bool> handedOver = false;
    asio::co_spawn(
        *io,
        [&]() -> asio::awaitable<void> {
          handedOver = true;
          co_return;
        },
        asio::detached);
    std::thread callers([&] { io->run(); });
    ASSERT_TRUE(Eventually([&] { return writing.load() && handedOver.load(); }));
    io->stop();
    callers.join();
    std::thread closing([&] { box->Close(); });
    // Close has begun (or soon will) while the batch is held; it cannot end before the release.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = true;
    closing.join();
    EXPECT_EQ(answered, 0) << "nothing ran on the stopped context";
    if (runAfter) {
      io->restart();
      io->run();
      EXPECT_EQ(answered, kCallers) << "every caller was answered";
    }
    io.reset();

    submitAll(*box, {{"late", "late"}});
    // Each message was written: on disk for the next start, or posted if the outbox's thread took
    // it before Close stopped it (as it may on a loaded machine).
    std::set<std::string> reached;
    for (const FakeWebhook::Post& post : webhook.Posts()) reached.insert(post.body);
    EXPECT_TRUE(reached.contains("late")) << "posted once at once";
    for (const StoredMessage& message : ScanDirectory(dir).messages) reached.insert(message.body);
    for (int i = 0; i < kCallers; ++i)
      EXPECT_TRUE(reached.contains("{\"n\":" + std::to_string(i) + "}")) << i;
    box.reset();
  }
}

}  // namespace
}  // namespace outbox
