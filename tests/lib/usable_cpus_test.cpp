// The CPUs the process may use: its affinity mask, and the quota of its control group read from a
// directory laid out like the root of the file system.

#include "lib/usable_cpus.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

// The files of a fake root, by their path under it.
using Files = std::map<std::string, std::string>;

// Writes each file under a new TempDir and has lib::CgroupCpus read that directory as its root.
std::optional<unsigned> cgroupCpusOf(const Files& files) {
  testsupport::TempDir root("cpus");
  for (const auto& [name, text] : files) {
    // Parent directories are created first, so nested paths such as proc/self/cgroup can be
    // written.
    std::filesystem::create_directories(std::filesystem::path(root.File(name)).parent_path());
    root.Write(name, text);
  }
  return lib::CgroupCpus(root.Path());
}

// A quota over a period is rounded up to whole CPUs: 150000/100000 is 1.5, which gives 2, and
// 50000/100000 gives 1. "max" or a v1 quota of -1 means no limit. A missing or unreadable file, or
// a zero period, gives nullopt. The smallest quota along the group and its ancestors wins.
TEST(CgroupCpus, TheQuotaOfTheProcessGroupInWholeCpus) {
  const std::string v2 = "sys/fs/cgroup/system.slice/survey.service/cpu.max";
  const Files inV2 = {{"proc/self/cgroup", "0::/system.slice/survey.service\n"}};
  // The lambda takes files by value, so inV2 stays the same for every later case.
  auto with = [](Files files, const std::string& name, const std::string& text) {
    files[name] = text;
    return files;
  };
  struct Case {
    const char* what;
    Files files;
    std::optional<unsigned> expected;
  };
  // Groups listed under "0::" are looked up beneath sys/fs/cgroup, or beneath
  // sys/fs/cgroup/unified when v1 controllers are listed too. A path leaving the namespace, like
  // "/../other", reads the root's cpu.max.
  const Case cases[] = {
      {"no quota", with(inV2, v2, "max 100000\n"), std::nullopt},
      {"two CPUs", with(inV2, v2, "200000 100000\n"), 2},
      {"one and a half CPUs round up", with(inV2, v2, "150000 100000\n"), 2},
      {"half a CPU is one", with(inV2, v2, "50000 100000\n"), 1},
      {"just over one CPU", with(inV2, v2, "100001 100000\n"), 2},
      {"another period", with(inV2, v2, "30000 10000\n"), 3},
      {"no cpu.max file", inV2, std::nullopt},
      {"no cgroup file", {{v2, "200000 100000\n"}}, std::nullopt},
      {"nothing at all", {}, std::nullopt},
      {"an unreadable quota", with(inV2, v2, "lots 100000\n"), std::nullopt},
      {"a period of 0", with(inV2, v2, "100000 0\n"), std::nullopt},
      {"a quota without a period", with(inV2, v2, "100000\n"), std::nullopt},
      {"a group above has the quota",
       with(with(inV2, v2, "max 100000\n"), "sys/fs/cgroup/system.slice/cpu.max",
            "300000 100000\n"),
       3},
      {"the smaller of the group's and the one above",
       with(with(inV2, v2, "100000 100000\n"), "sys/fs/cgroup/system.slice/cpu.max",
            "300000 100000\n"),
       1},
      {"the group at the root of its namespace",
       {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "400000 100000\n"}},
       4},
      {"a group outside the namespace reads the namespace's root",
       {{"proc/self/cgroup", "0::/../other\n"},
        {"sys/fs/cgroup/cpu.max", "400000 100000\n"},
        {"sys/other/cpu.max", "100000 100000\n"}},
       4},
      {"cgroup v2 mounted beside v1",
       {{"proc/self/cgroup", "1:cpu:/\n0::/job\n"},
        {"sys/fs/cgroup/unified/job/cpu.max", "250000 100000\n"}},
       3},
      {"cgroup v1",
       {{"proc/self/cgroup", "4:cpu,cpuacct:/job\n3:memory:/job\n0::/job\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       3},
      {"cgroup v1 without a quota",
       {{"proc/self/cgroup", "4:cpu,cpuacct:/job\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"cgroup v1 mounted as cpu alone",
       {{"proc/self/cgroup", "2:cpuacct:/\n1:cpu:/\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "50000\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       1},
      {"cgroup v1 without its period",
       {{"proc/self/cgroup", "1:cpu:/\n"}, {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "50000\n"}},
       std::nullopt},
      {"the cpuacct controller alone sets no quota",
       {{"proc/self/cgroup", "2:cpuacct:/\n"},
        {"sys/fs/cgroup/cpuacct/cpu.cfs_quota_us", "50000\n"},
        {"sys/fs/cgroup/cpuacct/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cgroupCpusOf(c.files), c.expected) << c.what;
}

// The result is the smaller of mask and quota and at least 1, so a mask of 0 gives 1. Without a
// mask, hardware_concurrency is used, itself floored at 1.
TEST(UsableCpus, TheSmallerOfTheMaskAndTheQuotaAndAtLeastOne) {
  EXPECT_EQ(lib::UsableCpus(8, std::nullopt), 8u);
  EXPECT_EQ(lib::UsableCpus(8, 2), 2u);
  EXPECT_EQ(lib::UsableCpus(2, 8), 2u);
  EXPECT_EQ(lib::UsableCpus(1, 1), 1u);
  EXPECT_EQ(lib::UsableCpus(0, std::nullopt), 1u);
  // Without a mask, the hardware's CPUs.
  EXPECT_EQ(lib::UsableCpus(std::nullopt, std::nullopt),
            std::max(std::thread::hardware_concurrency(), 1u));
  EXPECT_EQ(lib::UsableCpus(std::nullopt, 1), 1u);
}

TEST(AffinityCpus, CountsTheCpusOfTheMask) {
  cpu_set_t mine;
  // pid 0 reads the mask of the calling thread.
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_EQ(lib::AffinityCpus(), static_cast<unsigned>(CPU_COUNT(&mine)));

  // A thread bound to one CPU counts one.
  std::optional<unsigned> pinned;
  // Pinning happens on a separate thread so that the test thread keeps its own mask.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    // The first CPU in the current mask is chosen, so the narrower mask is one the thread may use.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &mine)) {
        CPU_SET(cpu, &one);
        break;
      }
    // If setting the mask fails, pinned stays empty and the check below fails.
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = lib::AffinityCpus();
  }).join();
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
