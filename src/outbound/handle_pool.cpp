#include "outbound/handle_pool.hpp"

#include <vector>

namespace outbound {

namespace {

// Every concurrent call keeps its handle, and the handle its connections, for as long as the
// calls keep coming: a server under steady load opens no new connections. A handle left unused
// this long is closed, so a burst of concurrent calls does not keep its connections for ever.
constexpr std::chrono::seconds kIdleLifetime{30};
// Handles beyond this many idle ones are closed at once when given back.
constexpr std::size_t kMaxIdle = 1024;

}  // namespace

HandlePool::HandlePool() {
  share_ = curl_share_init();
  if (share_ == nullptr) return;
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HandlePool::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HandlePool::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HandlePool::~HandlePool() {
  for (const Idle& idle : idle_) curl_easy_cleanup(idle.handle);
  if (share_ != nullptr) curl_share_cleanup(share_);
}

HandlePool::Lease HandlePool::Take() {
  {
    std::lock_guard guard(mutex_);
    if (!idle_.empty()) {
      CURL* handle = idle_.back().handle;
      idle_.pop_back();
      return Lease(*this, handle);
    }
  }
  CURL* handle = curl_easy_init();
  if (handle != nullptr && share_ != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, share_);
  return Lease(*this, handle);
}

void HandlePool::giveBack(CURL* handle) {
  // Reset keeps the live connections and the share; it drops every option, pointers included.
  curl_easy_reset(handle);
  std::vector<CURL*> expired;
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard guard(mutex_);
    // The front holds the handles unused the longest.
    while (!idle_.empty() && now - idle_.front().since > kIdleLifetime) {
      expired.push_back(idle_.front().handle);
      idle_.pop_front();
    }
    if (idle_.size() < kMaxIdle)
      idle_.push_back({handle, now});
    else
      expired.push_back(handle);
  }
  // Closing connections takes system calls: not under the lock.
  for (CURL* old : expired) curl_easy_cleanup(old);
}

HandlePool& HandlePool::Process() {
  // Never destroyed: threads cut off by the process's end may still hold leases.
  static HandlePool* pool = new HandlePool();
  return *pool;
}

void HandlePool::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<HandlePool*>(self)->shareLocks_[static_cast<std::size_t>(data)].lock();
}

void HandlePool::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<HandlePool*>(self)->shareLocks_[static_cast<std::size_t>(data)].unlock();
}

}  // namespace outbound
