// What the file system can do to the open command between the dialog and the
// reader: every path that cannot be opened as a regular file gives "Cannot
// open file <full path>." and leaves the window as it was; odd but good paths
// load.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "program_fixture.h"

namespace {

namespace fs = std::filesystem;

class FileFaultTest : public ProgramTest {
 protected:
  // A window that shows something to lose: a 60 x 40 picture and its gray.
  void SetUp() override {
    ProgramTest::SetUp();
    Open(Picture("shown.bmp", MakePicture(60, 40, [](int x, int y) {
                   return std::uint32_t(x * 4) << 16 | std::uint32_t(y * 6) << 8 | 0x40;
                 })));
    ASSERT_TRUE(dialogs_->messages.empty());
    ASSERT_EQ(PictureWidth, 60);
  }

  std::string Path(const std::string& name) const {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }

  // Opens `path` and expects the open error for it, the window unchanged.
  void ExpectCannotOpen(const std::string& path) {
    SCOPED_TRACE(path);
    const WindowState before = State();
    dialogs_->messages.clear();
    dialogs_->titles.clear();
    Open(path);
    ASSERT_EQ(dialogs_->messages.size(), 1u);
    EXPECT_EQ(dialogs_->messages[0], "Cannot open file " + path + ".");
    EXPECT_EQ(dialogs_->titles[0], "graypeel");
    EXPECT_EQ(State(), before);
  }
};

TEST_F(FileFaultTest, PathsThatAreNoRegularFileCannotBeOpened) {
  const std::string good = Picture("good.bmp", MakePicture(3, 3, [](int, int) { return 0u; }));
  const std::string directory = Path("folder.bmp");
  ASSERT_TRUE(fs::create_directory(directory));
  const std::string fifo = Path("pipe.bmp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string loop = Path("loop.bmp");
  fs::create_symlink(loop, loop);
  const std::string dangling = Path("dangling.bmp");
  fs::create_symlink(Path("gone.bmp"), dangling);

  for (const std::string& path : {
           directory,
           fifo,  // no writer: opening must not wait for one
           std::string("/dev/zero"), std::string("/dev/null"), loop, dangling,
           good + "/inside.bmp",          // a file used as a folder
           Path(std::string(300, 'n')),   // a name longer than the system allows
           Path("missing été 日本.bmp"),  // the message keeps the bytes of the name
       }) {
    ExpectCannotOpen(path);
  }
}

TEST_F(FileFaultTest, AFileRemovedWhileTheDialogIsUpCannotBeOpened) {
  const std::string path = Picture("brief.bmp", MakePicture(8, 8, [](int, int) { return 0u; }));
  dialogs_->while_open = [path] { fs::remove(path); };
  ExpectCannotOpen(path);
}

// A picture in a folder and under a name with blanks and letters beyond
// ASCII, and one reached through a link, load like any other.
TEST_F(FileFaultTest, NamesWithBlanksAndNonAsciiLettersLoad) {
  const fs::path folder = Path("my pictures 写真");
  ASSERT_TRUE(fs::create_directory(folder));
  const bmp::TestPicture picture =
      MakePicture(30, 20, [](int x, int) { return x < 15 ? 0xFF0000u : 0x0000FFu; });
  const std::string path = folder / "été à l'eau ü.bmp";
  bmp::WriteFile(path, bmp::Bmp24(picture.width, picture.height, picture.rgb));
  const std::string link = Path("link to it.bmp");
  fs::create_symlink(path, link);

  for (const std::string& chosen : {path, link}) {
    SCOPED_TRACE(chosen);
    Open(Picture("reset.bmp", MakePicture(5, 5, [](int, int) { return 0u; })));
    Open(chosen);
    EXPECT_TRUE(dialogs_->messages.empty());
    EXPECT_EQ(PictureWidth, 30);
    EXPECT_EQ(PictureHeight, 20);
    const QImage gray = Shown(Form1->Image2->Widget());
    EXPECT_EQ(gray.pixel(0, 0), qRgb(Level(0xFF0000), Level(0xFF0000), Level(0xFF0000)));
    EXPECT_EQ(gray.pixel(29, 19), qRgb(Level(0x0000FF), Level(0x0000FF), Level(0x0000FF)));
  }
}

// A file far larger than any picture, named .bmp, with a small picture's
// header: only what the header asks for is read, the rest never is.
TEST_F(FileFaultTest, AHugeSparseFileLoadsWhatItsHeaderSays) {
  const std::string path = Path("disk image.bmp");
  bmp::WriteFile(path, bmp::Bmp24(4, 2, {0xFFFFFF, 0, 0, 0, 0, 0, 0, 0xFFFFFF}));
  fs::resize_file(path, std::uintmax_t(4) << 30);  // 4 GiB, no blocks on disk
  Open(path);
  EXPECT_TRUE(dialogs_->messages.empty());
  EXPECT_EQ(PictureWidth, 4);
  EXPECT_EQ(PictureHeight, 2);
  EXPECT_EQ(Shown(Form1->Image2->Widget()).pixel(3, 1), qRgb(255, 255, 255));
}

// Permission bits do not stop root, so the check runs in a child process
// that becomes an unprivileged user first. The child reports by exit code.
TEST_F(FileFaultTest, AFileWithoutReadPermissionCannotBeOpened) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string readable =
      Picture("readable.bmp", MakePicture(9, 7, [](int, int) { return 0x00FF00u; }));
  const std::string locked = Picture("locked.bmp", MakePicture(9, 7, [](int, int) { return 0u; }));
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // The folder must let the other user in, so that only the file's bits stop it.
  ASSERT_EQ(::chmod(dir_.path().toLocal8Bit().constData(), 0755), 0);

  const auto as_nobody = [&] {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      std::fprintf(stderr, "cannot become user %u\n", unsigned(kNobody));
      std::_Exit(2);
    }
    // The same user can read a file whose bits allow it...
    Open(readable);
    if (!dialogs_->messages.empty() || PictureWidth != 9) {
      std::fprintf(stderr, "the readable file did not load\n");
      std::_Exit(3);
    }
    // ...and not the other one.
    const WindowState before = State();
    Open(locked);
    const std::vector<std::string> expected = {"Cannot open file " + locked + "."};
    if (dialogs_->messages != expected || !(State() == before)) {
      std::fprintf(stderr, "got %zu messages, first \"%s\"; window %s\n", dialogs_->messages.size(),
                   dialogs_->messages.empty() ? "" : dialogs_->messages[0].c_str(),
                   State() == before ? "unchanged" : "changed");
      std::_Exit(4);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(as_nobody(), testing::ExitedWithCode(0), "");
}

}  // namespace
