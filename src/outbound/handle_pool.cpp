#include "outbound/handle_pool.hpp"

namespace outbound {

namespace {

// Handles beyond this many idle ones are closed when given back: a burst of concurrent calls does
// not keep its connections for ever.
constexpr std::size_t kMaxIdle = 32;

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
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
  if (share_ != nullptr) curl_share_cleanup(share_);
}

HandlePool::Lease HandlePool::Take() {
  {
    std::lock_guard guard(mutex_);
    if (!idle_.empty()) {
      CURL* handle = idle_.back();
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
  {
    std::lock_guard guard(mutex_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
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
