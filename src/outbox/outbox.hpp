#pragma once
// The Teams outbox (TEAMS_OUTBOX_DIR): every message is put on disk before its first post and
// stays there until the webhook answers 2xx, so that neither a webhook that refuses it for a
// moment nor a stop or a crash loses it.
//
// - Submit writes the message durably (store.hpp) on the outbox's disk thread and hands it to the
//   outbox's own I/O thread, which posts it at once; the caller goes on as soon as the file is
//   there. The messages submitted while the disk thread is busy are written together when it
//   takes them, sharing their syncs (and so are removed together the files of the messages
//   delivered meanwhile); each caller goes on once its own file is there.
// - No answer, 408, 425, 429 or a 5xx: the message waits and is posted again (retry.hpp), never
//   before the Retry-After of a 429 or 503. Messages of one webhook that wait go one at a time,
//   oldest first; a new message for a webhook that has messages waiting queues behind them.
// - Any other status, or a message older than the maximum age: it moves to failed/ with one
//   "[ERROR]" line and is not posted again.
// - At start every message found in the directory waits, as after a failed attempt, and goes at
//   once (a crash after the webhook took a message and before its file went posts it twice).
// - Ending the outbox cuts the attempts in progress and leaves every waiting file for the next
//   start.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "metrics/metrics.hpp"
#include "outbound/client.hpp"
#include "outbox/store.hpp"

namespace outbox {

struct Settings {
  std::string dir;
  std::chrono::hours maxAge{168};
};

// Told of each attempt's result, on the outbox's thread: the log and the metrics of the message.
using AttemptReport = std::function<void(const std::string& url, const outbound::Result& result)>;

// Writes messages together on the disk thread, one result per message: WriteBatch, or a test's
// fault around it.
using BatchWriter = std::function<std::vector<std::optional<std::string>>(
    const std::string& dir, std::span<const StoredMessage> messages)>;

// The request of one post of `body` to the webhook `url`.
outbound::Request WebhookRequest(std::string url, std::string body);

class Outbox {
 public:
  // Prepares the directory, takes every message left in it and starts the threads; absent, with
  // *error set, when the directory cannot be made or written.
  static std::unique_ptr<Outbox> Open(Settings settings, metrics::Metrics& metrics,
                                      AttemptReport report, std::string* error,
                                      BatchWriter write = WriteBatch);
  // Stops at once: attempts in progress are cut, their files stay.
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Puts the message on disk, then has it posted. Completes once the file is there (true), or
  // when it could not be written (false, logged): the caller then posts the message itself.
  boost::asio::awaitable<bool> Submit(std::string url, std::string body);

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    StoredMessage message;
    int attempts = 0;
    Clock::time_point due{};
  };
  struct Webhook {
    std::vector<Pending> queue;  // by name: oldest first
    Clock::time_point notBefore{};
    bool draining = false;
  };

  // A message handed to the disk thread, to be written or (remove) its file removed, and the
  // caller that waits for it on its own executor (held, so that the caller's context does not run
  // out of work meanwhile).
  struct DiskTask {
    StoredMessage message;
    bool remove = false;
    boost::asio::any_completion_handler<void(std::optional<std::string>)> done;
    boost::asio::any_io_executor caller;
  };

  Outbox(Settings settings, metrics::Metrics& metrics, AttemptReport report, BatchWriter write);

  // Any thread: hands the message to the disk thread; completes once it is on disk, or its file
  // removed (absent), or when that could not be done (the reason).
  boost::asio::awaitable<std::optional<std::string>> onDiskTogether(StoredMessage& message,
                                                                    bool remove);
  void handOver(DiskTask task);
  // On the disk thread: writes every message handed over so far, together, and removes together
  // the files handed over to be removed, then answers their callers.
  void runTasks();

  // On the outbox's thread.
  void accept(StoredMessage message);
  void enqueue(Pending pending);
  boost::asio::awaitable<void> firstAttempt(std::string name);
  boost::asio::awaitable<void> drain(std::string url);
  boost::asio::awaitable<outbound::Result> post(const StoredMessage& message);
  // Coroutines of this class take what they are given by reference to the caller's named values,
  // never temporaries (g++ 12 mishandles temporaries in a co_await expression).
  boost::asio::awaitable<void> settle(Pending& pending, const outbound::Result& result);
  boost::asio::awaitable<void> giveUp(const StoredMessage& message, const std::string& why);
  boost::asio::awaitable<void> forget(const StoredMessage& message);
  boost::asio::awaitable<void> watchAge();
  bool expired(const StoredMessage& message) const;
  void updateGauges();

  // Runs a blocking file operation on the disk thread.
  template <class F>
  boost::asio::awaitable<std::optional<std::string>> onDisk(const F& operation);

  Settings settings_;
  metrics::Metrics& metrics_;
  AttemptReport report_;
  std::uint32_t salt_;
  std::atomic<std::uint64_t> sequence_ = 0;
  std::mt19937 random_;
  std::map<std::string, Webhook> webhooks_;
  std::map<std::string, Pending> firstAttempts_;  // by name: the messages of firstAttempt
  std::map<std::string, std::int64_t> waiting_;   // name -> made at (ms): every file not settled
  BatchWriter write_;
  std::mutex tasksMutex_;        // held only to hand over or take tasks_, never across I/O
  std::vector<DiskTask> tasks_;  // handed over, not taken by the disk thread yet
  bool running_ = false;         // the disk thread has tasks_ to take, or runs a batch of them
  boost::asio::thread_pool disk_{1};
  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace outbox
