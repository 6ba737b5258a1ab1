#include "runner/MpiScheduler.h"

#include "runner/MpiSession.h"

#include <mpi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

enum Tag : int {
  kWant = 1,     // other → first: the rank's threads, and how many runs it wants to hold
  kRuns,         // first → other: the indices of runs to start
  kDone,         // first → other: every run is done, leave
  kStop,         // first → other: stop, halt the runs in progress, leave
  kOutcome,      // other → first: index, length of the outcome, its first piece
  kOutcomePiece, // other → first: the next piece of the outcome in progress
  kUnstarted,    // other → first: indices of runs given back without starting them; no more
  kRecall,       // first → other: give back the runs not yet started
  kReturned,     // other → first: indices of the runs not yet started, given back
  kLeft,         // other → first: the rank has sent everything it will send
};

// How long the MPI thread sleeps between looks at the network when no run
// of its own finishes. A rank holds runs in reserve for its threads, so the
// way to the first rank and back hides behind the runs in progress; where
// runs are so short that a thread finds the reserve empty, the rank asks
// for a deeper one.
constexpr auto kPoll = std::chrono::milliseconds(4);
constexpr std::size_t kDeepestReserve = 64;
constexpr auto kTickEvery = std::chrono::milliseconds(200);
// How long the first rank waits, once stopped, for the others' last
// outcomes: enough for a halted run to notice, well inside Open MPI's
// default second before SIGKILL.
constexpr auto kGrace = std::chrono::milliseconds(200);

using Clock = std::chrono::steady_clock;
using Words = std::vector<std::uint64_t>;

std::string Bytes(const Words& words) {
  std::string bytes(words.size() * sizeof(std::uint64_t), '\0');
  if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

Words WordsOf(const std::string& bytes, std::size_t from = 0) {
  Words words((bytes.size() - std::min(from, bytes.size())) / sizeof(std::uint64_t));
  if (!words.empty()) std::memcpy(words.data(), bytes.data() + from, words.size() * sizeof(std::uint64_t));
  return words;
}

// Messages on their way out. MPI_Isend keeps the MPI thread free to go on
// receiving while a long outcome crosses; each buffer lives until its send
// is complete.
class Outbox {
public:
  // Returns the MPI error code of the send.
  int Send(int to, int tag, std::string bytes) {
    pending_.push_back({MPI_REQUEST_NULL, std::move(bytes)});
    Message& message = pending_.back();
    return MPI_Isend(message.bytes.data(), static_cast<int>(message.bytes.size()), MPI_BYTE, to, tag,
                     MPI_COMM_WORLD, &message.request);
  }

  int Progress() {
    for (auto it = pending_.begin(); it != pending_.end();) {
      int done = 0;
      const int code = MPI_Test(&it->request, &done, MPI_STATUS_IGNORE);
      if (code != MPI_SUCCESS) return code;
      it = done ? pending_.erase(it) : std::next(it);
    }
    return MPI_SUCCESS;
  }

  // Waits until every message has left, or the first error.
  int Drain() {
    for (Message& message : pending_) {
      const int code = MPI_Wait(&message.request, MPI_STATUS_IGNORE);
      if (code != MPI_SUCCESS) return code;
    }
    pending_.clear();
    return MPI_SUCCESS;
  }

private:
  struct Message {
    MPI_Request request;
    std::string bytes;
  };
  // A list, so that a buffer never moves while MPI holds its address.
  std::list<Message> pending_;
};

struct MpiFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A message that has arrived: who sent it, what kind, its bytes. Returns
// false when none is waiting; throws MpiFailure on an MPI error.
struct Message {
  int from = 0;
  int tag = 0;
  std::string bytes;
};

bool Receive(int from, Message& message) {
  int waiting = 0;
  MPI_Status status;
  int code = MPI_Iprobe(from, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
  if (code != MPI_SUCCESS) throw MpiFailure(MpiErrorText(code));
  if (!waiting) return false;
  int count = 0;
  MPI_Get_count(&status, MPI_BYTE, &count);
  message.from = status.MPI_SOURCE;
  message.tag = status.MPI_TAG;
  message.bytes.assign(static_cast<std::size_t>(count), '\0');
  code = MPI_Recv(message.bytes.data(), count, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
                  MPI_STATUS_IGNORE);
  if (code != MPI_SUCCESS) throw MpiFailure(MpiErrorText(code));
  return true;
}

// The runs of this rank, on threads of their own. Only the MPI thread
// calls its members.
class LocalRuns {
public:
  LocalRuns(int threads, const Scheduler::RunFunction& run) : run_(run) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this] { Work(); });
  }
  ~LocalRuns() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
  }
  LocalRuns(const LocalRuns&) = delete;
  LocalRuns& operator=(const LocalRuns&) = delete;

  void Start(std::size_t index) {
    {
      const std::lock_guard lock(mutex_);
      queued_.push_back(index);
    }
    work_.notify_one();
  }

  // The runs not yet started, taken back.
  std::vector<std::size_t> TakeUnstarted() {
    const std::lock_guard lock(mutex_);
    std::vector<std::size_t> unstarted(queued_.begin(), queued_.end());
    queued_.clear();
    return unstarted;
  }

  std::vector<std::pair<std::size_t, std::string>> TakeFinished() {
    const std::lock_guard lock(mutex_);
    return std::exchange(finished_, {});
  }

  // How often a thread found nothing to start when it finished a run.
  std::size_t Starved() {
    const std::lock_guard lock(mutex_);
    return starved_;
  }

  // Returns at once when a run has finished, else after at most timeout.
  void WaitFor(Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    finishedOne_.wait_for(lock, timeout, [this] { return !finished_.empty(); });
  }

