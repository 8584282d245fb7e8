/*
 * Keeps a queue of Teams webhook posts that is saved on disk, and delivers them at a set pace with
 * retries. Submit hands a message to the disk thread to be written; once the write succeeds, the
 * message is posted to the outbox's own context, where accept queues it and drops any earlier
 * queued message with the same key. The drain coroutine posts the queue in name order and waits
 * for the pace, for any Retry-After and for the back-off. settle then removes the message's file
 * on delivery, moves it to failed/ when the failure is final or the message is too old, or queues
 * it again. queue_, waiting_ and the timers are used only on context_'s one thread, while disk
 * tasks are gathered under tasksMutex_ and run in batches on disk_.
 */
#include "teams/outbox.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"
#include "teams/retry.hpp"

namespace asio = boost::asio;

namespace outbox {

namespace {

// How often the age of the oldest message is brought up to date between changes.
constexpr std::chrono::seconds kAgeTick{5};

// Wall-clock milliseconds, the unit of createdMs, so that a message scanned back from disk is aged
// from when it was made, not from when it was read.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An empty origin is logged as an invalid address instead of as empty quotes.
std::string origin(const std::string& url) {
  const std::string text = outbound::Origin(url);
  return text.empty() ? "une adresse invalide" : "'" + text + "'";
}

// Why a message is given up, for its "[ERROR]" line.
std::string finalReason(const outbound::Result& result) {
  // Any response is reported by its HTTP status, even when its body says more; the transport error
  // text is used only when no response came.
  if (result.response) return "code de retour HTTP " + std::to_string(result.response->status);
  return result.error;
}

}  // namespace

// Submit's direct post uses kDirectPostTimeout, and the posts of queued messages use kPostTimeout.
outbound::Request WebhookRequest(std::string url, std::string body, std::chrono::seconds timeout) {
  outbound::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  request.body = std::move(body);
  request.timeout = timeout;
  return request;
}

// The directory is prepared and scanned before the outbox starts. Scan errors are logged and
// unreadable files are moved to failed/ before any message is queued. Stored messages are then
// queued by a handler posted to context_, because accept may run only on the outbox thread.
std::unique_ptr<Outbox> Outbox::Open(Settings settings, metrics::Metrics& metrics,
                                     AttemptReport report, std::string* error, BatchWriter write,
                                     Poster post) {
  if (std::optional<std::string> reason = Prepare(settings.dir)) {
    *error = *reason;
    return nullptr;
  }
  Scan scan = ScanDirectory(settings.dir);
  // nextPostAt divides one second by the rate, so a rate of 0 would divide by zero; it becomes
  // kDefaultRate instead.
  if (settings.rate == 0) settings.rate = kDefaultRate;
  std::unique_ptr<Outbox> box(new Outbox(std::move(settings), metrics, std::move(report),
                                         std::move(write), std::move(post)));
  for (const std::string& reason : scan.errors) logger::Println("[ERROR]", reason);
  for (const std::string& name : scan.unreadable) {
    const std::optional<std::string> moved = MoveToFailed(box->settings_.dir, name);
    logger::Println("[ERROR] Fichier de la file des notifications Teams illisible :", name,
                    moved ? "; " + *moved : "; déplacé dans 'failed/'");
  }
  if (!scan.messages.empty())
    logger::Println("[INFO]", scan.messages.size(),
                    "notification(s) Teams en attente reprise(s) depuis", box->settings_.dir);
  // Stored messages start at 1 attempt, so their first post is recorded as a retry. `raw` stays
  // valid because the destructor calls Close, which stops and joins context_ before `box` is
  // freed.
  asio::post(box->context_, [raw = box.get(), messages = std::move(scan.messages)]() mutable {
    // Oldest first, so that of two messages of one key the later is kept.
    for (StoredMessage& message : messages) raw->accept(std::move(message), 1);
    // watchAge loops forever and ends only when context_ stops.
    asio::co_spawn(raw->context_, raw->watchAge(), asio::detached);
  });
  return box;
}

// work_ keeps context_.run() from returning while nothing is queued. salt_ goes into every message
// name this outbox makes.
Outbox::Outbox(Settings settings, metrics::Metrics& metrics, AttemptReport report,
               BatchWriter write, Poster post)
    : settings_(std::move(settings)),
      metrics_(metrics),
      report_(std::move(report)),
      salt_(std::random_device{}()),
      random_(std::random_device{}()),
      write_(std::move(write)),
      post_(std::move(post)),
      work_(context_.get_executor()),
      thread_([this] { context_.run(); }) {}

Outbox::~Outbox() {
  Close();
}

// The first call sets closed_ under the lock, after which handOver refuses new tasks; any later
// call, including the destructor's, returns at once.
void Outbox::Close() {
  {
    const std::lock_guard lock(tasksMutex_);
    if (closed_) return;
    closed_ = true;
  }
  // The outbox's thread first, so that it hands the disk thread nothing more; what the disk
  // thread then finishes for it is posted to a context that no longer runs, and is dropped with it.
  context_.stop();
  thread_.join();
  // Every task handed over before the close is done and its caller's completion posted to the
  // caller's executor, whose context outlives this call.
  disk_.join();
}

// Runs `operation` on disk_ directly, outside the batches of handOver. The reference capture holds
// because the caller stays suspended until `operation` returns.
template <class F>
asio::awaitable<std::optional<std::string>> Outbox::onDisk(const F& operation) {
  co_return co_await asio::co_spawn(
      disk_, [&]() -> asio::awaitable<std::optional<std::string>> { co_return operation(); },
      asio::use_awaitable);
}

// Returns once the message is written. When the write fails, the body is posted once, directly and
// with no retry, and a failed post is logged and counted as given up.
asio::awaitable<void> Outbox::Submit(std::string key, std::string body) {
  const std::int64_t created = nowMs();
  // Kept for the one post that a message not written makes: the disk thread takes the message.
  std::string copy = body;
  StoredMessage message{MessageName(created, sequence_++, salt_), std::move(key), std::move(body),
                        created};
  const std::optional<std::string> error = co_await onDiskTogether(message, false);
  if (!error) co_return;
  logger::Println("[ERROR] Notification Teams non mise en file d'attente :", *error);
  outbound::Request request = WebhookRequest(settings_.url, std::move(copy), kDirectPostTimeout);
  const outbound::Result result = co_await post_(std::move(request));
  if (report_) report_(settings_.url, result);
  if (VerdictOf(result) == Verdict::Delivered) co_return;
  // Nothing will post it again: given up as a message of the outbox is, alert included.
  logGivenUp(finalReason(result), ": " + *error);
}

// async_initiate moves `message` into the task, which leaves the caller's object moved-from. The
// caller's executor is preferred with outstanding work tracked, so that its context keeps running
// until the completion posted to it has run.
asio::awaitable<std::optional<std::string>> Outbox::onDiskTogether(StoredMessage& message,
                                                                   bool remove) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(std::optional<std::string>)>(
      [this, &message, remove](auto done) {
        asio::any_io_executor caller = asio::prefer(asio::get_associated_executor(done),
                                                    asio::execution::outstanding_work.tracked);
        handOver({std::move(message), remove, std::move(done), std::move(caller)});
      },
      asio::use_awaitable);
}

