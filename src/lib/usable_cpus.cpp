#include "lib/usable_cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/text.hpp"

namespace lib {
namespace {

namespace fs = std::filesystem;

// The first line of a file, or absent when it cannot be read.
std::optional<std::string> firstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

// A quota of CPU time per period, as whole CPUs rounded up; absent when either is not a positive
// whole number.
std::optional<unsigned> wholeCpus(std::optional<std::uint64_t> quota,
                                  std::optional<std::uint64_t> period) {
  if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
  const std::uint64_t cpus = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::min<std::uint64_t>(cpus, std::numeric_limits<unsigned>::max()));
}

// cgroup v2: cpu.max holds "max <period>" (no quota) or "<quota> <period>", in microseconds.
std::optional<unsigned> v2Quota(const fs::path& group) {
  const std::optional<std::string> line = firstLine(group / "cpu.max");
  if (!line) return std::nullopt;
  const std::string_view text = Trim(*line);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return wholeCpus(WholeNumber(text.substr(0, space)), WholeNumber(Trim(text.substr(space + 1))));
}

// cgroup v1: cpu.cfs_quota_us is -1 (no quota) or the quota of cpu.cfs_period_us.
std::optional<unsigned> v1Quota(const fs::path& group) {
  const std::optional<std::string> quota = firstLine(group / "cpu.cfs_quota_us");
  const std::optional<std::string> period = firstLine(group / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  return wholeCpus(WholeNumber(Trim(*quota)), WholeNumber(Trim(*period)));
}

void keepSmaller(std::optional<unsigned>& smallest, std::optional<unsigned> found) {
  if (found && (!smallest || *found < *smallest)) smallest = found;
}

using QuotaReader = std::optional<unsigned> (*)(const fs::path& group);

// The smallest quota of the group `path` of the hierarchy mounted at `mount` and of the groups
// above it. A path that leaves the mount ("/../other", a group outside the process's cgroup
// namespace) is read as the mount's own group.
std::optional<unsigned> smallestUpward(const fs::path& mount, std::string_view path,
                                       QuotaReader read) {
  std::optional<unsigned> smallest = read(mount);
  const fs::path relative = fs::path(path).relative_path();
  for (const fs::path& part : relative)
    if (part == "..") return smallest;
  fs::path group = mount;
  for (const fs::path& part : relative) {
    group /= part;
    keepSmaller(smallest, read(group));
  }
  return smallest;
}

// Whether a comma-separated list of cgroup v1 controllers names `name`.
bool namesController(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<unsigned> AffinityCpus() {
  // The mask must hold a bit for every CPU the kernel can have: grow it until it does.
  for (std::size_t words = 16; words <= 1 << 14; words *= 2) {
    std::vector<unsigned long> mask(words);
    if (::sched_getaffinity(0, mask.size() * sizeof(unsigned long),
                            reinterpret_cast<cpu_set_t*>(mask.data())) != 0) {
      if (errno == EINVAL) continue;
      return std::nullopt;
    }
    unsigned count = 0;
    for (unsigned long word : mask) count += static_cast<unsigned>(std::popcount(word));
    if (count == 0) return std::nullopt;
    return count;
  }
  return std::nullopt;
}

std::optional<unsigned> CgroupCpus(const fs::path& root) {
  std::ifstream groups(root / "proc/self/cgroup");
  const fs::path hierarchies = root / "sys/fs/cgroup";
  std::optional<unsigned> smallest;
  // Each line is "<hierarchy id>:<controllers>:<path>"; cgroup v2's is "0::<path>".
  for (std::string line; std::getline(groups, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view text = line;
    const std::string_view id = text.substr(0, first);
    const std::string_view controllers = text.substr(first + 1, second - first - 1);
    const std::string_view path = text.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      keepSmaller(smallest, smallestUpward(hierarchies, path, v2Quota));
      keepSmaller(smallest, smallestUpward(hierarchies / "unified", path, v2Quota));
    } else if (namesController(controllers, "cpu")) {
      keepSmaller(smallest, smallestUpward(hierarchies / controllers, path, v1Quota));
      if (controllers != "cpu")
        keepSmaller(smallest, smallestUpward(hierarchies / "cpu", path, v1Quota));
    }
  }
  return smallest;
}

unsigned UsableCpus(std::optional<unsigned> affinity, std::optional<unsigned> cgroup) {
  unsigned cpus = affinity.value_or(std::thread::hardware_concurrency());
  if (cgroup && (cpus == 0 || *cgroup < cpus)) cpus = *cgroup;
  return std::max(cpus, 1u);
}

unsigned UsableCpus() {
  return UsableCpus(AffinityCpus(), CgroupCpus("/"));
}

}  // namespace lib
