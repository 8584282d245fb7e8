#pragma once
// The Teams outbox (TEAMS_OUTBOX_DIR): every message is put on disk before its first post and
// stays there until the webhook answers 2xx, so that neither a webhook that refuses it for a
// moment nor a stop or a crash loses it.
//
// - Submit writes the message durably (store.hpp) on the outbox's disk thread and hands it to the
//   outbox's own I/O thread; the caller goes on as soon as the file is there. The messages
//   submitted while the disk thread is busy are written together when it takes them, sharing the
//   directory's sync (and so are removed together the files of the messages delivered
//   meanwhile); each caller goes on once its own file is there.
// - Every message goes to the webhook of the settings, one post at a time, first attempts
//   included, at most `rate` posts a second, oldest first, never before a Retry-After still
//   running. A post waits kPostTimeout for the answer: a slow webhook that keeps what it gets is
//   not sent the same message again for want of patience.
// - A message submitted with the key of a message still waiting (not being posted) replaces it:
//   the earlier one is dropped, its file removed, so that a survey posted twice makes one
//   channel message. The key is in the file, so this holds for the messages reloaded at start.
// - No answer, 408, 425, 429 or a 5xx: the message waits and is posted again (retry.hpp), never
//   before the Retry-After of a 429 or 503.
// - Any other status, or a message older than the maximum age: it moves to failed/ with one
//   "[ERROR]" line and is not posted again.
// - A message that cannot be written (a full disk) is posted once at once by its caller, and
//   given up as above when that post is not taken.
// - At start every message found in the directory waits, as after a failed attempt, and goes at
//   once (a crash after the webhook took a message and before its file went posts it twice).
// - Close, before the callers' io_contexts go: no message is taken any more, what the disk thread
//   holds is written and its callers answered, the attempts in progress are cut and every
//   waiting file stays for the next start.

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
#include "teams/store.hpp"

namespace outbox {

// Posts a second to one webhook when nothing else is set: Teams throttles an incoming webhook
// beyond a few messages a second.
inline constexpr std::size_t kDefaultRate = 4;
// How long a post of the outbox waits for the webhook's answer.
inline constexpr std::chrono::seconds kPostTimeout{30};
// How long the one post of a message that could not be written waits: its caller waits too.
inline constexpr std::chrono::seconds kDirectPostTimeout{10};

struct Settings {
  std::string dir;
  std::string url;  // the webhook every message goes to, whatever a file says
  std::chrono::hours maxAge{168};
  std::size_t rate = kDefaultRate;  // posts a second at most; 0: kDefaultRate
};

// Told of each attempt's result (on the outbox's thread, or on the caller's for the post of a
// message that could not be written): the log and the metrics of the message.
using AttemptReport = std::function<void(const std::string& url, const outbound::Result& result)>;

// Makes one post: outbound::SendAsync, or a test's webhook.
using Poster = std::function<boost::asio::awaitable<outbound::Result>(outbound::Request)>;

// Writes messages together on the disk thread, one result per message: WriteBatch, or a test's
// fault around it.
using BatchWriter = std::function<std::vector<std::optional<std::string>>(
    const std::string& dir, std::span<const StoredMessage> messages)>;

// The request of one post of `body` to the webhook `url`, waiting `timeout` for the answer.
outbound::Request WebhookRequest(std::string url, std::string body, std::chrono::seconds timeout);

class Outbox {
 public:
  // Prepares the directory, takes every message left in it and starts the threads; absent, with
  // *error set, when the directory cannot be made or written.
  static std::unique_ptr<Outbox> Open(Settings settings, metrics::Metrics& metrics,
                                      AttemptReport report, std::string* error,
                                      BatchWriter write = WriteBatch,
                                      Poster post = outbound::SendAsync);
  // Closes it (Close).
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Puts the message on disk, then has it posted; it replaces the waiting message of the same
  // `key` (none when empty). Completes once the file is there; when it could not be written
  // (logged), once its one post, made at once, is answered.
  boost::asio::awaitable<void> Submit(std::string key, std::string body);

  // Takes no message any more (a later Submit makes its one post at once), writes what the disk
  // thread was handed and answers those callers on their executors, then stops the outbox's
  // thread: the attempts in progress are cut, their files stay. Returns once no thread of the
  // outbox runs, so that the callers' io_contexts may go after it. Called once, from one thread.
  void Close();

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    StoredMessage message;
    int attempts = 0;
    Clock::time_point due{};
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

  Outbox(Settings settings, metrics::Metrics& metrics, AttemptReport report, BatchWriter write,
         Poster post);

  // Any thread: hands the message to the disk thread; completes once it is on disk, or its file
  // removed (absent), or when that could not be done (the reason).
  boost::asio::awaitable<std::optional<std::string>> onDiskTogether(StoredMessage& message,
                                                                    bool remove);
  void handOver(DiskTask task);
  // On the disk thread: writes every message handed over so far, together, and removes together
  // the files handed over to be removed, then answers their callers.
  void runTasks();

  // On the outbox's thread.
  void accept(StoredMessage message, int attempts);
  void enqueue(Pending pending);
  boost::asio::awaitable<void> drain();
  boost::asio::awaitable<outbound::Result> post(const StoredMessage& message);
  // When the next post may start at the earliest, whatever message it is.
  Clock::time_point nextPostAt(Clock::time_point due) const;
  // Coroutines of this class take what they are given by reference to the caller's named values,
  // never temporaries (g++ 12 mishandles temporaries in a co_await expression).
  boost::asio::awaitable<void> settle(Pending& pending, const outbound::Result& result);
  boost::asio::awaitable<void> giveUp(const StoredMessage& message, const std::string& why);
  boost::asio::awaitable<void> forget(const StoredMessage& message);
  boost::asio::awaitable<void> drop(StoredMessage message);  // forget, for a detached coroutine
  void logGivenUp(const std::string& why, const std::string& where);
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
  std::vector<Pending> queue_;                   // by name: oldest first; not the one in flight
  Clock::time_point notBefore_{};                // a Retry-After runs until then
  Clock::time_point lastPost_{};                 // the last post's start: the pace counts from it
  bool draining_ = false;                        // drain runs, and so makes every post
  std::map<std::string, std::int64_t> waiting_;  // name -> made at (ms): every file not settled
  BatchWriter write_;
  Poster post_;
  std::mutex tasksMutex_;        // held only to hand over or take tasks_, never across I/O
  std::vector<DiskTask> tasks_;  // handed over, not taken by the disk thread yet
  bool running_ = false;         // the disk thread has tasks_ to take, or runs a batch of them
  bool closed_ = false;          // Close has begun: nothing more is handed over
  boost::asio::thread_pool disk_{1};
  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace outbox
