#pragma once
// The threads that run request handlers, which may block for seconds on outbound calls. The pool
// starts a new worker whenever a task would otherwise wait for a busy one (up to a cap), and a
// worker left idle for a while retires, so a quiet server holds few threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t maxThreads = 1024,
                      std::chrono::milliseconds idleTime = std::chrono::seconds(30));
  ~WorkerPool();  // runs every task already posted, then joins the workers
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the task on a worker. A task should not throw: what it throws is dropped.
  void Post(std::function<void()> task);
  // The workers alive now.
  std::size_t Threads() const;

 private:
  using ThreadList = std::list<std::thread>;
  void work(ThreadList::iterator self);
  void joinFinished();

  const std::size_t maxThreads_;
  const std::chrono::milliseconds idleTime_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;    // a task is queued, or the pool stops
  std::condition_variable exited_;  // a worker has left threads_
  std::deque<std::function<void()>> tasks_;
  ThreadList threads_;                 // the live workers
  std::vector<std::thread> finished_;  // workers that have returned, to be joined
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace http
