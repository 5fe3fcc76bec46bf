/*
 * Draws the statistics as a full-screen ncurses table and turns waiting key presses into list
 * switches and sort changes. Draw clears the screen, writes the status line and the last line of
 * the summary at the top, then renders the list chosen by list_ through drawRow, which drops
 * columns from the right when the terminal is narrow. Conversations follow the caller's TRowOrder,
 * services keep the view's order, and programs are sorted here by combined rate. HandleKeys only
 * changes list_, sortChoice_ and the order, so the caller must call Draw again to show the change.
 */
#include "cli/top_view.h"

#include "base/visible_text.h"

#include <ncurses.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace {

// The columns the view can sort by, in the order the keys walk them; the
// first is both directions' current rate together.
constexpr std::array<int32_t, 8> kSortColumns{
    kCurrentRateColumn,  kTrafficSendRateColumn,  kTrafficReceiveRateColumn,  kTrafficAvg10Column,
    kTrafficAvg40Column, kTrafficSendBytesColumn, kTrafficReceiveBytesColumn, kDestIpColumn};

struct TColumn {
  int32_t Column;
  int Width;
  bool Right;          // numbers to the right
  const char *Caption; // short enough for the column
};

// What fits 80 columns, then more as the terminal is wider.
constexpr std::array<TColumn, 11> kConversationColumns{{
    {kRemoteHostColumn, 22, false, "Remote"},
    {kProgramColumn, 14, false, "Program"},
    {kPackageTypeColumn, 5, false, "Proto"},
    {kServiceNameColumn, 9, false, "Service"},
    {kTrafficSendRateColumn, 9, true, "Send/s"},
    {kTrafficReceiveRateColumn, 9, true, "Recv/s"},
    {kSourceIpColumn, 15, false, "Local"},
    {kTrafficAvg10Column, 9, true, "Avg 10s"},
    {kTrafficAvg40Column, 9, true, "Avg 40s"},
    {kTrafficSendBytesColumn, 12, true, "Sent"},
    {kTrafficReceiveBytesColumn, 12, true, "Received"},
}};

constexpr std::array<TColumn, 6> kServiceColumns{{
    {kServiceColumn, 16, false, "Service"},
    {kServiceSendRateColumn, 10, true, "Send/s"},
    {kServiceReceiveRateColumn, 10, true, "Recv/s"},
    {kServiceSendBytesColumn, 14, true, "Sent"},
    {kServiceReceiveBytesColumn, 14, true, "Received"},
    {kHostsColumn, 8, true, "Hosts"},
}};

constexpr std::array<TColumn, 8> kProgramColumns{{
    {kProgramNameColumn, 15, false, "Program"},
    {kProgramPidColumn, 7, true, "PID"},
    {kProgramUserColumn, 9, false, "User"},
    {kProgramSendRateColumn, 9, true, "Send/s"},
    {kProgramReceiveRateColumn, 9, true, "Recv/s"},
    {kProgramSendBytesColumn, 11, true, "Sent"},
    {kProgramReceiveBytesColumn, 11, true, "Received"},
    {kProgramConversationsColumn, 6, true, "Conv"},
}};

