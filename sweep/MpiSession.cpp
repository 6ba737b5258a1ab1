/*
 * Holds MPI open from constructor to destructor, and turns the failure codes of start-up and
 * broadcast into exceptions that carry the library's own text.
 */
#include "sweep/MpiSession.h"

#include <mpi.h>

#include <cstdlib>
#include <stdexcept>

std::string MpiErrorText(int code) {
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  if (MPI_Error_string(code, text, &length) != MPI_SUCCESS) return "MPI error " + std::to_string(code);
  return std::string(text, static_cast<std::size_t>(length));
}

MpiSession::MpiSession(int& argc, char**& argv) {
  int provided = MPI_THREAD_SINGLE;
  const int code = MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  if (code != MPI_SUCCESS) throw std::runtime_error("cannot start MPI: " + MpiErrorText(code));
  if (provided < MPI_THREAD_FUNNELED) {
    // A constructor that throws never gets its destructor run, so MPI has to be finalized here.
    MPI_Finalize();
    throw std::runtime_error("the MPI library cannot be used beside the threads of a rank");
  }
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
}

MpiSession::~MpiSession() { MPI_Finalize(); }

std::uint64_t MpiSession::Share(std::uint64_t value) const {
  const int code = MPI_Bcast(&value, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  if (code != MPI_SUCCESS)
    throw std::runtime_error("cannot share a value between the ranks: " + MpiErrorText(code));
  return value;
}

void MpiSession::Abort(int status) const {
  MPI_Abort(MPI_COMM_WORLD, status);
  // Keeps the [[noreturn]] promise should MPI_Abort come back; _Exit runs no destructors, so
  // MPI_Finalize is not called on the way out.
  std::_Exit(status);
}
