/*
 * Carries out outbound HTTP calls: SendAsync captures the proxy and certificate settings, then
 * sendWith runs one libcurl transfer per hop on the caller's io_context until an answer is not a
 * redirect to follow. Before each hop the URL, its scheme, names under "invalid" and the time left
 * are checked, so failures that need no network are reported at once. FixEnvironment must run
 * before any thread calls in, since fixedSettings is written without a lock. Send wraps the
 * coroutine for blocking callers on a thread-local io_context.
 */
#include "outbound/client.hpp"

#include <curl/curl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "lib/text.hpp"
#include "outbound/multi.hpp"
#include "outbound/proxy.hpp"
#include "outbound/redirect.hpp"
#include "outbound/transfer.hpp"
#include "outbound/url.hpp"

namespace outbound {

namespace asio = boost::asio;

namespace {

using Clock = std::chrono::steady_clock;

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

Result failure(std::string error) {
  return Result{std::nullopt, std::move(error)};
}

// Names under "invalid" never resolve: answer at once instead of asking a DNS server.
bool isInvalidName(std::string_view host) {
  std::string name(host);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Case and one trailing dot are ignored: "Host.INVALID." becomes "host.invalid" and matches,
  // while "notinvalid" does not, since the suffix needs its dot.
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name == "invalid" || name.ends_with(".invalid");
}

// The request headers for the transfer that follows a redirect: credentials go only to the origin
// they were given for, and a body's description goes with the body.
std::vector<Header> headersAfterRedirect(std::vector<Header> headers, bool sameOrigin,
                                         bool keepBody) {
  // The two removals are independent: a 303 to another origin drops both the credentials and the
  // Content-* headers, while a 307 to the same origin keeps them all.
  std::erase_if(headers, [&](const Header& header) {
    if (!sameOrigin && (lib::EqualsIgnoringCase(header.name, "Authorization") ||
                        lib::EqualsIgnoringCase(header.name, "Proxy-Authorization") ||
                        lib::EqualsIgnoringCase(header.name, "Cookie")))
      return true;
    return !keepBody && (lib::EqualsIgnoringCase(header.name, "Content-Type") ||
                         lib::EqualsIgnoringCase(header.name, "Content-Length") ||
                         lib::EqualsIgnoringCase(header.name, "Content-Encoding"));
  });
  return headers;
}

// What a call takes from the environment.
struct Settings {
  ProxyEnvironment proxies;
  std::string noProxy;  // as CURLOPT_NOPROXY takes it
  std::string caFile;
  std::string caDir;

