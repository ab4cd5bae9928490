// The platform's own terms: a system error told by its kind with its text
// kept, a handle that is none by default, a read that says what it read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace {

// Goes from number to kind and text; the next test goes the other way, from kind to text.
TEST(ContractTest, SystemErrorsAreToldByKindWithTheirOwnText) {
  // Kinds are coarser than numbers: EACCES and EPERM both give Denied, ENOSPC and EDQUOT both
  // NoSpace. ETXTBSY stands for a number without a kind of its own, which must give Other.
  const struct {
    int number;
    ErrorKind kind;
  } cases[] = {
      {ENOENT, ErrorKind::NotFound},
      {EEXIST, ErrorKind::Exists},
      {EISDIR, ErrorKind::IsDirectory},
      {ENOTDIR, ErrorKind::NotDirectory},
      {ELOOP, ErrorKind::Link},
      {EACCES, ErrorKind::Denied},
      {EPERM, ErrorKind::Denied},
      {ENOSPC, ErrorKind::NoSpace},
      {EDQUOT, ErrorKind::NoSpace},
      {EROFS, ErrorKind::ReadOnly},
      {EFBIG, ErrorKind::TooLarge},
      {EWOULDBLOCK, ErrorKind::WouldBlock},
      {ENOMEM, ErrorKind::NoMemory},
      {EINVAL, ErrorKind::Invalid},
      {ENAMETOOLONG, ErrorKind::NameTooLong},
      {EXDEV, ErrorKind::CrossDevice},
      {EIO, ErrorKind::InputOutput},
      {EMLINK, ErrorKind::TooManyLinks},
      {ENXIO, ErrorKind::NoDevice},
      {ENOTEMPTY, ErrorKind::NotEmpty},
      {EBADF, ErrorKind::BadHandle},
      {ETXTBSY, ErrorKind::Other},
  };
  const Platform table = PosixPlatform();
  for (const auto& c : cases) {
    // Set anew in each pass, right before last_error(), since library calls in between may change
    // errno.
    errno = c.number;
    const Error error = table.last_error();
    EXPECT_EQ(error.kind, c.kind) << std::strerror(c.number);
    EXPECT_TRUE(error.Failed());
    // The text must follow the number, not the kind, or EPERM would read like EACCES.
    EXPECT_EQ(ErrorText(error), std::strerror(c.number));
  }
  errno = 0;
  EXPECT_FALSE(table.last_error().Failed());
}

TEST(ContractTest, AnErrorMadeOfAKindReadsAsTheSystemSaysIt) {
  EXPECT_EQ(ErrorText(ErrorOfKind(ErrorKind::InputOutput)), std::strerror(EIO));
  // Two numbers share NoSpace; the text made from the kind is that of ENOSPC, not EDQUOT.
  EXPECT_EQ(ErrorText(ErrorOfKind(ErrorKind::NoSpace)), std::strerror(ENOSPC));
  EXPECT_EQ(ErrorOfKind(ErrorKind::Exists).kind, ErrorKind::Exists);
  EXPECT_FALSE(ErrorOfKind(ErrorKind::None).Failed());
}

TEST(ContractTest, AHandleIsNoneUntilATableHandsOneOut) {
  FileHandle none;
  EXPECT_TRUE(none.IsNone());
  EXPECT_FALSE(none.IsOpen());
  EXPECT_TRUE(none.Same(FileHandle::None()));
  // A third state: neither none nor open, yet accepted by open_at as the starting directory.
  EXPECT_FALSE(WORKING_DIRECTORY.IsNone());
  EXPECT_FALSE(WORKING_DIRECTORY.IsOpen());

  const Platform table = PosixPlatform();
  FileHandle missing = table.open_at(WORKING_DIRECTORY, "no such file here", OpenHow::Read);
  EXPECT_TRUE(missing.IsNone());
  EXPECT_EQ(table.last_error().kind, ErrorKind::NotFound);

  FileHandle dir = table.open_at(WORKING_DIRECTORY, ".", OpenHow::Directory);
  // Stops the test here on failure, as the read and the close below need an open handle.
  ASSERT_TRUE(dir.IsOpen());
  char byte;
  // A directory opens but its bytes can't be read, which gives a sure failure; the error comes
  // inside the result, without last_error().
  ReadResult read = table.read(dir, &byte, 1);
  EXPECT_FALSE(read.Ok());
  EXPECT_EQ(read.GetError().kind, ErrorKind::IsDirectory);
  EXPECT_TRUE(table.close(dir));
}

}  // namespace
