#pragma once

#include <optional>
#include <string>
#include <string_view>

// The CPUs this process may use: those of its CPU affinity mask, fewer when
// the cgroup it runs in (or one above it) has a CPU quota; at least 1. On a
// cluster node or in a container this is what the job was given, not what
// the machine has.
int AvailableCpus();

// The CPUs a cgroup v2 cpu.max file allows ("QUOTA PERIOD", or "max ..."
// for none), rounded up: "150000 100000" allows 2. Nothing for no quota or
// text that is not of that form.
std::optional<int> CpusOfQuota(std::string_view cpuMax);

// The cgroup v2 path of the process from the text of /proc/self/cgroup (its
// "0::PATH" line); nothing when there is none.
std::optional<std::string> UnifiedCgroupPath(std::string_view procSelfCgroup);