// Characters of valid UTF-8 text: each takes one cell here.
size_t cellsOf(std::string_view text) {
  // A byte of the form 10xxxxxx continues a character, so only lead bytes are counted: "é", two
  // bytes, counts as one.
  return size_t(
      std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// The byte where character `index` (from 0) starts, or the text's size.
size_t characterStart(std::string_view text, size_t index) {
  // Example: for "aéb" and index 2, the lead bytes sit at 0, 1 and 3, so this returns 3.
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if ((uint8_t(text[i]) & 0xC0) != 0x80 && seen++ == index)
      return i;
  return text.size();
}

// `text` in `width` cells, cut or padded. Names come from outside (files,
// reverse lookups, /proc): their controls are written out, never sent to
// the terminal, and a cut never splits a character.
std::string fitted(std::string_view raw, int width, bool right) {
  const std::string text = VisibleText(raw);
  const auto size = size_t(width);
  const size_t cells = cellsOf(text);
  // An overlong text keeps width - 1 characters and ends in "~": "abcdefg" in 5 cells becomes
  // "abcd~".
  if (cells > size)
    return text.substr(0, characterStart(text, size - 1)) + "~";
  const std::string padding(size - cells, ' ');
  return right ? padding + text : text + padding;
}

// Columns are added left to right and stop at the first one that no longer fits, so narrower
// columns after it are not shown either. At 80 columns the conversation list fills
// 23+15+6+10+10+10 = 74 cells; "Local" would need 89, so six columns show.
template <typename Columns, typename Text>
void drawRow(int y, const Columns &columns, int screenWidth, const Text &text) {
  std::string line;
  int cells = 0;
  for (const TColumn &c : columns) {
    if (cells + c.Width > screenWidth)
      break;
    line += fitted(text(c), c.Width, c.Right) + " ";
    cells += c.Width + 1;
  }
  // A trailing space can run one cell past the screen, so the line is cut to the width in
  // characters; max keeps a negative width from wrapping.
  line.resize(characterStart(line, size_t(std::max(screenWidth, 0))));
  mvaddstr(y, 0, line.c_str());
}

} // namespace

// keypad turns arrow keys into KEY_LEFT and KEY_RIGHT, and nodelay makes getch return ERR when no
// key waits, so HandleKeys never blocks the caller.
TTopView::TTopView() {
  initscr();
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  curs_set(0);
}

TTopView::~TTopView() {
  endwin();
}

void TTopView::DefaultSort(TRowOrder &order) {
  // Matches sortChoice_ starting at 0, the first entry of kSortColumns, so the first ">" moves on
  // to the send rate.
  order.SetSort(kCurrentRateColumn, true);
}

void TTopView::Draw(const TStatisticsView &view, const TRowOrder &order,
                    const std::string &status) {
  erase();
  const int width = COLS;
  mvaddnstr(0, 0, status.c_str(), width);
  const std::string &summary = view.Summary();
  const size_t rates = summary.rfind("\r\n");
  if (rates != std::string::npos)
    mvaddnstr(1, 0, summary.c_str() + rates + 2, width);
  switch (list_) {
  case EList::Conversations:
    drawConversations(view, order);
    break;
  case EList::Services:
    drawServices(view);
    break;
  case EList::Programs:
    drawPrograms(view);
    break;
  }
  mvaddnstr(LINES - 1, 0, "<> sort  r reverse  Tab services/programs/conversations  q quit", width);
  refresh();
}

void TTopView::drawConversations(const TStatisticsView &view, const TRowOrder &order) {
  attron(A_REVERSE);
  drawRow(3, kConversationColumns, COLS, [&](const TColumn &c) {
    std::string caption = c.Caption;
    // Sorting by destination address marks "Remote", which shows the address until a name is
    // known; sorting by current rate marks both rate columns. "v" means descending, "^" ascending.
    const bool sortedBy =
        c.Column == order.Column() ||
        (order.Column() == kDestIpColumn && c.Column == kRemoteHostColumn) ||
        (order.Column() == kCurrentRateColumn &&
         (c.Column == kTrafficSendRateColumn || c.Column == kTrafficReceiveRateColumn));
    if (sortedBy)
      caption += order.Descending() ? "v" : "^";
    return caption;
  });
  attroff(A_REVERSE);
  // Rows 0 to 2 hold status, rates and a blank line, row 3 the header and the last row the key
  // help, so 24 lines leave 19 data rows.
  const int rows = std::max(0, LINES - 5);
  for (int i = 0; i < rows && i < order.size(); ++i) {
    const uint32_t index = order.IndexAt(i);
    drawRow(4 + i, kConversationColumns, COLS, [&](const TColumn &c) {
      // The remote side by its name once known, else its address.
      if (c.Column == kRemoteHostColumn) {
        const std::string host = view.TextOf(index, kRemoteHostColumn);
        return host.empty() ? view.TextOf(index, kDestIpColumn) : host;
      }
      return view.TextOf(index, c.Column);
    });
  }
}

void TTopView::drawServices(const TStatisticsView &view) {
  attron(A_REVERSE);
  drawRow(3, kServiceColumns, COLS, [](const TColumn &c) { return std::string(c.Caption); });
  attroff(A_REVERSE);
  const int rows = std::max(0, LINES - 5);
  // Services are drawn in the view's own order; the sort keys do not apply here.
  for (int i = 0; i < rows && i < view.ServiceCount(); ++i)
    drawRow(4 + i, kServiceColumns, COLS,
            [&](const TColumn &c) { return view.ServiceText(i, c.Column); });
}

// Programs are few: sorted anew at every draw, the busiest now first.
void TTopView::drawPrograms(const TStatisticsView &view) {
  attron(A_REVERSE);
  drawRow(3, kProgramColumns, COLS, [](const TColumn &c) { return std::string(c.Caption); });
  attroff(A_REVERSE);
  std::vector<int32_t> rows(size_t(view.ProgramCount()));
  for (int32_t row = 0; row < int32_t(rows.size()); ++row)
    rows[size_t(row)] = row;
  const auto busy = [&view](int32_t row) {
    return view.ProgramNumber(row, kProgramSendRateColumn) +
           view.ProgramNumber(row, kProgramReceiveRateColumn);
  };
  // The stable sort keeps the view's order among programs with equal rates.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](int32_t a, int32_t b) { return busy(a) > busy(b); });
  const int shown = std::max(0, LINES - 5);
  for (int i = 0; i < shown && i < int(rows.size()); ++i)
    drawRow(4 + i, kProgramColumns, COLS,
            [&](const TColumn &c) { return view.ProgramText(rows[size_t(i)], c.Column); });
}

bool TTopView::HandleKeys(TRowOrder &order) {
  // Every waiting key is taken in one call; q returns at once and leaves any later keys queued.
  for (int key; (key = getch()) != ERR;) {
    switch (key) {
    case 'q':
    case 'Q':
      return false;
    case '\t':
    case 'v':
      // Cycles Conversations, Services, Programs, then back to Conversations.
      list_ = EList((int(list_) + 1) % 3);
      break;
    case KEY_RIGHT:
    case '>':
      sortChoice_ = (sortChoice_ + 1) % kSortColumns.size();
      // Every sort column starts descending except the destination address, which starts
      // ascending. The order changes even while another list is shown.
      order.SetSort(kSortColumns[sortChoice_], kSortColumns[sortChoice_] != kDestIpColumn);
      break;
    case KEY_LEFT:
    case '<':
      // Adding size - 1 instead of subtracting 1 keeps the unsigned index from wrapping: from 0 it
      // moves to 7, the address column.
      sortChoice_ = (sortChoice_ + kSortColumns.size() - 1) % kSortColumns.size();
      order.SetSort(kSortColumns[sortChoice_], kSortColumns[sortChoice_] != kDestIpColumn);
      break;
    case 'r':
      order.SetSort(order.Column(), !order.Descending());
      break;
    default:
      break;
    }
  }
  return true;
}