  static Settings FromEnvironment() {
    Settings settings{
        ReadProxyEnvironment(), {}, envValue("SSL_CERT_FILE"), envValue("SSL_CERT_DIR")};
    // Filled after the aggregate is built because it is derived from proxies.noProxy, which exists
    // only once ReadProxyEnvironment has run.
    settings.noProxy = NoProxyList(settings.proxies.noProxy);
    return settings;
  }
};

// The settings of every call once FixEnvironment has read them; written once, before any call.
std::optional<Settings> fixedSettings;
// The release store in FixEnvironment pairs with the acquire load in currentSettings, so a reader
// that sees true also sees fixedSettings fully written.
std::atomic<bool> settingsFixed{false};

// The settings FixEnvironment read, or, before it did, the environment's at this call.
std::shared_ptr<const Settings> currentSettings() {
  if (settingsFixed.load(std::memory_order_acquire))
    return std::shared_ptr<const Settings>(std::shared_ptr<const Settings>(), &*fixedSettings);
  // Before FixEnvironment, each call reads the environment afresh, so a change between calls takes
  // effect.
  return std::make_shared<const Settings>(Settings::FromEnvironment());
}

// The io_context of a coroutine's executor, itself or in a strand; null for any other.
asio::io_context* ioContextOf(const asio::any_io_executor& executor) {
  using Plain = asio::io_context::executor_type;
  if (const auto* plain = executor.target<Plain>()) return &plain->context();
  // A strand is unwrapped to its inner io_context; any other executor type gives null, and the
  // call fails without a transfer.
  if (const auto* strand = executor.target<asio::strand<Plain>>())
    return &strand->get_inner_executor().context();
  return nullptr;
}

asio::awaitable<Result> sendWith(Request request, std::shared_ptr<const Settings> settings) {
  asio::io_context* context = ioContextOf(co_await asio::this_coro::executor);
  if (context == nullptr) co_return failure("SendAsync needs the executor of an io_context");
  MultiService& service = asio::use_service<MultiService>(*context);

  // One deadline for the whole call: if the first hop of a 60000 ms call takes 45 s, the
  // redirect's transfer gets about 15000 ms.
  const Clock::time_point deadline = Clock::now() + request.timeout;
  std::string method = request.method;
  std::string url = request.url;
  std::vector<Header> headers = request.headers;
  // A GET or HEAD carries a body only when it was given one.
  bool withBody = !request.body.empty() || (method != "GET" && method != "HEAD");
  for (int redirects = 0;; ++redirects) {
    std::optional<URLParts> parts = ParseURL(url);
    if (!parts) co_return failure("malformed URL");
    if (parts->scheme != "http" && parts->scheme != "https")
      co_return failure("unsupported protocol scheme \"" + parts->scheme + "\"");
    if (isInvalidName(parts->host)) co_return failure("Could not resolve host: " + parts->host);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      co_return failure("Operation timed out after " + std::to_string(request.timeout.count()) +
                        " milliseconds");

    const TransferRequest transferRequest{method,
                                          url,
                                          headers,
                                          withBody ? &request.body : nullptr,
                                          left,
                                          ProxyForScheme(settings->proxies, parts->scheme),
                                          settings->noProxy,
                                          settings->caFile,
                                          settings->caDir};
    Transfer transfer(service);
    // A value here means the transfer was refused while being set up, before anything was sent.
    if (std::optional<Result> refused = transfer.Prepare(transferRequest))
      co_return std::move(*refused);
    const MultiService::Ended ended = co_await service.Perform(transfer.Handle());
    const CURLcode code = ended.code;
    TransferResult result = transfer.Finish(ended);
    if (result.local) co_return Result{std::nullopt, std::move(result.error), true};
    // A cancelled transfer is a failure even if part of an answer arrived.
    if (!result.answered || code == CURLE_ABORTED_BY_CALLBACK)
      co_return failure(std::move(result.error));

    std::optional<FollowUp> next = AfterRedirect(result.response.status, method);
    // A redirect status without a Location that does not require one is returned as an ordinary
    // answer.
    if (!next || (result.location.empty() && !NeedsLocation(result.response.status)))
      co_return Result{std::move(result.response), std::move(result.error)};
    if (!result.error.empty()) co_return failure(std::move(result.error));
    if (result.location.empty()) co_return failure("redirect without Location");
    // `redirects` counts hops already followed; once it reaches kMaxRedirects, the next redirect
    // answer ends the call instead of being followed.
    if (redirects == kMaxRedirects)
      co_return failure("stopped after " + std::to_string(kMaxRedirects + 1) + " redirects");

    // This must come before withBody is updated, because the headers are filtered on whether the
    // previous hop carried a body.
    headers = headersAfterRedirect(std::move(headers), Origin(result.location) == Origin(url),
                                   next->keepBody && withBody);
    withBody = next->keepBody && withBody;
    method = std::move(next->method);
    url = std::move(result.location);
  }
}

}  // namespace

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> FindHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers)
    if (lib::EqualsIgnoringCase(header.name, name)) return header.value;
  return std::nullopt;
}

asio::awaitable<Result> SendAsync(Request request) {
  GlobalInit();
  // The settings are taken here, at the start of the call, so every hop of a redirect chain uses
  // the same ones.
  return sendWith(std::move(request), currentSettings());
}

void FixEnvironment() {
  static std::once_flag once;
  std::call_once(once, [] {
    fixedSettings = Settings::FromEnvironment();
    settingsFixed.store(true, std::memory_order_release);
  });
}

Result Send(const Request& request) {
  // The thread's own context and multi handle, kept between calls for their connections.
  thread_local asio::io_context context(1);
  std::optional<Result> outcome;
  // A previous call whose run_one ran out of work left the context stopped; without restart,
  // run_one would return 0 at once.
  context.restart();
  // Exceptions from the coroutine become failure Results, so Send returns a Result instead of
  // throwing.
  asio::co_spawn(context, SendAsync(request), [&outcome](std::exception_ptr error, Result result) {
    if (!error) {
      outcome = std::move(result);
      return;
    }
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      outcome = failure(e.what());
    } catch (...) {
      outcome = failure("unknown failure");
    }
  });
  // Not run(): the context keeps the idle-connection timer as work between calls.
  while (!outcome)
    if (context.run_one() == 0) return failure("the exchange was dropped");
  return std::move(*outcome);
}

}  // namespace outbound
