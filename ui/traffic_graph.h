#pragma once

#include "pipeline/rate_history.h"

#include <QWidget>

#include <functional>
#include <string>

class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

// Send and receive rate of all traffic over the last five minutes, one point
// a tick, and beside it the curves of the conversation selected in the list.
// Its context menu saves it as PNG.
struct TGraphTexts {
  std::string Title = "Traffic of the last 5 minutes, bytes per second";
  std::string Sent = "Sent";
  std::string Received = "Received";
  std::string SavePng = "Save as PNG...";
};

class TTrafficGraph : public QWidget {
  Q_OBJECT

public:
  explicit TTrafficGraph(QWidget *parent = nullptr);
  void SetTexts(const TGraphTexts &texts);

  // Shows the histories: all traffic, and the selected conversation's
  // (`selected` empty: none is; its name goes into the legend).
  void Show(const TRateHistory &total, const TRateHistory &selected,
            const std::string &selectedName);
  // Writes the graph as a PNG file (atomically); false with `error` set.
  bool SavePng(const std::string &path, std::string &error) const;
  // How a test or the user picks the file to save to; empty: cancelled.
  std::function<std::string()> AskPngFileName;

  QLineSeries *SendSeries() const { return send_; }
  QLineSeries *ReceiveSeries() const { return receive_; }
  QLineSeries *SelectedSendSeries() const { return selectedSend_; }
  QLineSeries *SelectedReceiveSeries() const { return selectedReceive_; }

private:
  void showMenu(const QPoint &at);

  QChart *chart_ = nullptr;
  QChartView *view_ = nullptr;
  QLineSeries *send_ = nullptr;
  QLineSeries *receive_ = nullptr;
  QLineSeries *selectedSend_ = nullptr;
  QLineSeries *selectedReceive_ = nullptr;
  QValueAxis *time_ = nullptr;
  QValueAxis *rate_ = nullptr;
  TGraphTexts texts_;
};
