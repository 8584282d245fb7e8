#pragma once
// One libcurl multi handle per io_context, driven by that context: curl names the sockets to watch
// and the time to wake it (CURLMOPT_SOCKETFUNCTION, CURLMOPT_TIMERFUNCTION), the context's reactor
// waits for them, and curl_multi_socket_action does the work. Nothing blocks the thread. Each
// transfer is one easy handle; its end (curl_multi_info_read) resumes the one coroutine waiting
// for it. Connections stay in the multi handle's cache for the next transfer to their origin.
//
// Idle connections: curl closes a connection that has been idle for kIdleLifetime when a later
// transfer starts (CURLOPT_MAXAGE_CONN, set by the transfer); when no transfer at all has been in
// flight for kIdleLifetime, the service closes the multi handle, and every connection with it, and
// makes a fresh one for the next transfer. The timer of that clean-up is work of the io_context:
// a context that made outbound calls returns from run() only once it has closed them (stop() it
// to end sooner).
//
// The io_context must be run by one thread at a time (an I/O thread of the service, or the
// private context of the blocking Send). Destroying or stopping the context with transfers in
// flight is safe: the service's shutdown removes them, closes the multi handle and drops the
// waiting coroutines without resuming them.

#include <curl/curl.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace outbound {

class MultiService final : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  // Connections idle this long are closed.
  static constexpr std::chrono::seconds kIdleLifetime{30};

  explicit MultiService(boost::asio::io_context& context);
  ~MultiService() override;
  MultiService(const MultiService&) = delete;
  MultiService& operator=(const MultiService&) = delete;

  // How a transfer ended: curl's result code, and whether a socket could not be opened for a
  // reason of this process (no descriptor, no memory) rather than of the remote's.
  struct Ended {
    CURLcode code = CURLE_OK;
    bool local = false;
  };

  // Runs `easy`, whose options are set, to its end. The handle must live until then. Cancelling
  // the wait (through the coroutine's cancellation slot) removes the transfer at once and gives
  // CURLE_ABORTED_BY_CALLBACK. Call it on the context's thread.
  boost::asio::awaitable<Ended> Perform(CURL* easy);

  // An easy handle with curl's default options, reused from an ended transfer when there is one
  // (its buffers are already made); nullptr when curl cannot make one. Give it back once its
  // transfer has ended, on the context's thread.
  CURL* TakeEasy();
  void GiveBack(CURL* easy);

  // Transfers in flight, and whether a multi handle (with its connections) is open: for tests.
  std::size_t Transfers() const { return transfers_.size(); }
  bool Open() const { return multi_ != nullptr; }

 private:
  using Handler = boost::asio::any_completion_handler<void(Ended)>;
  using Clock = std::chrono::steady_clock;
  struct TransferState;
  struct Watch;

  void shutdown() override;

  void start(CURL* easy, Handler handler);
  void abandon(CURL* easy, std::uint64_t serial);
  void complete(std::unique_ptr<TransferState> state, CURLcode code);
  void transferGone();
  CURLM* multiHandle();
  void closeMulti();

  void act(curl_socket_t socket, int events);
  void collect();
  void onTimer(long timeoutMs);
  void armCurlTimer(Clock::time_point at);
  void onCurlDue();
  void onSocket(curl_socket_t socket, int what, Watch* watch);
  std::shared_ptr<Watch> watchNew(curl_socket_t socket);
  void forget(Watch& watch);
  void arm(const std::shared_ptr<Watch>& watch);
  void ready(const std::shared_ptr<Watch>& watch, int direction,
             const boost::system::error_code& error);
  void armIdle(Clock::duration after);
  void onIdle();

  // Called from curl's C code: none of them lets an exception through.
  static int socketCallback(CURL* easy, curl_socket_t socket, int what, void* self,
                            void* socketData);
  static int timerCallback(CURLM* multi, long timeoutMs, void* self);
  static curl_socket_t openSocketCallback(void* stateData, curlsocktype purpose,
                                          curl_sockaddr* address);
  static int closeSocketCallback(void* self, curl_socket_t socket);

  boost::asio::io_context& context_;
  // Made in the constructor so that the descriptor service, the timer service and the reactor
  // are registered before this service: they are shut down and destroyed after it.
  boost::asio::posix::stream_descriptor anchor_;
  boost::asio::steady_timer curlTimer_;
  boost::asio::steady_timer idleTimer_;
  // When curl wants curl_multi_socket_action(CURL_SOCKET_TIMEOUT); empty: it wants no call.
  std::optional<Clock::time_point> curlDue_;
  bool curlTimerArmed_ = false;  // curlTimer_ waits, until curlTimerAt_
  Clock::time_point curlTimerAt_{};
  bool curlNowPosted_ = false;  // a call for a timeout of 0 is queued on the context
  bool idleArmed_ = false;
  Clock::time_point idleSince_{};
  CURLM* multi_ = nullptr;  // made on the first transfer, closed when idle
  std::uint64_t serial_ = 0;
  std::unordered_map<CURL*, std::unique_ptr<TransferState>> transfers_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  // The connections' sockets, opened and closed through this service's callbacks: their watches
  // stay registered while curl keeps them idle in its cache.
  std::unordered_set<curl_socket_t> owned_;
  std::vector<CURL*> spareEasy_;
  bool shutDown_ = false;
};

}  // namespace outbound
