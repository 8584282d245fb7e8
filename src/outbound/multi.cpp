#include "outbound/multi.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace outbound {

namespace asio = boost::asio;

boost::asio::execution_context::id MultiService::id;

namespace {

// Never trim the cache when a transfer ends: a burst keeps its connections for the next one, and
// idle ones are closed by age instead (see kIdleLifetime).
constexpr long kMaxConnects = 1L << 20;

// Easy handles kept for reuse: enough for a burst's transfers in flight at once.
constexpr std::size_t kSpareEasy = 256;

}  // namespace

// One transfer in flight and the coroutine waiting for it.
struct MultiService::TransferState {
  // Boost 1.81's any_completion_handler recurses without end when move-assigned: only
  // move-constructed here.
  TransferState(MultiService& service, std::uint64_t serial, Handler&& handler)
      : service(service), serial(serial), handler(std::move(handler)) {}

  MultiService& service;
  std::uint64_t serial;
  bool localFailure = false;  // a socket of this transfer could not be opened for a local reason
  Handler handler;
  asio::any_completion_executor work;  // keeps the waiter's executor busy until the end
  asio::cancellation_slot slot;
};

// One socket curl asked to watch. The descriptor only borrows curl's file descriptor: it is
// released, never closed, when curl closes the socket (or, for a socket curl did not open through
// this service, when curl stops watching it). A wait still queued then finds `removed` set and
// does nothing, even if the number has been given to a new socket in between. A connection that
// curl keeps idle in its cache keeps its watch, registered with the reactor but wanting nothing,
// so that reusing it costs no system call of the reactor's.
struct MultiService::Watch {
  Watch(asio::io_context& context, curl_socket_t socket) : descriptor(context), socket(socket) {}
  ~Watch() { release(); }
  void release() {
    removed = true;
    if (descriptor.is_open()) descriptor.release();  // ends the waits with operation_aborted
  }

  asio::posix::stream_descriptor descriptor;
  curl_socket_t socket;
  int wanted = 0;        // CURL_POLL_IN, _OUT or _INOUT, as curl last said
  bool reading = false;  // a wait for reading is under way
  bool writing = false;
  bool removed = false;
};

MultiService::MultiService(asio::io_context& context)
    : asio::execution_context::service(context),
      context_(context),
      anchor_(context),
      curlTimer_(context),
      idleTimer_(context) {}

MultiService::~MultiService() {
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  for (CURL* easy : spareEasy_) curl_easy_cleanup(easy);
}

CURL* MultiService::TakeEasy() {
  if (spareEasy_.empty()) return curl_easy_init();
  CURL* easy = spareEasy_.back();
  spareEasy_.pop_back();
  return easy;
}

void MultiService::GiveBack(CURL* easy) {
  if (easy == nullptr) return;
  if (shutDown_ || spareEasy_.size() >= kSpareEasy) return curl_easy_cleanup(easy);
  curl_easy_reset(easy);
  spareEasy_.push_back(easy);
}

asio::awaitable<MultiService::Ended> MultiService::Perform(CURL* easy) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Ended)>(
      [this, easy](auto handler) { start(easy, Handler(std::move(handler))); },
      asio::use_awaitable);
}

void MultiService::shutdown() {
  shutDown_ = true;
  std::unordered_map<CURL*, std::unique_ptr<TransferState>> transfers = std::move(transfers_);
  transfers_.clear();
  if (multi_ != nullptr)
    for (auto& [easy, state] : transfers) curl_multi_remove_handle(multi_, easy);
  closeMulti();
  idleTimer_.cancel();
  // The waiting coroutines are dropped, not resumed: their frames go with the context's queue.
  for (auto& [easy, state] : transfers) state->slot.clear();
  transfers.clear();
}

void MultiService::start(CURL* easy, Handler handler) {
  if (shutDown_) return;  // the context is going away: so does the waiter
  auto state = std::make_unique<TransferState>(*this, ++serial_, std::move(handler));
  state->work = asio::prefer(asio::get_associated_executor(state->handler, context_.get_executor()),
                             asio::execution::outstanding_work.tracked);
  state->slot = asio::get_associated_cancellation_slot(state->handler);

  CURLM* multi = multiHandle();
  if (multi == nullptr) return complete(std::move(state), CURLE_OUT_OF_MEMORY);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &MultiService::openSocketCallback);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, state.get());
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &MultiService::closeSocketCallback);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK)
    return complete(std::move(state), CURLE_FAILED_INIT);
  // The cancellation is carried out from a handler of its own: its slot is cleared on the way.
  if (state->slot.is_connected())
    state->slot.assign([this, easy, serial = state->serial](asio::cancellation_type type) {
      if (type != asio::cancellation_type::none)
        asio::post(context_, [this, easy, serial] { abandon(easy, serial); });
    });
  transfers_.emplace(easy, std::move(state));
}

