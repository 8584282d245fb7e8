#include "org.hpp"

#include <cstdio>

#include "seed.hpp"

namespace sandbox {

bool Org::Reset(std::string& error) {
  RecordStore fresh;
  if (!LoadSeed(config_.seedFile, config_.generate, fresh, error)) return false;
  With([&](OrgData& data) {
    const std::uint64_t generation = data.generation + 1;
    data = OrgData{};
    data.records = std::move(fresh);
    data.generation = generation;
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
