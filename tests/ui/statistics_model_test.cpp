// The statistics lists as item models: what views are told after each
// refresh, and what they read from the models.
#include "ui/statistics_model.h"

#include "stats/traffic_class.h"
#include "tests/stats/stats_packets.h"
#include "ui/report_list.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Texts = std::vector<std::vector<std::string>>;
// Per row, the first and last column announced (or differing).

Texts modelTexts(const QAbstractItemModel &model) {
  // Collects the display text of every cell, row by row, using the model's own row and column
  // counts. This is what an attached view would read.
  Texts texts(size_t(model.rowCount()));
  for (int row = 0; row < model.rowCount(); ++row)
    for (int column = 0; column < model.columnCount(); ++column)
      texts[size_t(row)].push_back(model.index(row, column).data().toString().toStdString());
  return texts;
}

// Every row of one of the view's lists as texts.
template <typename RowTexts, typename Row>
Texts listTexts(int32_t count, const std::function<Row(int32_t)> &row,
                RowTexts (*texts)(const Row &)) {
  // Builds each row's texts by calling `row(index)` and then `texts` on the result, copying the
  // cells into strings.
  Texts all;
  for (int32_t index = 0; index < count; ++index) {
    const RowTexts cells = texts(row(index));
    all.emplace_back(cells.begin(), cells.end());
  }
  return all;
}

// Every cell as the view makes it, rates and names too.
Texts trafficTexts(const TStatisticsView &view) {
  // Reads every cell through the view's TrafficText over the fixed column count, so the expected
  // texts never pass through the model.
  Texts all(size_t(view.TrafficCount()));
  for (int32_t row = 0; row < view.TrafficCount(); ++row)
    for (int32_t column = 0; column < kTrafficColumnCount; ++column)
      all[size_t(row)].push_back(view.TrafficText(row, column));
  return all;
}

Texts serviceTexts(const TStatisticsView &view) {
  Texts all(size_t(view.ServiceCount()));
  for (int32_t row = 0; row < view.ServiceCount(); ++row)
    for (int32_t column = 0; column < kServiceColumnCount; ++column)
      all[size_t(row)].push_back(view.ServiceText(row, column));
  return all;
}

// The cells the dataChanged signals covered, as column spans per row; a cell
// announced twice in one refresh is a fault of its own.
std::map<int, std::vector<std::pair<int, int>>> announcedSpans(const QSignalSpy &spy) {
  // Checks each row against every span already recorded for it: a new span passes only if it ends
  // before or starts after each earlier one.
  std::map<int, std::vector<std::pair<int, int>>> spans;
  for (const QList<QVariant> &signal : spy) {
    // dataChanged carries topLeft and bottomRight as its first two arguments. One signal may cover
    // a block of several rows and columns.
    const auto topLeft = signal[0].value<QModelIndex>();
    const auto bottomRight = signal[1].value<QModelIndex>();
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
      for (const auto &[first, last] : spans[row])
        EXPECT_TRUE(last < topLeft.column() || first > bottomRight.column())
            << "row " << row << " announced twice";
      spans[row].emplace_back(topLeft.column(), bottomRight.column());
    }
  }
  return spans;
}

// The signals one model sends during one refresh.
struct Announcements {
  // Each spy starts listening when this is built and `before` snapshots the model's texts then, so
  // build it before the change and refresh it should judge.
  explicit Announcements(QAbstractItemModel &model)
      : cells(&model, &QAbstractItemModel::dataChanged),
        inserts(&model, &QAbstractItemModel::rowsInserted),
        resets(&model, &QAbstractItemModel::modelReset), before(modelTexts(model)) {}

  QSignalSpy cells;
  QSignalSpy inserts;
  QSignalSpy resets;
  Texts before;
};

