/*
 * Runs a modal save dialog and returns the first chosen path, or an empty string when cancelled.
 */
#include "ui/save_dialog.h"

#include <QFileDialog>

QString AskSaveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                        const QString &filter, const QString &suffix) {
  QFileDialog dialog(parent, caption, QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(suffix);
  // Preselects the suggested name only when one is given.
  if (!suggested.isEmpty())
    dialog.selectFile(suggested);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return QString();
  return dialog.selectedFiles().front();
}
