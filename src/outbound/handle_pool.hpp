#pragma once
// The process's curl easy handles. libcurl's connection cache must not be used by two threads at
// once, so each handle (with its own live connections) serves one exchange at a time, leased from
// the pool and given back afterwards; the handles share their DNS and TLS session caches.

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <deque>
#include <mutex>

namespace outbound {

class HandlePool {
 public:
  // One handle, owned by one thread until the lease ends. The handle comes back to the pool
  // reset to its defaults but with its connections open.
  class Lease {
   public:
    Lease(HandlePool& pool, CURL* handle) : pool_(&pool), handle_(handle) {}
    Lease(Lease&& other) noexcept : pool_(other.pool_), handle_(other.handle_) {
      other.handle_ = nullptr;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (handle_ != nullptr) pool_->giveBack(handle_);
    }
    CURL* get() const { return handle_; }

   private:
    HandlePool* pool_;
    CURL* handle_;
  };

  HandlePool();
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // A handle: the one given back last (whose connections are the likeliest to be alive), or a
  // new one. Its get() is null only when libcurl cannot allocate one.
  Lease Take();

  // The pool of the process, which lives until the process ends.
  static HandlePool& Process();

 private:
  void giveBack(CURL* handle);
  static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* self);
  static void unlock(CURL* handle, curl_lock_data data, void* self);

  using Clock = std::chrono::steady_clock;
  struct Idle {
    CURL* handle;
    Clock::time_point since;
  };

  std::mutex mutex_;
  std::deque<Idle> idle_;  // the handle given back last at the back
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
};

}  // namespace outbound
