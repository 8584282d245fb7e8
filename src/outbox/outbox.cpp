#include "outbox/outbox.hpp"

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
#include "outbox/retry.hpp"

namespace asio = boost::asio;

namespace outbox {

namespace {

// The webhook's answer must not hold a message for long: it is tried again.
constexpr std::chrono::seconds kWebhookTimeout{10};
// How often the age of the oldest message is brought up to date between changes.
constexpr std::chrono::seconds kAgeTick{5};

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string origin(const std::string& url) {
  const std::string text = outbound::Origin(url);
  return text.empty() ? "une adresse invalide" : "'" + text + "'";
}

// Why a message is given up, for its "[ERROR]" line.
std::string finalReason(const outbound::Result& result) {
  if (result.response) return "code de retour HTTP " + std::to_string(result.response->status);
  return result.error;
}

}  // namespace

outbound::Request WebhookRequest(std::string url, std::string body) {
  outbound::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  request.body = std::move(body);
  request.timeout = kWebhookTimeout;
  return request;
}

std::unique_ptr<Outbox> Outbox::Open(Settings settings, metrics::Metrics& metrics,
                                     AttemptReport report, std::string* error, BatchWriter write) {
  if (std::optional<std::string> reason = Prepare(settings.dir)) {
    *error = *reason;
    return nullptr;
  }
  Scan scan = ScanDirectory(settings.dir);
  std::unique_ptr<Outbox> box(
      new Outbox(std::move(settings), metrics, std::move(report), std::move(write)));
  for (const std::string& reason : scan.errors) logger::Println("[ERROR]", reason);
  for (const std::string& name : scan.unreadable) {
    const std::optional<std::string> moved = MoveToFailed(box->settings_.dir, name);
    logger::Println("[ERROR] Fichier de la file des notifications Teams illisible :", name,
                    moved ? "; " + *moved : "; déplacé dans 'failed/'");
  }
  if (!scan.messages.empty())
    logger::Println("[INFO]", scan.messages.size(),
                    "notification(s) Teams en attente reprise(s) depuis", box->settings_.dir);
  asio::post(box->context_, [raw = box.get(), messages = std::move(scan.messages)]() mutable {
    for (StoredMessage& message : messages) {
      raw->waiting_[message.name] = message.createdMs;
      raw->enqueue({std::move(message), 1, Clock::now()});
    }
    raw->updateGauges();
    asio::co_spawn(raw->context_, raw->watchAge(), asio::detached);
  });
  return box;
}

Outbox::Outbox(Settings settings, metrics::Metrics& metrics, AttemptReport report,
               BatchWriter write)
    : settings_(std::move(settings)),
      metrics_(metrics),
      report_(std::move(report)),
      salt_(std::random_device{}()),
      random_(std::random_device{}()),
      write_(std::move(write)),
      work_(context_.get_executor()),
      thread_([this] { context_.run(); }) {}

Outbox::~Outbox() {
  context_.stop();
  thread_.join();
  disk_.join();
}

template <class F>
asio::awaitable<std::optional<std::string>> Outbox::onDisk(const F& operation) {
  co_return co_await asio::co_spawn(
      disk_, [&]() -> asio::awaitable<std::optional<std::string>> { co_return operation(); },
      asio::use_awaitable);
}

asio::awaitable<bool> Outbox::Submit(std::string url, std::string body) {
  const std::int64_t created = nowMs();
  StoredMessage message{MessageName(created, sequence_++, salt_), std::move(url), std::move(body),
                        created};
  const std::optional<std::string> error = co_await onDiskTogether(message, false);
  if (error) {
    logger::Println("[ERROR] Notification Teams non mise en file d'attente :", *error);
    co_return false;
  }
  co_return true;
}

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

void Outbox::handOver(DiskTask task) {
  const std::lock_guard lock(tasksMutex_);
  tasks_.push_back(std::move(task));
  if (!running_) {
    running_ = true;
    asio::post(disk_, [this] { runTasks(); });
  }
}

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
    errors.resize(writes.size(), "aucun résultat d'écriture");
    for (std::size_t k = 0; k < writes.size(); ++k) {
      // The outbox takes the message before its caller goes on, as it would from a single write.
      if (!errors[k])
        asio::post(context_, [this, message = std::move(writes[k])]() mutable {
          accept(std::move(message));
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

void Outbox::accept(StoredMessage message) {
  waiting_[message.name] = message.createdMs;
  updateGauges();
  if (webhooks_[message.url].queue.empty()) {
    const std::string name = message.name;
    firstAttempts_.emplace(name, Pending{std::move(message), 1, {}});
    asio::co_spawn(context_, firstAttempt(name), asio::detached);
  } else {
    enqueue({std::move(message), 0, Clock::now()});
  }
}

void Outbox::enqueue(Pending pending) {
  const std::string url = pending.message.url;
  Webhook& webhook = webhooks_[url];
  auto at = std::upper_bound(
      webhook.queue.begin(), webhook.queue.end(), pending.message.name,
      [](const std::string& name, const Pending& other) { return name < other.message.name; });
  webhook.queue.insert(at, std::move(pending));
  if (!webhook.draining) {
    webhook.draining = true;
    asio::co_spawn(context_, drain(url), asio::detached);
  }
}

asio::awaitable<outbound::Result> Outbox::post(const StoredMessage& message) {
  outbound::Request request = WebhookRequest(message.url, message.body);
  outbound::Result result = co_await outbound::SendAsync(std::move(request));
  if (report_) report_(message.url, result);
  co_return result;
}

asio::awaitable<void> Outbox::firstAttempt(std::string name) {
  // The message stays in the outbox's own map (whose elements keep their place) while it is
  // posted: the coroutine holds only its name.
  Pending& pending = firstAttempts_.at(name);
  const outbound::Result result = co_await post(pending.message);
  co_await settle(pending, result);
  firstAttempts_.erase(name);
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
  if (expired(pending.message)) {
    const std::string why = "trop ancienne, " + finalReason(result);
    co_await giveUp(pending.message, why);
    co_return;
  }
  const Clock::time_point now = Clock::now();
  std::chrono::milliseconds wait =
      Backoff(pending.attempts, std::uniform_real_distribution<double>(0, 1)(random_));
  Webhook& webhook = webhooks_[pending.message.url];
  if (result.response)
    if (std::optional<std::chrono::seconds> asked =
            RetryAfter(*result.response, std::chrono::system_clock::now())) {
      webhook.notBefore = std::max(webhook.notBefore, now + *asked);
      wait = std::max<std::chrono::milliseconds>(wait, *asked);
    }
  pending.due = now + wait;
  logger::Println("[INFO] Notification Teams vers", origin(pending.message.url),
                  "en attente, nouvel essai dans",
                  std::chrono::ceil<std::chrono::seconds>(wait).count(), "s");
  enqueue(std::move(pending));
}

asio::awaitable<void> Outbox::drain(std::string url) {
  Webhook& webhook = webhooks_[url];  // a map's elements stay in place
  asio::steady_timer timer(context_);
  while (!webhook.queue.empty()) {
    // Messages past the maximum age leave the queue first, wherever they stand in it.
    for (std::size_t i = 0; i < webhook.queue.size();) {
      if (!expired(webhook.queue[i].message)) {
        ++i;
        continue;
      }
      const StoredMessage old = std::move(webhook.queue[i].message);
      webhook.queue.erase(webhook.queue.begin() + static_cast<std::ptrdiff_t>(i));
      const std::string why = "trop ancienne";
      co_await giveUp(old, why);
    }
    if (webhook.queue.empty()) break;
    const Clock::time_point due = std::max(webhook.queue.front().due, webhook.notBefore);
    if (due > Clock::now()) {
      timer.expires_at(due);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;  // the queue may have changed meanwhile
    }
    Pending pending = std::move(webhook.queue.front());
    webhook.queue.erase(webhook.queue.begin());
    if (pending.attempts > 0) metrics_.RecordTeamsRetry();
    const outbound::Result result = co_await post(pending.message);
    ++pending.attempts;
    co_await settle(pending, result);
  }
  webhook.draining = false;
}

asio::awaitable<void> Outbox::forget(const StoredMessage& message) {
  StoredMessage gone{message.name, {}, {}, message.createdMs};
  if (std::optional<std::string> error = co_await onDiskTogether(gone, true))
    logger::Println("[ERROR]", *error);
  waiting_.erase(message.name);
  updateGauges();
}

asio::awaitable<void> Outbox::giveUp(const StoredMessage& message, const std::string& why) {
  const auto move = [&] { return MoveToFailed(settings_.dir, message.name); };
  const std::optional<std::string> error = co_await onDisk(move);
  logger::Println("[ERROR] Notification Teams vers", origin(message.url),
                  "abandonnée (" + why + ")",
                  error ? ": " + *error : ": message gardé dans 'failed/" + message.name + "'");
  metrics_.RecordTeamsGivenUp();
  waiting_.erase(message.name);
  updateGauges();
}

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

asio::awaitable<void> Outbox::watchAge() {
  asio::steady_timer timer(context_);
  for (;;) {
    timer.expires_after(kAgeTick);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    updateGauges();
  }
}

}  // namespace outbox