// running_ lets only one runTasks be pending or running at a time; tasks handed over meanwhile
// join the next batch. After Close, the task completes with an error on its caller's executor, and
// no disk work is done for it.
void Outbox::handOver(DiskTask task) {
  {
    const std::lock_guard lock(tasksMutex_);
    if (!closed_) {
      tasks_.push_back(std::move(task));
      if (!running_) {
        running_ = true;
        asio::post(disk_, [this] { runTasks(); });
      }
      return;
    }
  }
  asio::post(task.caller, [done = std::move(task.done)]() mutable {
    std::move(done)(std::optional<std::string>("file d'attente fermée (arrêt du service)"));
  });
}

// Takes all waiting tasks, makes one write_ call and one RemoveBatch call, then completes the
// tasks in hand-over order. For example, [write A, remove B, write C] gives writes {A, C} with
// writeAt {0, 2}, and removes {B} with removeAt {1}.
void Outbox::runTasks() {
  std::vector<DiskTask> batch;
  {
    const std::lock_guard lock(tasksMutex_);
    batch.swap(tasks_);
  }
  std::vector<std::optional<std::string>> results(batch.size());
  std::vector<StoredMessage> writes;
  std::vector<std::string> removes;
  std::vector<std::size_t> writeAt, removeAt;  // the tasks they come from
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].remove) {
      removes.push_back(std::move(batch[i].message.name));
      removeAt.push_back(i);
    } else {
      writes.push_back(std::move(batch[i].message));
      writeAt.push_back(i);
    }
  }
  if (!writes.empty()) {
    std::vector<std::optional<std::string>> errors = write_(settings_.dir, writes);
    // Results that write_ leaves out count as failures; results beyond the number of messages are
    // dropped.
    errors.resize(writes.size(), "aucun résultat d'écriture");
    for (std::size_t k = 0; k < writes.size(); ++k) {
      // The outbox takes the message before its caller goes on, as it would from a single write.
      if (!errors[k])
        asio::post(context_, [this, message = std::move(writes[k])]() mutable {
          // A newly written message starts with 0 attempts.
          accept(std::move(message), 0);
        });
      results[writeAt[k]] = std::move(errors[k]);
    }
  }
  if (!removes.empty()) {
    std::vector<std::optional<std::string>> errors = RemoveBatch(settings_.dir, removes);
    for (std::size_t k = 0; k < removes.size(); ++k) results[removeAt[k]] = std::move(errors[k]);
  }
  for (std::size_t i = 0; i < batch.size(); ++i)
    asio::post(batch[i].caller,
               [done = std::move(batch[i].done), result = std::move(results[i])]() mutable {
                 std::move(done)(std::move(result));
               });
  // What was handed over meanwhile makes the next batch, after the file operations waiting
  // behind this one.
  const std::lock_guard lock(tasksMutex_);
  if (tasks_.empty())
    running_ = false;
  else
    asio::post(disk_, [this] { runTasks(); });
}

