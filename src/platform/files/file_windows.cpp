#include <windows.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files/file.h"
#include "platform/files/wide_path.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace qftp::platform {

namespace {

// Other programs (and other sessions) may read, write, rename or delete the
// file while it is open, as they could on Linux. The handle is not inherited
// (no security attributes asking for it), so a started program holds none.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One call moves at most this much: the API counts in 32 bits.
constexpr std::size_t kMaxChunk = 1u << 30;

HANDLE AsHandle(File::Native native) {
  return reinterpret_cast<HANDLE>(native);
}

File::Native AsNative(HANDLE handle) {
  return reinterpret_cast<File::Native>(handle);
}

// Whether Windows reads the last part of `path` as a device: "NUL", "com1",
// "LPT3.log", "con .txt" all open a device wherever the folder is, and a
// file of that name can be neither made nor opened. Checked before opening,
// since opening a device (a serial port, the console) is itself an act.
bool NamesDevice(std::string_view path) {
  std::string_view name = path.substr(path.find_last_of("\\/") + 1);
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  constexpr std::array<std::string_view, 6> kBareDevices = {"CON", "PRN",    "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view device : kBareDevices) {
    if (EqualsIgnoreCase(name, device)) return true;
  }
  if (name.size() < 4 ||
      !(StartsWithIgnoreCase(name, "COM") || StartsWithIgnoreCase(name, "LPT"))) {
    return false;
  }
  // A digit, or a superscript one, two or three in UTF-8.
  const std::string_view number = name.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// A path that is not UTF-8 would reach the wide API with U+FFFD in its
// place and name some other file: it names none.
bool Nameable(const std::string& path) {
  return IsValidUtf8(path);
}

HANDLE OpenExisting(const std::string& path, DWORD access) {
  if (NamesDevice(path) || !Nameable(path)) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(WidePath(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Regular files only: a device ("NUL", "COM1") opened in a file's place
// would make every later call fail in odd ways. A folder does not open at
// all without backup semantics.
bool IsDiskFile(HANDLE handle) {
  return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK;
}

OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED where{};
  const auto position = static_cast<std::uint64_t>(offset);
  where.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(position >> 32);
  return where;
}

// `what` and the host's reason for the last error, flagging a full disk (a
// full NTFS quota reports the same).
FileError Failure(const std::string& what) {
  const DWORD error = ::GetLastError();
  return FileError(what + " (" + std::system_category().message(static_cast<int>(error)) + ")",
                   error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL);
}

}  // namespace

File File::OpenForReading(const std::string& path) {
  File file(AsNative(OpenExisting(path, GENERIC_READ)), path);
  if (!IsDiskFile(AsHandle(file.handle_))) throw FileError("Cannot open file " + path);
  return file;
}

File File::OpenForWriting(const std::string& path) {
  File file(AsNative(OpenExisting(path, GENERIC_READ | GENERIC_WRITE)), path);
  if (!IsDiskFile(AsHandle(file.handle_))) throw FileError("Cannot open file " + path);
  return file;
}

File File::OpenForAppending(const std::string& path) {
  // Without FILE_WRITE_DATA the host places every write at the end.
  File file(AsNative(OpenExisting(path, FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES |
                                            FILE_WRITE_ATTRIBUTES | SYNCHRONIZE)),
            path);
  if (!IsDiskFile(AsHandle(file.handle_))) throw FileError("Cannot open file " + path);
  file.appending_ = true;
  return file;
}

File File::CreateExclusive(const std::string& path) {
  // The name belongs to a device: taken, so that the upload gets another.
  if (NamesDevice(path)) return File();
  if (!Nameable(path)) throw FileError("Cannot create file " + path);
  const std::wstring wide = WidePath(path);
  File file(AsNative(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)),
            path);
  if (file.valid()) return file;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return File();
  // A folder of that name refuses access instead; the name is taken all the same.
  if (error == ERROR_ACCESS_DENIED &&
      ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return File();
  }
  throw FileError("Cannot create file " + path);
}

void File::Close() {
  if (handle_ != kNone) ::CloseHandle(AsHandle(std::exchange(handle_, kNone)));
}

void File::Sync() const {
  if (!::FlushFileBuffers(AsHandle(handle_))) throw Failure("Cannot flush file " + path_);
}

// Windows writes cached data out on its own; FlushFileBuffers in Sync()
// does the rest.
void File::StartWriteOut(std::int64_t /*offset*/, std::int64_t /*length*/) const {}
void File::FinishWriteOut(std::int64_t /*offset*/, std::int64_t /*length*/) const {}

void File::CloseChecked() {
  if (handle_ == kNone) return;
  if (!::CloseHandle(AsHandle(std::exchange(handle_, kNone)))) {
    throw Failure("Cannot close file " + path_);
  }
}

std::size_t File::ReadAt(std::int64_t offset, std::span<char> out) const {
  OVERLAPPED where = At(offset);
  const auto want = static_cast<DWORD>(std::min(out.size(), kMaxChunk));
  DWORD got = 0;
  if (::ReadFile(AsHandle(handle_), out.data(), want, &got, &where)) return got;
  if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
  throw Failure("Cannot read file " + path_);
}

void File::WriteAt(std::int64_t offset, std::string_view bytes) const {
  while (!bytes.empty()) {
    OVERLAPPED where = At(offset);
    if (appending_) where.Offset = where.OffsetHigh = 0xFFFFFFFFu;  // the end
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kMaxChunk));
    DWORD put = 0;
    if (!::WriteFile(AsHandle(handle_), bytes.data(), want, &put, &where) || put == 0) {
      if (put == 0 && ::GetLastError() == ERROR_SUCCESS) ::SetLastError(ERROR_WRITE_FAULT);
      throw Failure("Cannot write file " + path_);
    }
    bytes.remove_prefix(put);
    offset += put;
  }
}

std::string File::Identity() const {
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!::GetFileInformationByHandle(AsHandle(handle_), &facts)) {
    throw Failure("Cannot stat file " + path_);
  }
  return std::to_string(facts.dwVolumeSerialNumber) + ":" +
         std::to_string((static_cast<std::uint64_t>(facts.nFileIndexHigh) << 32) |
                        facts.nFileIndexLow);
}

bool File::Linked() const {
  FILE_STANDARD_INFO facts{};
  if (!::GetFileInformationByHandleEx(AsHandle(handle_), FileStandardInfo, &facts, sizeof facts)) {
    throw Failure("Cannot stat file " + path_);
  }
  return facts.NumberOfLinks > 0 && !facts.DeletePending;
}

std::int64_t File::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(AsHandle(handle_), &size)) throw FileError("Cannot size file " + path_);
  return size.QuadPart;
}

void File::Resize(std::int64_t size) const {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!::SetFileInformationByHandle(AsHandle(handle_), FileEndOfFileInfo, &end, sizeof end)) {
    throw Failure("Cannot size file " + path_);
  }
}

}  // namespace qftp::platform
