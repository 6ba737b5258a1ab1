#include "sweep/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sweep/Interruption.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <map>
#include <thread>
#include <optional>
#include <unordered_set>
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

namespace {

// The descriptor a path names when it is one of this process's own:
// /dev/stdout and its kind, /dev/fd/N, /proc/self/fd/N.
std::optional<int> DescriptorNamed(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const std::string& directory : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                       "/proc/" + std::to_string(getpid()) + "/fd/"}) {
    if (path.rfind(directory, 0) != 0) continue;
    const std::string number = path.substr(directory.size());
    int descriptor = -1;
    const auto [at, error] = std::from_chars(number.data(), number.data() + number.size(), descriptor);
    if (!number.empty() && error == std::errc() && at == number.data() + number.size()) return descriptor;
  }
  return std::nullopt;
}

// Where the bytes for a path go: the file at the end of its chain of
// symbolic links, or one of this process's descriptors.
struct Target {
  std::string path;
  std::optional<int> descriptor;
};

Target Resolve(const std::string& path) {
  // As many links as the kernel follows before it gives up with ELOOP.
  constexpr int kMaxLinks = 40;
  std::string at = path;
  for (int link = 0; link <= kMaxLinks; ++link) {
    if (const std::optional<int> descriptor = DescriptorNamed(at)) return {at, descriptor};
    struct stat status {};
    if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return {at, std::nullopt};
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t length = readlink(at.c_str(), text.data(), text.size());
    if (length < 0) throw OutputError(CannotWrite(path, errno), errno);
    if (static_cast<std::size_t>(length) >= text.size())
      throw OutputError(CannotWrite(path, ENAMETOOLONG), ENAMETOOLONG);
    const std::string next(text.data(), static_cast<std::size_t>(length));
    at = next.front() == '/' ? next : DirectoryOf(at) + "/" + next;
  }
  throw OutputError(CannotWrite(path, ELOOP), ELOOP);
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
  for (char* c = name; *c; ++c)
    if (*c == '/') *c = '_';
  return name;
}

// Of a target's name, what the names of the files beside it keep: all of it
// but for a name so long that theirs would pass the 255 bytes a file
// system allows (a host name has up to 64, a process id 10, an index 20).
constexpr std::size_t kStemMax = 140;
std::string Stem(const std::string& name) { return name.substr(0, std::min(name.size(), kStemMax)); }

// The hidden files beside a target, ".STEM.KIND-HOST-PID-TAG": the host and
// process that own one are in its name, so a later run can tell one left by
// a process that is gone from one still in use. The kinds, with the form of
// their tags: a temporary (six letters and digits), finished runs that wait
// (the run's index).
struct HiddenKind {
  const char* kind;
  bool digits;
};
constexpr HiddenKind kHiddenKinds[] = {{"tmp", false}, {"results", true}, {"spool", true}};

// The process that owns a hidden file whose name goes on, after its
// ".STEM.KIND-HOST-", with "PID-TAG", or 0 when the rest is not of that form.
pid_t OwnerOf(const std::string& rest, const HiddenKind& kind) {
  const std::size_t dash = rest.find('-');
  if (dash == std::string::npos || dash + 1 == rest.size() || (!kind.digits && rest.size() - dash - 1 != 6))
    return 0;
  for (std::size_t i = dash + 1; i < rest.size(); ++i)
    if (kind.digits ? !std::isdigit(static_cast<unsigned char>(rest[i]))
                    : !std::isalnum(static_cast<unsigned char>(rest[i])))
      return 0;
  pid_t pid = 0;
  const auto [at, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
  return error == std::errc() && at == rest.data() + dash && pid > 0 ? pid : 0;
}

// A pipe opens for writing once it has a reader. The wait is one a signal
// can end (a blocking open would be restarted), and after a second it is
// said, so that a sweep that seems to hang says what it waits for.
int OpenPipe(const std::string& path) {
  constexpr auto kPoll = std::chrono::milliseconds(20);
  const auto start = std::chrono::steady_clock::now();
  bool said = false;
  for (;;) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) {
      fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
      return descriptor;
    }
    if (errno != ENXIO) return -1;
    if (StopRequested()) {
      errno = EINTR;
      return -1;
    }
    if (!said && std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) {
      std::fprintf(stderr, "vicsek-szalay-run: waiting for a reader of '%s'\n", path.c_str());
      said = true;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

} // namespace

std::string HiddenBeside(const std::string& path, const std::string& kind) {
  return DirectoryOf(path) + "/." + Stem(NameOf(path)) + "." + kind + "-" + HostName() + "-" +
         std::to_string(getpid()) + "-";
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  // A link is followed to its end: the file there is replaced and the link
  // stays. A descriptor of this process named as the output (/dev/stdout)
  // is written through a copy of it, which shares its place in the file.
  const Target target = Resolve(path_);
  if (target.descriptor) {
    descriptor_ = fcntl(*target.descriptor, F_DUPFD_CLOEXEC, 0);
    if (descriptor_ < 0) throw OutputError(CannotWrite(path_, errno), errno);
    return;
  }
  // A device, a pipe or a terminal named as the output (a FIFO, /dev/null)
  // is written as it is: renaming over it would replace it, and it has no
  // old contents to keep.
  struct stat status {};
  const bool exists = stat(target.path.c_str(), &status) == 0;
  if (exists && !S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) throw OutputError(CannotWrite(path_, EISDIR), EISDIR);
    descriptor_ = S_ISFIFO(status.st_mode) ? OpenPipe(target.path) : open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor_ < 0) throw OutputError(CannotWrite(path_, errno), errno);
    return;
  }
  // A file made read-only is not replaced behind its owner's back, not even
  // by root, whom access() lets write anything.
  if (exists && (access(target.path.c_str(), W_OK) != 0 || (status.st_mode & 0222) == 0))
    throw OutputError("cannot write '" + path_ + "': the file is read-only", EACCES);
  target_ = target.path;
  if (exists) was_ = std::pair{status.st_dev, status.st_ino};
  // A dot file beside the target, so that a listing of the directory does
  // not show it as a result while it grows.
  std::string pattern = HiddenBeside(target_, "tmp") + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  descriptor_ = mkostemp(name.data(), O_CLOEXEC);
  if (descriptor_ < 0) throw OutputError(CannotWrite(path_, errno), errno);
  temporary_ = name.data();
  // mkstemp makes the file 0600; a replaced file keeps its mode, a new one
  // gets the mode a new file gets.
  mode_t mode = status.st_mode & 07777;
  if (!exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(descriptor_, mode);
}