class StatisticsModels : public ::testing::Test {
protected:
  void refresh() {
    // The view recomputes its rows first, and each model then takes the change in. Without
    // ApplyChange the models keep showing their old rows, as the later tests check.
    view_.Refresh(table_, texts_);
    traffic_.ApplyChange();
    services_.ApplyChange();
  }
  void send(std::string_view remote, int32_t port, int32_t frameLen = 60) {
    table_.AddPacket(PortPacket(true, "10.0.0.1", 40000, remote, port, frameLen));
  }
  void receive(std::string_view remote, int32_t port, int32_t frameLen = 60) {
    table_.AddPacket(PortPacket(false, remote, port, "10.0.0.1", 40000, frameLen));
  }

  TTrafficClass table_;
  TSummaryTexts texts_;
  TStatisticsView view_;
  // view_ is declared before the models that take it by reference, so it is built before them and
  // destroyed after. The testers come after the models for the same reason.
  TStatisticsListModel traffic_{EStatisticsList::Traffic, view_};
  TStatisticsListModel services_{EStatisticsList::Service, view_};
  // Any inconsistency between what the models announce and what they then
  // report aborts the test program.
  QAbstractItemModelTester trafficTester_{&traffic_,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal};
  QAbstractItemModelTester serviceTester_{&services_,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal};
};

// After a refresh the model shows the view's texts, and told its views
// exactly this: a reset, or the rows appended plus spans of cells that hold
// every cell whose text changed.
void expectAnnounced(const Announcements &said, const QAbstractItemModel &model, const Texts &now,
                     bool reset) {
  // The model must show exactly what the view shows, whichever way it announced the change.
  EXPECT_EQ(modelTexts(model), now);
  if (reset) {
    EXPECT_EQ(said.resets.count(), 1);
    EXPECT_EQ(said.cells.count(), 0);
    EXPECT_EQ(said.inserts.count(), 0);
    return;
  }
  EXPECT_EQ(said.resets.count(), 0);
  const auto announced = announcedSpans(said.cells);
  // Only rows present both before and after are compared cell by cell. Appended rows are checked
  // by the insert test below.
  for (size_t row = 0; row < std::min(said.before.size(), now.size()); ++row)
    for (size_t column = 0; column < now[row].size(); ++column) {
      if (said.before[row][column] == now[row][column])
        continue;
      const auto spans = announced.find(int(row));
      const bool covered =
          spans != announced.end() &&
          std::any_of(spans->second.begin(), spans->second.end(), [&](const auto &span) {
            return span.first <= int(column) && int(column) <= span.second;
          });
      // A changed cell must lie inside some span announced for its row. Extra announced cells are
      // allowed.
      EXPECT_TRUE(covered) << "row " << row << ", column " << column << " changed unannounced";
    }
  if (now.size() == said.before.size()) {
    EXPECT_EQ(said.inserts.count(), 0);
  } else if (said.inserts.count() == 1) {
    // rowsInserted carries parent, first, last. For example, going from 2 rows to 3 must insert
    // from row 2 to row 2.
    EXPECT_EQ(said.inserts[0][1].toInt(), int(said.before.size()));
    EXPECT_EQ(said.inserts[0][2].toInt(), int(now.size()) - 1);
  } else {
    ADD_FAILURE() << said.inserts.count() << " inserts for " << now.size() - said.before.size()
                  << " new rows";
  }
}

