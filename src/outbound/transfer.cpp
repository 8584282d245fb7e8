#include "outbound/transfer.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

namespace outbound {

namespace {

constexpr long kConnectTimeoutMs = 30000;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks gather while curl reads the answer.
struct Reading {
  HopResult* result;
  long lastStatus = 0;
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
  auto& reading = *static_cast<Reading*>(userdata);
  Response& response = reading.result->response;
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a 100 Continue, say): only the last one counts.
    response.headers.clear();
    std::string_view rest =
        line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    long status = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), status);
    reading.lastStatus = status;
  } else if (trimmed(line).empty()) {
    if (reading.lastStatus >= 200) reading.result->answered = true;
  } else if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
    response.headers.back().value += ' ';
    response.headers.back().value += trimmed(line);
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    response.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1)))});
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  static_cast<Reading*>(userdata)->result->response.body.append(data, size * count);
  return size * count;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// A header value may not end the header line early: no CR, LF or NUL in it.
bool isFieldValue(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool hasHeader(const std::vector<Header>& headers, std::string_view name) {
  return FindHeader(headers, name).has_value();
}

// The request's headers as curl takes them; absent when one cannot be sent as it stands.
std::optional<Slist> headerList(const Hop& hop) {
  Slist list;
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    list.release();
    list.reset(next);
    return true;
  };
  for (const Header& header : hop.headers) {
    if (!isToken(header.name) || !isFieldValue(header.value)) return std::nullopt;
    // curl's syntax for a header with an empty value is "Name;".
    if (!add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value))
      return std::nullopt;
  }
  // No waiting for a "100 Continue" before a large body, and no content type the caller did
  // not ask for.
  if (!add("Expect:")) return std::nullopt;
  if (hop.body != nullptr && !hasHeader(hop.headers, "Content-Type") && !add("Content-Type:"))
    return std::nullopt;
  return list;
}

void setMethod(CURL* handle, const Hop& hop) {
  if (hop.method == "GET" && hop.body == nullptr) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (hop.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    return;
  }
  static const std::string empty;
  const std::string& body = hop.body != nullptr ? *hop.body : empty;
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  if (hop.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
}

}  // namespace

HopResult Transfer(CURL* handle, const Hop& hop) {
  HopResult result;
  if (!isToken(hop.method)) {
    result.error = "invalid request method";
    return result;
  }
  std::optional<Slist> headers = headerList(hop);
  if (!headers) {
    result.error = "invalid request header";
    return result;
  }
  Reading reading{&result};
  char errorText[CURL_ERROR_SIZE] = {};

  // Nothing of an earlier hop (its method, say) may carry over; the connections do.
  curl_easy_reset(handle);

  curl_easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   std::max<long>(1, static_cast<long>(hop.timeout.count())));
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  // An empty proxy makes curl connect directly, whatever its own reading of the environment.
  curl_easy_setopt(handle, CURLOPT_PROXY, hop.proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!hop.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, hop.caFile.c_str());
  if (!hop.caDir.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, hop.caDir.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reading);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reading);
  setMethod(handle, hop);

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) result.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);

  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  result.response.status = status != 0 ? status : reading.lastStatus;
  char* effective = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    result.response.effectiveURL = effective;
  char* location = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    result.location = location;
  result.response.bodyComplete = code == CURLE_OK;

  // The options pointed into this frame: none may outlive it.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  return result;
}

}  // namespace outbound
