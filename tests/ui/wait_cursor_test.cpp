// WaitCursor: shown for a picture past the long-open pixel count, judged
// from its headers, and given back when the object goes.
#include "ui/import/wait_cursor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <stdexcept>

#include "support/bmp_writer.h"
#include "ui_fixture.h"

namespace {

// Writes each sample file to a temporary directory under a lowered pixel threshold, points a
// WaitCursor at its path and reads the application-wide override cursor to see the effect. The
// same cases run twice, leaving the scope normally and by an exception. That cursor is global
// state, so the tests rely on none being left over from an earlier one.
bool Waiting() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  return cursor && cursor->shape() == Qt::WaitCursor;
}

struct CursorCase {
  const char* name;
  std::vector<std::uint8_t> file;
  bool waits;  // past 1000 pixels
};

// GoogleTest finds this by argument-dependent lookup, so a failure prints the case name instead of
// a dump of the struct.
void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::uint8_t> Gray24(int width, int height) {
  return bmp::Bmp24(width, height,
                    std::vector<std::uint32_t>(std::size_t(width) * height, 0x808080));
}

// The limit is exclusive: 91 x 11 = 1001 pixels waits, 40 x 25 = 1000 does not.
const CursorCase kCases[] = {
    {"one_pixel_past", Gray24(91, 11), true},  // 1001
    {"exactly_the_count", Gray24(40, 25), false},
    {"small", Gray24(3, 2), false},
    {"not_a_picture", {'h', 'e', 'l', 'l', 'o'}, false},
    {"empty_file", {}, false},
};

class WaitCursorCases : public ::testing::TestWithParam<CursorCase> {
 protected:
  // The setter hands back the former count; TearDown restores it, or later tests in the process
  // would run with 1000.
  void SetUp() override { previous_ = SetLongOpenPixels(1000); }
  void TearDown() override { SetLongOpenPixels(previous_); }
  std::string Write(const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_.filePath("picture.bmp").toStdString();
    bmp::WriteFile(path, bytes);
    return path;
  }

  QTemporaryDir dir_;
  std::int64_t previous_ = 0;
};

TEST_P(WaitCursorCases, ShowsForALongOpenUntilItGoes) {
  const std::string path = Write(GetParam().file);
  ASSERT_FALSE(Waiting());
  {
    WaitCursor cursor;
    EXPECT_FALSE(Waiting());  // nothing before it is asked
    cursor.ShowForOpenOf(path);
    EXPECT_EQ(Waiting(), GetParam().waits);
    cursor.ShowForOpenOf(path);  // asked again: still one to give back
  }
  // Qt stacks override cursors, so a second push by the repeated call would still be here.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_P(WaitCursorCases, GoesWithAnException) {
  const std::string path = Write(GetParam().file);
  try {
    WaitCursor cursor;
    cursor.ShowForOpenOf(path);
    throw std::runtime_error("load failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, WaitCursorCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaitCursorMissing, AFileThatCannotBeOpenedShowsNone) {
  WaitCursor cursor;
  cursor.ShowForOpenOf("/nonexistent/picture.bmp");
  EXPECT_FALSE(Waiting());
}

}  // namespace