// Walks one capture through typical changes and checks both lists after every refresh. Only a
// shrinking capture may be told as a reset.
TEST_F(StatisticsModels, AnnounceEachRefreshAsAppendsChangedCellsOrAReset) {
  struct Step {
    const char *what;
    std::function<void()> change;
    bool trafficReset;
    bool serviceReset;
  };
  const Step steps[] = {
      {"first conversations",
       [this] {
         send("10.0.0.9", 80);
         send("10.0.0.5", 443);
       },
       false, false},
      {"one more packet sent", [this] { send("10.0.0.9", 80, 1500); }, false, false},
      {"a reply", [this] { receive("10.0.0.5", 443); }, false, false},
      {"a key that sorts first moves every row down", [this] { send("10.0.0.2", 53); }, false,
       false},
      {"nothing new", [] {}, false, false},
      {"a new capture with fewer rows",
       [this] {
         // Clearing and sending one packet leaves fewer conversation rows than the models show,
         // which cannot be told as appends.
         table_.Clear();
         send("10.0.0.7", 22);
       },
       true, true},
      {"growing again", [this] { send("10.0.0.8", 22); }, false, false},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    // The spies are made before the change so they record only what this step's refresh sends.
    Announcements trafficSaid(traffic_), serviceSaid(services_);
    step.change();
    refresh();
    expectAnnounced(trafficSaid, traffic_, trafficTexts(view_), step.trafficReset);
    expectAnnounced(serviceSaid, services_, serviceTexts(view_), step.serviceReset);
  }

  // A start empties the table and the conversation rows, not the service
  // rows: its first refresh appends the one and rewrites the others.
  table_.Clear();
  // The view's conversations are emptied but the model is not told until Reset. The service list
  // keeps its two rows.
  view_.ClearTraffic();
  {
    Announcements trafficSaid(traffic_), serviceSaid(services_);
    traffic_.Reset();
    EXPECT_EQ(trafficSaid.resets.count(), 1);
    EXPECT_EQ(traffic_.rowCount(), 0);
    EXPECT_EQ(serviceSaid.resets.count(), 0);
    EXPECT_EQ(services_.rowCount(), 2);
  }
  send("10.0.0.3", 80);
  Announcements trafficSaid(traffic_), serviceSaid(services_);
  refresh();
  expectAnnounced(trafficSaid, traffic_, trafficTexts(view_), false);
  expectAnnounced(serviceSaid, services_, serviceTexts(view_), false);
  EXPECT_EQ(traffic_.rowCount(), 1);
  // The service list still has two rows after the new capture: TOTALS and now http. So the refresh
  // rewrites cells instead of inserting.
  EXPECT_EQ(services_.index(1, kServiceColumn).data().toString(), "http");
}

