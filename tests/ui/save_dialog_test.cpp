// The save dialogs: a name typed without a suffix gets the kind's own, so a
// list saved as CSV and as JSON under one name makes two files, not one
// overwritten by the other.
#include "ui/save_dialog.h"

#include "tests/support/temp_folder.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Answers the dialog that is about to open with `typed`, or cancels it.
void answerNextDialog(const QString &typed, bool accept) {
  QTimer::singleShot(0, [typed, accept] {
    auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    if (!accept) {
      dialog->reject();
      return;
    }
    dialog->selectFile(typed);
    // QFileDialog keeps its own accept protected; it runs through QDialog's.
    static_cast<QDialog *>(dialog)->accept();
  });
}

TEST(SaveDialog, ANameWithoutSuffixGetsTheKindsOwn) {
  TempFolder temp("save-dialog");
  const QString folder = QString::fromStdString(temp.path()) + "/";
  struct Case {
    QString filter, suffix, typed, expected;
  };
  const Case cases[] = {
      {"JSON (*.json)", "json", "conv", "conv.json"},
      {"CSV (*.csv)", "csv", "conv", "conv.csv"},
      {"CSV (*.csv)", "csv", "conv.csv", "conv.csv"},
      {"pcapng (*.pcapng);;pcap (*.pcap)", "pcapng", "rec", "rec.pcapng"},
      {"pcapng (*.pcapng);;pcap (*.pcap)", "pcapng", "rec.pcap", "rec.pcap"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed.toStdString() + " as " + c.suffix.toStdString());
    answerNextDialog(folder + c.typed, true);
    EXPECT_EQ(AskSaveFileName(nullptr, QString(), QString(), c.filter, c.suffix).toStdString(),
              (folder + c.expected).toStdString());
  }
  answerNextDialog(QString(), false);
  EXPECT_TRUE(AskSaveFileName(nullptr, QString(), "x.csv", "CSV (*.csv)", "csv").isEmpty());
}

} // namespace
