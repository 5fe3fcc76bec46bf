#pragma once

#include <QString>

class QWidget;

// Asks where to save. A name typed without a suffix gets `suffix` before the
// dialog asks about replacing a file, so the question covers the name that
// is written, and two kinds of file saved under one name do not meet. Empty
// when the user cancelled.
QString AskSaveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                        const QString &filter, const QString &suffix);
