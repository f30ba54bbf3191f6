// The replacing file: the target changes only by a complete rename; every
// failure leaves the target as it was, no temporary file behind, and names
// the system's reason.
#include "graphics/replacing_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, closed at the end of the statement, so the bytes can be read back by
// the next one. What the file held before is truncated.
void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lists hidden names too, so a temporary file left behind shows up whatever it is called. Folders
// inside are named but not entered.
std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Writes `bytes` through a ReplacingFile with `calls`; false on any failure.
bool Replace(const fs::path& target, const std::string& bytes, const FileCalls& calls,
             int* error = nullptr) {
  ReplacingFile file(target.string(), calls);
  // Written in two parts so that a failure can fall between them: the 9 bytes of "new bytes" go as
  // 4, then 5. The chain stops at the first step that fails, so nothing is committed after a
  // failed write.
  const bool ok = file.Open() && file.Write(bytes.data(), bytes.size() / 2) &&
                  file.Write(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2) &&
                  file.Commit();
  // Read while the file object still lives. Its destructor runs on return, so callers look at the
  // folder after any cleanup it does.
  if (error) *error = file.Error();
  return ok;
}

TEST(ReplacingFileTest, ANewFileGetsTheBytesAndTheUsualPermissions) {
  TempDir dir("replacing");
  // The mask can only be read by setting it, so it is put back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(Replace(dir / "new.png", "fresh bytes", FileCalls::System()));
  EXPECT_EQ(ReadAll(dir / "new.png"), "fresh bytes");
  EXPECT_EQ(Entries(dir), std::set<std::string>{"new.png"});
  struct stat info {};
  ASSERT_EQ(::stat((dir / "new.png").c_str(), &info), 0);
  // 07777 strips the file type bits from the mode. With a mask of 022, 0666 becomes 0644.
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
}

TEST(ReplacingFileTest, AnExistingFileIsReplacedWholeAndKeepsItsPermissions) {
  TempDir dir("replacing");
  // Far longer than the new bytes, so writing over the old file without truncating it would leave
  // a tail of x.
  WriteAll(dir / "old.png", std::string(5000, 'x'));
  // Not the 0644 a new file gets under a mask of 022, so there the old permissions can be told
  // from the defaults.
  ASSERT_EQ(::chmod((dir / "old.png").c_str(), 0640), 0);
  ASSERT_TRUE(Replace(dir / "old.png", "short", FileCalls::System()));
  EXPECT_EQ(ReadAll(dir / "old.png"), "short");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "old.png").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir), std::set<std::string>{"old.png"});
}

TEST(ReplacingFileTest, ALinkStaysALinkAndWhatItNamesIsReplaced) {
  TempDir dir("replacing");
  fs::create_directory(dir / "real");
  WriteAll(dir / "real" / "picture.png", "old");
  fs::create_symlink(dir / "real" / "picture.png", dir / "link.png");
  ASSERT_TRUE(Replace(dir / "link.png", "new", FileCalls::System()));
  // A rename onto the link's own path would put a plain file in its place; the link has to be
  // resolved first.
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_EQ(ReadAll(dir / "real" / "picture.png"), "new");
  EXPECT_EQ(Entries(dir / "real"), std::set<std::string>{"picture.png"});
}

// Each call that can fail, failing with its errno; the target keeps its
// bytes, nothing else stays in the folder and the reason is the system's.
TEST(ReplacingFileTest, EveryFailureLeavesTheTargetAndNoTemporaryFile) {
  // Takes an errno and gives a call that sets it and returns -1. The lambdas below wrap it in the
  // signature each system call needs.
  const auto failing = [](int error) {
    return [error](auto...) {
      errno = error;
      return -1;
    };
  };
  struct Case {
    const char* what;
    FileCalls calls;
    int error;
    std::string reason;
  };
  // Four copies of the real calls, each with one call swapped below, so the rest of the sequence
  // still runs against the file system.
  FileCalls full = FileCalls::System(), fsync = full, rename = full, second_write = full;
  full.write = [f = failing(ENOSPC)](int, const void*, std::size_t) { return ssize_t(f()); };
  fsync.fsync = [f = failing(EIO)](int) { return f(); };
  rename.rename = [f = failing(EXDEV)](const char*, const char*) { return f(); };
  // The first write is taken, the second finds the disk full.
  auto writes = std::make_shared<int>(0);
  // The counter is shared through a pointer, so copies of this call made along with FileCalls
  // still count together.
  second_write.write = [writes](int fd, const void* data, std::size_t size) -> ssize_t {
    if (++*writes == 2) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, size);
  };
  // The reasons are the C library's own wording on Linux.
  const Case cases[] = {
      {"a full disk", full, ENOSPC, "No space left on device"},
      {"a full disk midway", second_write, ENOSPC, "No space left on device"},
      {"a failed flush", fsync, EIO, "Input/output error"},
      {"a failed rename", rename, EXDEV, "Invalid cross-device link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("replacing");
    WriteAll(dir / "kept.png", "kept");
    int error = 0;
    EXPECT_FALSE(Replace(dir / "kept.png", "new bytes", c.calls, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(SystemErrorText(error), c.reason);
    EXPECT_EQ(ReadAll(dir / "kept.png"), "kept");
    EXPECT_EQ(Entries(dir), std::set<std::string>{"kept.png"});
  }
}

TEST(ReplacingFileTest, AFolderThatGoesBeforeTheRenameIsAnErrorNotAFile) {
  TempDir dir("replacing");
  fs::create_directory(dir / "gone");
  FileCalls calls = FileCalls::System();
  const fs::path folder = dir / "gone";
  // The real rename still runs after the folder is removed, so the ENOENT is the system's and not
  // a made-up one.
  calls.rename = [folder](const char* from, const char* to) {
    fs::remove_all(folder);  // as another program might, the file in it too
    return ::rename(from, to);
  };
  int error = 0;
  EXPECT_FALSE(Replace(folder / "x.png", "bytes", calls, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(Entries(dir).empty());
}

TEST(ReplacingFileTest, NoFolderOrAFileForAFolderFailsAtOpen) {
  TempDir dir("replacing");
  WriteAll(dir / "plain", "x");
  struct Case {
    fs::path target;
    int error;
  };
  for (const Case& c :
       {Case{dir / "missing" / "x.png", ENOENT}, Case{dir / "plain" / "x.png", ENOTDIR}}) {
    SCOPED_TRACE(c.target.string());
    ReplacingFile file(c.target.string());
    EXPECT_FALSE(file.Open());
    // Checked before the calls below, so this is the error Open left.
    EXPECT_EQ(file.Error(), c.error);
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(file.Commit());
  }
  EXPECT_EQ(Entries(dir), std::set<std::string>{"plain"});
}

TEST(ReplacingFileTest, DiscardedOrDestroyedBeforeTheCommitLeavesNothing) {
  TempDir dir("replacing");
  WriteAll(dir / "kept.png", "kept");
  {
    ReplacingFile file((dir / "kept.png").string());
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("new", 3));
    // Shows there is a file to clean up; without this the checks after the block could pass with
    // nothing ever written.
    EXPECT_TRUE(fs::exists(file.TemporaryPath()));
    // A rename works only within one file system, so the temporary file has to sit beside its
    // target.
    EXPECT_EQ(fs::path(file.TemporaryPath()).parent_path(), fs::path(dir));
  }
  EXPECT_EQ(Entries(dir), std::set<std::string>{"kept.png"});
  EXPECT_EQ(ReadAll(dir / "kept.png"), "kept");
}

}  // namespace
