#include "runner/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CannotWrite(const std::string& path, int error) {
  return "cannot write '" + path + "': " + std::strerror(error);
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  // A device, a pipe or a terminal named as the output (/dev/stdout, a
  // FIFO) is written as it is: renaming over it would replace it, and it
  // has no old contents to keep.
  struct stat target {};
  if (stat(path_.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    if (S_ISDIR(target.st_mode)) throw OutputError(CannotWrite(path_, EISDIR), EISDIR);
    descriptor_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor_ < 0) throw OutputError(CannotWrite(path_, errno), errno);
    return;
  }
  // A dot file beside the target, so that a listing of the directory does
  // not show it as a result while it grows.
  std::string pattern = DirectoryOf(path_) + "/." + NameOf(path_) + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  descriptor_ = mkostemp(name.data(), O_CLOEXEC);
  if (descriptor_ < 0) throw OutputError(CannotWrite(path_, errno), errno);
  temporary_ = name.data();
  // mkstemp makes the file 0600; an output gets the mode a new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor_, 0666 & ~mask);
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

void OutputFile::Fail(int error) {
  Discard();
  throw OutputError(CannotWrite(path_, error), error);
}

void OutputFile::Write(std::string_view bytes) {
  if (descriptor_ < 0) throw OutputError("cannot write '" + path_ + "': the file was already closed");
  while (!bytes.empty()) {
    const ssize_t n = write(descriptor_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    unsynced_ += static_cast<std::size_t>(n);
  }
  // A big file goes to the disk as it grows, while the runs go on, rather
  // than all at once in Commit's fsync.
  if ((!temporary_.empty() || published_) && unsynced_ >= kSyncEvery) {
    if (fdatasync(descriptor_) != 0) Fail(errno);
    unsynced_ = 0;
  }
}

void OutputFile::Publish() {
  if (descriptor_ < 0) throw OutputError("cannot write '" + path_ + "': the file was already closed");
  if (temporary_.empty() && !published_) return;
  if (fsync(descriptor_) != 0) Fail(errno);
  unsynced_ = 0;
  if (published_) return;
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) Fail(errno);
  temporary_.clear();
  published_ = true;
}

void OutputFile::Commit() {
  if (descriptor_ < 0) throw OutputError("cannot write '" + path_ + "': the file was already closed");
  if (published_ && fsync(descriptor_) != 0) Fail(errno);
  if (temporary_.empty()) {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (close(descriptor) != 0) Fail(errno);
    return;
  }
  if (fsync(descriptor_) != 0) Fail(errno);
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (close(descriptor) != 0) Fail(errno);
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) Fail(errno);
  temporary_.clear();
}

void CheckCanCreate(const std::string& path) { OutputFile probe(path); }

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  OutputFile file(path);
  file.Write(bytes);
  file.Commit();
}
