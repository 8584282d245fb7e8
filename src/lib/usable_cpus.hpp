#pragma once
// How many CPUs the process may use: the CPUs of its affinity mask, and the CPU time its control
// group grants. Read from the kernel's files; for start-up, never for an I/O thread.

#include <filesystem>
#include <optional>

namespace lib {

// The CPUs of the calling thread's affinity mask (at start, the process's); absent when the mask
// cannot be read.
std::optional<unsigned> AffinityCpus();

// The CPU quota of the process's control group, in whole CPUs rounded up (a quota of 1.5 CPUs is
// 2), or absent when neither it nor any group above it has one. Read from the files under `root`
// ("/", or a directory laid out like it in tests): proc/self/cgroup names the group; cgroup v2's
// cpu.max ("max" or "<quota> <period>") under sys/fs/cgroup or sys/fs/cgroup/unified, cgroup v1's
// cpu.cfs_quota_us and cpu.cfs_period_us under sys/fs/cgroup/<the controllers' names>. The
// smallest quota of the group and the groups above it holds; a file missing or unreadable is no
// quota.
std::optional<unsigned> CgroupCpus(const std::filesystem::path& root);

// The smaller of the two counts, at least 1; without an affinity count, the hardware's CPUs.
unsigned UsableCpus(std::optional<unsigned> affinity, std::optional<unsigned> cgroup);

// The CPUs the process may use, from its own affinity mask and control group.
unsigned UsableCpus();

}  // namespace lib
