// Errors in the table's own terms: a system error number told by its kind,
// and the text the system gives it.
#include <cerrno>
#include <cstring>

#include "contract.h"
#include "posix_internal.h"

// Translates between errno values and the portable kinds, and builds errors that carry both. A
// failed call's errno becomes an Error or the error half of a ReadResult, and its text is later
// looked up from the stored number. The two switches are not exact inverses: EPERM becomes Denied,
// which goes back as EACCES, and an unlisted number becomes Other, which goes back as EIO.
ErrorKind KindOfNumber(int number) {
  switch (number) {
    case 0:
      return ErrorKind::None;
    case ENOENT:
      return ErrorKind::NotFound;
    case EEXIST:
      return ErrorKind::Exists;
    case EISDIR:
      return ErrorKind::IsDirectory;
    case ENOTDIR:
      return ErrorKind::NotDirectory;
    case ELOOP:
      return ErrorKind::Link;
    case EACCES:
    case EPERM:
      return ErrorKind::Denied;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::NoSpace;
    case EROFS:
      return ErrorKind::ReadOnly;
    case EFBIG:
      return ErrorKind::TooLarge;
    case EAGAIN:
      return ErrorKind::WouldBlock;  // EWOULDBLOCK is the same number on Linux
    case ENOMEM:
      return ErrorKind::NoMemory;
    case EINVAL:
      return ErrorKind::Invalid;
    case ENAMETOOLONG:
      return ErrorKind::NameTooLong;
    case EXDEV:
      return ErrorKind::CrossDevice;
    case EIO:
      return ErrorKind::InputOutput;
    case EINTR:
      return ErrorKind::Interrupted;
    case EBADF:
      return ErrorKind::BadHandle;
    case EMLINK:
      return ErrorKind::TooManyLinks;
    case ENXIO:
      return ErrorKind::NoDevice;
    case ENOTEMPTY:
      return ErrorKind::NotEmpty;
    default:
      return ErrorKind::Other;
  }
}

// Gives one representative number per kind, for errors that start from a kind and have no errno of
// their own. A new kind needs a case here, or it falls through to EIO.
int NumberOfKind(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None:
      return 0;
    case ErrorKind::NotFound:
      return ENOENT;
    case ErrorKind::Exists:
      return EEXIST;
    case ErrorKind::IsDirectory:
      return EISDIR;
    case ErrorKind::NotDirectory:
      return ENOTDIR;
    case ErrorKind::Link:
      return ELOOP;
    case ErrorKind::Denied:
      return EACCES;
    case ErrorKind::NoSpace:
      return ENOSPC;
    case ErrorKind::ReadOnly:
      return EROFS;
    case ErrorKind::TooLarge:
      return EFBIG;
    case ErrorKind::WouldBlock:
      return EAGAIN;
    case ErrorKind::NoMemory:
      return ENOMEM;
    case ErrorKind::Invalid:
      return EINVAL;
    case ErrorKind::NameTooLong:
      return ENAMETOOLONG;
    case ErrorKind::CrossDevice:
      return EXDEV;
    case ErrorKind::InputOutput:
      return EIO;
    case ErrorKind::Interrupted:
      return EINTR;
    case ErrorKind::BadHandle:
      return EBADF;
    case ErrorKind::TooManyLinks:
      return EMLINK;
    case ErrorKind::NoDevice:
      return ENXIO;
    case ErrorKind::NotEmpty:
      return ENOTEMPTY;
    case ErrorKind::Other:
      break;
  }
  return EIO;
}

// Call it directly after the failure, since a later library call may overwrite errno.
Error PosixLastError() {
  return Error(KindOfNumber(errno), errno);
}

// The number is kept even when its kind is Other, so the text stays specific.
Error::Error(int number) : kind(KindOfNumber(number)), number(number) {}

Error ErrorOfKind(ErrorKind kind) {
  return Error(kind, NumberOfKind(kind));
}

// Goes by the number alone; the kind plays no part.
std::string ErrorText(const Error& error) {
  return std::strerror(error.number);
}

// A count of 0 is a success with no bytes; only a negative one consults errno.
ReadResult::ReadResult(long count) {
  if (count >= 0) {
    bytes_ = static_cast<std::size_t>(count);
  } else {
    error_ = PosixLastError();
    // With errno at 0 the kind would be None, and a failed read would pass for a success.
    if (!error_.Failed()) error_ = ErrorOfKind(ErrorKind::InputOutput);
  }
}
