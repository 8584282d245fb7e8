#include "org.hpp"

#include <cstdio>
#include <random>

#include "seed.hpp"

namespace sandbox {

void Reseed(OrgData& data, std::uint64_t seed) {
  data.seed = seed;
  data.random.seed(seed);
}

bool Draw(OrgData& data, double rate) {
  return std::uniform_real_distribution<double>(0.0, 1.0)(data.random) < rate;
}

std::optional<Fault> TakeFault(OrgData& data, std::string_view method, std::string_view path,
                               std::string_view query) {
  for (auto it = data.faults.begin(); it != data.faults.end(); ++it) {
    if (!path.starts_with(it->path) || (!it->method.empty() && it->method != method) ||
        query.find(it->query) == std::string_view::npos)
      continue;
    // A random fault that spares this call leaves it to the faults after it.
    if (it->rate > 0 && !Draw(data, it->rate)) continue;
    Fault fault = *it;
    if (it->rate == 0 && --it->count <= 0) data.faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

bool Org::Reset(std::string& error) {
  RecordStore fresh;
  if (!LoadSeed(config_.seedFile, config_.generate, fresh, error)) return false;
  With([&](OrgData& data) {
    // Sessions stay valid: a service logged in before a reset goes on without a new login.
    OrgData next;
    next.records = std::move(fresh);
    next.sessions = std::move(data.sessions);
    next.generation = data.generation + 1;
    next.apiLimit = config_.apiLimit;
    std::random_device entropy;
    Reseed(next, entropy());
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
