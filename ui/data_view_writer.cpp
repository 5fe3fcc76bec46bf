#include "ui/data_view_writer.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

constexpr int kPointSize = 9;

} // namespace

TDataViewWriter::TDataViewWriter(QPlainTextEdit *view) : view_(view), family_(FixedFamily()) {}

QString TDataViewWriter::FixedFamily() {
  const QString wanted = QStringLiteral("Courier New");
  if (QFontDatabase::families().contains(wanted, Qt::CaseInsensitive))
    return wanted;
  return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

QTextCharFormat TDataViewWriter::formatOf(const TTextAttributes &attributes) const {
  QTextCharFormat format;
  format.setFontFamilies({family_});
  format.setFontFixedPitch(true);
  format.setFontPointSize(kPointSize);
  format.setFontWeight(attributes.Bold ? QFont::Bold : QFont::Normal);
  format.setFontItalic(attributes.Italic);
  format.setFontUnderline(attributes.Underline);
  const uint32_t colour = attributes.Colour;
  format.setForeground(
      QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)));
  return format;
}

void TDataViewWriter::Flush(const std::vector<std::string> &items) {
  if (items.empty())
    return;
  // A reader at the end follows what comes, as in a terminal; one who
  // scrolled back keeps the lines he reads.
  QScrollBar *scroll = view_->verticalScrollBar();
  const bool following = scroll->value() >= scroll->maximum();
  QTextDocument *document = view_->document();
  // The cursor is placed, not moved: a move lays out the block it starts
  // from (a hex dump is one block of many lines), placing lays out nothing
  // within an edit.
  QTextCursor cursor(document);
  cursor.beginEditBlock();
  cursor.setPosition(document->characterCount() - 1);
  // Each text item is one block of the document (insertText turns "\n"
  // into a block separator) whose lines are joined by line separators: an
  // item of many lines (a hex dump) then costs one block, the expensive part
  // of a document. The first item of an empty view takes the block that is
  // already there.
  bool first = document->isEmpty();
  QTextCharFormat format = formatOf(attributes_);
  QString run;
  const auto insertRun = [&] {
    if (!run.isEmpty())
      cursor.insertText(run, format); // as plain text, never as markup
    run.clear();
  };
  for (const std::string &item : items) {
    const TTextAttributes before = attributes_;
    if (!ApplyItem(item, attributes_)) {
      if (!(attributes_ == before)) {
        insertRun();
        format = formatOf(attributes_);
      }
      continue;
    }
    if (!first)
      run += QLatin1Char('\n');
    first = false;
    bool firstLine = true;
    int32_t lines = 0;
    ForEachItemLine(item, [&](std::string_view line) {
      if (!firstLine)
        run += QChar::LineSeparator;
      firstLine = false;
      ++lines;
      run += QString::fromUtf8(line.data(), qsizetype(line.size()));
    });
    itemLines_.push_back(lines);
    lineCount_ += lines;
  }
  insertRun();
  cursor.endEditBlock();
  // A removal of its own: the view lays out again what one edit spans, and
  // an edit from the first line to the last would span every line held.
  trim();
  if (following)
    scroll->setValue(scroll->maximum());
}

void TDataViewWriter::trim() {
  if (lineLimit_ <= 0 || lineCount_ <= lineLimit_)
    return;
  // The oldest items go whole, in one removal: the view never shows half
  // of a hex dump. The newest item stays, even when it alone is longer.
  int blocks = 0;
  int64_t removed = 0;
  while (lineCount_ - removed > lineLimit_ && size_t(blocks) + 1 < itemLines_.size())
    removed += itemLines_[size_t(blocks++)];
  if (blocks == 0)
    return;
  QTextDocument *document = view_->document();
  QTextCursor cursor(document);
  cursor.beginEditBlock();
  cursor.setPosition(document->findBlockByNumber(blocks).position(), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  cursor.endEditBlock();
  itemLines_.erase(itemLines_.begin(), itemLines_.begin() + blocks);
  lineCount_ -= removed;
  linesRemoved_ += removed;
}

void TDataViewWriter::Reset() {
  itemLines_.clear();
  lineCount_ = 0;
  linesRemoved_ = 0;
}
