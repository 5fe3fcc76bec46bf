/*
 * Checks LoadFilter and SaveFilter against the filter file format. A "version1" file holds a tag,
 * then fixed lines: name, AllProto, 8 protocols, 32 ICMP types, source and destination address,
 * two ports, two switches and a handler count. A module line and a procedure line follow for each
 * handler, and "version2" adds a final "Program=" line. Each test runs in a fresh folder, with a
 * handler table of the three built-ins plus one fake plug-in row; loaded rows are resolved against
 * that table by module and name. Failures throw EFilterFileError: a missing file or a bad tag
 * leaves the record untouched, while a bad number keeps the fields read before it.
 */
#include "filters/builtin_handlers.h"
#include "filters/filter_file.h"
#include "filters/handler_table.h"

#include "tests/support/file_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A handler that does nothing; only its address matters, so a test can check that a loaded row
// resolved to exactly this entry.
int32_t fakePlugin(const void *, int32_t, TOutputProc) {
  return 0;
}

// Each test gets a fresh folder under /tmp and a handler table of exactly four rows: the built-ins
// at 0 to 2 and fakePlugin at 3, registered as "LTFake.so" / "FK_Handler".
class FilterFile : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantor-flt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = std::string(pattern) + "/";
    ClearFilterProcs();
    RegisterBuiltinHandlers();
    // Guards the row numbers sampleFilter relies on: with more built-ins, FilterProcs[3] would no
    // longer be the fake row.
    ASSERT_EQ(FilterProcCount, 3);
    ASSERT_TRUE(AddFilterProc({fakePlugin, "LTFake.so", "FK_Handler", "Fake handler"}));
  }
  void TearDown() override {
    // One test makes the folder read-only (0500); giving the owner full rights first lets
    // remove_all delete what is inside.
    fs::permissions(folder_, fs::perms::owner_all);
    fs::remove_all(folder_);
    ClearFilterProcs();
  }

  std::string write(const std::string &name, const std::string &content) {
    std::string path = folder_ + name;
    // Binary mode writes the "\r\n" ends exactly as built, so the loader sees the bytes a test
    // chose.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string read(const std::string &path) { return ReadWholeFile(path); }
  std::vector<std::string> names() const { return FolderNames(folder_); }
  // Loads `content` into `filter` and returns the error message, empty when
  // the load succeeded.
  std::string load(TIPFilter &filter, const std::string &content) {
    try {
      // Every call rewrites the same case.flt, so a later load in one test never reads an earlier
      // test file.
      LoadFilter(filter, write("case.flt", content));
    } catch (const EFilterFileError &error) {
      return error.what();
    }
    return {};
  }

  std::string folder_;
};

// The lines of a valid file with handler count `count` and no rows yet.
std::vector<std::string> baseLines(int count = 0) {
  // Indexes 0 to 2 are the tag, the name and AllProto; the 40 number lines that follow are the 8
  // protocols (indexes 3 to 10) and the 32 ICMP types (11 to 42).
  std::vector<std::string> lines = {"version1", "Base", "0"};
  for (int i = 0; i < 40; ++i)
    lines.push_back(std::to_string(i));
  // Indexes 43 to 48 are SIP, DIP, SPort, DPort, the return switch and the empty-payload switch;
  // the count at 49 makes the 50 fixed lines of every file.
  for (const char *line : {"1.2.3.4", "5.6.7.8", "80", "443", "1", "0"})
    lines.push_back(line);
  lines.push_back(std::to_string(count));
  return lines;
}

// Every line, the last included, gets `end`; a test that wants an unended last line trims it
// itself.
std::string joined(const std::vector<std::string> &lines, const char *end = "\r\n") {
  std::string text;
  for (const std::string &line : lines)
    text += line + end;
  return text;
}

TIPFilter sampleFilter() {
  TIPFilter filter;
  filter.Name = "Web and DNS";
  filter.AllProto = 0;
  filter.Protos = {6, 17, 1, 255, 255, 255, 255, 0};
  for (size_t i = 0; i < filter.IcmpTypes.size(); ++i)
    filter.IcmpTypes[i] = static_cast<uint8_t>(i == 0 ? 254 : 200 + i);
  filter.SIP = "192.168.1.10";
  // Spaces around DIP are kept on purpose: neither saving nor loading trims address lines.
  filter.DIP = " 10.0.0.1 ";
  filter.SPort = 1234;
  // A negative port is written and read back as is, as "-53".
  filter.DPort = -53;
  filter.ReturnPkg = 1;
  filter.IgZero = 7;
  filter.ProcCount = 3;
  // The rows are not in table order (text message, fake plug-in, standard head), so the file shows
  // that it follows Procs and not FilterProcs.
  filter.Procs[0] = FilterProcs[2];
  filter.Procs[1] = FilterProcs[3];
  filter.Procs[2] = FilterProcs[0];
  return filter;
}

