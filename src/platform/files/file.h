// Open files of the storage side: a move-only owner of one open file with
// 64-bit positions. Failures throw FileError with the text to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qftp::platform {

class FileError : public std::runtime_error {
 public:
  explicit FileError(const std::string& what, bool storage_full = false)
      : std::runtime_error(what), storage_full_(storage_full) {}
  // The disk (or the user's quota) is full.
  bool StorageFull() const { return storage_full_; }

 private:
  bool storage_full_;
};

class File {
 public:
  // A descriptor, or the value of a Windows file handle; -1 for none.
  using Native = std::intptr_t;

  File() = default;
  ~File() { Close(); }
  File(File&& other) noexcept
      : handle_(std::exchange(other.handle_, kNone)),
        path_(std::move(other.path_)),
        appending_(other.appending_) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, kNone);
      path_ = std::move(other.path_);
      appending_ = other.appending_;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file for reading. Throws FileError
  // ("Cannot open file <path>").
  static File OpenForReading(const std::string& path);
  // Opens an existing regular file for reading and writing (appending
  // resumes at its end). Throws FileError ("Cannot open file <path>").
  static File OpenForWriting(const std::string& path);
  // Opens an existing regular file for appending: every write lands at the
  // file's end whatever offset is asked, so that two writers can never
  // overwrite each other's bytes. Throws FileError ("Cannot open file
  // <path>").
  static File OpenForAppending(const std::string& path);
  // Creates a new, empty file; fails when anything exists at `path`, which
  // makes "pick a free name and create it" one atomic step. Returns an
  // invalid File when the name is taken; throws FileError ("Cannot create
  // file <path>") on any other failure.
  static File CreateExclusive(const std::string& path);

  bool valid() const { return handle_ != kNone; }
  // The host's handle, for the platform's zero-copy sending.
  Native native() const { return handle_; }
  // Opened for appending: writes land at the end whatever offset is asked.
  bool appending() const { return appending_; }

  // Reads up to out.size() bytes at `offset`; 0 at the end. Throws FileError.
  std::size_t ReadAt(std::int64_t offset, std::span<char> out) const;
  // Writes every byte at `offset` (at the end for a file opened for
  // appending). Throws FileError (disk full included),
  // whose text ends with the host's reason in brackets.
  void WriteAt(std::int64_t offset, std::string_view bytes) const;
#ifndef _WIN32
  // Moves `count` bytes waiting in the pipe `pipe` into the file at `offset`
  // without copying them through the program (never for a file opened for
  // appending). Returns how many it moved: fewer only when the file's system
  // takes no such move, the rest then still in the pipe. Throws FileError as
  // WriteAt does.
  std::size_t WriteFromPipe(int pipe, std::int64_t offset, std::size_t count) const;
#endif
  // What tells this file from every other on the host however its path is
  // spelled (letter case, links): the device and file numbers as text.
  // Throws FileError.
  std::string Identity() const;
  // Whether the file still has a name on disk: false once it was deleted
  // while open, by this program or any other (on Windows also while its
  // deletion waits for the last handle to close). Throws FileError.
  bool Linked() const;
  // Current size in bytes. Throws FileError.
  std::int64_t Size() const;
  // Cuts or extends (with zero bytes) to `size`. Throws FileError.
  void Resize(std::int64_t size) const;

  // Flushes the written data and the file's size to stable storage, so that
  // a power cut after this keeps them. Throws FileError with the reason.
  void Sync() const;
  // Starts writing the range's data out to storage and returns without
  // waiting, so that a later Sync() finds little left. Nothing on hosts
  // without such a call. Throws FileError with the reason.
  void StartWriteOut(std::int64_t offset, std::int64_t length) const;
  // Waits until the range's data is written out (starting what is not yet)
  // and lets the host drop it from its cache: data flushed on arrival is
  // not read back soon and need not crowd out the files being served.
  // Durable only with the Sync() that follows. Nothing on hosts without
  // such calls. Throws FileError with the reason.
  void FinishWriteOut(std::int64_t offset, std::int64_t length) const;
  // Closes now and reports what the close found (a write the host delayed
  // and then could not do). Throws FileError with the reason; the file is
  // closed either way.
  void CloseChecked();
  // Closes now, ignoring any error; idempotent.
  void Close();

 private:
  static constexpr Native kNone = -1;

  File(Native handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  Native handle_ = kNone;
  std::string path_;  // for error texts
  bool appending_ = false;
};

}  // namespace qftp::platform