// A packet of a known conversation changes counters only: views are told
// of those columns, in one signal per list, however many rows there are.
// The counters a packet changed in one signal per list, after the one for
// the rates, which every tick moves.
TEST_F(StatisticsModels, OnePacketAnnouncesOnlyItsCounterColumnsInOneSignalPerList) {
  // Three conversations in send order, so traffic row r holds remote 10.0.0.(r+2), matching the
  // address built below.
  send("10.0.0.2", 80); // services: TOTALS, http, https, ssh
  send("10.0.0.3", 443);
  send("10.0.0.4", 22);
  refresh();

  struct Case {
    const char *what;
    bool isSend;
    int32_t port;
    int trafficRow;
    int firstTrafficColumn, lastTrafficColumn;
    int firstServiceColumn, lastServiceColumn;
    int lastServiceRow;
  };
  const Case cases[] = {
      {"https sent", true, 443, 1, kTrafficSendBytesColumn, kTrafficSendPackagesColumn,
       kServiceSendBytesColumn, kServiceSendPackagesColumn, 2},
      {"http received", false, 80, 0, kTrafficReceiveBytesColumn, kTrafficReceivePackagesColumn,
       kServiceReceiveBytesColumn, kServiceReceivePackagesColumn, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QSignalSpy trafficCells(&traffic_, &QAbstractItemModel::dataChanged);
    QSignalSpy serviceCells(&services_, &QAbstractItemModel::dataChanged);
    QSignalSpy inserts(&traffic_, &QAbstractItemModel::rowsInserted);
    const std::string remote = "10.0.0." + std::to_string(c.trafficRow + 2);
    if (c.isSend)
      send(remote, c.port);
    else
      receive(remote, c.port);
    refresh();

    // Two signals: first the rates for all three rows, then the counters this packet moved.
    ASSERT_EQ(trafficCells.count(), 2);
    EXPECT_EQ(trafficCells[0][0].value<QModelIndex>(), traffic_.index(0, kTrafficSendRateColumn));
    EXPECT_EQ(trafficCells[0][1].value<QModelIndex>(), traffic_.index(2, kTrafficAvg40Column));
    // Dropping the rates signal leaves the counter signal at index 0.
    trafficCells.removeFirst();
    const auto trafficFrom = trafficCells[0][0].value<QModelIndex>();
    const auto trafficTo = trafficCells[0][1].value<QModelIndex>();
    // The counter signal only has to contain the packet's row, since one signal per list may span
    // more rows.
    EXPECT_LE(trafficFrom.row(), c.trafficRow);
    EXPECT_GE(trafficTo.row(), c.trafficRow);
    EXPECT_EQ(trafficFrom.column(), c.firstTrafficColumn);
    EXPECT_EQ(trafficTo.column(), c.lastTrafficColumn);
    ASSERT_EQ(serviceCells.count(), 2) << "the rates, then the counters";
    serviceCells.removeFirst();
    // The service counter block starts at TOTALS (row 0) and reaches down to the service's row.
    // For example, https sent spans rows 0 to 2, and http received spans rows 0 to 1.
    EXPECT_EQ(serviceCells[0][0].value<QModelIndex>(), services_.index(0, c.firstServiceColumn));
    EXPECT_EQ(serviceCells[0][1].value<QModelIndex>(),
              services_.index(c.lastServiceRow, c.lastServiceColumn));
    EXPECT_EQ(inserts.count(), 0);
  }

  // A refresh with nothing new: the rates alone.
  QSignalSpy trafficCells(&traffic_, &QAbstractItemModel::dataChanged);
  QSignalSpy serviceCells(&services_, &QAbstractItemModel::dataChanged);
  refresh();
  // A tick with no packets still moves the rates, and nothing else.
  ASSERT_EQ(trafficCells.count(), 1);
  EXPECT_EQ(trafficCells[0][0].value<QModelIndex>().column(), kTrafficSendRateColumn);
  EXPECT_EQ(trafficCells[0][1].value<QModelIndex>().column(), kTrafficAvg40Column);
  for (const QList<QVariant> &cells : serviceCells)
    EXPECT_EQ(cells[0].value<QModelIndex>().column(), kServiceSendRateColumn) << "rates alone";
}

TEST_F(StatisticsModels, ShowOnlyAnnouncedRowsUntilTheyCatchUpWithTheView) {
  send("10.0.0.2", 80);
  send("10.0.0.3", 443);
  refresh();
  send("10.0.0.4", 22);
  view_.Refresh(table_, texts_);
  // The view already has three conversations, but the model keeps the two it announced until
  // ApplyChange.
  EXPECT_EQ(traffic_.rowCount(), 2) << "rows not yet announced stay hidden";
  EXPECT_EQ(services_.rowCount(), 3);

  // The view lost rows the model still announces: they read as empty.
  table_.Clear();
  send("10.0.0.5", 80);
  // The view now has one row while the model still reports two.
  view_.Refresh(table_, texts_);
  EXPECT_EQ(traffic_.rowCount(), 2);
  // Row 1 no longer exists in the view, so both its text and its raw value read as invalid
  // QVariants.
  EXPECT_FALSE(traffic_.index(1, kSourceIpColumn).data().isValid());
  EXPECT_FALSE(traffic_.index(1, kTrafficSendBytesColumn).data(kRawValueRole).isValid());
  // Row 0 reads straight from the current view, so the new conversation shows before any
  // announcement.
  EXPECT_EQ(traffic_.index(0, kDestIpColumn).data().toString(), "10.0.0.5");
  traffic_.ApplyChange();
  services_.ApplyChange();
  EXPECT_EQ(modelTexts(traffic_), trafficTexts(view_));
  EXPECT_EQ(modelTexts(services_), serviceTexts(view_));

  // A clear nobody announced, then a refresh that appends from row 0: the
  // model cannot tell it as an insert after its rows, so it starts over.
  send("10.0.0.6", 80);
  refresh();
  // The view is emptied without telling the model, which still believes it has rows to append
  // after.
  view_.ClearTraffic();
  send("10.0.0.7", 80);
  QSignalSpy resets(&traffic_, &QAbstractItemModel::modelReset);
  refresh();
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(modelTexts(traffic_), trafficTexts(view_));
}

// Checks each column's raw role type and value, its display text and its alignment.
TEST_F(StatisticsModels, NumberColumnsGiveRawValuesAndAlignRight) {
  // More than 2^32 bytes sent: raw values must not be cut to 32 bits.
  for (int i = 0; i < 3; ++i)
    send("10.0.0.9", 443, INT32_MAX);
  receive("10.0.0.9", 443, 1500);
  refresh();

  struct Cell {
    QAbstractItemModel *model;
    int row;
    int column;
    QVariant raw;
  };
  // 3 × 2147483647 = 6442450941, which is above 2^32 = 4294967296, so a 32-bit raw value would
  // come out wrong.
  const qlonglong sent = 3LL * INT32_MAX;
  const Cell cells[] = {
      {&traffic_, 0, kSourceIpColumn, QString("10.0.0.1")},
      {&traffic_, 0, kDestIpColumn, QString("10.0.0.9")},
      {&traffic_, 0, kPackageTypeColumn, QString("TCP")},
      {&traffic_, 0, kServicePortColumn, 443LL},
      {&traffic_, 0, kServiceNameColumn, QString("https")},
      {&traffic_, 0, kTrafficSendBytesColumn, sent},
      {&traffic_, 0, kTrafficReceiveBytesColumn, 1500LL},
      {&traffic_, 0, kTrafficSendPackagesColumn, 3LL},
      {&traffic_, 0, kTrafficReceivePackagesColumn, 1LL},
      {&services_, 0, kServiceColumn, QString("TOTALS")},
      {&services_, 1, kServiceColumn, QString("https")},
      {&services_, 1, kServiceSendBytesColumn, sent},
      {&services_, 1, kServiceReceiveBytesColumn, 1500LL},
      {&services_, 1, kServiceSendPackagesColumn, 3LL},
      {&services_, 1, kServiceReceivePackagesColumn, 1LL},
      {&services_, 1, kHostsColumn, 1LL},
  };
  for (const Cell &cell : cells) {
    SCOPED_TRACE(testing::Message()
                 << cell.model->headerData(cell.column, Qt::Horizontal).toString().toStdString());
    const QModelIndex index = cell.model->index(cell.row, cell.column);
    const QVariant raw = index.data(kRawValueRole);
    // The type is compared separately so that an int holding an equal number would still fail.
    EXPECT_EQ(raw.typeId(), cell.raw.typeId());
    EXPECT_EQ(raw, cell.raw);
    // The display text must equal the raw value's plain text, for example "6442450941" for the
    // bytes sent.
    EXPECT_EQ(index.data().toString(), cell.raw.toString());
    // Cells whose raw value is a qlonglong count as numbers and must align right. Text cells carry
    // no alignment at all.
    const bool number = cell.raw.typeId() == QMetaType::LongLong;
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    if (number)
      EXPECT_EQ(qvariant_cast<Qt::Alignment>(alignment), Qt::AlignRight | Qt::AlignVCenter);
    else
      EXPECT_FALSE(alignment.isValid());
  }
}

// Every header must match the caption arrays entry by entry.
TEST_F(StatisticsModels, HeadersAreTheCaptions) {
  ASSERT_EQ(traffic_.columnCount(), kTrafficColumnCount);
  for (int column = 0; column < kTrafficColumnCount; ++column)
    EXPECT_EQ(traffic_.headerData(column, Qt::Horizontal).toString(),
              kTrafficCaptions[size_t(column)]);
  ASSERT_EQ(services_.columnCount(), kServiceColumnCount);
  for (int column = 0; column < kServiceColumnCount; ++column)
    EXPECT_EQ(services_.headerData(column, Qt::Horizontal).toString(),
              kServiceCaptions[size_t(column)]);
  // Pins the literal caption of column 3. The report list test reads the same text through its
  // header.
  EXPECT_EQ(traffic_.headerData(3, Qt::Horizontal).toString(), "Sevice Port");
}

TEST_F(StatisticsModels, AReportListShowsTheTextsAndFollowsInsertsAndRebuilds) {
  // NewReportList gets no parent, so the unique_ptr owns the widget and deletes it when the test
  // ends.
  QTableView &tree = *NewReportList("list", nullptr);
  const std::unique_ptr<QTableView> owner(&tree);
  tree.setModel(&traffic_);
  tree.resize(900, 400);
  tree.show();

  send("10.0.0.9", 80);
  send("10.0.0.5", 443);
  refresh();
  // Lets the shown list handle its pending events before its rows and layout are checked.
  QCoreApplication::processEvents();
  const QAbstractItemModel &shown = *tree.model();
  ASSERT_EQ(shown.rowCount(), 2);
  EXPECT_EQ(modelTexts(shown), trafficTexts(view_));
  EXPECT_EQ(shown.index(0, kDestIpColumn).data().toString(), "10.0.0.5");
  EXPECT_EQ(shown.index(1, kServiceNameColumn).data().toString(), "http");
  EXPECT_EQ(
      tree.horizontalHeader()->model()->headerData(kServicePortColumn, Qt::Horizontal).toString(),
      "Sevice Port");
  // The list lays out only rows it was told about.
  EXPECT_FALSE(tree.visualRect(shown.index(1, 0)).isEmpty());

  // A capture that shrinks to one row is told as a reset, and the list must rebuild from it.
  table_.Clear();
  send("10.0.0.7", 22);
  refresh();
  QCoreApplication::processEvents();
  ASSERT_EQ(shown.rowCount(), 1);
  EXPECT_EQ(shown.index(0, kDestIpColumn).data().toString(), "10.0.0.7");
  EXPECT_FALSE(tree.visualRect(shown.index(0, 0)).isEmpty());
  // Mapping the cell's centre back through indexAt must land on the same cell, so layout and model
  // agree after the rebuild.
  EXPECT_EQ(tree.indexAt(tree.visualRect(shown.index(0, kDestIpColumn)).center()),
            shown.index(0, kDestIpColumn));
}

} // namespace

