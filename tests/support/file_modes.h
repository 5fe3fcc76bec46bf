#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

// The permissions every writer of ours gives a file, checked on one that
// writes `path` anew each time `write` is called: a new file gets what the
// umask leaves of 0666, as any new file does; a replaced file keeps its
// permissions, never wider, and no set-ID bit that would lend it our rights.
inline void ExpectModesOfTheUmaskOrTheReplacedFile(const std::string &path,
                                                   const std::function<void()> &write) {
  const struct {
    mode_t mask;
    mode_t old; // 0: no file before
    mode_t expected;
  } cases[] = {
      {022, 0, 0644},    {002, 0, 0664},    {077, 0, 0600},
      {022, 0600, 0600}, {022, 0664, 0664}, {022, 04755, 0755},
  };
  const mode_t oldMask = umask(022);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "umask " << c.mask << ", old " << c.old);
    std::filesystem::remove(path);
    if (c.old != 0) {
      std::ofstream(path) << "old";
      ASSERT_EQ(chmod(path.c_str(), c.old), 0);
    }
    umask(c.mask);
    ASSERT_NO_FATAL_FAILURE(write());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
  }
  umask(oldMask);
}
