#include "salesforce/session.hpp"

#include <algorithm>
#include <exception>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/escape.hpp"
#include "log/log.hpp"

namespace salesforce {

namespace asio = boost::asio;

// One login in progress, and the requests waiting for it. Each waiter sleeps on a timer of its own
// executor; the login's end expires every such timer from that timer's own executor, so a wake-up
// posted before the wait began is not lost (the wait then completes at once). The wake-up holds
// the waiter, so a waiter gone in between leaves nothing dangling; a waiter that leaves takes
// itself off the list.
struct SalesforceSession::Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
};

struct SalesforceSession::Attempt {
  Credentials credentials;
  bool renewal = false;
  std::optional<Clock::time_point> previous;     // the Timestamp before this attempt
  bool done = false;                             // guarded by the session's lock
  std::vector<std::shared_ptr<Waiter>> waiters;  // guarded by the session's lock
};

std::shared_ptr<SalesforceSession::Attempt> SalesforceSession::begin(Clock::time_point now,
                                                                     Credentials credentials) {
  auto attempt = std::make_shared<Attempt>();
  attempt->credentials = std::move(credentials);
  attempt->renewal = Client != nullptr;
  attempt->previous = Timestamp;
  Timestamp = now;
  attempt_ = attempt;
  return attempt;
}

bool SalesforceSession::retryDue(Clock::time_point now) const {
  return !lastLoginFailed_ || !Timestamp || now - *Timestamp > retryDelay_;
}

asio::awaitable<ClientHandle> SalesforceSession::LoginRunner(std::string URL, std::string ClientID,
                                                             std::string APIVersion,
                                                             std::string User, std::string Password,
                                                             std::string SecurityToken,
                                                             AuthSettings auth) {
  std::shared_ptr<Attempt> attempt;
  bool starts = false;
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Now();
    const bool due =
        !Timestamp || (lastLoginFailed_ ? retryDue(now) : now - *Timestamp > UpdateSessionDelay);
    if (attempt_) {
      // A renewal in progress: the current client serves until it ends.
      if (Client) co_return Client;
      attempt = attempt_;
    } else if (due) {
      attempt = begin(now, Credentials{std::move(URL), std::move(ClientID), std::move(APIVersion),
                                       std::move(User), std::move(Password),
                                       std::move(SecurityToken), std::move(auth)});
      starts = true;
    } else {
      co_return Client;
    }
  }
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (starts) asio::co_spawn(executor, run(attempt), asio::detached);
  if (attempt->renewal) co_return Current();
  co_await wait(attempt, Clock::time_point::max());
  co_return Current();
}

asio::awaitable<ClientHandle> SalesforceSession::Renew(ClientHandle stale,
                                                       Clock::time_point deadline) {
  std::shared_ptr<Attempt> attempt;
  bool starts = false;
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Now();
    if (attempt_) {
      attempt = attempt_;
    } else if (Client != stale || !credentials_) {
      // Somebody already replaced the stale client: use theirs.
      co_return Client;
    } else if (!retryDue(now)) {
      co_return Client;
    } else {
      attempt = begin(now, *credentials_);
      starts = true;
    }
  }
  if (starts) asio::co_spawn(co_await asio::this_coro::executor, run(attempt), asio::detached);
  co_await wait(attempt, deadline);
  co_return Current();
}

ClientHandle SalesforceSession::Current() {
  std::lock_guard lock(mutex_);
  return Client;
}

asio::awaitable<void> SalesforceSession::wait(std::shared_ptr<Attempt> attempt,
                                              Clock::time_point deadline) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  waiter->timer.expires_at(deadline);
  {
    std::lock_guard lock(mutex_);
    if (attempt->done) co_return;
    attempt->waiters.push_back(waiter);
  }
  // Whether woken, past the deadline, cancelled or dropped with its coroutine, the waiter leaves
  // the list.
  struct Leave {
    SalesforceSession& session;
    Attempt& attempt;
    const Waiter* waiter;
    ~Leave() {
      std::lock_guard lock(session.mutex_);
      std::erase_if(attempt.waiters, [this](const auto& other) { return other.get() == waiter; });
    }
  } leave{*this, *attempt, waiter.get()};
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> SalesforceSession::run(std::shared_ptr<Attempt> attempt) {
  // Dropped unfinished (its context destroyed), the attempt still ends for its waiters.
  struct Dropped {
    SalesforceSession& session;
    Attempt& attempt;
    ~Dropped() { session.finish(attempt, nullptr); }
  } dropped{*this, *attempt};
  const Credentials& credentials = attempt->credentials;
  LoginResult result;
  try {
    result = co_await login(credentials.URL, credentials.ClientID, credentials.APIVersion,
                            credentials.User, credentials.Password, credentials.SecurityToken,
                            credentials.Auth, Observer);
  } catch (const std::exception& error) {
    logger::Println("[salesforce]", "login failed:", logger::Escaped(error.what()));
  } catch (...) {
    logger::Println("[salesforce]", "login failed: unknown failure");
  }
  finish(*attempt, &result);
}

