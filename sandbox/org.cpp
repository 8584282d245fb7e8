#include "org.hpp"

#include <cstdio>

#include "seed.hpp"

namespace sandbox {

bool Org::Reset(std::string& error) {
  RecordStore fresh;
  if (!LoadSeed(config_.seedFile, config_.generate, fresh, error)) return false;
  With([&](OrgData& data) {
    // Sessions stay valid: a service logged in before a reset goes on without a new login.
    OrgData next;
    next.records = std::move(fresh);
    next.sessions = std::move(data.sessions);
    next.generation = data.generation + 1;
    data = std::move(next);
  });
  return true;
}

void Org::Print(const std::string& text) {
  if (config_.quiet) return;
  std::lock_guard lock(printMutex_);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace sandbox