private:
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return closing_ || !queued_.empty(); });
      if (queued_.empty()) return;
      const std::size_t index = queued_.front();
      queued_.pop_front();
      lock.unlock();
      std::string outcome = run_(index);
      lock.lock();
      finished_.emplace_back(index, std::move(outcome));
      if (queued_.empty()) ++starved_;
      finishedOne_.notify_one();
    }
  }

  const Scheduler::RunFunction& run_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finishedOne_;
  std::deque<std::size_t> queued_;
  std::vector<std::pair<std::size_t, std::string>> finished_;
  std::size_t starved_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

} // namespace

MpiScheduler::MpiScheduler(const MpiSession& session, int jobs, HaltFunction halt, std::size_t pieceBytes)
    : rank_(session.Rank()), size_(session.Size()), jobs_(std::max(jobs, 1)), halt_(std::move(halt)),
      pieceBytes_(std::clamp<std::size_t>(pieceBytes, 1, std::size_t{1} << 30)) {}

void MpiScheduler::Execute(const std::vector<std::size_t>& order, const RunFunction& run,
                           const DeliverFunction& deliver, const TickFunction& tick,
                           const StopFunction& stop) {
  lost_.clear();
  failure_.clear();
  if (rank_ == 0)
    ExecuteFirst(order, run, deliver, tick, stop);
  else
    ExecuteOther(run, stop);
}

