#include "ui/report_list.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

namespace {

// A list row's height: one line of text and the margins a tree's row has.
constexpr int kRowMargin = 4;

} // namespace

QTableView *NewReportList(const char *name, QWidget *parent) {
  auto *view = new QTableView(parent);
  view->setObjectName(name);
  view->setShowGrid(false);
  view->setWordWrap(false);
  view->setCornerButtonEnabled(false);
  view->setTabKeyNavigation(false);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  QHeaderView *rows = view->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setMinimumSectionSize(1);
  rows->setDefaultSectionSize(view->fontMetrics().height() + kRowMargin);
  QHeaderView *columns = view->horizontalHeader();
  // A column fitted to its contents is measured on the rows on screen only:
  // a busy tick measures again, and a thousand rows' texts each time cost
  // more than the tick may. (A column's width follows the precision of the
  // header of columns, a row's height that of the rows.)
  columns->setResizeContentsPrecision(0);
  rows->setResizeContentsPrecision(0);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  columns->setHighlightSections(false);
  columns->setSectionsClickable(false);
  columns->setStretchLastSection(false);
  return view;
}
