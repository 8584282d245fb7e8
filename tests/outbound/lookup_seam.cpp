#include "outbound/lookup_seam.hpp"

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace outboundtest::lookup {

namespace {

struct State {
  std::mutex mutex;
  std::condition_variable released;
  bool holding = false;
  bool gaveUp = false;
  int calls = 0;
  int stalled = 0;
  std::chrono::seconds patience{0};
};

State& state() {
  static State instance;
  return instance;
}

bool stalls(std::string_view name) {
  return name == "stall.test" || name.ends_with(".stall.test");
}

}  // namespace

int Calls() {
  std::lock_guard lock(state().mutex);
  return state().calls;
}

int Stalled() {
  std::lock_guard lock(state().mutex);
  return state().stalled;
}

void Hold(int seconds) {
  std::lock_guard lock(state().mutex);
  state().holding = true;
  state().gaveUp = false;
  state().patience = std::chrono::seconds(seconds);
}

void Release() {
  std::lock_guard lock(state().mutex);
  state().holding = false;
  state().released.notify_all();
}

bool GaveUp() {
  std::lock_guard lock(state().mutex);
  return state().gaveUp;
}

// Whether the lookup of `name` was stalled (it then finds nothing).
bool Wait(const char* name) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  ++s.calls;
  if (name == nullptr || !s.holding || !stalls(name)) return false;
  ++s.stalled;
  if (!s.released.wait_for(lock, s.patience, [&s] { return !s.holding; })) s.gaveUp = true;
  --s.stalled;
  return true;
}

}  // namespace outboundtest::lookup

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (outboundtest::lookup::Wait(node)) return EAI_NONAME;
  return next(node, service, hints, result);
}
