#pragma once
// One transfer: one request of a call and its answer, redirects not followed. An easy handle is
// set up for it, performed by the caller on a multi handle, then read back.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outbound/client.hpp"
#include "outbound/multi.hpp"

namespace outbound {

// What one transfer sends, and how.
struct TransferRequest {
  const std::string& method;
  const std::string& url;
  const std::vector<Header>& headers;
  const std::string* body;  // null: no body; else it must outlive the transfer
  std::chrono::milliseconds timeout;
  const std::string& proxy;    // "" for a direct connection
  const std::string& noProxy;  // the hosts reached directly even with a proxy (CURLOPT_NOPROXY)
  const std::string& caFile;   // "" for the system's store
  const std::string& caDir;
};

struct TransferResult {
  // Set once the head of a final (non 1xx) answer has been read, even when its body then failed.
  bool answered = false;
  Response response;
  std::string location;  // the absolute target of a redirect, "" when the answer names none
  std::string error;     // empty when the whole answer was read
  bool local = false;    // it failed for a reason of this process (see Result::local)
};

// Neither copied nor moved: curl keeps pointers into it while the transfer runs.
class Transfer {
 public:
  // The easy handle comes from `service`, and goes back to it.
  explicit Transfer(MultiService& service) : service_(service) {}
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Takes an easy handle and sets the request's options on it: nothing when it is ready to
  // perform, else the failed call (why the request cannot be sent as it stands, or that curl
  // could not make a handle, a failure of this process).
  std::optional<Result> Prepare(const TransferRequest& request);
  CURL* Handle() const { return handle_; }
  // The answer once the transfer has ended. CURLE_ABORTED_BY_CALLBACK is a cancelled transfer.
  TransferResult Finish(MultiService::Ended ended);

 private:
  struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };

  // Called from curl's C code: neither lets an exception through (a short count fails the
  // transfer).
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  // The header fields of the last answer, as curl kept them.
  void takeHeaders();

  MultiService& service_;
  CURL* handle_ = nullptr;
  std::unique_ptr<curl_slist, SlistDeleter> headers_;
  char errorText_[CURL_ERROR_SIZE] = {};
  TransferResult result_;
  long headStatus_ = 0;       // the status of the last head read whole
  bool tooLarge_ = false;     // the body passed kMaxAnswerBytes
  bool outOfMemory_ = false;  // a callback could not keep what curl gave it
};

}  // namespace outbound
