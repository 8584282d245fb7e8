#pragma once
// Running SendAsync in tests: exchanges spawned on an io_context and the context run until each
// has its result (not run(): the context keeps its idle-connection timer as work), and what the
// process holds meanwhile.

#include <dirent.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outbound/client.hpp"

namespace outboundtest {

// One exchange spawned on a context; `result` is set when it ends.
struct Spawned {
  std::optional<outbound::Result> result;
  bool threw = false;
};

// Spawns SendAsync(request) on `context`; the slot is filled when the exchange ends.
inline void Spawn(boost::asio::io_context& context, outbound::Request request, Spawned& slot) {
  boost::asio::co_spawn(context, outbound::SendAsync(std::move(request)),
                        [&slot](std::exception_ptr error, outbound::Result result) {
                          slot.threw = error != nullptr;
                          slot.result = std::move(result);
                        });
}

// Runs `context` until `done` holds or `timeout` passes; whether it holds.
inline bool RunUntil(boost::asio::io_context& context, const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    context.run_one_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Sends every request at once on `context` and gives their results in the same order.
inline std::vector<Spawned> SendAll(boost::asio::io_context& context,
                                    std::vector<outbound::Request> requests) {
  std::vector<Spawned> slots(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) Spawn(context, std::move(requests[i]), slots[i]);
  RunUntil(context, [&slots] {
    for (const Spawned& slot : slots)
      if (!slot.result) return false;
    return true;
  });
  return slots;
}

// The open file descriptors of this process.
inline int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    --count;  // the directory's own
  }
  return count;
}

// The threads of this process.
inline int Threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

}  // namespace outboundtest
