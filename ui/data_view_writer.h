#pragma once

#include "pipeline/data_view_items.h"

#include <QTextCharFormat>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class QPlainTextEdit;

// Moves queued items into the Data View: tags change the insertion
// attributes (styles are only ever added), text items become lines with the
// current attributes. One tick's items go in as one edit of the document, and
// consecutive lines of one format as one insertion, so a heavy capture costs
// a few insertions per packet, not several per line; the plain-text view lays
// out only what it shows.
class TDataViewWriter {
public:
  explicit TDataViewWriter(QPlainTextEdit *view);

  void Flush(const std::vector<std::string> &items);
  // Keeps at most `lines` lines in the view: the oldest items go as new
  // ones come. 0: no limit.
  void SetLineLimit(int64_t lines) { lineLimit_ = lines; }
  // Lines removed so far to stay within the limit.
  int64_t LinesRemoved() const { return linesRemoved_; }
  // The view was emptied: nothing is held or removed any more.
  void Reset();
  const TTextAttributes &Attributes() const { return attributes_; }
  // The face the view's text is set in: "Courier New" when the system has
  // it, else the system's fixed-pitch font.
  static QString FixedFamily();

private:
  QTextCharFormat formatOf(const TTextAttributes &attributes) const;

  void trim();

  QPlainTextEdit *view_;
  int64_t lineLimit_ = 0;
  int64_t lineCount_ = 0;
  int64_t linesRemoved_ = 0;
  std::deque<int32_t> itemLines_; // lines of each text item (one block each), oldest first
  TTextAttributes attributes_;
  QString family_;
};
