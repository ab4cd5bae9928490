// The types the platform table speaks in, of the project's own: a file
// handle, the result of a read, and an error told by its kind. Only the
// platform layer knows what a handle holds or what number a system gives an
// error; everything above it asks the table.
#pragma once

#include <cstddef>
#include <string>

// An open file or directory the table handed out, or "none". Only the
// platform layer reads what is inside (through PlatformHandles).
class FileHandle {
 public:
  constexpr FileHandle() = default;
  // transition: a descriptor number where a caller still holds one.
  constexpr FileHandle(int number) : number_(number) {}  // NOLINT(google-explicit-constructor)
  // transition: read as a descriptor number where a caller still wants one.
  constexpr operator int() const { return number_; }  // NOLINT(google-explicit-constructor)

  // The handle that stands for no file.
  static constexpr FileHandle None() { return FileHandle(); }
  // The handle that stands for the working directory in the *_at entries.
  static constexpr FileHandle WorkingDirectory() { return FileHandle(WORKING); }

  constexpr bool IsNone() const { return number_ == NONE; }
  // Whether it names an open file (neither none nor the working directory).
  constexpr bool IsOpen() const { return number_ >= 0; }
  constexpr bool Same(FileHandle other) const { return number_ == other.number_; }

 private:
  friend struct PlatformHandles;
  static constexpr int NONE = -1;
  static constexpr int WORKING = -100;
  int number_ = NONE;
};

// The causes of a failure the code tells apart. The system's own number
// stays in the Error beside the kind, for the message text only.
enum class ErrorKind {
  None,          // no failure
  NotFound,      // no such file or directory
  Exists,        // the name is taken
  IsDirectory,   // a directory where a file was wanted
  NotDirectory,  // a file where a directory was wanted
  Link,          // a symbolic link where none may be (or too many)
  Denied,        // permission denied, or the operation is not permitted
  NoSpace,       // no room left on the device (or the quota is reached)
  ReadOnly,      // a read-only file system
  TooLarge,      // beyond the file size limit
  WouldBlock,    // would have to wait (a lock another holds, a FIFO)
  NoMemory,      // not enough memory
  Invalid,       // an invalid argument or a file of the wrong kind
  NameTooLong,   // a name longer than the system takes
  CrossDevice,   // a rename across file systems
  InputOutput,   // an input/output error
  Interrupted,   // a signal came during the call
  BadHandle,     // a handle that names no open file
  TooManyLinks,  // too many links to a file
  NoDevice,      // no such device or address (a FIFO without a reader)
  NotEmpty,      // a directory that is not empty
  Other,         // any other cause
};

// A failure: its kind, and the system's number for its text (ErrorText).
struct Error {
  constexpr Error() = default;
  constexpr Error(ErrorKind kind, int number) : kind(kind), number(number) {}
  // transition: the Error of a system number where a caller still holds one.
  Error(int number);  // NOLINT(google-explicit-constructor)
  // transition: read as the system's number where a caller still wants one.
  constexpr operator int() const { return number; }  // NOLINT(google-explicit-constructor)

  ErrorKind kind = ErrorKind::None;
  int number = 0;  // the system's own number; only ErrorText and the layer read it

  constexpr bool Failed() const { return kind != ErrorKind::None; }
  constexpr bool Is(ErrorKind k) const { return kind == k; }
};

// An error of a kind, as the system would report it (the number the system
// gives that kind, so that its text reads the same).
Error ErrorOfKind(ErrorKind kind);
// The text of an error, the same bytes the system's own description gives.
std::string ErrorText(const Error& error);

// What a read returns: the bytes read (fewer than asked only at the end of
// the file), or the error.
class ReadResult {
 public:
  ReadResult() = default;
  static ReadResult Read(std::size_t bytes) {
    ReadResult result;
    result.bytes_ = bytes;
    return result;
  }
  static ReadResult Failure(Error error) {
    ReadResult result;
    result.error_ = error;
    return result;
  }
  // transition: the old signed count, a negative one taking the system's
  // last error.
  ReadResult(long count);  // NOLINT(google-explicit-constructor)
  // transition: read as the old signed count (-1 on an error).
  operator long() const { return Ok() ? static_cast<long>(bytes_) : -1; }  // NOLINT

  bool Ok() const { return !error_.Failed(); }
  std::size_t Bytes() const { return bytes_; }
  const Error& GetError() const { return error_; }

 private:
  std::size_t bytes_ = 0;
  Error error_;
};