// A message with an empty key never replaces another. A message that drain has already taken off
// queue_ to post is not matched, so both of them may be posted.
void Outbox::accept(StoredMessage message, int attempts) {
  if (!message.key.empty()) {
    const auto same = std::find_if(queue_.begin(), queue_.end(), [&](const Pending& other) {
      return other.message.key == message.key;
    });
    if (same != queue_.end()) {
      // The later message is the one Salesforce keeps: the earlier one is not posted.
      waiting_.erase(same->message.name);
      asio::co_spawn(context_, drop(std::move(same->message)), asio::detached);
      queue_.erase(same);
    }
  }
  // waiting_ maps each name to its createdMs; updateGauges reads its first entry as the oldest
  // message.
  waiting_[message.name] = message.createdMs;
  enqueue({std::move(message), attempts, Clock::now()});
  updateGauges();
}

// queue_ is kept sorted by name, and upper_bound puts a message after any with an equal name. A
// retried message keeps its name, and so its place; since drain waits on the front's due time,
// newer messages wait behind it.
void Outbox::enqueue(Pending pending) {
  auto at = std::upper_bound(
      queue_.begin(), queue_.end(), pending.message.name,
      [](const std::string& name, const Pending& other) { return name < other.message.name; });
  queue_.insert(at, std::move(pending));
  if (!draining_) {
    draining_ = true;
    asio::co_spawn(context_, drain(), asio::detached);
  }
}

asio::awaitable<outbound::Result> Outbox::post(const StoredMessage& message) {
  outbound::Request request = WebhookRequest(settings_.url, message.body, kPostTimeout);
  outbound::Result result = co_await post_(std::move(request));
  if (report_) report_(settings_.url, result);
  co_return result;
}

// With a rate of 4, the gap is 250 ms. The post is made at the latest of the message's due time,
// notBefore_ and the last post plus the gap.
Outbox::Clock::time_point Outbox::nextPostAt(Clock::time_point due) const {
  const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                   static_cast<Clock::rep>(settings_.rate);
  return std::max({due, notBefore_, lastPost_ + gap});
}

asio::awaitable<void> Outbox::settle(Pending& pending, const outbound::Result& result) {
  switch (VerdictOf(result)) {
    case Verdict::Delivered:
      co_await forget(pending.message);
      co_return;
    case Verdict::Final: {
      const std::string why = finalReason(result);
      co_await giveUp(pending.message, why);
      co_return;
    }
    case Verdict::Again:
      break;
  }
  // A retryable failure of a message past its maximum age is final, with the result's reason
  // added.
  if (expired(pending.message)) {
    const std::string why = "trop ancienne, " + finalReason(result);
    co_await giveUp(pending.message, why);
    co_return;
  }
  const Clock::time_point now = Clock::now();
  // pending.attempts has already been counted up by drain, so the first failure passes 1. The draw
  // is in [0, 1).
  const std::chrono::milliseconds wait =
      Backoff(pending.attempts, std::uniform_real_distribution<double>(0, 1)(random_));
  // Retry-After only ever moves notBefore_ later, and through nextPostAt it holds back every
  // message, not just this one.
  if (result.response)
    if (std::optional<std::chrono::seconds> asked =
            RetryAfter(*result.response, std::chrono::system_clock::now()))
      notBefore_ = std::max(notBefore_, now + *asked);
  // due holds only the back-off; the time the post is actually made also depends on nextPostAt.
  pending.due = now + wait;
  // The wait as it will be made: the back-off's, or the Retry-After or the pace when later,
  // rounded to the nearest second (the back-off's draw makes it no whole number).
  logger::Println(
      "[INFO] Notification Teams vers", origin(settings_.url), "en attente, nouvel essai dans",
      std::chrono::round<std::chrono::seconds>(nextPostAt(pending.due) - now).count(), "s");
  enqueue(std::move(pending));
}

