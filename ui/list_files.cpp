/*
 * Lets the user save what a table view shows as CSV or JSON from its context menu, and copy the
 * last recording to a chosen file with a progress dialog. Both paths ask for a file name, return
 * quietly on cancel, and write through WriteFileAtomically with a writer callback. A failed write
 * is reported in an error box. saveList reads headers and cells through the view's own model, so
 * rows come out in that model's order and count.
 */
#include "ui/list_files.h"

#include "base/atomic_file.h"
#include "pipeline/list_csv.h"
#include "settings/file_config.h"
#include "settings/interface_texts.h"
#include "ui/error_display.h"
#include "ui/save_dialog.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QProgressDialog>
#include <QTableView>

#include <fstream>
#include <vector>

namespace {

void saveList(QTableView *list, bool json) {
  const QString filter = json ? "JSON (*.json)" : "CSV (*.csv)";
  // The file named after the list: conversations, services or programs.
  const QString base = list->objectName() == "lstTraffic"   ? "conversations"
                       : list->objectName() == "lstService" ? "services"
                                                            : "programs";
  const QString name = AskSaveFileName(list, QString(), base + (json ? ".json" : ".csv"), filter,
                                       json ? "json" : "csv");
  if (name.isEmpty())
    return;
  // For a view showing a proxy, as the programs list does, this is the proxy: its sorted and
  // filtered rows are written.
  const QAbstractItemModel *model = list->model();
  std::vector<std::string> captions;
  for (int column = 0; column < model->columnCount(); ++column)
    captions.push_back(model->headerData(column, Qt::Horizontal).toString().toStdString());
  const auto cell = [model](int32_t row, int32_t column) {
    return model->data(model->index(row, column)).toString().toStdString();
  };
  std::string error;
  const bool saved = WriteFileAtomically(
      name.toStdString(),
      [&](const TFileWriter &write) {
        if (json)
          WriteListJson(captions, model->rowCount(), cell, write);
        else
          WriteListCsv(captions, model->rowCount(), cell, write);
      },
      error);
  if (!saved)
    ShowErrorBox(list, "Cannot save \"" + name.toStdString() + "\": " + error);
}

} // namespace

void AddListSaveMenu(QTableView *list, TBaseConfig &lang) {
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  const QString csv = QString::fromStdString(ReadText(lang, kStrSaveCsv));
  const QString json = QString::fromStdString(ReadText(lang, kStrSaveJson));
  // csv and json are copied into the lambda at connection time. A dismissed menu returns null,
  // which matches neither action, so nothing is saved.
  QObject::connect(list, &QWidget::customContextMenuRequested, list, [list, csv, json](QPoint at) {
    QMenu menu(list);
    QAction *asCsv = menu.addAction(csv);
    QAction *asJson = menu.addAction(json);
    QAction *chosen = menu.exec(list->viewport()->mapToGlobal(at));
    if (chosen == asCsv || chosen == asJson)
      saveList(list, chosen == asJson);
  });
}

void SaveCaptureCopy(QWidget *parent, const std::string &recording) {
  const QFileInfo source(QString::fromStdString(recording));
  const QString name = AskSaveFileName(parent, QString(), source.fileName(),
                                       "Capture (*." + source.suffix() + ")", source.suffix());
  if (name.isEmpty())
    return;
  std::ifstream in(recording, std::ios::binary);
  if (!in) {
    ShowErrorBox(parent, "Cannot read \"" + recording + "\"");
    return;
  }
  QProgressDialog progress(name, QString(), 0, 1000, parent);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  // At least 1, so an empty file never divides by zero. For an 8 MiB file, after the first 4 MiB
  // chunk the bar shows 500 of 1000.
  const double size = std::max<double>(1, double(source.size()));
  std::string error;
  std::vector<char> buffer(size_t(4) << 20);
  int64_t copied = 0;
  const bool saved = WriteFileAtomically(
      name.toStdString(),
      [&](const TFileWriter &write) {
        // The last partial chunk fails read() but leaves its bytes in gcount(), so it is still
        // copied. The loop ends once a read yields nothing.
        while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
          // A refused write stops the copy at this chunk.
          if (!write(std::string_view(buffer.data(), size_t(in.gcount()))))
            return;
          copied += in.gcount();
          progress.setValue(int(1000 * double(copied) / size));
          // Lets the modal progress dialog repaint between 4 MiB chunks.
          QApplication::processEvents();
        }
      },
      error);
  if (!saved)
    ShowErrorBox(parent, "Cannot save \"" + name.toStdString() + "\": " + error);
}
