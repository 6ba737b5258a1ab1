/*
 * Checks how the number of usable CPUs is found: from a quota text, from the path in a cgroup
 * listing and from the affinity of the process. The text cases need no cgroup on the machine,
 * while the AvailableCpus tests ask the kernel.
 */
#include "sweep/CpuCount.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

struct Quota {
  const char* text;
  // Quota divided by period, rounded up: 150000 of 100000 is 1.5 and gives 2, and 50000 gives 1.
  // Empty for "max" and for texts that are no valid pair.
  std::optional<int> cpus;
};

class CpuMax : public ::testing::TestWithParam<Quota> {};

TEST_P(CpuMax, GivesTheCpusRoundedUp) { EXPECT_EQ(CpusOfQuota(GetParam().text), GetParam().cpus); }

INSTANTIATE_TEST_SUITE_P(Texts, CpuMax,
                         ::testing::Values(Quota{"max 100000\n", std::nullopt}, Quota{"200000 100000\n", 2},
                                           Quota{"150000 100000", 2}, Quota{"50000 100000\n", 1},
                                           Quota{"1600000 100000\n", 16}, Quota{"", std::nullopt},
                                           Quota{"100000", std::nullopt}, Quota{"-1 100000", std::nullopt},
                                           Quota{"100000 0", std::nullopt},
                                           Quota{"1e5 100000", std::nullopt}));

struct Cgroup {
  const char* text;
  // The path from the line starting with "0::", or empty if there is no such line.
  std::optional<std::string> path;
};

class ProcSelfCgroup : public ::testing::TestWithParam<Cgroup> {};

TEST_P(ProcSelfCgroup, FindsTheUnifiedHierarchy) {
  EXPECT_EQ(UnifiedCgroupPath(GetParam().text), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ProcSelfCgroup,
    ::testing::Values(Cgroup{"0::/user.slice/session-2.scope\n", "/user.slice/session-2.scope"},
                      Cgroup{"0::/\n", "/"},
                      Cgroup{"12:cpu,cpuacct:/slurm/uid_1/job_7\n0::/slurm/uid_1/job_7\n",
                             "/slurm/uid_1/job_7"},
                      Cgroup{"12:cpu,cpuacct:/docker/abc\n", std::nullopt}, Cgroup{"", std::nullopt}));

TEST(AvailableCpus, NoMoreThanTheAffinityAllows) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int allowed = CPU_COUNT(&set);
  const int cpus = AvailableCpus();
  EXPECT_GE(cpus, 1);
  EXPECT_LE(cpus, allowed);
}

TEST(AvailableCpus, FollowsAnAffinityOfOneCpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // CPU 0 may lie outside the mask, and pinning to a CPU that is not allowed would fail, so the
  // first allowed one is searched for.
  int first = 0;
  while (!CPU_ISSET(first, &set))
    ++first;
  // In a child, so that this process keeps its CPUs.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // _exit leaves without running the exit handlers and flushing the buffers copied from the
    // parent. The 100 tells a failed pinning from the expected count of 1.
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(100);
    _exit(AvailableCpus());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit status can be read only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

} // namespace