void SalesforceSession::finish(Attempt& attempt, const LoginResult* result) {
  std::vector<std::shared_ptr<Waiter>> waiters;
  bool firstLogin = false;
  {
    std::lock_guard lock(mutex_);
    if (attempt.done) return;
    firstLogin = !Client;
    if (result == nullptr) {
      Timestamp = attempt.previous;
    } else if (result->client) {
      Client = result->client;
      credentials_ = attempt.credentials;
      lastLoginFailed_ = false;
      backOff_ = LoginBackOff;
    } else if (result->refused) {
      lastLoginFailed_ = true;
      retryDelay_ = LoginRetryDelay;
    } else {
      lastLoginFailed_ = true;
      retryDelay_ = backOff_;
      backOff_ = std::min<Clock::duration>(backOff_ * 2, LoginRetryDelay);
    }
    attempt.done = true;
    waiters.swap(attempt.waiters);
    if (attempt_.get() == &attempt) attempt_.reset();
  }
  for (std::shared_ptr<Waiter>& waiter : waiters) {
    const asio::any_io_executor executor = waiter->timer.get_executor();
    asio::post(executor, [waiter = std::move(waiter)] {
      waiter->timer.expires_at(asio::steady_timer::time_point::min());
    });
  }
  if (result == nullptr) return;
  if (result->client) {
    if (attempt.renewal && OnRenewed) OnRenewed();
    return;
  }
  const Credentials& credentials = attempt.credentials;
  const std::string& name = LoginName(credentials.ClientID, credentials.User, credentials.Auth);
  if (firstLogin) logger::Fatalln("Erreur à l'authentification pour", name);
  // A service that is already running keeps its previous client rather than stopping.
  logger::Println("[ERROR] Erreur à l'authentification pour", name);
}

RequestClient::RequestClient(SalesforceSession& session, ClientHandle client,
                             SalesforceSession::Clock::time_point deadline)
    : session_(session), client_(std::move(client)), deadline_(deadline) {}

SalesforceRecord RequestClient::NewRecord(std::string objectType) const {
  return client_->NewRecord(std::move(objectType));
}

// No co_await stands in a chain of && here: g++ 12 evaluates it even after a false operand.
template <class T>
asio::awaitable<std::optional<std::chrono::milliseconds>> RequestClient::retryTime(
    const RestOutcome<T>& outcome) {
  if (!outcome.expired || renewedOnce_) co_return std::nullopt;
  renewedOnce_ = true;
  ClientHandle next = co_await session_.Renew(client_, deadline_);
  if (!next || next == client_) co_return std::nullopt;
  client_ = std::move(next);
  logger::Println("[salesforce]", "session expired, retrying with the renewed session");
  co_return timeLeft();
}

std::optional<std::chrono::milliseconds> RequestClient::timeLeft() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - SalesforceSession::Clock::now());
  if (left.count() <= 0) {
    logger::Println("[salesforce]", "the request's time for Salesforce is spent: no call made");
    return std::nullopt;
  }
  return std::min(left, kCallTimeout);
}

template <class T>
void RequestClient::settle(const RestOutcome<T>& outcome) {
  if (outcome.expired) client_->LogRefused(*outcome.expired);
  if (outcome.local) localFailure_ = true;
}

asio::awaitable<std::optional<SalesforceRecord>> RequestClient::RetrieveRecord(
    std::string objectType, std::string id) {
  std::optional<std::chrono::milliseconds> left = timeLeft();
  if (!left) co_return std::nullopt;
  RestOutcome<std::optional<SalesforceRecord>> outcome =
      co_await client_->RetrieveRecord(objectType, id, *left);
  if ((left = co_await retryTime(outcome)))
    outcome = co_await client_->RetrieveRecord(objectType, id, *left);
  settle(outcome);
  co_return std::move(outcome.value);
}

asio::awaitable<std::optional<std::string>> RequestClient::QuerySurvey(std::string id) {
  std::optional<std::chrono::milliseconds> left = timeLeft();
  if (!left) co_return std::nullopt;
  RestOutcome<std::optional<std::string>> outcome = co_await client_->QuerySurvey(id, *left);
  if ((left = co_await retryTime(outcome))) outcome = co_await client_->QuerySurvey(id, *left);
  settle(outcome);
  co_return std::move(outcome.value);
}

// A write starts only within the request's time, and then has a call's whole time: it is never
// cut once Salesforce may have applied it. A composite call holds the survey's update.
asio::awaitable<std::optional<std::vector<composite::Result>>> RequestClient::Composite(
    std::string body) {
  if (!timeLeft()) co_return std::nullopt;
  RestOutcome<std::optional<std::vector<composite::Result>>> outcome =
      co_await client_->Composite(body);
  if (co_await retryTime(outcome)) outcome = co_await client_->Composite(body);
  settle(outcome);
  co_return std::move(outcome.value);
}

asio::awaitable<bool> RequestClient::UpdateRecord(SalesforceRecord record) {
  if (!timeLeft()) co_return false;
  RestOutcome<bool> outcome = co_await client_->UpdateRecord(record);
  if (co_await retryTime(outcome)) outcome = co_await client_->UpdateRecord(record);
  settle(outcome);
  co_return outcome.value;
}

}  // namespace salesforce
