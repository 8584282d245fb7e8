#include "outbound/transfer.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "lib/text.hpp"
#include "outbound/multi.hpp"

namespace outbound {

namespace {

constexpr long kConnectTimeoutMs = 30000;

// curl's own text when it cannot start the thread of a name lookup (no thread, no descriptor).
constexpr std::string_view kLookupNotStarted = "getaddrinfo() thread failed to start";

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return lib::IsAlphanumeric(c) ||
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

// The request's headers as curl takes them; false when one cannot be sent as it stands.
bool headerList(const TransferRequest& request, curl_slist*& list) {
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  };
  for (const Header& header : request.headers) {
    if (!isToken(header.name) || !isFieldValue(header.value)) return false;
    // curl's syntax for a header with an empty value is "Name;".
    if (!add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value))
      return false;
  }
  // No waiting for a "100 Continue" before a large body, and no content type the caller did
  // not ask for.
  if (!add("Expect:")) return false;
  if (request.body != nullptr && !hasHeader(request.headers, "Content-Type") &&
      !add("Content-Type:"))
    return false;
  return true;
}

void setMethod(CURL* handle, const TransferRequest& request) {
  if (request.method == "GET" && request.body == nullptr) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    return;
  }
  static const std::string empty;
  const std::string& body = request.body != nullptr ? *request.body : empty;
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  if (request.method != "POST")
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

}  // namespace

Transfer::~Transfer() {
  service_.GiveBack(handle_);
}

std::optional<Result> Transfer::Prepare(const TransferRequest& request) {
  if (!isToken(request.method)) return Result{std::nullopt, "invalid request method"};
  curl_slist* list = nullptr;
  const bool headersOK = headerList(request, list);
  headers_.reset(list);
  if (!headersOK) return Result{std::nullopt, "invalid request header"};
  handle_ = service_.TakeEasy();
  // curl could not make a handle: a failure of this process.
  if (handle_ == nullptr) return Result{std::nullopt, "cannot create a curl handle", true};

  CURL* handle = handle_;
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText_);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   std::max<long>(1, static_cast<long>(request.timeout.count())));
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  // A transfer that ends while its name lookup still runs leaves the lookup's thread behind
  // instead of waiting for it on this I/O thread.
  curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
  // An answer announced larger than the bound fails before its body is read.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  // A connection idle this long is closed instead of reused: curl prunes the whole cache by this
  // age when a transfer starts.
  curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(MultiService::kIdleLifetime.count()));
  // An empty proxy makes curl connect directly, whatever its own reading of the environment.
  curl_easy_setopt(handle, CURLOPT_PROXY, request.proxy.c_str());
  if (!request.proxy.empty()) curl_easy_setopt(handle, CURLOPT_NOPROXY, request.noProxy.c_str());
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, request.caFile.c_str());
  if (!request.caDir.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, request.caDir.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  setMethod(handle, request);
  return std::nullopt;
}

TransferResult Transfer::Finish(MultiService::Ended ended) {
  const CURLcode code = ended.code;
  if (result_.answered) takeHeaders();
  if (code == CURLE_ABORTED_BY_CALLBACK)
    result_.error = "cancelled";
  else if (tooLarge_ || code == CURLE_FILESIZE_EXCEEDED)
    result_.error = "answer larger than " + std::to_string(kMaxAnswerBytes) + " bytes";
  else if (code != CURLE_OK)
    result_.error = errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(code);
  else if (outOfMemory_)
    result_.error = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
  result_.local = ended.local || outOfMemory_ || code == CURLE_OUT_OF_MEMORY ||
                  code == CURLE_FAILED_INIT ||
                  std::string_view(errorText_).starts_with(kLookupNotStarted);
  // An answer past the bound fails the call as if none had come.
  if (tooLarge_ || code == CURLE_FILESIZE_EXCEEDED) result_.answered = false;

  long status = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  result_.response.status = status;
  char* effective = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    result_.response.effectiveURL = effective;
  char* location = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    result_.location = location;
  result_.response.bodyComplete = code == CURLE_OK;
  return std::move(result_);
}

// A blank line ends a head: that of a final answer (not 1xx) means an answer came, whatever
// becomes of its body. The fields themselves are read from curl once the transfer has ended.
size_t Transfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  if (lib::Trim(std::string_view(data, size * count), " \t\r\n").empty()) {
    long status = 0;
    curl_easy_getinfo(transfer.handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) transfer.result_.answered = true;
  }
  return size * count;
}

// The fields of the last answer's head and its trailers, in the order received; a 1xx answer's
// and a proxy's (CONNECT) are left out.
void Transfer::takeHeaders() {
  std::vector<Header>& headers = result_.response.headers;
  try {
    for (curl_header* field = nullptr;
         (field = curl_easy_nextheader(handle_, CURLH_HEADER | CURLH_TRAILER, -1, field)) !=
         nullptr;) {
      // libcurl 7.88 keeps the line's CR as the value of a field without one ("Name:"): a value
      // never holds a CR otherwise.
      std::string_view value(field->value);
      if (value.starts_with('\r')) value.remove_prefix(1);
      headers.push_back({field->name, std::string(value)});
    }
  } catch (...) {
    headers.clear();
    outOfMemory_ = true;
  }
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  std::string& body = transfer.result_.response.body;
  if (size * count > kMaxAnswerBytes - body.size()) {
    transfer.tooLarge_ = true;
    return 0;
  }
  try {
    body.append(data, size * count);
    return size * count;
  } catch (...) {
    transfer.outOfMemory_ = true;
    return 0;
  }
}

}  // namespace outbound
