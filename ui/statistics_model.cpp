/*
 * Exposes one of a TStatisticsView's three lists as a Qt table model whose cell texts and numbers
 * are read from the view on demand. Every per-list accessor switches on list_; Traffic takes the
 * default branch and maps its rows through the row order while that order is sorted. rows_ holds
 * the count announced to views. ApplyChange turns the view's last TListChange into dataChanged and
 * insert signals, or into a full reset when the change cannot be told that way.
 */
#include "ui/statistics_model.h"

#include <algorithm>
#include <bit>

TStatisticsListModel::TStatisticsListModel(EStatisticsList list, const TStatisticsView &view,
                                           QObject *parent)
    : QAbstractTableModel(parent), list_(list), view_(view) {
  rows_ = viewRowCount(); // after every member it reads is set
}

// For a sorted conversation list the row count is the order's size, not the view's.
int32_t TStatisticsListModel::viewRowCount() const {
  switch (list_) {
  case EStatisticsList::Service:
    return view_.ServiceCount();
  case EStatisticsList::Programs:
    return view_.ProgramCount();
  default:
    return sorted() ? order_->size() : view_.TrafficCount();
  }
}

const TListChange &TStatisticsListModel::viewChange() const {
  switch (list_) {
  case EStatisticsList::Service:
    return view_.ServiceChange();
  case EStatisticsList::Programs:
    return view_.ProgramChange();
  default:
    return view_.TrafficChange();
  }
}

bool TStatisticsListModel::isNumberColumn(int32_t column) const {
  switch (list_) {
  case EStatisticsList::Service:
    return IsServiceNumberColumn(column);
  case EStatisticsList::Programs:
    return IsProgramNumberColumn(column);
  default:
    return IsTrafficNumberColumn(column);
  }
}

std::string TStatisticsListModel::cellText(int32_t row, int32_t column) const {
  switch (list_) {
  case EStatisticsList::Service:
    return view_.ServiceText(row, column);
  case EStatisticsList::Programs:
    return view_.ProgramText(row, column);
  default:
    // Conversation rows go through IndexAt, so a sorted list reads the entry that the order places
    // at that row.
    return view_.TextOf(IndexAt(row), column);
  }
}

qlonglong TStatisticsListModel::cellNumber(int32_t row, int32_t column) const {
  switch (list_) {
  case EStatisticsList::Service:
    return view_.ServiceNumber(row, column);
  case EStatisticsList::Programs:
    return view_.ProgramNumber(row, column);
  default:
    return view_.NumberOf(IndexAt(row), column);
  }
}

// The column must be below columnCount(); headerData checks this before calling.
const char *TStatisticsListModel::defaultCaption(int32_t column) const {
  switch (list_) {
  case EStatisticsList::Service:
    return kServiceCaptions[size_t(column)];
  case EStatisticsList::Programs:
    return kProgramCaptions[size_t(column)];
  default:
    return kTrafficCaptions[size_t(column)];
  }
}

uint32_t TStatisticsListModel::IndexAt(int32_t row) const {
  return sorted() ? order_->IndexAt(row) : view_.IndexAt(row);
}

void TStatisticsListModel::Reset() {
  beginResetModel();
  // rows_ is reread inside the reset, so views see the new count only after beginResetModel.
  rows_ = viewRowCount();
  endResetModel();
}

