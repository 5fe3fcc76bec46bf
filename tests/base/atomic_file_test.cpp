#include "base/atomic_file.h"

#include "tests/support/file_helpers.h"
#include "tests/support/file_modes.h"
#include "tests/support/planted_by_nobody.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
protected:
  void SetUp() override { oldMask_ = umask(022); }
  void TearDown() override { umask(oldMask_); }

  static std::string read(const std::string &path) { return ReadWholeFile(path); }
  std::vector<std::string> names() const { return FolderNames(folder_); }
  static mode_t modeOf(const std::string &path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }
  void writeOld(const std::string &text, mode_t mode) {
    std::ofstream(path_, std::ios::binary) << text;
    ASSERT_EQ(chmod(path_.c_str(), mode), 0);
  }

  TempFolder temp_{"atomic"};
  std::string folder_ = temp_.path();
  std::string path_ = folder_ + "/filter.flt";
  mode_t oldMask_ = 0;
};

TEST_F(AtomicFile, CreatesANewFileWithTheUsualPermissions) {
  std::string error;
  std::string content("line\r\nwith\0zero", 15);
  ASSERT_TRUE(WriteFileAtomically(path_, content, error)) << error;
  EXPECT_EQ(read(path_), content);
  EXPECT_EQ(modeOf(path_), 0644u);
  EXPECT_EQ(names(), std::vector<std::string>{"filter.flt"});

  umask(077);
  std::string second = folder_ + "/second";
  ASSERT_TRUE(WriteFileAtomically(second, "x", error)) << error;
  EXPECT_EQ(modeOf(second), 0600u);
}

TEST_F(AtomicFile, ReplacesTheWholeFileAndKeepsItsPermissions) {
  writeOld("a much longer old content that must vanish", 0640);
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(path_, "new", error)) << error;
  EXPECT_EQ(read(path_), "new");
  EXPECT_EQ(modeOf(path_), 0640u);
  ASSERT_TRUE(WriteFileAtomically(path_, "", error)) << error;
  EXPECT_EQ(read(path_), "");
  EXPECT_EQ(names(), std::vector<std::string>{"filter.flt"});
}

// Saves give files the permissions every writer of ours gives them.
TEST_F(AtomicFile, PermissionsComeFromTheUmaskOrTheReplacedFile) {
  ExpectModesOfTheUmaskOrTheReplacedFile(path_, [&] {
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path_, "new", error)) << error;
  });
}

TEST_F(AtomicFile, MissingFolderFailsWithTheSystemText) {
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(folder_ + "/absent/filter.flt", "x", error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_TRUE(names().empty());
}

TEST_F(AtomicFile, FailedRenameRemovesTheTemporaryFile) {
  ASSERT_TRUE(fs::create_directory(path_));
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(path_, "x", error));
  EXPECT_EQ(error, "Is a directory");
  EXPECT_EQ(names(), std::vector<std::string>{"filter.flt"});
  EXPECT_TRUE(fs::is_directory(path_));
}

// A write that runs out of room part way (here: the file size limit, which
// binds root as well) leaves the old file as it was.
TEST_F(AtomicFile, FailedWriteLeavesTheOldFileIntact) {
  writeOld("old content", 0600);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  bool written = WriteFileAtomically(path_, "far more than four bytes", error);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "File too large");
  EXPECT_EQ(read(path_), "old content");
  EXPECT_EQ(modeOf(path_), 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"filter.flt"});
}

TEST_F(AtomicFile, ReadOnlyFolderFailsAndKeepsTheOldFile) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root writes into read-only folders";
  writeOld("old content", 0644);
  ASSERT_EQ(chmod(folder_.c_str(), 0500), 0);
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(path_, "new", error));
  EXPECT_EQ(error, "Permission denied");
  EXPECT_EQ(read(path_), "old content");
  EXPECT_EQ(names(), std::vector<std::string>{"filter.flt"});
}

// What is not ours is never replaced: devices, FIFOs and links to them are
// written in place, a link to a file keeps being a link, a read-only file
// and an empty name are refused.
TEST_F(AtomicFile, TargetsThatAreNotPlainFilesAreWrittenInPlaceOrRefused) {
  const std::string fifo = folder_ + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string real = folder_ + "/real.txt";
  std::ofstream(real) << "old";
  fs::create_symlink(real, folder_ + "/to-real");
  fs::create_symlink("/dev/null", folder_ + "/to-null");
  const std::string readOnly = folder_ + "/ro.ini", locked = folder_ + "/locked.ini";
  std::ofstream(readOnly) << "keep";
  std::ofstream(locked) << "keep";
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0000), 0);

  struct Case {
    std::string path;
    bool written;
    std::string error;
  } cases[] = {
      {"/dev/null", true, ""},
      {folder_ + "/to-null", true, ""},
      {fifo, false, "nothing reads from it"}, // no reader: an error, never a wait
      {folder_ + "/to-real", true, ""},
      {readOnly, false, "the file is read-only (Permission denied)"},
      {locked, false, "the file is read-only (Permission denied)"},
      {"", false, "no file name"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(WriteFileAtomically(c.path, "new", error), c.written) << error;
    EXPECT_EQ(error, c.error);
  }
  struct stat info {};
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/null was replaced";
  EXPECT_TRUE(fs::is_symlink(folder_ + "/to-real"));
  EXPECT_EQ(read(real), "new");
  EXPECT_TRUE(fs::is_fifo(fifo));
  chmod(locked.c_str(), 0600);
  EXPECT_EQ(read(readOnly), "keep");
  EXPECT_EQ(read(locked), "keep");
  EXPECT_EQ(names(), (std::vector<std::string>{"locked.ini", "pipe", "real.txt", "ro.ini",
                                               "to-null", "to-real"}));
}

