// A list as CSV: the captions first, every row, and RFC 4180 quoting for
// the fields that need it, however many pieces the text comes in.
#include "pipeline/list_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs WriteListCsv over in-memory rows: the cell callback indexes rows by row and column, and the
// sink appends each piece to one string and counts the calls. Because the sink always returns
// true, the whole list is written. The count goes out through pieces only when a pointer is given.
std::string csvOf(const std::vector<std::string> &captions,
                  const std::vector<std::vector<std::string>> &rows, int *pieces = nullptr) {
  std::string text;
  int count = 0;
  WriteListCsv(
      captions, int32_t(rows.size()),
      [&](int32_t row, int32_t column) { return rows[size_t(row)][size_t(column)]; },
      [&](std::string_view piece) {
        text += piece;
        ++count;
        return true;
      });
  if (pieces)
    *pieces = count;
  return text;
}

TEST(ListCsv, CaptionsThenRowsWithOnlyWhatNeedsQuotingQuoted) {
  const std::vector<std::string> captions{"Source IP", "Service Name", "Send Bytes"};
  const std::vector<std::vector<std::string>> rows{
      {"10.0.0.1", "https", "1500"},
      {"2001:db8::1", "a,b", "1.50K/s"},
      {"10.0.0.2", "say \"hi\"", ""},
      {"10.0.0.3", "two\nlines", "7"},
  };
  // Each line ends in CRLF. Only fields with a comma, a quote or a line break are quoted, and
  // inner quotes are doubled ("say "hi"" becomes "say ""hi"""). An empty cell leaves nothing
  // between the last comma and the CRLF.
  EXPECT_EQ(csvOf(captions, rows), "Source IP,Service Name,Send Bytes\r\n"
                                   "10.0.0.1,https,1500\r\n"
                                   "2001:db8::1,\"a,b\",1.50K/s\r\n"
                                   "10.0.0.2,\"say \"\"hi\"\"\",\r\n"
                                   "10.0.0.3,\"two\nlines\",7\r\n");
  // With no rows the output is just the caption line.
  EXPECT_EQ(csvOf(captions, {}), "Source IP,Service Name,Send Bytes\r\n");
}

// A name from outside (a host's, a program's, a port's from ports.txt) that
// a spreadsheet would run as a formula is made text; numbers stay numbers.
TEST(ListCsv, CellsASpreadsheetWouldTakeForAFormulaStartWithAnApostrophe) {
  // A leading =, +, -, @, tab or CR earns an apostrophe, and quoting then applies on top when the
  // cell also holds a comma, quote or CR ("=1,2" gives "'=1,2" in quotes). Plain signed numbers
  // such as -5, +3 and -1.5 stay as they are, and so does "-1,234,567", which is only quoted for
  // its commas. Text that merely starts like a number, such as "-", "-1." or "-1.5K", still gets
  // the apostrophe.
  const std::pair<const char *, const char *> cases[] = {
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
      {"@SUM(1+1)*cmd", "'@SUM(1+1)*cmd"},
      {"\t=1+1", "'\t=1+1"},
      {"\r=1+1", "\"'\r=1+1\""},
      {"=1,2", "\"'=1,2\""},
      {"-", "'-"},
      {"-1.5K", "'-1.5K"},
      {"-1.", "'-1."},
      {"+,1", "\"'+,1\""},
      {"-1,", "\"'-1,\""},
      {"-5", "-5"},
      {"+3", "+3"},
      {"-1.5", "-1.5"},
      {"-1,234,567", "\"-1,234,567\""},
      {"1,234", "\"1,234\""},
      {"a=b", "a=b"},
      {"www-1", "www-1"},
      {"", ""},
  };
  for (const auto &[cell, field] : cases) {
    EXPECT_EQ(csvOf({"Caption"}, {{cell}}), "Caption\r\n" + std::string(field) + "\r\n") << cell;
  }
  EXPECT_EQ(csvOf({"=Caption"}, {}), "'=Caption\r\n") << "captions are cells too";
}

TEST(ListCsv, ALongListComesInPiecesAndStopsWhenAWriteFails) {
  // There are 100000 rows, each a single 20-character cell.
  const std::vector<std::vector<std::string>> rows(100000, {std::string(20, 'x')});
  int pieces = 0;
  const std::string text = csvOf({"Column"}, rows, &pieces);
  // "Column\r\n" is 8 bytes and each row is 20 characters plus CRLF, so 22 bytes: 8 + 100000 * 22
  // = 2200008.
  EXPECT_EQ(text.size(), 8 + rows.size() * 22);
  EXPECT_GT(pieces, 1);

  int writes = 0;
  // Every cell is the same string here, and the sink fails on its first call.
  WriteListCsv(
      {"Column"}, int32_t(rows.size()), [&](int32_t, int32_t) { return rows[0][0]; },
      [&](std::string_view) {
        ++writes;
        return false;
      });
  EXPECT_EQ(writes, 1) << "no more pieces after a failed write";
}

} // namespace