void MultiService::abandon(CURL* easy, std::uint64_t serial) {
  auto found = transfers_.find(easy);
  if (found == transfers_.end() || found->second->serial != serial) return;
  std::unique_ptr<TransferState> state = std::move(found->second);
  transfers_.erase(found);
  curl_multi_remove_handle(multi_, easy);
  complete(std::move(state), CURLE_ABORTED_BY_CALLBACK);
  transferGone();
}

// Resumes the waiter from a handler of its own, never from inside this service's loop, and
// through the waiter's executor.
void MultiService::complete(std::unique_ptr<TransferState> state, CURLcode code) {
  state->slot.clear();
  const Ended ended{code, code != CURLE_OK && state->localFailure};
  asio::post(context_, [handler = std::move(state->handler), ended]() mutable {
    const asio::any_completion_executor executor =
        asio::get_associated_executor(handler, asio::system_executor());
    asio::dispatch(executor,
                   [handler = std::move(handler), ended]() mutable { std::move(handler)(ended); });
  });
}

void MultiService::transferGone() {
  if (!transfers_.empty()) return;
  idleSince_ = Clock::now();
  if (!idleArmed_) armIdle(kIdleLifetime);
}

CURLM* MultiService::multiHandle() {
  if (multi_ != nullptr) return multi_;
  multi_ = curl_multi_init();
  if (multi_ == nullptr) return nullptr;
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &MultiService::socketCallback);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &MultiService::timerCallback);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxConnects);
  return multi_;
}

// Closes every connection of the multi handle; the next transfer makes a new one.
void MultiService::closeMulti() {
  if (multi_ != nullptr) {
    curl_multi_cleanup(multi_);  // may still call socketCallback to remove its sockets
    multi_ = nullptr;
  }
  for (auto& [socket, watch] : watches_) watch->release();
  watches_.clear();
  owned_.clear();
  curlDue_.reset();
  curlTimerArmed_ = false;
  curlTimer_.cancel();
}

void MultiService::act(curl_socket_t socket, int events) {
  if (multi_ == nullptr) return;
  int running = 0;
  curl_multi_socket_action(multi_, socket, events, &running);
  collect();
}

void MultiService::collect() {
  bool ended = false;
  int left = 0;
  while (multi_ != nullptr) {
    CURLMsg* message = curl_multi_info_read(multi_, &left);
    if (message == nullptr) break;
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;
    curl_multi_remove_handle(multi_, easy);  // `message` is gone from here on
    auto found = transfers_.find(easy);
    if (found == transfers_.end()) continue;
    std::unique_ptr<TransferState> state = std::move(found->second);
    transfers_.erase(found);
    complete(std::move(state), code);
    ended = true;
  }
  if (ended) transferGone();
}

int MultiService::timerCallback(CURLM*, long timeoutMs, void* self) {
  try {
    static_cast<MultiService*>(self)->onTimer(timeoutMs);
    return 0;
  } catch (...) {
    return -1;  // curl fails the transfers it was driving
  }
}

// curl changes its timeout many times a transfer; arming a timer for each change would cost a
// system call each time it becomes the context's earliest. So the timer is only moved earlier:
// a wake-up before the time curl wants now waits the rest, and one after curl wanted no more
// calls does nothing. A timeout of 0 is a call posted to the context, never made from inside
// curl's own callback.
void MultiService::onTimer(long timeoutMs) {
  if (timeoutMs < 0) {
    curlDue_.reset();
    return;
  }
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(timeoutMs);
  curlDue_ = due;
  if (timeoutMs == 0) {
    if (curlNowPosted_) return;
    asio::post(context_, [this] {
      curlNowPosted_ = false;
      onCurlDue();
    });
    curlNowPosted_ = true;
    return;
  }
  if (!curlTimerArmed_ || curlTimerAt_ > due) armCurlTimer(due);
}

void MultiService::armCurlTimer(Clock::time_point at) {
  curlTimerArmed_ = true;
  curlTimerAt_ = at;
  curlTimer_.expires_at(at);  // a wait already armed ends as aborted, and is ignored
  curlTimer_.async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    curlTimerArmed_ = false;
    onCurlDue();
  });
}

void MultiService::onCurlDue() {
  if (!curlDue_) return;
  if (Clock::now() < *curlDue_) {
    if (!curlTimerArmed_ || curlTimerAt_ > *curlDue_) armCurlTimer(*curlDue_);
    return;
  }
  curlDue_.reset();
  act(CURL_SOCKET_TIMEOUT, 0);
}