// Runs as a single coroutine while draining_ is set, and ends when the queue is empty.
asio::awaitable<void> Outbox::drain() {
  asio::steady_timer timer(context_);
  while (!queue_.empty()) {
    // Messages past the maximum age leave the queue first, wherever they stand in it.
    for (std::size_t i = 0; i < queue_.size();) {
      if (!expired(queue_[i].message)) {
        ++i;
        continue;
      }
      // The message is moved out before the erase, because the erase shifts the elements. i is not
      // advanced, since the next message now stands at i.
      const StoredMessage old = std::move(queue_[i].message);
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
      const std::string why = "trop ancienne";
      co_await giveUp(old, why);
    }
    if (queue_.empty()) break;
    const Clock::time_point due = nextPostAt(queue_.front().due);
    if (due > Clock::now()) {
      timer.expires_at(due);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;  // the queue may have changed meanwhile
    }
    Pending pending = std::move(queue_.front());
    queue_.erase(queue_.begin());
    if (pending.attempts > 0) metrics_.RecordTeamsRetry();
    // The pace is counted from the start of a post, not from its end.
    lastPost_ = Clock::now();
    const outbound::Result result = co_await post(pending.message);
    ++pending.attempts;
    co_await settle(pending, result);
  }
  // The next enqueue starts a new drain.
  draining_ = false;
}

// Takes the message by value because accept erases its queue entry right after spawning this
// coroutine.
asio::awaitable<void> Outbox::drop(StoredMessage message) {
  co_await forget(message);
}

asio::awaitable<void> Outbox::forget(const StoredMessage& message) {
  // Only the name is needed to remove a file, so the key and the body are not copied.
  StoredMessage gone{message.name, {}, {}, message.createdMs};
  if (std::optional<std::string> error = co_await onDiskTogether(gone, true))
    logger::Println("[ERROR]", *error);
  // The message leaves waiting_ whatever the outcome of the removal.
  waiting_.erase(message.name);
  updateGauges();
}

asio::awaitable<void> Outbox::giveUp(const StoredMessage& message, const std::string& why) {
  // The move goes through onDisk and so runs outside the batches of handOver.
  const auto move = [&] { return MoveToFailed(settings_.dir, message.name); };
  const std::optional<std::string> error = co_await onDisk(move);
  logGivenUp(why, error ? ": " + *error : ": message gardé dans 'failed/" + message.name + "'");
  waiting_.erase(message.name);
  updateGauges();
}

void Outbox::logGivenUp(const std::string& why, const std::string& where) {
  logger::Println("[ERROR] Notification Teams vers", origin(settings_.url),
                  "abandonnée (" + why + ")", where);
  metrics_.RecordTeamsGivenUp();
}

// The age must be strictly greater than maxAge for a message to count as expired.
bool Outbox::expired(const StoredMessage& message) const {
  return nowMs() - message.createdMs >
         std::chrono::duration_cast<std::chrono::milliseconds>(settings_.maxAge).count();
}

void Outbox::updateGauges() {
  // Names start with the time the message was made: the first is the oldest.
  const double oldest =
      waiting_.empty()
          ? 0
          : std::max<double>(0, static_cast<double>(nowMs() - waiting_.begin()->second) / 1000);
  metrics_.SetTeamsOutbox(waiting_.size(), oldest);
}

// Keeps the oldest-age gauge moving every kAgeTick even while the queue does not change.
asio::awaitable<void> Outbox::watchAge() {
  asio::steady_timer timer(context_);
  for (;;) {
    timer.expires_after(kAgeTick);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    updateGauges();
  }
}

}  // namespace outbox
