// The graphics layer's vocabulary of failures: every reason's wording, the
// class that raises it, and whether an open puts the file in front. The
// texts are written out here in full, so that a changed wording or a changed
// prefix rule fails.
#include "graphics/exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "support/temp_dir.h"

namespace {

// Throws each failure on purpose and compares what arrives with a table of expected texts. Catch
// runs a thrower and flattens the exception into a Caught record, which the tests then compare
// field by field. The rows of kReasons drive the parameterized test, first through Fail and then
// again through FailNamingFile; a plain test holds the table to the order of ErrorReason. The
// remaining tests go through the save functions, the classes' own constructors and a real load
// from disk.
enum class Class { kBase, kFOpen, kRead, kInvalidGraphic, kInvalidOperation, kOS };

// Class names are compared as text, so a failed expectation prints "EReadError" and not a bare
// number. The switch has no default, which lets a compiler warn when an enumerator is added
// without a name.
const char* NameOf(Class c) {
  switch (c) {
    case Class::kBase:
      return "Exception";
    case Class::kFOpen:
      return "EFOpenError";
    case Class::kRead:
      return "EReadError";
    case Class::kInvalidGraphic:
      return "EInvalidGraphic";
    case Class::kInvalidOperation:
      return "EInvalidGraphicOperation";
    case Class::kOS:
      return "EOSError";
  }
  return "?";
}

// The defaults are what a test sees when nothing was thrown. error_code stays 0 for every class
// but EOSError.
struct Caught {
  Class cls = Class::kBase;
  std::string message;
  ErrorReason reason = ErrorReason::kOther;
  int error_code = 0;
};

// Handlers are tried from top to bottom, so the one for the base Exception has to stay last;
// placed earlier, it would take the derived classes too and report them as kBase. Anything not
// derived from Exception passes through to the test framework.
template <class Throw>
Caught Catch(Throw&& thrower) {
  Caught c;
  const auto take = [&c](Class cls, const Exception& e) {
    c.cls = cls;
    c.message = e.Message();
    c.reason = e.Reason();
  };
  try {
    thrower();
    // This failure is not fatal: the function goes on and returns the default record, so the
    // caller's own expectations still run.
    ADD_FAILURE() << "nothing thrown";
  } catch (const EFOpenError& e) {
    take(Class::kFOpen, e);
  } catch (const EReadError& e) {
    take(Class::kRead, e);
  } catch (const EInvalidGraphic& e) {
    take(Class::kInvalidGraphic, e);
  } catch (const EInvalidGraphicOperation& e) {
    take(Class::kInvalidOperation, e);
  } catch (const EOSError& e) {
    take(Class::kOS, e);
    c.error_code = e.ErrorCode();
  } catch (const Exception& e) {
    take(Class::kBase, e);
  }
  return c;
}

struct ReasonCase {
  ErrorReason reason;
  std::vector<std::string> args;
  Class cls;
  std::string text;
  bool names_path;
  // Rows that leave this out expect ENOMEM, as kTooLarge, kNoMemory and kOverBudget do. It is
  // compared only where cls is kOS.
  int error_code = ENOMEM;  // an EOSError's
};

// A row's index must equal the value of its reason: kHeaderSize is row 4, so its enumerator is 4.
// A new reason needs its row at the same place in the order.
const ReasonCase kReasons[] = {
    {ErrorReason::kOther,
     {"form.txt:3: no such property"},
     Class::kBase,
     "form.txt:3: no such property",
     false},
    {ErrorReason::kCannotOpen, {"/tmp/a.bmp"}, Class::kFOpen, "Cannot open file /tmp/a.bmp", false},
    {ErrorReason::kStreamRead, {}, Class::kRead, "Stream read error", false},
    {ErrorReason::kNotValid, {}, Class::kInvalidGraphic, "Bitmap image is not valid", false},
    {ErrorReason::kHeaderSize,
     {"13"},
     Class::kInvalidGraphic,
     "Unsupported bitmap header size 13",
     true},
    {ErrorReason::kArrayLoops,
     {},
     Class::kInvalidGraphic,
     "Bitmap array's chain of headers loops",
     true},
    {ErrorReason::kArrayPastEnd,
     {},
     Class::kInvalidGraphic,
     "Bitmap array's chain of headers points past the end of the file",
     true},
    {ErrorReason::kDimensions, {}, Class::kInvalidGraphic, "Bitmap dimensions are not valid", true},
    {ErrorReason::kMasks, {}, Class::kInvalidGraphic, "Bitmap colour masks are not valid", true},
    {ErrorReason::kBitCount, {"7"}, Class::kInvalidGraphic, "Unsupported bitmap bit count 7", true},
    {ErrorReason::kCompression,
     {"RLE8", "24"},
     Class::kInvalidGraphic,
     "Unsupported bitmap compression RLE8 for 24-bit pixels",
     true},
    {ErrorReason::kCompressionWithoutBits,
     {"CMYK"},
     Class::kInvalidGraphic,
     "Unsupported bitmap compression CMYK without a bit count",
     true},
    {ErrorReason::kTopDown,
     {"Run-length"},
     Class::kInvalidGraphic,
     "Run-length encoded bitmap cannot be top-down",
     true},
    {ErrorReason::kEmbeddedBroken,
     {"PNG", "IHDR: CRC error"},
     Class::kInvalidGraphic,
     "Embedded PNG stream is not valid: IHDR: CRC error",
     true},
    {ErrorReason::kNotAPicture,
     {},
     Class::kInvalidGraphic,
     "The file is not a picture in any format the program reads",
     true},
    {ErrorReason::kDamaged,
     {"PNG", "its header ends early"},
     Class::kInvalidGraphic,
     "The PNG picture is damaged: its header ends early",
     true},
    {ErrorReason::kKindNotRead,
     {"JPEG", "12 bits a sample"},
     Class::kInvalidGraphic,
     "The program does not read this kind of JPEG picture: 12 bits a sample",
     true},
    {ErrorReason::kTooLarge,
     {"2147483648 x 1 pixels"},
     Class::kOS,
     "The picture is too large: 2147483648 x 1 pixels",
     true},
    {ErrorReason::kNoMemory,
     {"a picture of 3 x 2 pixels"},
     Class::kOS,
     "Not enough memory for a picture of 3 x 2 pixels",
     true},
    {ErrorReason::kOverBudget,
     {"Not enough memory for a picture of 3 x 2 pixels", "7.9 GB", "1.0 GB"},
     Class::kOS,
     "Not enough memory for a picture of 3 x 2 pixels: it needs 7.9 GB, 1.0 GB available",
     true},
    {ErrorReason::kScanLine, {}, Class::kInvalidOperation, "Scan line index out of range", false},
    {ErrorReason::kDiskFull, {}, Class::kOS, "The disk is full", false, ENOSPC},
    {ErrorReason::kFolderGone, {}, Class::kOS, "The folder is not there", false, ENOENT},
    {ErrorReason::kNoPermission, {}, Class::kOS, "No permission to write", false, EACCES},
    {ErrorReason::kTooLargeForFormat,
     {"70000 x 70000 pixels", "BMP", "4 GiB a file"},
     Class::kOS,
     "A picture of 70000 x 70000 pixels is too large for BMP, which holds at most 4 GiB a file",
     false,
     EFBIG},
    {ErrorReason::kSystemRefused,
     {"Input/output error"},
     Class::kOS,
     "Input/output error",
     false,
     EIO},
};

// GoogleTest finds this overload by the argument's type and shows the expected text for a failing
// row, where it would otherwise dump the struct's bytes.
void PrintTo(const ReasonCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ReasonTest : public testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonTest, HasItsWordingClassAndPrefixRule) {
  const ReasonCase& c = GetParam();
  // Fail takes its arguments as a braced list, whose length is fixed when compiling, so the row's
  // argument count picks the call. No case has a break: each relies on Fail throwing. The default
  // serves rows with three arguments, such as kOverBudget.
  const auto fail = [&c] {
    switch (c.args.size()) {
      case 0:
        Fail(c.reason);
      case 1:
        Fail(c.reason, {c.args[0]});
      case 2:
        Fail(c.reason, {c.args[0], c.args[1]});
      default:
        Fail(c.reason, {c.args[0], c.args[1], c.args[2]});
    }
  };
  const Caught caught = Catch(fail);
  EXPECT_EQ(caught.message, c.text);
  EXPECT_STREQ(NameOf(caught.cls), NameOf(c.cls));
  EXPECT_EQ(caught.reason, c.reason);
  if (c.cls == Class::kOS) {
    EXPECT_EQ(caught.error_code, c.error_code);
  }
  EXPECT_EQ(NamesPath(c.reason), c.names_path);

  // An open's prefix keeps the class and the reason.
  const Caught named = Catch([&] {
    try {
      fail();
    } catch (const Exception& e) {
      // Here e is seen only as its base class, so the class checked below has to be restored by
      // FailNamingFile. It throws out of this handler into the outer Catch, which reports a
      // failure if nothing comes.
      FailNamingFile(e, "/pictures/a.bmp");
    }
  });
  // The prefix is expected on every row, also where names_path is false: FailNamingFile does not
  // apply that rule itself.
  EXPECT_EQ(named.message, "/pictures/a.bmp: " + c.text);
  EXPECT_STREQ(NameOf(named.cls), NameOf(c.cls));
  EXPECT_EQ(named.reason, c.reason);
  // For classes other than EOSError this compares 0 with 0.
  EXPECT_EQ(named.error_code, caught.error_code);
}

INSTANTIATE_TEST_SUITE_P(EveryReason, ReasonTest, testing::ValuesIn(kReasons));

TEST(ReasonTest, TheTableHoldsEveryReason) {
  // kSystemRefused stands for the end of the enumeration, so it has to remain the last reason for
  // this count to cover them all.
  EXPECT_EQ(std::size(kReasons), std::size_t(ErrorReason::kSystemRefused) + 1);
  // The size alone would accept one reason twice and another left out; matching each value to its
  // index rules that out.
  for (std::size_t i = 0; i < std::size(kReasons); ++i)
    EXPECT_EQ(std::size_t(kReasons[i].reason), i) << i;
}

// A save's failure: the errno of the call that failed picks the reason (any
// other errno is the system's own words), the save's words go in front, and
// the EOSError carries the errno itself.
TEST(ReasonTest, ASaveNamesItsFileAndItsReasonByTheErrno) {
  struct Case {
    int error;
    ErrorReason reason;
  };
  // Several errnos share a reason. EFBIG gives kSystemRefused, although kTooLargeForFormat carries
  // EFBIG as its own code: that reason is never derived from an errno here.
  const Case cases[] = {
      {ENOSPC, ErrorReason::kDiskFull},
      {EDQUOT, ErrorReason::kDiskFull},
      {ENOENT, ErrorReason::kFolderGone},
      {ENOTDIR, ErrorReason::kFolderGone},
      {EACCES, ErrorReason::kNoPermission},
      {EPERM, ErrorReason::kNoPermission},
      {EROFS, ErrorReason::kNoPermission},
      {ENOMEM, ErrorReason::kNoMemory},
      {EIO, ErrorReason::kSystemRefused},
      {EFBIG, ErrorReason::kSystemRefused},
      {ENAMETOOLONG, ErrorReason::kSystemRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(SaveReasonOf(c.error), c.reason);
  }
  const Caught full = Catch([] { FailSaving("/p/a.png", ErrorReason::kDiskFull, EDQUOT); });
  EXPECT_EQ(full.message, "Cannot save file /p/a.png: The disk is full");
  EXPECT_STREQ(NameOf(full.cls), "EOSError");
  EXPECT_EQ(full.reason, ErrorReason::kDiskFull);
  // The errno passed in wins over the reason's own, which is ENOSPC for kDiskFull.
  EXPECT_EQ(full.error_code, EDQUOT);
  const Caught own = Catch([] {
    // An errno of 0 means no system call failed, so the error code falls back to the one belonging
    // to the reason.
    FailSaving("b.bmp", ErrorReason::kTooLargeForFormat, 0, {"1 x 1 pixels", "BMP", "4 GiB"});
  });
  EXPECT_EQ(own.message,
            "Cannot save file b.bmp: A picture of 1 x 1 pixels is too large for BMP, which holds "
            "at most 4 GiB");
  EXPECT_EQ(own.error_code, EFBIG) << "the reason's own errno";
}

// The classes' own constructors give their reason's wording.
TEST(ReasonTest, ClassesMadeDirectlyCarryTheirReason) {
  EXPECT_EQ(EReadError().Message(), "Stream read error");
  EXPECT_EQ(EReadError().Reason(), ErrorReason::kStreamRead);
  EXPECT_EQ(EInvalidGraphic().Message(), "Bitmap image is not valid");
  EXPECT_EQ(EInvalidGraphic().Reason(), ErrorReason::kNotValid);
  EXPECT_EQ(EFOpenError("x.bmp").Message(), "Cannot open file x.bmp");
  EXPECT_EQ(EFOpenError("x.bmp").Reason(), ErrorReason::kCannotOpen);
  EXPECT_EQ(Exception("free words").Reason(), ErrorReason::kOther);
}

// The open names the file by the reason, whatever the message says: a
// broken file's own wording gets the path, the standard text does not.
TEST(ReasonTest, AnOpenNamesTheFileByTheReason) {
  TempDir dir("reasons");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string expected;  // with <path> for the file's path
  };
  // Builds a 14-byte file header and then the size field, lowest byte first: 13 becomes 0D 00 00
  // 00. Zeros fill it up to 78 bytes, so the size is what gets refused and not a file that ends
  // early.
  const auto header = [](std::uint32_t size) {
    std::vector<std::uint8_t> b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(size >> (8 * i)));
    b.resize(14 + 64);
    return b;
  };
  const Case cases[] = {
      {"no signature", std::vector<std::uint8_t>(40, 'x'), "Bitmap image is not valid"},
      {"header size 13", header(13), "<path>: Unsupported bitmap header size 13"},
      {"cut in the file header", {'B', 'M', 1}, "Stream read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "file.bmp";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the load. Opening it also truncates the previous case's file; otherwise the 3-byte
    // case would keep the tail of the 78 bytes before it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    std::string expected = c.expected;
    // The path is known only at run time. The marker is 6 characters long, so substr(6) keeps the
    // text from the colon on.
    if (expected.rfind("<path>", 0) == 0) expected = path + expected.substr(6);
    TBitmap bitmap;
    EXPECT_EQ(Catch([&] { bitmap.LoadFromFile(path); }).message, expected);
  }
}

}  // namespace
