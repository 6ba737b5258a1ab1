#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// An output that cannot be written: the message names the file and the
// reason, as strerror gives it.
class OutputError : public std::runtime_error {
public:
  explicit OutputError(const std::string& message, int error = 0)
      : std::runtime_error(message), error_(error) {}
  // The errno value, 0 where there was none.
  int Error() const { return error_; }

private:
  int error_;
};

// A file that is either whole or absent. The bytes go to a temporary file
// beside the target (same directory, so the final rename stays on one file
// system and is atomic); Commit flushes, fsyncs and closes it, and only then
// renames it over the target. Until Commit, an existing target is untouched;
// a file never committed is removed when the object goes. A symbolic link
// is followed to its end, and the file there is the target: the link stays.
// A target that is no regular file (a device, a pipe) or that names one of
// this process's descriptors (/dev/stdout, /proc/self/fd/N) is written
// directly; a read-only target is refused.
class OutputFile {
public:
  // Throws OutputError when the temporary file cannot be created.
  explicit OutputFile(std::string path);
  // An existing regular file that a resumed sweep goes on with: cut to keep
  // bytes and written in place from there on, as after Publish. Throws
  // OutputError when it cannot be opened or cut.
  OutputFile(std::string path, std::uint64_t keep);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Throws OutputError; after a failure the file stays uncommitted.
  void Write(std::string_view bytes);
  // A checkpoint of a file that grows: the target becomes what was written
  // so far (a rename, after an fsync when it replaces a file) and later
  // writes go to it in place, so that a writer killed outright leaves what
  // it had written, its last line perhaps cut short; each later call is an
  // fsync. No more than a flush for a device or a pipe.
  void Publish();
  void Commit();
  // Bytes written so far, from offset on (fewer at the end of the file);
  // OutputError when they cannot be read back (a device, a pipe).
  std::string ReadBack(std::uint64_t offset, std::size_t length) const;

  const std::string& Path() const { return path_; }

private:
  [[noreturn]] void Fail(int error);
  void Discard();
  // Before the rename: the target must still be the file that was there
  // when this one began (or none). One that another program put there in
  // the meantime is not replaced: OutputError, and this file's bytes are
  // kept beside it.
  void CheckTargetUnchanged();

  std::string path_;
  // The file the temporary replaces: path_ with its links followed.
  std::string target_;
  static constexpr std::size_t kSyncEvery = std::size_t{64} << 20;

  std::string temporary_;
  // The target's file (device, inode) when this one began; none for no
  // target then.
  std::optional<std::pair<dev_t, ino_t>> was_;
  int descriptor_ = -1;
  std::size_t unsynced_ = 0;
  bool published_ = false;
};

// Held by the one process that writes an output, from the moment it looks at
// what the output holds (an earlier table to resume) until the output is in
// place: a second sweep writing the same file would replace the first one's
// work without a word. It is an flock on a hidden file beside the target
// (".NAME.lock", holding the holder's process id and host), which the kernel
// releases when the holder dies, however it dies; the file goes with the
// lock. A device or a pipe, and a directory where no lock file can be made
// (which writing the output itself then reports), are not locked.
class OutputLock {
public:
  // OutputError naming the holder when another process holds the lock.
  explicit OutputLock(const std::string& path);
  ~OutputLock();
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

private:
  std::string lockPath_;
  int descriptor_ = -1;
};

// Fails as OutputFile would, before any work is spent on the file's
// contents: the directory is missing, not writable, or full of inodes.
void CheckCanCreate(const std::string& path);

// Whether an OutputFile for path writes it directly, with no temporary:
// such an output cannot be rewritten whole as a sweep goes on.
bool WrittenInPlace(const std::string& path);

// The start of the name of a hidden file of this process beside path
// (".NAME.KIND-HOST-PID-", in path's directory), which a tag ends; NAME is
// cut short where the whole name would be too long for a file system.
std::string HiddenBeside(const std::string& path, const std::string& kind);

// Removes the hidden files beside these paths that processes killed
// outright left behind (temporaries of OutputFiles, spool files): only files
// of this user that this program's naming gives to a process of this host
// that is no longer running.
void RemoveStaleTemporaries(const std::vector<std::string>& paths);

// The whole file in one go.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// "cannot write 'PATH': REASON", the form of every output failure.
std::string CannotWrite(const std::string& path, int error);

// A path's directory ("." for a bare name, "/" at the root) and its last
// component, for the files an output puts beside its target.
std::string DirectoryOf(const std::string& path);
std::string NameOf(const std::string& path);