// Compares only what the file stores. Desc is left out because a load takes it from the handler
// table; Program is checked separately.
void expectSameStoredFields(const TIPFilter &a, const TIPFilter &b) {
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(a.AllProto, b.AllProto);
  EXPECT_EQ(a.Protos, b.Protos);
  EXPECT_EQ(a.IcmpTypes, b.IcmpTypes);
  EXPECT_EQ(a.SIP, b.SIP);
  EXPECT_EQ(a.DIP, b.DIP);
  EXPECT_EQ(a.SPort, b.SPort);
  EXPECT_EQ(a.DPort, b.DPort);
  EXPECT_EQ(a.ReturnPkg, b.ReturnPkg);
  EXPECT_EQ(a.IgZero, b.IgZero);
  EXPECT_EQ(a.ProcCount, b.ProcCount);
  // All kMaxProcsPerFilter rows are compared, not just ProcCount of them, so rows past the count
  // must match as well.
  for (int i = 0; i < kMaxProcsPerFilter; ++i) {
    EXPECT_EQ(a.Procs[i].Proc, b.Procs[i].Proc) << "row " << i;
    EXPECT_EQ(a.Procs[i].DLLName, b.Procs[i].DLLName) << "row " << i;
    EXPECT_EQ(a.Procs[i].ProcName, b.Procs[i].ProcName) << "row " << i;
  }
}

TEST_F(FilterFile, SavedFileHasTheExactLinesAndLoadsBackUnchanged) {
  TIPFilter saved = sampleFilter();
  SaveFilter(saved, folder_);

  // AllProto "0", then the protocols 6, 17, 1, four 255s and 0, then ICMP type 0 as 254.
  std::vector<std::string> lines = {"version1", "Web and DNS", "0",   "6",   "17", "1",
                                    "255",      "255",         "255", "255", "0",  "254"};
  for (int i = 1; i < 32; ++i)
    lines.push_back(std::to_string(200 + i));
  // The return switch comes before the empty-payload switch.
  for (const char *line :
       {"192.168.1.10", " 10.0.0.1 ", "1234", "-53", "1", "7", "3", "Internal",
        "FL_PrintTextMessage", "LTFake.so", "FK_Handler", "Internal", "FL_PrintStdHead"})
    lines.push_back(line);
  // 50 fixed lines plus one module line and one procedure line for each of the 3 handlers.
  ASSERT_EQ(lines.size(), 50u + 2 * 3);
  // The file is named after the filter plus ".flt", and every line, the last included, ends in
  // "\r\n".
  EXPECT_EQ(read(folder_ + "Web and DNS.flt"), joined(lines));
  EXPECT_EQ(names(), std::vector<std::string>{"Web and DNS.flt"});

  TIPFilter loaded;
  LoadFilter(loaded, folder_ + "Web and DNS.flt");
  expectSameStoredFields(loaded, saved);
  // The fake row resolves back to fakePlugin by module and name, and takes its description from
  // the table.
  EXPECT_EQ(loaded.Procs[1].Proc, fakePlugin);
  EXPECT_EQ(loaded.Procs[1].Desc, "Fake handler");
}