TEST_F(AtomicFile, AFifoWithAReaderGetsTheWholeContent) {
  const std::string fifo = folder_ + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big(1 << 20, 'x'); // more than a pipe holds: the reader must drain it
  std::string got;
  std::thread reader([&] { got = ReadWholeFile(fifo); });
  // The reader opens the FIFO first; until it does, the write is refused.
  std::string error;
  bool written = false;
  for (int attempt = 0; attempt < 500 && !written; ++attempt) {
    written = WriteFileAtomically(fifo, big, error);
    if (!written)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reader.join();
  EXPECT_TRUE(written) << error;
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// Another user's link, wherever it stands in the name, never steers a save
// of root's: in a folder anyone may write into (as /tmp), nobody plants links
// to root's file; each is refused, naming the link, and the file stays as it
// was. So is nobody's FIFO, even with a reader. Root's own links are
// followed as before.
TEST_F(AtomicFile, LinksAndFifosOfAnotherUserAreRefused) {
  if (const std::string why = CannotActAsNobody(); !why.empty())
    GTEST_SKIP() << why;
  const TRootsFile roots("atomic");
  const std::string &precious = roots.path();
  ASSERT_TRUE(ShareLikeTmp(folder_));
  const std::string shared = folder_ + "/";
  ASSERT_TRUE(AsNobody("cd " + folder_ + " && ln -s " + precious + " planted.json && ln -s " +
                       precious + " hop && ln -s " + roots.folder() + " folder && ln -s " +
                       roots.folder() + "/new.json dangling.json"));
  fs::create_symlink(shared + "hop", shared + "mine-to-hop.json");

  const struct {
    std::string path;
    std::string link; // the link refused
  } cases[] = {
      {shared + "planted.json", shared + "planted.json"},
      {shared + "mine-to-hop.json", shared + "hop"}, // a chain: root's link, then nobody's
      {shared + "folder/precious", shared + "folder"},
      {shared + "dangling.json", shared + "dangling.json"}, // would create a file of root's
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(c.path, "overwritten", error));
    EXPECT_EQ(error, "the link \"" + c.link +
                         "\" belongs to another user; links are followed only when they are "
                         "yours or root's");
  }
  EXPECT_TRUE(roots.Untouched());

  ASSERT_TRUE(AsNobody("cd " + folder_ + " && mkfifo pipe.json"));
  const int reader = open((shared + "pipe.json").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(shared + "pipe.json", "to nobody", error));
  EXPECT_EQ(error, "it belongs to another user");
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing was written to it";
  close(reader);

  fs::create_symlink(precious, shared + "mine.ini");
  ASSERT_TRUE(WriteFileAtomically(shared + "mine.ini", "new", error)) << error;
  EXPECT_EQ(read(precious), "new");
  EXPECT_TRUE(fs::is_symlink(shared + "mine.ini"));
}

// A process killed in the middle of a save leaves the old file and nothing
// beside it.
TEST_F(AtomicFile, AKillDuringASaveLeavesNoTemporary) {
  writeOld("old content", 0644);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    WriteFileAtomically(
        path_,
        [&](const TFileWriter &write) {
          write(std::string(100000, 'n'));
          [[maybe_unused]] const ssize_t n = ::write(ready[1], "w", 1);
          pause();
        },
        error);
    _exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(read(path_), "old content");
  EXPECT_EQ(names(), std::vector<std::string>{"filter.flt"});
}

TEST_F(AtomicFile, StaleTemporariesOfOurOwnNamingAreRemoved) {
  const auto make = [&](const std::string &name, bool old) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path) << "x";
    if (old) {
      const timespec times[2] = {{1000, 0}, {1000, 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  };
  make(".Vantor.ini.vantor-tmp-aB3dE9", true);  // ours, stale
  make(".Vantor.ini.vantor-tmp-xY7zQ1", false); // ours, maybe being written now
  make("Vantor.ini.vantor-tmp-aB3dE9", true);   // not hidden: not our naming
  make(".Vantor.ini.vantor-tmp-long123", true); // wrong length
  make("notes.txt", true);
  EXPECT_EQ(RemoveStaleTemporaries(folder_), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{".Vantor.ini.vantor-tmp-long123",
                                               ".Vantor.ini.vantor-tmp-xY7zQ1",
                                               "Vantor.ini.vantor-tmp-aB3dE9", "notes.txt"}));
}

} // namespace
