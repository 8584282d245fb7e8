#include "outbound/client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "outbound/handle_pool.hpp"
#include "outbound/proxy.hpp"
#include "outbound/redirect.hpp"
#include "outbound/transfer.hpp"
#include "outbound/url.hpp"

namespace outbound {

namespace {

using Clock = std::chrono::steady_clock;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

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
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name == "invalid" || name.ends_with(".invalid");
}

// The request headers for the next hop of a redirect: credentials go only to the origin they were
// given for, and a body's description goes with the body.
std::vector<Header> headersAfterRedirect(std::vector<Header> headers, bool sameOrigin,
                                         bool keepBody) {
  std::erase_if(headers, [&](const Header& header) {
    if (!sameOrigin && (equalsIgnoringCase(header.name, "Authorization") ||
                        equalsIgnoringCase(header.name, "Proxy-Authorization") ||
                        equalsIgnoringCase(header.name, "Cookie")))
      return true;
    return !keepBody && (equalsIgnoringCase(header.name, "Content-Type") ||
                         equalsIgnoringCase(header.name, "Content-Length") ||
                         equalsIgnoringCase(header.name, "Content-Encoding"));
  });
  return headers;
}

}  // namespace

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> FindHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers)
    if (equalsIgnoringCase(header.name, name)) return header.value;
  return std::nullopt;
}

Result Send(const Request& request) {
  GlobalInit();
  const Clock::time_point deadline = Clock::now() + request.timeout;
  const ProxyEnvironment proxies = ReadProxyEnvironment();
  const std::string caFile = envValue("SSL_CERT_FILE");
  const std::string caDir = envValue("SSL_CERT_DIR");

  HandlePool::Lease lease = HandlePool::Process().Take();
  if (lease.get() == nullptr) return failure("cannot create a curl handle");

  std::string method = request.method;
  std::string url = request.url;
  std::vector<Header> headers = request.headers;
  // A GET or HEAD carries a body only when it was given one.
  bool withBody = !request.body.empty() || (method != "GET" && method != "HEAD");
  for (int redirects = 0;; ++redirects) {
    std::optional<URLParts> parts = ParseURL(url);
    if (!parts) return failure("malformed URL");
    if (parts->scheme != "http" && parts->scheme != "https")
      return failure("unsupported protocol scheme \"" + parts->scheme + "\"");
    if (isInvalidName(parts->host)) return failure("Could not resolve host: " + parts->host);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return failure("Operation timed out after " + std::to_string(request.timeout.count()) +
                     " milliseconds");

    Hop hop{method, url,  headers, withBody ? &request.body : nullptr, left, ProxyFor(url, proxies),
            caFile, caDir};
    HopResult result = Transfer(lease.get(), hop);
    if (!result.answered) return failure(std::move(result.error));

    std::optional<FollowUp> next = AfterRedirect(result.response.status, method);
    if (!next || (result.location.empty() && !NeedsLocation(result.response.status)))
      return Result{std::move(result.response), std::move(result.error)};
    if (!result.error.empty()) return failure(std::move(result.error));
    if (result.location.empty()) return failure("redirect without Location");
    if (redirects == kMaxRedirects)
      return failure("stopped after " + std::to_string(kMaxRedirects + 1) + " redirects");

    headers = headersAfterRedirect(std::move(headers), Origin(result.location) == Origin(url),
                                   next->keepBody && withBody);
    withBody = next->keepBody && withBody;
    method = std::move(next->method);
    url = std::move(result.location);
  }
}

}  // namespace outbound
