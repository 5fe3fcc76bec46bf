// Reading the program's own files: what is not a regular file of a sane
// size reads as missing, at once, whatever stands at the name.
#include "base/regular_file.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(RegularFile, OnlyARegularFileOfASaneSizeIsRead) {
  TempFolder temp("regular");
  const std::string folder = temp.path() + "/";
  std::ofstream(folder + "plain.ini") << "Left=10\n";
  std::ofstream(folder + "big.ini") << std::string(2000, 'x');
  ASSERT_EQ(mkfifo((folder + "fifo.ini").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder + "zero.ini");
  fs::create_symlink(folder + "plain.ini", folder + "link.ini");
  fs::create_directory(folder + "dir.ini");

  struct Case {
    const char *name;
    EFileRead result;
    std::string content;
  } cases[] = {
      {"plain.ini", EFileRead::Read, "Left=10\n"},
      {"link.ini", EFileRead::Read, "Left=10\n"},
      {"absent.ini", EFileRead::Missing, ""},
      {"fifo.ini", EFileRead::Missing, ""}, // never waits for a writer
      {"zero.ini", EFileRead::Missing, ""}, // a device: never read to bad_alloc
      {"dir.ini", EFileRead::Missing, ""},
      {"big.ini", EFileRead::Missing, ""}, // larger than allowed below
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const TFileContent file = ReadRegularFile(folder + c.name, 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(file.Result, c.result);
    EXPECT_EQ(file.Content, c.content);
  }
}

} // namespace
