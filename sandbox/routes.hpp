#pragma once
// Which part of the org answers a request, with the added latency and the injected faults.

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "message.hpp"
#include "org.hpp"

namespace sandbox {

// What the org remembers of one connection.
struct ConnectionState {
  std::uint64_t countedIn = 0;  // the org generation in which it was last counted; 0: never
  bool drop = false;            // close it without answering the last request
};

// Answers one request. Waits (on timers, never blocking a thread) for the latency and the
// webhook's delay.
boost::asio::awaitable<Response> Dispatch(Org& org, const Request& request,
                                          ConnectionState& connection);

}  // namespace sandbox
