#include "sweep/MpiScheduler.h"

#include "sweep/MpiSession.h"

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

// The first rank's side of a sweep: it hands out runs, takes the other
// ranks' messages in, one handler for each kind, and delivers the outcomes.
class Coordinator {
public:
  Coordinator(int size, int jobs, const std::vector<std::size_t>& order, const Scheduler::RunFunction& run,
              const Scheduler::DeliverFunction& deliver, std::string& failure)
      : size_(size), pending_(order.begin(), order.end()), ranks_(static_cast<std::size_t>(size)),
        local_(jobs, run), deliver_(deliver), failure_(failure) {
    ranks_[0].threads = static_cast<std::size_t>(jobs);
    ranks_[0].left = true;
  }

  void Run(const Scheduler::TickFunction& tick, const Scheduler::StopFunction& stop) {
    Clock::time_point ticked = Clock::now();
    for (;;) {
      try {
        Message message;
        while (Receive(MPI_ANY_SOURCE, message))
          Take(message);
      } catch (const MpiFailure& error) {
        Fail(error.what());
      }
      for (auto& [index, outcome] : local_.TakeFinished())
        Finished(ranks_[0], index, std::move(outcome));
      if (!stopping_ && (stop() || !failure_.empty())) Stop();
      if (!stopping_) HandOut();
      if (const int code = outbox_.Progress(); code != MPI_SUCCESS) Fail(MpiErrorText(code));
      if (ranks_[0].running.empty()) {
        if (AllLeft() && (stopping_ || pending_.empty())) break;
        if (stopping_ && Clock::now() - stoppedAt_ > kGrace) break;
      }
      if (Clock::now() - ticked >= kTickEvery) {
        tick();
        ticked = Clock::now();
      }
      local_.WaitFor(kPoll);
    }
    // With a rank gone its messages may never leave; the job ends anyway.
    if (AllLeft() && failure_.empty())
      if (const int code = outbox_.Drain(); code != MPI_SUCCESS) Fail(MpiErrorText(code));
  }

  // The runs handed to a rank that never came back, by index.
  std::vector<MpiScheduler::LostRun> Lost() const {
    std::vector<MpiScheduler::LostRun> lost;
    for (int r = 1; r < size_; ++r)
      for (std::size_t index : ranks_[static_cast<std::size_t>(r)].running)
        lost.push_back({index, r});
    std::sort(lost.begin(), lost.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return lost;
  }

private:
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

  void Take(const Message& message) {
    Rank& rank = ranks_[static_cast<std::size_t>(message.from)];
    switch (message.tag) {
    case kWant:
      return OnWant(rank, message);
    case kOutcome:
      return OnOutcome(rank, message);
    case kOutcomePiece:
      return OnOutcomePiece(rank, message);
    case kUnstarted:
      // The rank stopped alone: it takes no more.
      rank.refuses = true;
      return GiveBack(rank, WordsOf(message.bytes));
    case kReturned:
      return GiveBack(rank, WordsOf(message.bytes));
    case kLeft:
      rank.left = true;
      return;
    default:
      return;
    }
  }

  void OnWant(Rank& rank, const Message& message) {
    const Words want = WordsOf(message.bytes);
    if (want.size() < 2) throw MpiFailure("a malformed request from rank " + std::to_string(message.from));
    rank.threads = static_cast<std::size_t>(want[0]);
    rank.holds = static_cast<std::size_t>(want[1]);
  }

  void OnOutcome(Rank& rank, const Message& message) {
    const Words head = WordsOf(message.bytes.substr(0, 2 * sizeof(std::uint64_t)));
    if (head.size() < 2) throw MpiFailure("a malformed outcome from rank " + std::to_string(message.from));
    Partial part{static_cast<std::size_t>(head[0]), static_cast<std::size_t>(head[1]),
                 message.bytes.substr(2 * sizeof(std::uint64_t))};
    if (part.outcome.size() >= part.length)
      Finished(rank, part.index, std::move(part.outcome));
    else
      partial_[message.from] = std::move(part);
  }

  void OnOutcomePiece(Rank& rank, const Message& message) {
    const auto it = partial_.find(message.from);
    if (it == partial_.end()) return;
    it->second.outcome += message.bytes;
    if (it->second.outcome.size() < it->second.length) return;
    Partial part = std::move(it->second);
    partial_.erase(it);
    Finished(rank, part.index, std::move(part.outcome));
  }

  void Fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
  }