// A program condition makes the file "version2" with one more line; a filter
// without one stays "version1" (above), which older builds read.
TEST_F(FilterFile, AProgramConditionIsWrittenAsVersionTwoAndReadBack) {
  TIPFilter saved = sampleFilter();
  saved.Program = "Firefox";
  SaveFilter(saved, folder_);
  const std::string text = read(folder_ + "Web and DNS.flt");
  // Only the tag changes; the lines keep the version1 layout, and "Program=" plus the value comes
  // after the last handler row.
  EXPECT_TRUE(text.starts_with("version2\r\nWeb and DNS\r\n")) << text;
  EXPECT_TRUE(text.ends_with("FL_PrintStdHead\r\nProgram=Firefox\r\n")) << text;

  TIPFilter loaded;
  LoadFilter(loaded, folder_ + "Web and DNS.flt");
  expectSameStoredFields(loaded, saved);
  EXPECT_EQ(loaded.Program, "Firefox");

  // A version1 file read into a record that had a condition leaves none.
  std::vector<std::string> lines = baseLines();
  LoadFilter(loaded, write("v1.flt", joined(lines)));
  EXPECT_EQ(loaded.Program, "");

  lines[0] = "version2";
  // After a version2 tag, the extra line must begin exactly with "Program=": an empty line,
  // another letter case or a bare value each throws.
  for (const char *bad : {"", "program=firefox", "Firefox"}) {
    std::vector<std::string> withBad = lines;
    withBad.push_back(bad);
    EXPECT_THROW(LoadFilter(loaded, write("bad.flt", joined(withBad))), EFilterFileError) << bad;
  }
  lines.push_back("Program=");
  LoadFilter(loaded, write("empty.flt", joined(lines)));
  EXPECT_EQ(loaded.Program, "") << "an empty condition is no condition";
}

TEST_F(FilterFile, LineFeedAloneEndsALineToo) {
  TIPFilter crlf, lf;
  std::vector<std::string> lines = baseLines(1);
  lines.push_back("Internal");
  lines.push_back("FL_DumpMessage");
  ASSERT_EQ(load(crlf, joined(lines)), "");
  ASSERT_EQ(load(lf, joined(lines, "\n")), "");
  expectSameStoredFields(lf, crlf);
  EXPECT_EQ(lf.SIP, "1.2.3.4");
  EXPECT_EQ(lf.Procs[0].Proc, FL_DumpMessage);
  // The last line needs no line end at all.
  std::string text = joined(lines);
  // Drops the final "\r\n", so the file ends right after the last procedure name.
  text.resize(text.size() - 2);
  TIPFilter unended;
  ASSERT_EQ(load(unended, text), "");
  EXPECT_EQ(unended.Procs[0].ProcName, "FL_DumpMessage");
}

TEST_F(FilterFile, MissingFileOrUnknownFormatLeavesTheRecordUntouched) {
  // A folder with a .flt name is reported as a missing file, not as an unknown format.
  ASSERT_TRUE(fs::create_directory(folder_ + "folder.flt"));
  struct Case {
    const char *label;
    std::string path;
    const char *message;
  } cases[] = {
      {"no file", folder_ + "absent.flt", "File Not Found"},
      {"a folder", folder_ + "folder.flt", "File Not Found"},
      {"letter case", write("a.flt", "Version1\r\nName\r\n"), "File Not Support"},
      {"trailing space", write("b.flt", "version1 \r\nName\r\n"), "File Not Support"},
      {"leading space", write("c.flt", " version1\r\nName\r\n"), "File Not Support"},
      {"other version", write("d.flt", "version3\r\nName\r\n"), "File Not Support"},
      {"empty file", write("e.flt", ""), "File Not Support"},
      {"lone CR", write("f.flt", "version1\rName\r\n"), "File Not Support"},
  };
  // Each case starts from a record with two fields set; the checks after the catch show that a
  // failed open or tag check writes nothing.
  for (const Case &c : cases) {
    TIPFilter filter;
    filter.Name = "untouched";
    filter.AllProto = 5;
    try {
      LoadFilter(filter, c.path);
      ADD_FAILURE() << c.label << ": loaded";
    } catch (const EFilterFileError &error) {
      EXPECT_STREQ(error.what(), c.message) << c.label;
    }
    EXPECT_EQ(filter.Name, "untouched") << c.label;
    EXPECT_EQ(filter.AllProto, 5) << c.label;
  }
}

