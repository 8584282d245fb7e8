#pragma once
// Running one coroutine to its end from code that is not a coroutine itself (start-up, tests):
// the calling thread runs an io_context until the coroutine has finished, and no longer. What the
// coroutine left behind, such as idle outbound connections, stays with the context: a private one
// ends it, a context given by the caller keeps it for the next coroutine run on it.

#include <exception>
#include <optional>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace asiorun {

// The coroutine's result; what it throws is thrown again here. Blocks the calling thread, which
// must not be one that runs an io_context.
template <class T>
T RunToEnd(boost::asio::io_context& ioc, boost::asio::awaitable<T> task) {
  ioc.restart();
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e) {
      failure = e;
      ioc.stop();
    });
    ioc.run();
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    boost::asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e) result.emplace(std::move(value));
      ioc.stop();
    });
    ioc.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

template <class T>
T RunToEnd(boost::asio::awaitable<T> task) {
  boost::asio::io_context ioc(1);
  return RunToEnd(ioc, std::move(task));
}

}  // namespace asiorun
