// SendAsync: many exchanges at once on one io_context, several contexts on several threads, a
// time-out or a cancellation among exchanges still going on, the context going away with
// exchanges in flight, and idle connections closed without another request.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "outbound/async_support.hpp"
#include "outbound/client.hpp"
#include "outbound/fake_server.hpp"
#include "outbound/lookup_seam.hpp"
#include "outbound/multi.hpp"
#include "support/eventually.hpp"
#include "support/sandbox.hpp"

namespace {

namespace asio = boost::asio;
using outboundtest::FakeServer;
using outboundtest::HttpAnswer;
using outboundtest::MakeRequest;
using outboundtest::pathOf;
using outboundtest::RawRequest;
using outboundtest::Spawned;
namespace lookup = outboundtest::lookup;
using testsupport::Sandbox;

// Holds the fake server's answers until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

std::vector<outbound::Request> webhookPosts(const std::string& base, const std::string& name,
                                            int count) {
  std::vector<outbound::Request> requests;
  for (int i = 0; i < count; ++i)
    requests.push_back(MakeRequest("POST", base + "/webhook/" + name + std::to_string(i),
                                   {{"Content-Type", "text/plain"}},
                                   name + " " + std::to_string(i)));
  return requests;
}

int answered(const std::vector<Spawned>& slots, const std::string& body = "1") {
  int count = 0;
  for (const Spawned& slot : slots)
    if (slot.result && slot.result->response && slot.result->response->status == 200 &&
        slot.result->response->body == body && !slot.threw)
      ++count;
  return count;
}

// Samples, every few milliseconds on the context's own thread, the most transfers in flight.
class Sampler {
 public:
  explicit Sampler(asio::io_context& context)
      : service_(asio::use_service<outbound::MultiService>(context)), timer_(context) {
    sample();
  }
  void Stop() { timer_.cancel(); }
  std::size_t PeakTransfers() const { return peakTransfers_; }

 private:
  void sample() {
    peakTransfers_ = std::max(peakTransfers_, service_.Transfers());
    timer_.expires_after(std::chrono::milliseconds(5));
    timer_.async_wait([this](const boost::system::error_code& error) {
      if (!error) sample();
    });
  }