int MultiService::socketCallback(CURL*, curl_socket_t socket, int what, void* self,
                                 void* socketData) {
  auto& service = *static_cast<MultiService*>(self);
  try {
    if (what != CURL_POLL_REMOVE && socketData == nullptr && !service.watchNew(socket)) return -1;
    service.onSocket(socket, what, static_cast<Watch*>(socketData));
    return 0;
  } catch (...) {
    return -1;
  }
}

void MultiService::onSocket(curl_socket_t socket, int what, Watch* watch) {
  auto found = watches_.find(socket);
  if (found == watches_.end()) return;
  // curl_multi_assign gave curl the watch; a different one under the same number is stale.
  if (watch != nullptr && watch != found->second.get()) return;
  std::shared_ptr<Watch> current = found->second;
  if (what == CURL_POLL_REMOVE) {
    if (!owned_.contains(socket)) return forget(*current);
    current->wanted = 0;  // a wait still armed finds nothing wanted when it ends
    return;
  }
  current->wanted = what;
  arm(current);
}

std::shared_ptr<MultiService::Watch> MultiService::watchNew(curl_socket_t socket) {
  if (auto known = watches_.find(socket); known != watches_.end()) {
    // A connection of curl's cache in use again: the socket is the same one, still open.
    if (owned_.contains(socket)) {
      curl_multi_assign(multi_, socket, known->second.get());
      return known->second;
    }
    // A watch under this number that curl never removed: its socket is closed, the number reused.
    forget(*known->second);
  }
  auto watch = std::make_shared<Watch>(context_, socket);
  boost::system::error_code error;
  watch->descriptor.assign(socket, error);
  if (error) return nullptr;
  curl_multi_assign(multi_, socket, watch.get());
  watches_.emplace(socket, watch);
  return watch;
}

// A socket that cannot be opened for want of a descriptor or of memory fails the transfer for a
// reason of this process, which the caller is told apart from the remote's failures.
curl_socket_t MultiService::openSocketCallback(void* stateData, curlsocktype,
                                               curl_sockaddr* address) {
  auto& state = *static_cast<TransferState*>(stateData);
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
      state.localFailure = true;
    return socket;
  }
  try {
    state.service.owned_.insert(socket);
  } catch (...) {
    ::close(socket);
    state.localFailure = true;
    return CURL_SOCKET_BAD;
  }
  return socket;
}

// Stops watching before the socket closes, while its number still names it.
int MultiService::closeSocketCallback(void* self, curl_socket_t socket) {
  auto& service = *static_cast<MultiService*>(self);
  service.owned_.erase(socket);  // neither erase nor forget throws
  if (auto found = service.watches_.find(socket); found != service.watches_.end())
    service.forget(*found->second);
  return ::close(socket);
}

void MultiService::forget(Watch& watch) {
  watch.release();
  watches_.erase(watch.socket);
}

void MultiService::arm(const std::shared_ptr<Watch>& watch) {
  using Wait = asio::posix::descriptor_base::wait_type;
  if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->reading) {
    watch->reading = true;
    watch->descriptor.async_wait(Wait::wait_read,
                                 [this, watch](const boost::system::error_code& error) {
                                   watch->reading = false;
                                   ready(watch, CURL_CSELECT_IN, error);
                                 });
  }
  if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->writing) {
    watch->writing = true;
    watch->descriptor.async_wait(Wait::wait_write,
                                 [this, watch](const boost::system::error_code& error) {
                                   watch->writing = false;
                                   ready(watch, CURL_CSELECT_OUT, error);
                                 });
  }
}

void MultiService::ready(const std::shared_ptr<Watch>& watch, int direction,
                         const boost::system::error_code& error) {
  if (watch->removed || error == asio::error::operation_aborted) return;
  // curl may have stopped wanting this direction while the wait was queued: no call, no re-arm.
  const int wanted = direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
  if ((watch->wanted & wanted) == 0) return;
  act(watch->socket, error ? CURL_CSELECT_ERR : direction);
  if (!watch->removed) arm(watch);
}

void MultiService::armIdle(Clock::duration after) {
  idleArmed_ = true;
  idleTimer_.expires_after(after);
  idleTimer_.async_wait([this](const boost::system::error_code& error) {
    idleArmed_ = false;
    if (!error) onIdle();
  });
}

void MultiService::onIdle() {
  if (shutDown_ || !transfers_.empty() || multi_ == nullptr) return;  // re-armed when idle again
  const Clock::time_point due = idleSince_ + kIdleLifetime;
  const Clock::time_point now = Clock::now();
  if (now < due) return armIdle(due - now);
  closeMulti();
}

}  // namespace outbound