TEST_F(FilterFile, BadNumberLineFailsAndKeepsWhatWasReadBefore) {
  // A file cut after line 49: the handler count reads as an empty line.
  std::vector<std::string> cut = baseLines();
  cut.pop_back();
  TIPFilter filter;
  filter.ProcCount = 9;
  // The message quotes the offending line; here that line is empty because the file ends before
  // it.
  EXPECT_EQ(load(filter, joined(cut)), "'' is not a valid integer value");
  EXPECT_EQ(filter.Name, "Base");
  EXPECT_EQ(filter.DIP, "5.6.7.8");
  EXPECT_EQ(filter.ReturnPkg, 1);
  // IgZero is on the last line present, so it was read (0) before the count failed; ProcCount
  // keeps the 9 it had.
  EXPECT_EQ(filter.IgZero, 0);
  EXPECT_EQ(filter.ProcCount, 9);

  // Line 46 (SPort) not a number: everything up to DIP stays, SPort does not.
  std::vector<std::string> bad = baseLines();
  bad[45] = "80x";
  TIPFilter partly;
  partly.SPort = 21;
  EXPECT_EQ(load(partly, joined(bad)), "'80x' is not a valid integer value");
  EXPECT_EQ(partly.SIP, "1.2.3.4");
  EXPECT_EQ(partly.DIP, "5.6.7.8");
  // SPort keeps 21: a bad number sets nothing, not even its own field.
  EXPECT_EQ(partly.SPort, 21);

  std::vector<std::string> emptyProto = baseLines();
  // The first protocol line (index 3) is empty; the name before it is already stored when the load
  // fails.
  emptyProto[3] = "";
  TIPFilter proto;
  EXPECT_EQ(load(proto, joined(emptyProto)), "'' is not a valid integer value");
  EXPECT_EQ(proto.Name, "Base");
}

TEST_F(FilterFile, ProtocolAndIcmpLinesKeepTheLowEightBits) {
  std::vector<std::string> lines = baseLines();
  // Number lines are kept modulo 256: 300 becomes 44, -1 becomes 255 and -2 becomes 254.
  lines[3] = "300";
  lines[4] = "-1";
  lines[5] = "-2";
  // 256 wraps to 0 for ICMP type 0; "$1FF" is taken as hexadecimal 0x1FF = 511, whose low byte is
  // 255.
  lines[11] = "256";
  lines[12] = "$1FF";
  TIPFilter filter;
  ASSERT_EQ(load(filter, joined(lines)), "");
  EXPECT_EQ(filter.Protos[0], 44);
  EXPECT_EQ(filter.Protos[1], 255);
  EXPECT_EQ(filter.Protos[2], 254);
  EXPECT_EQ(filter.IcmpTypes[0], 0);
  EXPECT_EQ(filter.IcmpTypes[1], 255);
}

TEST_F(FilterFile, AddressLinesKeepTheirSpaces) {
  std::vector<std::string> lines = baseLines();
  // A leading space and a trailing space with a tab both survive loading.
  lines[43] = " 1.2.3.4";
  lines[44] = "5.6.7.8 \t";
  TIPFilter filter;
  ASSERT_EQ(load(filter, joined(lines)), "");
  EXPECT_EQ(filter.SIP, " 1.2.3.4");
  EXPECT_EQ(filter.DIP, "5.6.7.8 \t");
}

TEST_F(FilterFile, HandlerRowsResolveByModuleAndName) {
  std::vector<std::string> lines = baseLines(4);
  // Four rows: a module not in the table, the fake module, a built-in under a lower-case module
  // name, and the same built-in spelt correctly.
  for (const char *line : {"LTGone.so", "FK_Handler", "LTFake.so", "FK_Handler", "internal",
                           "FL_DumpMessage", "Internal", "FL_DumpMessage"})
    lines.push_back(line);
  TIPFilter filter;
  ASSERT_EQ(load(filter, joined(lines)), "");
  ASSERT_EQ(filter.ProcCount, 4);
  // A module that is no longer there: the row keeps its names, without entry.
  EXPECT_EQ(filter.Procs[0].Proc, nullptr);
  EXPECT_EQ(filter.Procs[0].DLLName, "LTGone.so");
  EXPECT_EQ(filter.Procs[0].ProcName, "FK_Handler");
  EXPECT_EQ(filter.Procs[1].Proc, fakePlugin);
  EXPECT_EQ(filter.Procs[2].Proc, nullptr) << "module names compare with letter case";
  EXPECT_EQ(filter.Procs[3].Proc, FL_DumpMessage);
  EXPECT_EQ(filter.Procs[3].Desc, "Dump IP Package");

  // Saving it again keeps the unresolved names.
  SaveFilter(filter, folder_);
  std::string text = read(folder_ + "Base.flt");
  // The count 4 and both names of the unresolved row come back in order.
  EXPECT_NE(text.find("\r\n4\r\nLTGone.so\r\nFK_Handler\r\nLTFake.so\r\n"), std::string::npos);
}

