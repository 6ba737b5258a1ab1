/*
 * Works out how many CPUs the process may use on Linux. The count starts from the affinity mask,
 * or from the hardware's when the mask cannot be had, and each cgroup quota from the process's own
 * group up to the root can only lower it. The two parsers take text rather than paths, so they
 * work without the system's files.
 */
#include "sweep/CpuCount.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

// A file that cannot be opened reads as empty text, which both parsers take as nothing found.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<int> AffinityCpus() {
  // Masks for machines of more CPUs than cpu_set_t holds are grown until
  // the kernel takes them.
  for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(size));
    if (!set) return std::nullopt;
    // The size in bytes is rounded up to whole mask words; clearing, filling and counting must all
    // use this same size.
    const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(size));
    CPU_ZERO_S(bytes, set);
    const int got = sched_getaffinity(0, bytes, set);
    const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (got == 0) return count > 0 ? std::optional<int>(count) : std::nullopt;
    // EINVAL means the mask is too small for the kernel, so a doubled one is tried; another error
    // would not go away with size.
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

} // namespace

std::optional<int> CpusOfQuota(std::string_view cpuMax) {
  const auto space = cpuMax.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quotaText = cpuMax.substr(0, space);
  std::string_view periodText = cpuMax.substr(space + 1);
  while (!periodText.empty() && (periodText.back() == '\n' || periodText.back() == ' '))
    periodText.remove_suffix(1);
  long long quota = 0;
  long long period = 0;
  const auto q = std::from_chars(quotaText.data(), quotaText.data() + quotaText.size(), quota);
  const auto p = std::from_chars(periodText.data(), periodText.data() + periodText.size(), period);
  // Both numbers must use up their whole text, so the quota "max" ends here as no quota.
  if (q.ec != std::errc() || q.ptr != quotaText.data() + quotaText.size() || p.ec != std::errc() ||
      p.ptr != periodText.data() + periodText.size() || quota <= 0 || period <= 0)
    return std::nullopt;
  // Rounded up: 250000 of 100000 gives 349999 / 100000 = 3, and 50000 of 100000 gives 1.
  return static_cast<int>(std::max<long long>(1, (quota + period - 1) / period));
}

std::optional<std::string> UnifiedCgroupPath(std::string_view procSelfCgroup) {
  while (!procSelfCgroup.empty()) {
    const auto end = procSelfCgroup.find('\n');
    const std::string_view line = procSelfCgroup.substr(0, end);
    if (line.substr(0, 3) == "0::") return std::string(line.substr(3));
    if (end == std::string_view::npos) break;
    procSelfCgroup.remove_prefix(end + 1);
  }
  return std::nullopt;
}

int AvailableCpus() {
  int cpus = AffinityCpus().value_or(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  // A quota anywhere on the way up to the root limits the process.
  if (auto path = UnifiedCgroupPath(ReadSmallFile("/proc/self/cgroup"))) {
    std::string at = *path;
    for (;;) {
      if (const auto quota = CpusOfQuota(ReadSmallFile("/sys/fs/cgroup" + at + "/cpu.max")))
        cpus = std::min(cpus, *quota);
      if (at.empty() || at == "/") break;
      const auto slash = at.find_last_of('/');
      // "/a/b" goes to "/a", then to "/", which is read too before the loop ends.
      at = slash == 0 || slash == std::string::npos ? "/" : at.substr(0, slash);
    }
  }
  return std::max(1, cpus);
}