void MpiScheduler::ExecuteFirst(const std::vector<std::size_t>& order, const RunFunction& run,
                                const DeliverFunction& deliver, const TickFunction& tick,
                                const StopFunction& stop) {
  struct Rank {
    // Until it has said so, a rank has no threads to give runs to.
    std::size_t threads = 0;
    std::size_t holds = 0;
    std::set<std::size_t> running;
    bool refuses = false;
    bool told = false;
    bool left = false;
  };
  // An outcome that came in part: the rest follows in pieces from its rank.
  struct Partial {
    std::size_t index;
    std::size_t length;
    std::string outcome;
  };

  std::deque<std::size_t> pending(order.begin(), order.end());
  std::vector<Rank> ranks(static_cast<std::size_t>(size_));
  std::map<int, Partial> partial;
  Outbox outbox;
  bool stopping = false;
  // Once the plan's runs are all handed out, the last ones go to threads
  // that are free, no longer into reserve behind runs that may be long.
  bool lastRuns = false;
  Clock::time_point stoppedAt;
  Clock::time_point ticked = Clock::now();
  ranks[0].threads = static_cast<std::size_t>(jobs_);
  ranks[0].left = true;

  LocalRuns local(jobs_, run);

  const auto fail = [&](const std::string& what) {
    if (failure_.empty()) failure_ = what;
  };
  const auto giveBack = [&](Rank& rank, const Words& indices) {
    for (auto it = indices.rbegin(); it != indices.rend(); ++it)
      if (rank.running.erase(static_cast<std::size_t>(*it)) == 1)
        pending.push_front(static_cast<std::size_t>(*it));
  };
  const auto finished = [&](Rank& rank, std::size_t index, std::string outcome) {
    if (rank.running.erase(index) == 1) deliver(index, std::move(outcome));
  };
  // The first rank's own threads start a run the moment one ends, and need
  // no reserve.
  const auto room = [&](const Rank& rank) {
    const bool reserve = !lastRuns && &rank != &ranks[0];
    const std::size_t depth = rank.refuses ? 0 : reserve ? std::max(rank.holds, rank.threads) : rank.threads;
    return depth > rank.running.size() ? depth - rank.running.size() : 0;
  };
  const auto tell = [&](int tag) {
    for (int r = 1; r < size_; ++r) {
      Rank& rank = ranks[static_cast<std::size_t>(r)];
      if (rank.told) continue;
      rank.told = true;
      if (const int code = outbox.Send(r, tag, {}); code != MPI_SUCCESS) fail(MpiErrorText(code));
    }
  };
  const auto nothingRunning = [&] {
    return std::all_of(ranks.begin(), ranks.end(), [](const Rank& rank) { return rank.running.empty(); });
  };

  for (;;) {
    try {
      Message message;
      while (Receive(MPI_ANY_SOURCE, message)) {
        Rank& rank = ranks[static_cast<std::size_t>(message.from)];
        switch (message.tag) {
        case kWant: {
          const Words want = WordsOf(message.bytes);
          if (want.size() < 2)
            throw MpiFailure("a malformed request from rank " + std::to_string(message.from));
          rank.threads = static_cast<std::size_t>(want[0]);
          rank.holds = static_cast<std::size_t>(want[1]);
          break;
        }
        case kOutcome: {
          const Words head = WordsOf(message.bytes.substr(0, 2 * sizeof(std::uint64_t)));
          if (head.size() < 2)
            throw MpiFailure("a malformed outcome from rank " + std::to_string(message.from));
          Partial part{static_cast<std::size_t>(head[0]), static_cast<std::size_t>(head[1]),
                       message.bytes.substr(2 * sizeof(std::uint64_t))};
          if (part.outcome.size() >= part.length)
            finished(rank, part.index, std::move(part.outcome));
          else
            partial[message.from] = std::move(part);
          break;
        }
        case kOutcomePiece: {
          const auto it = partial.find(message.from);
          if (it == partial.end()) break;
          it->second.outcome += message.bytes;
          if (it->second.outcome.size() >= it->second.length) {
            Partial part = std::move(it->second);
            partial.erase(it);
            finished(rank, part.index, std::move(part.outcome));
          }
          break;
        }
        case kUnstarted:
          rank.refuses = true;
          giveBack(rank, WordsOf(message.bytes));
          break;
        case kReturned:
          giveBack(rank, WordsOf(message.bytes));
          break;
        case kLeft:
          rank.left = true;
          break;
        default:
          break;
        }
      }
    } catch (const MpiFailure& error) {
      fail(error.what());
    }

    for (auto& [index, outcome] : local.TakeFinished())
      finished(ranks[0], index, std::move(outcome));

    if (!stopping && (stop() || !failure_.empty())) {
      stopping = true;
      stoppedAt = Clock::now();
      tell(kStop);
      Words unstarted;
      for (std::size_t index : local.TakeUnstarted())
        unstarted.push_back(index);
      giveBack(ranks[0], unstarted);
    }

    if (!stopping) {
      for (int r = 0; r < size_ && !pending.empty(); ++r) {
        Rank& rank = ranks[static_cast<std::size_t>(r)];
        Words indices;
        for (std::size_t n = room(rank); n > 0 && !pending.empty(); --n) {
          indices.push_back(pending.front());
          rank.running.insert(pending.front());
          pending.pop_front();
        }
        if (indices.empty()) continue;
        if (r == 0) {
          for (std::uint64_t index : indices)
            local.Start(static_cast<std::size_t>(index));
        } else if (const int code = outbox.Send(r, kRuns, Bytes(indices)); code != MPI_SUCCESS) {
          fail(MpiErrorText(code));
        }
      }
      if (pending.empty() && !lastRuns) {
        // Runs in reserve behind a long one come back to go where a thread
        // is free.
        lastRuns = true;
        for (int r = 1; r < size_; ++r) {
          Rank& rank = ranks[static_cast<std::size_t>(r)];
          if (rank.running.size() <= rank.threads || rank.told) continue;
          if (const int code = outbox.Send(r, kRecall, {}); code != MPI_SUCCESS) fail(MpiErrorText(code));
        }
        Words unstarted;
        for (std::size_t index : local.TakeUnstarted())
          unstarted.push_back(index);
        giveBack(ranks[0], unstarted);
      }
      if (pending.empty() && nothingRunning()) tell(kDone);
    }

    if (const int code = outbox.Progress(); code != MPI_SUCCESS) fail(MpiErrorText(code));

    const bool allLeft = std::all_of(ranks.begin(), ranks.end(), [](const Rank& rank) { return rank.left; });
    if (ranks[0].running.empty()) {
      if (allLeft && (stopping || pending.empty())) break;
      if (stopping && Clock::now() - stoppedAt > kGrace) break;
    }

    if (Clock::now() - ticked >= kTickEvery) {
      tick();
      ticked = Clock::now();
    }
    local.WaitFor(kPoll);
  }

  for (int r = 1; r < size_; ++r)
    for (std::size_t index : ranks[static_cast<std::size_t>(r)].running)
      lost_.push_back({index, r});
  std::sort(lost_.begin(), lost_.end(), [](const LostRun& a, const LostRun& b) { return a.index < b.index; });
  // With a rank gone its messages may never leave; the job ends anyway.
  const bool allLeft = std::all_of(ranks.begin(), ranks.end(), [](const Rank& rank) { return rank.left; });
  if (allLeft && failure_.empty())
    if (const int code = outbox.Drain(); code != MPI_SUCCESS) fail(MpiErrorText(code));
}

