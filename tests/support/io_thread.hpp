#pragma once
// An I/O thread for tests: an io_context run by a thread of its own for as long as the object
// lives, as the service's I/O threads run theirs. Work a coroutine leaves behind (a renewal
// spawned in the background) goes on to its end there, whichever call started it.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <future>
#include <optional>
#include <thread>

namespace testsupport {

class IOThread {
 public:
  IOThread() : work_(context_.get_executor()), thread_([this] { context_.run(); }) {}
  ~IOThread() {
    work_.reset();
    context_.stop();
    thread_.join();
  }
  IOThread(const IOThread&) = delete;
  IOThread& operator=(const IOThread&) = delete;

  // Runs the coroutine on the thread and gives its result; what it throws is thrown here. Safe
  // from any number of threads at once.
  template <class T>
  T Run(boost::asio::awaitable<T> task) {
    std::promise<T> promise;
    std::future<T> result = promise.get_future();
    boost::asio::co_spawn(context_, std::move(task), [&promise](std::exception_ptr error, T value) {
      if (error)
        promise.set_exception(error);
      else
        promise.set_value(std::move(value));
    });
    return result.get();
  }

  boost::asio::io_context& Context() { return context_; }

 private:
  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace testsupport