TEST_F(FilterFile, HandlerCountSetsTheChainAndClearsTheRest) {
  TIPFilter filter;
  // Every row is filled first, so the load below must clear rows and not just fill new ones.
  for (auto &row : filter.Procs)
    row = FilterProcs[0];

  ASSERT_EQ(load(filter, joined(baseLines(0))), "");
  EXPECT_EQ(filter.ProcCount, 0);
  for (const TCustFilters &row : filter.Procs)
    EXPECT_TRUE(row.Proc == nullptr && row.DLLName.empty() && row.ProcName.empty());

  // Rows the file lacks read as empty names that resolve to nothing.
  std::vector<std::string> shortRows = baseLines(2);
  shortRows.push_back("Internal");
  // The count says 2 but only one more line follows: row 0 gets a module and no procedure, row 1
  // stays empty, and the load still succeeds.
  ASSERT_EQ(load(filter, joined(shortRows)), "");
  EXPECT_EQ(filter.ProcCount, 2);
  EXPECT_EQ(filter.Procs[0].DLLName, "Internal");
  EXPECT_EQ(filter.Procs[0].ProcName, "");
  EXPECT_EQ(filter.Procs[0].Proc, nullptr);
  EXPECT_EQ(filter.Procs[1].DLLName, "");
}

TEST_F(FilterFile, HandlerCountAboveTheChainReadsSixtyFourRows) {
  std::vector<std::string> lines = baseLines(70);
  // 70 rows in the file; only row 63 differs, so the last kept row can be told apart.
  for (int i = 0; i < 70; ++i) {
    lines.push_back("Internal");
    lines.push_back(i == 63 ? "FL_PrintTextMessage" : "FL_PrintStdHead");
  }
  TIPFilter filter;
  ASSERT_EQ(load(filter, joined(lines)), "");
  // The count is capped at kMaxProcsPerFilter, and the six surplus rows are passed over without an
  // error.
  EXPECT_EQ(filter.ProcCount, kMaxProcsPerFilter);
  EXPECT_EQ(filter.Procs[0].Proc, FL_PrintStdHead);
  EXPECT_EQ(filter.Procs[63].Proc, FL_PrintTextMessage);

  // Saved again, it holds the 64 rows it has.
  SaveFilter(filter, folder_);
  std::string text = read(folder_ + "Base.flt");
  // 50 fixed lines plus 2 per kept row: 50 + 128 = 178 line ends.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50 + 2 * 64);
}

TEST_F(FilterFile, FailedSaveThrowsAndLeavesNoTemporaryFile) {
  TIPFilter filter = sampleFilter();
  try {
    // The error text is the system's message, here ENOENT's "No such file or directory".
    SaveFilter(filter, folder_ + "absent/");
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const EFilterFileError &error) {
    EXPECT_STREQ(error.what(), "No such file or directory");
  }

  // The file name is taken by a folder: the rename fails after the write.
  ASSERT_TRUE(fs::create_directory(folder_ + "Web and DNS.flt"));
  // The throw comes after the write; listing the folder afterwards shows only the blocking folder,
  // so the written temporary file is gone.
  EXPECT_THROW(SaveFilter(filter, folder_), EFilterFileError);
  EXPECT_EQ(names(), std::vector<std::string>{"Web and DNS.flt"});
}

TEST_F(FilterFile, SaveIntoReadOnlyFolderKeepsTheOldFile) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root writes into read-only folders";
  std::string old = write("Web and DNS.flt", "old content");
  // 0500 lets the folder be read but not written, so no new file can be made beside the old one.
  ASSERT_EQ(chmod(folder_.c_str(), 0500), 0);
  EXPECT_THROW(SaveFilter(sampleFilter(), folder_), EFilterFileError);
  // The old file is neither truncated nor replaced when the save fails.
  EXPECT_EQ(read(old), "old content");
  EXPECT_EQ(names(), std::vector<std::string>{"Web and DNS.flt"});
}

TEST_F(FilterFile, SaveReplacesTheWholeFile) {
  TIPFilter filter = sampleFilter();
  write("Web and DNS.flt", std::string(5000, 'x'));
  filter.ProcCount = 0;
  // Without the trailing separator the file still lands inside the folder and not beside it.
  SaveFilter(filter, folder_.substr(0, folder_.size() - 1)); // folder without "/"
  std::string text = read(folder_ + "Web and DNS.flt");
  // Only the 50 fixed lines: with ProcCount 0 no handler rows are written, and none of the 5000
  // old bytes remain.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50);
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_EQ(names(), std::vector<std::string>{"Web and DNS.flt"});
}

} // namespace
