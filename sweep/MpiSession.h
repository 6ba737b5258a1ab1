#pragma once

#include <cstdint>
#include <string>

// The process's place in an MPI job, from MPI_Init to MPI_Finalize. One
// session per process, made on the thread that will make every MPI call:
// the library is asked for MPI_THREAD_FUNNELED, so the worker threads of a
// rank never touch MPI themselves. Errors of the library come back as codes
// rather than ending the job, so that a lost rank can be reported instead
// of taking the writing process down with it.
class MpiSession {
public:
  // Throws std::runtime_error when MPI cannot start or cannot give the
  // thread support the schedulers rely on.
  MpiSession(int& argc, char**& argv);
  ~MpiSession();
  MpiSession(const MpiSession&) = delete;
  MpiSession& operator=(const MpiSession&) = delete;

  int Rank() const { return rank_; }
  int Size() const { return size_; }

  // The first rank's value, on every rank: what a rank must not choose on
  // its own, such as a seed taken from the clock. Collective: every rank
  // calls it at the same point.
  std::uint64_t Share(std::uint64_t value) const;

  // Ends every rank of the job at once, with this exit status: for a job
  // that lost a rank, where waiting for the others to finish could hang.
  [[noreturn]] void Abort(int status) const;

private:
  int rank_ = 0;
  int size_ = 1;
};

// The text of an MPI error code.
std::string MpiErrorText(int code);