namespace {

TEST_F(StatisticsModels, ASortedListShowsItsRowsInTheChosenOrderAfterEveryTick) {
  TRowOrder order;
  // The model now presents rows in the order given by `order`.
  traffic_.SetRowOrder(&order);
  send("10.0.0.9", 80);
  send("10.0.0.5", 443);
  send("10.0.0.7", 22);
  refresh();
  // Sorting by port yields 443, 80, 22, highest first, as checked below.
  order.SetSort(kServicePortColumn, true);
  order.Update(view_);
  // A new order rearranges every row, so the model is reset to show it.
  traffic_.Reset();
  const auto ports = [this] {
    std::vector<std::string> shown;
    for (int row = 0; row < traffic_.rowCount(); ++row)
      shown.push_back(traffic_.index(row, kServicePortColumn).data().toString().toStdString());
    return shown;
  };
  EXPECT_EQ(ports(), (std::vector<std::string>{"443", "80", "22"}));
  send("10.0.0.8", 8080); // a new row sorts first; announced as a reset
  QSignalSpy resets(&traffic_, &QAbstractItemModel::modelReset);
  view_.Refresh(table_, texts_);
  // The order is updated from the refreshed view before ApplyChange, so the model reads rows in
  // their new places.
  order.Update(view_);
  traffic_.ApplyChange();
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(ports(), (std::vector<std::string>{"8080", "443", "80", "22"}));
  EXPECT_EQ(traffic_.index(0, kDestIpColumn).data().toString(), "10.0.0.8");
}

} // namespace