  // Runs given back go first again, in their order.
  void GiveBack(Rank& rank, const Words& indices) {
    for (auto it = indices.rbegin(); it != indices.rend(); ++it)
      if (rank.running.erase(static_cast<std::size_t>(*it)) == 1)
        pending_.push_front(static_cast<std::size_t>(*it));
  }

  void GiveBackUnstartedHere() {
    const std::vector<std::size_t> unstarted = local_.TakeUnstarted();
    GiveBack(ranks_[0], Words(unstarted.begin(), unstarted.end()));
  }

  void Finished(Rank& rank, std::size_t index, std::string outcome) {
    if (rank.running.erase(index) == 1) deliver_(index, std::move(outcome));
  }

  // The first rank's own threads start a run the moment one ends, and need
  // no reserve.
  std::size_t Room(const Rank& rank) const {
    const bool reserve = !lastRuns_ && &rank != &ranks_[0];
    const std::size_t depth = rank.refuses ? 0 : reserve ? std::max(rank.holds, rank.threads) : rank.threads;
    return depth > rank.running.size() ? depth - rank.running.size() : 0;
  }

  void Tell(int tag) {
    for (int r = 1; r < size_; ++r) {
      Rank& rank = ranks_[static_cast<std::size_t>(r)];
      if (rank.told) continue;
      rank.told = true;
      if (const int code = outbox_.Send(r, tag, {}); code != MPI_SUCCESS) Fail(MpiErrorText(code));
    }
  }

  bool AllLeft() const {
    return std::all_of(ranks_.begin(), ranks_.end(), [](const Rank& rank) { return rank.left; });
  }

  void Stop() {
    stopping_ = true;
    stoppedAt_ = Clock::now();
    Tell(kStop);
    GiveBackUnstartedHere();
  }

  void HandOut() {
    for (int r = 0; r < size_ && !pending_.empty(); ++r) {
      Rank& rank = ranks_[static_cast<std::size_t>(r)];
      Words indices;
      for (std::size_t n = Room(rank); n > 0 && !pending_.empty(); --n) {
        indices.push_back(pending_.front());
        rank.running.insert(pending_.front());
        pending_.pop_front();
      }
      if (indices.empty()) continue;
      if (r == 0) {
        for (std::uint64_t index : indices)
          local_.Start(static_cast<std::size_t>(index));
      } else if (const int code = outbox_.Send(r, kRuns, Bytes(indices)); code != MPI_SUCCESS) {
        Fail(MpiErrorText(code));
      }
    }
    if (pending_.empty() && !lastRuns_) RecallReserves();
    if (pending_.empty() && std::all_of(ranks_.begin(), ranks_.end(),
                                        [](const Rank& rank) { return rank.running.empty(); }))
      Tell(kDone);
  }

  // Once the plan's runs are all handed out, runs in reserve behind a long
  // one come back to go where a thread is free.
  void RecallReserves() {
    lastRuns_ = true;
    for (int r = 1; r < size_; ++r) {
      const Rank& rank = ranks_[static_cast<std::size_t>(r)];
      if (rank.running.size() <= rank.threads || rank.told) continue;
      if (const int code = outbox_.Send(r, kRecall, {}); code != MPI_SUCCESS) Fail(MpiErrorText(code));
    }
    GiveBackUnstartedHere();
  }

  int size_;
  std::deque<std::size_t> pending_;
  std::vector<Rank> ranks_;
  std::map<int, Partial> partial_;
  Outbox outbox_;
  LocalRuns local_;
  const Scheduler::DeliverFunction& deliver_;
  std::string& failure_;
  bool stopping_ = false;
  bool lastRuns_ = false;
  Clock::time_point stoppedAt_;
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
  Coordinator coordinator(size_, jobs_, order, run, deliver, failure_);
  coordinator.Run(tick, stop);
  lost_ = coordinator.Lost();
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
