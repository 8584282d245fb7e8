#pragma once
// The HTTP client of every outbound call (Salesforce, the Teams webhook), on libcurl's multi
// interface driven by Asio: a call is a coroutine on the caller's io_context, made of one transfer
// (one request and its answer, see transfer.hpp) and one more for each redirect it follows. Each
// io_context has one multi handle whose connections its calls share (see multi.hpp).
//
// Defaults: connection set-up (TLS handshake included) bounded at 30 s, the whole call at
// Request::timeout, an answer's body at kMaxAnswerBytes (a larger one fails the call);
// redirects followed (at most nine in a row; 301, 302 and 303 turn any method but GET and HEAD into
// a GET without body, 307 and 308 keep method and body; credentials are not carried to another
// origin); proxies from HTTP_PROXY, HTTPS_PROXY and NO_PROXY (or their lower-case forms), read when
// the call starts and matched by libcurl, never for loopback hosts; server certificates
// verified against the system store, or SSL_CERT_FILE / SSL_CERT_DIR when set; http and https only;
// HTTP/1.1; no cookie store; connections idle for 30 s closed.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace outbound {

// The largest answer body a call takes.
inline constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // "GET", "POST", "PATCH", ...
  std::string url;
  std::vector<Header> headers;
  std::string body;
  std::chrono::milliseconds timeout{60000};  // the whole call, redirects included
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // those of the last answer, in the order received
  std::string body;             // what was read; see bodyComplete
  bool bodyComplete = true;  // false when reading the body failed midway (Result::error says why)
  std::string effectiveURL;  // the URL that gave this answer, after redirects
};

struct Result {
  // Absent when the call failed before an answer arrived.
  std::optional<Response> response;
  // Why the call failed (or why the body is incomplete); empty on success.
  std::string error;
  // The call failed for a reason of this process (no descriptor, no memory), not the remote's.
  bool local = false;
};

// Initialises libcurl once for the process. Called from main before any thread starts; SendAsync
// and Send call it too, so tests need not.
void GlobalInit();

// Reads the proxy variables (HTTP_PROXY, HTTPS_PROXY, NO_PROXY, each in either case) and the
// certificate ones (SSL_CERT_FILE, SSL_CERT_DIR) once, for every later call of the process, and
// the NO_PROXY list with them. Called from main once the configuration is complete, before any
// thread starts; later calls change nothing.
void FixEnvironment();

// Performs one call, following redirects, on the calling coroutine's executor, which must be
// an io_context's (run by one thread). Never blocks the thread. The proxy and certificate
// variables are those FixEnvironment read; until it is called (in tests), they are read when a
// call is made. Cancelling the coroutine (its cancellation slot) ends
// the call at once with the error "cancelled".
boost::asio::awaitable<Result> SendAsync(Request request);

// The blocking form, for start-up and tests: runs SendAsync on a private io_context of the calling
// thread, whose connections the thread's later calls reuse; those left idle for 30 s are closed
// by its next call, or when the thread ends. Call it from a thread that is not running an
// io_context; safe from any number of threads at once.
Result Send(const Request& request);

// The scheme, host and port of a URL ("scheme://host", or "scheme://host:port" when the URL names
// a port), without user information, path or query; "" when the URL cannot be parsed. For log
// lines, which must not reveal a path or a query.
std::string Origin(std::string_view url);

// The first value of the header `name` (compared without regard to case), or absent.
std::optional<std::string> FindHeader(const std::vector<Header>& headers, std::string_view name);

}  // namespace outbound