OutputFile::OutputFile(std::string path, std::uint64_t keep) : path_(std::move(path)) {
  const Target target = Resolve(path_);
  struct stat status {};
  if (target.descriptor || stat(target.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    throw OutputError("cannot write '" + path_ + "': no longer the file that was read", EINVAL);
  if (access(target.path.c_str(), W_OK) != 0 || (status.st_mode & 0222) == 0)
    throw OutputError("cannot write '" + path_ + "': the file is read-only", EACCES);
  target_ = target.path;
  descriptor_ = open(target_.c_str(), O_RDWR | O_CLOEXEC);
  if (descriptor_ < 0) throw OutputError(CannotWrite(path_, errno), errno);
  if (ftruncate(descriptor_, static_cast<off_t>(keep)) != 0 || lseek(descriptor_, static_cast<off_t>(keep), SEEK_SET) < 0)
    Fail(errno);
  published_ = true;
  if (fstat(descriptor_, &status) == 0) was_ = std::pair{status.st_dev, status.st_ino};
}

bool WrittenInPlace(const std::string& path) {
  const Target target = Resolve(path);
  struct stat status {};
  return target.descriptor || (stat(target.path.c_str(), &status) == 0 && !S_ISREG(status.st_mode));
}

void RemoveStaleTemporaries(const std::vector<std::string>& paths) {
  // The targets by directory, as named. Each directory is listed once, and
  // only the names found there as links are looked up and followed, so a
  // sweep of a million pictures costs a listing, not a million lookups.
  using Names = std::map<std::string, std::unordered_set<std::string>>;
  Names named;
  for (const std::string& path : paths)
    if (!DescriptorNamed(path)) named[DirectoryOf(path)].insert(NameOf(path));
  // The stems of the names, which the hidden files carry.
  const auto stems = [](const Names& targets) {
    Names of;
    for (const auto& [directory, names] : targets)
      for (const std::string& name : names)
        of[directory].insert(Stem(name));
    return of;
  };
  const std::string host = HostName();
  const auto sweep = [&](const Names& targets, Names* linked) {
    const Names stemsOf = stems(targets);
    for (const auto& [directory, names] : targets) {
      const std::unordered_set<std::string>& stemsHere = stemsOf.at(directory);
      DIR* listing = opendir(directory.c_str());
      if (!listing) continue;
      while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        const std::string file = directory + "/" + name;
        if (linked && names.count(name) && (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)) {
          try {
            const Target target = Resolve(file);
            if (!target.descriptor && target.path != file)
              (*linked)[DirectoryOf(target.path)].insert(NameOf(target.path));
          } catch (const OutputError&) {
          }
          continue;
        }
        // ".STEM.KIND-HOST-PID-TAG", STEM that of one of the targets here.
        pid_t owner = 0;
        for (const HiddenKind& kind : kHiddenKinds) {
          const std::string marker = std::string(".") + kind.kind + "-" + host + "-";
          const std::size_t at = name.rfind(marker);
          if (!name.empty() && name[0] == '.' && at != std::string::npos && at > 1 &&
              stemsHere.count(name.substr(1, at - 1)))
            owner = OwnerOf(name.substr(at + marker.size()), kind);
          if (owner != 0) break;
        }
        if (owner == 0 || owner == getpid()) continue;
        struct stat status {};
        // Only a plain file of this user, whose process is gone: a live one
        // may still be writing it.
        if (lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid())
          continue;
        if (kill(owner, 0) == 0 || errno != ESRCH) continue;
        unlink(file.c_str());
      }
      closedir(listing);
    }
  };
  Names linked;
  sweep(named, &linked);
  sweep(linked, nullptr);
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
  // A new file goes in place at once, for a process killed outright a moment
  // later; one that replaces a file first reaches the disk, so that a machine
  // that goes down cannot leave less than there was.
  if (published_ || was_) {
    if (fsync(descriptor_) != 0) Fail(errno);
    unsynced_ = 0;
  }
  if (published_) return;
  CheckTargetUnchanged();
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(errno);
  temporary_.clear();
  published_ = true;
  struct stat status {};
  if (fstat(descriptor_, &status) == 0) was_ = std::pair{status.st_dev, status.st_ino};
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
  CheckTargetUnchanged();
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(errno);
  temporary_.clear();
}

void OutputFile::CheckTargetUnchanged() {
  struct stat status {};
  // A target removed meanwhile loses nothing when this file takes its place.
  if (stat(target_.c_str(), &status) != 0) return;
  if (was_ && was_->first == status.st_dev && was_->second == status.st_ino) return;
  const std::string kept = target_ + "." + std::to_string(getpid());
  std::string message = "cannot write '" + path_ + "': another program replaced it while this one wrote it";
  if (std::rename(temporary_.c_str(), kept.c_str()) == 0) {
    temporary_.clear();
    message += "; what this one wrote is in '" + kept + "'";
  }
  Discard();
  throw OutputError(message, EEXIST);
}

std::string OutputFile::ReadBack(std::uint64_t offset, std::size_t length) const {
  std::string bytes(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = pread(descriptor_, bytes.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw OutputError("cannot read back '" + path_ + "': " + std::strerror(errno), errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

OutputLock::OutputLock(const std::string& path) {
  const Target target = Resolve(path);
  struct stat status {};
  if (target.descriptor || (stat(target.path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))) return;
  const std::string lockPath = DirectoryOf(target.path) + "/." + Stem(NameOf(target.path)) + ".lock";
  // The holder removes the file as it lets go, so a file locked is the one
  // at the path only if it is still there when the lock is had.
  for (;;) {
    const int descriptor = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) return;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      char holder[512] = {};
      const ssize_t n = pread(descriptor, holder, sizeof holder - 1, 0);
      close(descriptor);
      if (error != EWOULDBLOCK) return;
      std::string who = n > 0 ? std::string(holder, static_cast<std::size_t>(n)) : std::string();
      while (!who.empty() && who.back() == '\n')
        who.pop_back();
      throw OutputError("cannot write '" + path + "': another sweep is writing it (" +
                            (who.empty() ? std::string("its process is starting") : who) +
                            "); wait for it to end, or give another file",
                        EWOULDBLOCK);
    }
    struct stat locked {};
    struct stat named {};
    if (fstat(descriptor, &locked) == 0 && stat(lockPath.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
      const std::string holder = "process " + std::to_string(getpid()) + " on host " + HostName() + "\n";
      // Without the words the lock holds all the same: a second sweep is
      // refused, only not told by whom.
      [[maybe_unused]] const bool told =
          ftruncate(descriptor, 0) == 0 &&
          pwrite(descriptor, holder.data(), holder.size(), 0) == static_cast<ssize_t>(holder.size());
      lockPath_ = lockPath;
      descriptor_ = descriptor;
      return;
    }
    close(descriptor);
  }
}

OutputLock::~OutputLock() {
  if (descriptor_ < 0) return;
  unlink(lockPath_.c_str());
  close(descriptor_);
}

void CheckCanCreate(const std::string& path) {
  // A pipe is not opened to be probed: its reader would take the close for
  // the end of the output.
  const Target target = Resolve(path);
  struct stat status {};
  if (target.descriptor) {
    const int flags = fcntl(*target.descriptor, F_GETFL);
    if (flags < 0) throw OutputError(CannotWrite(path, errno), errno);
    if ((flags & O_ACCMODE) == O_RDONLY) throw OutputError(CannotWrite(path, EBADF), EBADF);
  } else if (stat(target.path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
    if (access(target.path.c_str(), W_OK) != 0) throw OutputError(CannotWrite(path, errno), errno);
  } else {
    OutputFile probe(path);
  }
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  OutputFile file(path);
  file.Write(bytes);
  file.Commit();
}
