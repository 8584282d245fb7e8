#include "http/worker_pool.hpp"

#include <system_error>

#include "log/log.hpp"

namespace http {

WorkerPool::WorkerPool(std::size_t maxThreads, std::chrono::milliseconds idleTime)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), idleTime_(idleTime) {}

WorkerPool::~WorkerPool() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    exited_.wait(lock, [this] { return threads_.empty(); });
  }
  joinFinished();
}

void WorkerPool::Post(std::function<void()> task) {
  joinFinished();
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  // Every queued task needs an idle worker of its own, or it would wait behind a busy one.
  if (tasks_.size() <= idle_ || threads_.size() >= maxThreads_) {
    wake_.notify_one();
    return;
  }
  try {
    auto self = threads_.emplace(threads_.end());
    *self = std::thread([this, self] { work(self); });
  } catch (const std::system_error& error) {
    // Out of threads: the task waits for a worker already running.
    threads_.pop_back();
    logger::Println("Impossible de démarrer un thread de traitement :", error.what());
  }
}

std::size_t WorkerPool::Threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::work(ThreadList::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
      }
      task = nullptr;  // whatever the task holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woken = wake_.wait_for(lock, idleTime_, [this] { return !tasks_.empty() || stopping_; });
    --idle_;
    if (!woken) break;
  }
  finished_.push_back(std::move(*self));
  threads_.erase(self);
  exited_.notify_all();
}

void WorkerPool::joinFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(finished_);
  }
  for (std::thread& thread : done) thread.join();
}

}  // namespace http
