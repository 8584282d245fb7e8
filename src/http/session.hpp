#pragma once
// One connection of the server, served by one coroutine: it reads a request, runs its handler on
// the connection's own executor, writes the answer back, and reads the next request while the
// connection is kept alive, each step within the read and write time-outs.

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <unordered_set>

#include <boost/asio/ip/tcp.hpp>

#include "http/admission_limit.hpp"
#include "http/body_budget.hpp"
#include "http/server.hpp"

namespace http {

// What every session of one server shares; it outlives them all.
struct SessionContext {
  const ServerOptions& options;
  const ServerHandler& handler;
  // Set once an orderly stop has begun: no connection is kept alive after its answer.
  std::atomic<bool> stopping = false;
  std::atomic<std::size_t> live = 0;  // sessions alive; a session lives until its handler ends
  // Called on the thread that ends the last session once stopping is set.
  std::function<void()> onDrained;
  BodyBudget bodies{options.bodyBudget};
  // Requests whose handler runs or whose answer is not written yet (admitted without a bound).
  AdmissionLimit unfinished{std::numeric_limits<std::size_t>::max()};
};

class Session;

// The sessions of one I/O thread, touched only on that thread.
using SessionSet = std::unordered_set<Session*>;

// Serves the connection until it closes. Called on the socket's executor, where `sessions` lives
// and every step of the session runs, one at a time (an io_context run by one thread).
void StartSession(boost::asio::ip::tcp::socket socket, SessionContext& context,
                  SessionSet& sessions);

// For an orderly stop: closes the connection if it waits for its next request with nothing of it
// read yet. A busy connection closes after its answer instead.
void CloseIfIdle(Session& session);

}  // namespace http
