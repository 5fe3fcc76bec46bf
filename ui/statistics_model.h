#pragma once

#include "pipeline/row_order.h"
#include "pipeline/statistics_view.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <string>
#include <vector>

// Which list of the statistics page a model shows.
enum class EStatisticsList { Traffic, Service, Programs };

// The raw value of a cell: the number (qlonglong) in the number columns,
// the text elsewhere.
inline constexpr int kRawValueRole = Qt::UserRole;

// One list of a TStatisticsView as a table. Cell texts are made when a view
// asks for them, so only the rows on screen cost anything. The view's rows
// may change before the model announces them, so the model counts the rows
// it has announced and shows no more than those until ApplyChange or Reset
// brings views up to date.
class TStatisticsListModel : public QAbstractTableModel {
  Q_OBJECT

public:
  TStatisticsListModel(EStatisticsList list, const TStatisticsView &view,
                       QObject *parent = nullptr);

  // Announces what the last TStatisticsView::Refresh did to the list; call it
  // once right after each refresh, before events are processed.
  void ApplyChange();
  // Announces that the view's rows were cleared (ClearTraffic).
  void Reset();
  // The column captions (the language file's); kTrafficCaptions or
  // kServiceCaptions until set.
  void SetCaptions(const std::vector<std::string> &captions);
  // The conversation list's rows in `order` while it is sorted (it must
  // outlive the model); each change is then told as a reset.
  void SetRowOrder(const TRowOrder *order) { order_ = order; }
  // The creation number a row shows.
  uint32_t IndexAt(int32_t row) const;

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

private:
  int32_t viewRowCount() const;
  const TListChange &viewChange() const;
  bool isNumberColumn(int32_t column) const;
  std::string cellText(int32_t row, int32_t column) const;
  qlonglong cellNumber(int32_t row, int32_t column) const;
  const char *defaultCaption(int32_t column) const;

  EStatisticsList list_;
  const TStatisticsView &view_;
  int32_t rows_ = 0; // rows announced to the views
  std::vector<std::string> captions_;
  const TRowOrder *order_ = nullptr;
  bool sorted() const { return order_ && order_->Sorted(); }
};