  outbound::MultiService& service_;
  asio::steady_timer timer_;
  std::size_t peakTransfers_ = 0;
};

TEST(AsyncTest, TwoHundredExchangesAtOnceOnOneContextEachGetTheirAnswerWithoutAThread) {
  Sandbox sandbox;
  sandbox.Admin("POST", "webhook/behaviour", {{"delayMs", 200}});
  constexpr int kCount = 200;
  asio::io_context context(1);
  // A thread would be a name lookup's: every one passes through the seam, however short.
  const int lookupsBefore = lookup::Calls();
  Sampler sampler(context);
  std::vector<Spawned> first =
      outboundtest::SendAll(context, webhookPosts(sandbox.BaseURL(), "n", kCount));
  sampler.Stop();
  EXPECT_EQ(answered(first), kCount);
  EXPECT_GE(sampler.PeakTransfers(), static_cast<std::size_t>(kCount / 2));
  EXPECT_EQ(lookup::Calls(), lookupsBefore);

  std::set<std::string> sent, received;
  for (int i = 0; i < kCount; ++i)
    sent.insert("/webhook/n" + std::to_string(i) + " n " + std::to_string(i));
  for (const nlohmann::json& message : sandbox.Messages())
    received.insert(message["target"].get<std::string>() + " " +
                    message["body"].get<std::string>());
  EXPECT_EQ(received, sent);

  // A second burst finds the connections of the first in the multi handle's cache.
  const int connections = sandbox.Counters()["connections"];
  EXPECT_GT(connections, 1);
  std::vector<Spawned> second =
      outboundtest::SendAll(context, webhookPosts(sandbox.BaseURL(), "m", kCount));
  EXPECT_EQ(answered(second), kCount);
  EXPECT_EQ(sandbox.Counters()["connections"], connections);
}

TEST(AsyncTest, LocalhostIsResolvedWithoutAThread) {
  Sandbox sandbox;
  sandbox.Admin("POST", "webhook/behaviour", {{"delayMs", 100}});
  const std::string base = "http://localhost:" + std::to_string(sandbox.Port());
  asio::io_context context(1);
  const int lookupsBefore = lookup::Calls();
  std::vector<Spawned> slots = outboundtest::SendAll(context, webhookPosts(base, "l", 20));
  EXPECT_EQ(answered(slots), 20) << (slots[0].result ? slots[0].result->error : "");
  EXPECT_EQ(lookup::Calls(), lookupsBefore);
}

// A transfer that ends (its time-out, its cancellation) while its name lookup is stalled leaves
// the lookup's thread behind: the context's thread goes on serving the other exchanges at once.
TEST(AsyncTest, ATransferEndedDuringAStalledLookupLeavesTheThreadToTheOthers) {
  FakeServer server([](const RawRequest& request) { return HttpAnswer(200, pathOf(request)); });
  enum class End { TimeOut, Cancel };
  for (End end : {End::TimeOut, End::Cancel}) {
    SCOPED_TRACE(end == End::TimeOut ? "time-out" : "cancellation");
    lookup::Hold(30);  // far beyond the test's own waits: a thread held that long failed it
    asio::io_context context(1);
    outbound::Request request =
        MakeRequest("GET", "http://survey.stall.test:" + std::to_string(server.Port()) + "/");
    if (end == End::TimeOut) request.timeout = std::chrono::milliseconds(300);
    asio::cancellation_signal signal;
    std::optional<outbound::Result> stalled;
    asio::co_spawn(context, outbound::SendAsync(std::move(request)),
                   asio::bind_cancellation_slot(signal.slot(),
                                                [&stalled](std::exception_ptr, outbound::Result r) {
                                                  stalled = std::move(r);
                                                }));
    ASSERT_TRUE(outboundtest::RunUntil(context, [] { return lookup::Stalled() == 1; }));
    if (end == End::Cancel) signal.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(outboundtest::RunUntil(
        context, [&] { return stalled.has_value(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(stalled->response);

    std::vector<outbound::Request> others;
    for (int i = 0; i < 5; ++i)
      others.push_back(MakeRequest("GET", server.URL() + "/other/" + std::to_string(i)));
    std::vector<Spawned> slots = outboundtest::SendAll(context, std::move(others));
    for (std::size_t i = 0; i < slots.size(); ++i) {
      ASSERT_TRUE(slots[i].result && slots[i].result->response);
      EXPECT_EQ(slots[i].result->response->body, "/other/" + std::to_string(i));
    }
    // All of it while the lookup was still waiting, never let go by its own patience.
    EXPECT_EQ(lookup::Stalled(), 1);
    EXPECT_FALSE(lookup::GaveUp());
    lookup::Release();
    EXPECT_TRUE(testsupport::Eventually([] { return lookup::Stalled() == 0; }));
  }
}

TEST(AsyncTest, TwoContextsOnTwoThreadsAndBlockingCallsAtOnce) {
  Sandbox sandbox;
  sandbox.Admin("POST", "webhook/behaviour", {{"delayMs", 50}});
  constexpr int kCount = 50;
  auto wave = [&sandbox](const std::string& name, int& ok) {
    asio::io_context context(1);
    ok = answered(outboundtest::SendAll(context, webhookPosts(sandbox.BaseURL(), name, kCount)));
  };
  int a = 0, b = 0, blocking = 0;
  std::thread first(wave, "a", std::ref(a));
  std::thread second(wave, "b", std::ref(b));
  std::thread third([&] {
    for (outbound::Request& request : webhookPosts(sandbox.BaseURL(), "c", 10)) {
      outbound::Result result = outbound::Send(request);
      if (result.response && result.response->status == 200) ++blocking;
    }
  });
  for (outbound::Request& request : webhookPosts(sandbox.BaseURL(), "d", 10))
    EXPECT_TRUE(outbound::Send(request).response);
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(a, kCount);
  EXPECT_EQ(b, kCount);
  EXPECT_EQ(blocking, 10);
  EXPECT_EQ(sandbox.Messages().size(), 2u * kCount + 20u);
}

TEST(AsyncTest, ATimeOutEndsItsExchangeWhileTheOthersGoOn) {
  Gate gate;
  FakeServer server([&gate](const RawRequest& request) {
    gate.Wait();
    return HttpAnswer(200, pathOf(request));
  });
  asio::io_context context(1);
  Spawned stalled;
  outbound::Request slow = MakeRequest("GET", server.URL() + "/stalled");
  slow.timeout = std::chrono::milliseconds(300);
  outboundtest::Spawn(context, slow, stalled);
  std::vector<Spawned> held(6);
  for (std::size_t i = 0; i < held.size(); ++i)
    outboundtest::Spawn(context, MakeRequest("GET", server.URL() + "/held/" + std::to_string(i)),
                        held[i]);

  ASSERT_TRUE(outboundtest::RunUntil(context, [&] { return stalled.result.has_value(); }));
  EXPECT_FALSE(stalled.result->response);
  EXPECT_NE(stalled.result->error.find("timed out"), std::string::npos) << stalled.result->error;
  for (const Spawned& slot : held) EXPECT_FALSE(slot.result);  // still waiting for the server

  gate.Open();
  ASSERT_TRUE(outboundtest::RunUntil(context, [&] {
    for (const Spawned& slot : held)
      if (!slot.result) return false;
    return true;
  }));
  for (std::size_t i = 0; i < held.size(); ++i) {
    ASSERT_TRUE(held[i].result->response) << held[i].result->error;
    EXPECT_EQ(held[i].result->response->body, "/held/" + std::to_string(i));
  }
}

TEST(AsyncTest, CancellingTheWaitEndsTheExchangeAtOnce) {
  Gate gate;
  FakeServer server([&gate](const RawRequest& request) {
    if (pathOf(request) == "/held") gate.Wait();
    return HttpAnswer(200, "answer");
  });
  asio::io_context context(1);
  asio::cancellation_signal signal;
  std::optional<outbound::Result> result;
  asio::co_spawn(context, outbound::SendAsync(MakeRequest("GET", server.URL() + "/held")),
                 asio::bind_cancellation_slot(
                     signal.slot(),
                     [&result](std::exception_ptr, outbound::Result r) { result = std::move(r); }));
  ASSERT_TRUE(outboundtest::RunUntil(context, [&] { return server.Requests().size() == 1; }));
  signal.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(outboundtest::RunUntil(context, [&] { return result.has_value(); }));
  EXPECT_FALSE(result->response);
  EXPECT_EQ(result->error, "cancelled");
  EXPECT_EQ(asio::use_service<outbound::MultiService>(context).Transfers(), 0u);

  gate.Open();
  Spawned next;
  outboundtest::Spawn(context, MakeRequest("GET", server.URL() + "/next"), next);
  ASSERT_TRUE(outboundtest::RunUntil(context, [&] { return next.result.has_value(); }));
  ASSERT_TRUE(next.result->response) << next.result->error;
  EXPECT_EQ(next.result->response->body, "answer");
}

TEST(AsyncTest, TheContextDestroyedOrStoppedWithExchangesInFlightResumesNothing) {
  Gate gate;
  FakeServer server([&gate](const RawRequest&) {
    gate.Wait();
    return HttpAnswer(200, "late");
  });
  std::size_t sent = 0;
  for (bool stopFirst : {false, true}) {
    int ended = 0;
    {
      asio::io_context context(1);
      for (int i = 0; i < 10; ++i)
        asio::co_spawn(context,
                       outbound::SendAsync(MakeRequest("POST", server.URL() + "/", {}, "b")),
                       [&ended](std::exception_ptr, outbound::Result) { ++ended; });
      sent += 10;
      ASSERT_TRUE(
          outboundtest::RunUntil(context, [&] { return server.Requests().size() == sent; }));
      if (stopFirst) context.stop();
    }
    EXPECT_EQ(ended, 0) << stopFirst;
  }
  gate.Open();
}

// A connection kept idle between exchanges stays watched; one the server closes is forgotten,
// and its number, given to the next socket, is watched afresh. Every exchange is answered.
TEST(AsyncTest, ClosedAndKeptConnectionsAlternateOnOneContext) {
  std::atomic<int> served = 0;
  FakeServer server([&served](const RawRequest&) {
    // Every third answer closes its connection.
    return ++served % 3 == 0 ? HttpAnswer(200, "1", "Connection: close\r\n") : HttpAnswer(200, "1");
  });
  asio::io_context context(1);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    // Two at once, then a file opened and closed again, so that numbers move between sockets.
    std::vector<Spawned> slots = outboundtest::SendAll(
        context,
        {MakeRequest("GET", server.URL() + "/a"), MakeRequest("GET", server.URL() + "/b")});
    ASSERT_EQ(answered(slots), 2);
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ::close(file);
  }
  EXPECT_EQ(served, 60);
  EXPECT_LT(server.Connections(), 60);  // kept connections were used again
}

TEST(AsyncTest, IdleConnectionsAreClosedWithoutAnotherRequest) {
  Sandbox sandbox;
  sandbox.Admin("POST", "webhook/behaviour", {{"delayMs", 100}});
  asio::io_context context(1);
  outbound::MultiService& service = asio::use_service<outbound::MultiService>(context);
  const int before = outboundtest::OpenDescriptors();
  std::vector<Spawned> slots =
      outboundtest::SendAll(context, webhookPosts(sandbox.BaseURL(), "i", 50));
  EXPECT_EQ(answered(slots), 50);
  EXPECT_GE(outboundtest::OpenDescriptors(), before + 40);

  // No request comes any more: the context runs on its own, and once it has closed its
  // connections it has no work left and run() returns.
  std::thread runner([&context] { context.run(); });
  EXPECT_TRUE(testsupport::Eventually([&] { return outboundtest::OpenDescriptors() <= before; },
                                      std::chrono::seconds(75)))
      << outboundtest::OpenDescriptors() << " descriptors open, " << before << " before";
  context.stop();
  runner.join();
  EXPECT_FALSE(service.Open());
}

}  // namespace