void TStatisticsListModel::ApplyChange() {
  const TListChange &change = viewChange();
  // Sorted, rows move anywhere: views start over (the window keeps the
  // selection and the scroll position).
  if (list_ == EStatisticsList::Traffic && sorted()) {
    Reset();
    return;
  }
  // A change that does not continue from the rows announced (a clear that
  // was not announced, a refresh skipped or applied twice) cannot be told
  // as inserts and cell updates: views then start over.
  if (change.Rebuilt || change.FirstAppended != rows_ ||
      change.FirstAppended + change.Appended != viewRowCount()) {
    Reset();
    return;
  }
  // When rates changed, the rate columns firstRate..lastRate are announced as one column range
  // across the announced rows, because they can differ even in rows with no other change.
  if (change.RatesChanged && rows_ > 0) {
    const bool traffic = list_ == EStatisticsList::Traffic;
    const bool programs = list_ == EStatisticsList::Programs;
    const int firstRate = traffic    ? int(kTrafficSendRateColumn)
                          : programs ? int(kProgramSendRateColumn)
                                     : int(kServiceSendRateColumn);
    const int lastRate = traffic    ? int(kTrafficAvg40Column)
                         : programs ? int(kProgramReceiveRateColumn)
                                    : int(kServiceReceiveRateColumn);
    const auto announceRates = [&](int first, int last) {
      if (first <= last)
        emit dataChanged(index(first, firstRate), index(last, lastRate),
                         {Qt::DisplayRole, kRawValueRole});
    };
    // Rows whose every column is announced below need no second word.
    const uint32_t rateBits = ((uint32_t(2) << lastRate) - 1) & ~((uint32_t(1) << firstRate) - 1);
    // rateBits sets bits firstRate..lastRate: for 2 and 4, (2<<4)-1 = 31 masked with ~((1<<2)-1)
    // leaves 28, which is bits 2 to 4. When the changed span already covers all of them, only rows
    // outside FirstChanged..LastChanged get a rate announcement.
    if (change.FirstChanged >= 0 && (change.ChangedColumns & rateBits) == rateBits) {
      announceRates(0, change.FirstChanged - 1);
      announceRates(change.LastChanged + 1, rows_ - 1);
    } else {
      announceRates(0, rows_ - 1);
    }
  }
  if (change.FirstChanged >= 0) {
    // One span: a view redraws what it shows of it, whatever its size.
    const int left = std::countr_zero(change.ChangedColumns);
    // The columns run from the lowest to the highest set bit of ChangedColumns, capped at the last
    // column; 0b1010 gives columns 1 to 3.
    const int right = std::min(columnCount() - 1, 31 - std::countl_zero(change.ChangedColumns));
    emit dataChanged(index(change.FirstChanged, left), index(change.LastChanged, right),
                     {Qt::DisplayRole, kRawValueRole});
  }
  // Inserts come after the updates, which name only rows already announced; rows_ then grows by
  // Appended, for example from 10 to 13 as rows 10 to 12.
  if (change.Appended > 0) {
    beginInsertRows(QModelIndex(), rows_, rows_ + change.Appended - 1);
    rows_ += change.Appended;
    endInsertRows();
  }
}

int TStatisticsListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : rows_;
}

int TStatisticsListModel::columnCount(const QModelIndex &parent) const {
  if (parent.isValid())
    return 0;
  switch (list_) {
  case EStatisticsList::Service:
    return int(kServiceColumnCount);
  case EStatisticsList::Programs:
    return int(kProgramListColumnCount);
  default:
    return int(kTrafficColumnCount);
  }
}

QVariant TStatisticsListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.parent().isValid() || index.row() >= rows_)
    return QVariant();
  // The view may hold fewer rows than were announced, for example when it is cleared before Reset
  // is called, so rows beyond its current count give no data.
  if (index.row() >= viewRowCount() || index.column() >= columnCount())
    return QVariant();
  switch (role) {
  case Qt::DisplayRole:
    return QString::fromStdString(cellText(index.row(), index.column()));
  case kRawValueRole:
    if (isNumberColumn(index.column()))
      return cellNumber(index.row(), index.column());
    return QString::fromStdString(cellText(index.row(), index.column()));
  case Qt::TextAlignmentRole:
    if (isNumberColumn(index.column()))
      return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return QVariant();
  default:
    return QVariant();
  }
}

QVariant TStatisticsListModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(section, orientation, role);
  if (section < 0 || section >= columnCount())
    return QVariant();
  // A caption list shorter than the column count overrides only the leading columns; the rest fall
  // back to the built-in captions.
  if (size_t(section) < captions_.size())
    return QString::fromStdString(captions_[size_t(section)]);
  return QString::fromLatin1(defaultCaption(section));
}

void TStatisticsListModel::SetCaptions(const std::vector<std::string> &captions) {
  captions_ = captions;
  // Tells views that every horizontal header section may have changed.
  emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}