void MpiScheduler::ExecuteOther(const RunFunction& run, const StopFunction& stop) {
  Outbox outbox;
  LocalRuns local(jobs_, run);
  std::size_t held = 0;
  bool stopping = false;
  bool told = false;
  // Once the first rank has handed out every run, an empty reserve is the
  // end of the sweep coming, not a reserve too shallow.
  bool recalled = false;

  const auto fail = [&](const std::string& what) {
    if (failure_.empty()) failure_ = what;
    if (!stopping && halt_) halt_();
    stopping = true;
    told = true;
  };
  const auto send = [&](int tag, std::string bytes) {
    if (!failure_.empty()) return;
    if (const int code = outbox.Send(0, tag, std::move(bytes)); code != MPI_SUCCESS) fail(MpiErrorText(code));
  };
  const auto giveBack = [&](const std::vector<std::size_t>& indices) {
    if (indices.empty()) return;
    held -= indices.size();
    send(kUnstarted, Bytes(Words(indices.begin(), indices.end())));
  };

  const auto threads = static_cast<std::size_t>(jobs_);
  std::size_t holds = 2 * threads;
  std::size_t starved = 0;
  send(kWant, Bytes({threads, holds}));
  for (;;) {
    try {
      Message message;
      while (failure_.empty() && Receive(0, message)) {
        switch (message.tag) {
        case kRuns: {
          const Words indices = WordsOf(message.bytes);
          held += indices.size();
          if (stopping) {
            giveBack(std::vector<std::size_t>(indices.begin(), indices.end()));
          } else {
            for (std::uint64_t index : indices)
              local.Start(static_cast<std::size_t>(index));
          }
          break;
        }
        case kDone:
          told = true;
          break;
        case kRecall: {
          recalled = true;
          const std::vector<std::size_t> unstarted = local.TakeUnstarted();
          held -= unstarted.size();
          send(kReturned, Bytes(Words(unstarted.begin(), unstarted.end())));
          break;
        }
        case kStop:
          told = true;
          if (!stopping && halt_) halt_();
          stopping = true;
          break;
        default:
          break;
        }
      }
    } catch (const MpiFailure& error) {
      fail(error.what());
    }

    if (!stopping && stop()) stopping = true;
    if (stopping) giveBack(local.TakeUnstarted());

    for (auto& [index, outcome] : local.TakeFinished()) {
      --held;
      const std::size_t first = std::min(outcome.size(), pieceBytes_);
      send(kOutcome, Bytes({index, outcome.size()}) + outcome.substr(0, first));
      for (std::size_t at = first; at < outcome.size(); at += pieceBytes_)
        send(kOutcomePiece, outcome.substr(at, pieceBytes_));
    }

    // A thread that found the reserve empty while the first rank still had
    // runs to hand out waited for the network.
    if (const std::size_t now = local.Starved(); now != starved) {
      starved = now;
      if (!told && !stopping && !recalled && holds < kDeepestReserve * threads) {
        holds *= 2;
        send(kWant, Bytes({threads, holds}));
      }
    }

    if (failure_.empty())
      if (const int code = outbox.Progress(); code != MPI_SUCCESS) fail(MpiErrorText(code));
    if (told && held == 0) break;
    local.WaitFor(kPoll);
  }
  send(kLeft, {});
  if (failure_.empty())
    if (const int code = outbox.Drain(); code != MPI_SUCCESS) fail(MpiErrorText(code));
}
