/*
 * Draws rate histories as four line series on one chart: solid lines for total send and receive,
 * and dashed lines for the selected conversation's send and receive. The constructor builds the
 * series, axes and view. SetTexts renames the title and legend. Show replaces all points, rescales
 * the rate axis and hides the selection curves when that history is empty. The context menu gets a
 * file name from AskPngFileName and writes the grabbed view as PNG through SavePng.
 */
#include "ui/traffic_graph.h"

#include "base/atomic_file.h"
#include "ui/error_display.h"
#include "ui/save_dialog.h"

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QMenu>
#include <QPixmap>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace {

// The chart is the series' parent, and each line is drawn with a pen two pixels wide.
QLineSeries *series(QChart *chart, const QString &name, const QColor &colour, Qt::PenStyle style) {
  auto *line = new QLineSeries(chart);
  line->setName(name);
  QPen pen(colour);
  pen.setWidth(2);
  pen.setStyle(style);
  line->setPen(pen);
  chart->addSeries(line);
  return line;
}

// x is in seconds relative to `now`, so points lie at or below zero on a time axis that ends at 0.
QList<QPointF> pointsOf(const TRateHistory &history, double now, bool send) {
  QList<QPointF> points;
  for (const TRatePoint &p : history.Points())
    points.append(QPointF(p.Seconds - now, send ? p.Send : p.Receive));
  return points;
}

} // namespace

TTrafficGraph::TTrafficGraph(QWidget *parent) : QWidget(parent) {
  setObjectName("graph");
  chart_ = new QChart;
  send_ = series(chart_, QString(), QColor(0, 90, 200), Qt::SolidLine);
  receive_ = series(chart_, QString(), QColor(0, 150, 60), Qt::SolidLine);
  selectedSend_ = series(chart_, QString(), QColor(230, 120, 0), Qt::DashLine);
  selectedReceive_ = series(chart_, QString(), QColor(180, 0, 120), Qt::DashLine);
  // Must follow the creation of send_ and receive_, because it names them; texts_ still holds the
  // TGraphTexts defaults here.
  SetTexts(texts_);
  time_ = new QValueAxis(chart_);
  // The time axis spans kSpan seconds back to 0.
  time_->setRange(-TRateHistory::kSpan, 0);
  time_->setLabelFormat("%d s");
  time_->setTickCount(6);
  rate_ = new QValueAxis(chart_);
  rate_->setLabelFormat("%.0f");
  rate_->setRange(0, 1);
  chart_->addAxis(time_, Qt::AlignBottom);
  chart_->addAxis(rate_, Qt::AlignLeft);
  // Series can attach to the axes only after both axes are added to the chart.
  for (QLineSeries *line : {send_, receive_, selectedSend_, selectedReceive_}) {
    line->attachAxis(time_);
    line->attachAxis(rate_);
  }
  view_ = new QChartView(chart_, this);
  view_->setRenderHint(QPainter::Antialiasing);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this, &TTrafficGraph::showMenu);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  // By default this asks through a save dialog that adds png to a name without a suffix; tests can
  // replace it.
  AskPngFileName = [this] {
    return AskSaveFileName(this, QString(), QString(), "PNG Image (*.png)", "png").toStdString();
  };
}

void TTrafficGraph::SetTexts(const TGraphTexts &texts) {
  texts_ = texts;
  chart_->setTitle(QString::fromStdString(texts.Title));
  send_->setName(QString::fromStdString(texts.Sent));
  receive_->setName(QString::fromStdString(texts.Received));
}

void TTrafficGraph::Show(const TRateHistory &total, const TRateHistory &selected,
                         const std::string &selectedName) {
  // Time runs to the left of the latest point, which sits at 0.
  const double now = total.Points().empty() ? 0 : total.Points().back().Seconds;
  send_->replace(pointsOf(total, now, true));
  receive_->replace(pointsOf(total, now, false));
  selectedSend_->replace(pointsOf(selected, now, true));
  selectedReceive_->replace(pointsOf(selected, now, false));
  const QString name = QString::fromStdString(selectedName);
  selectedSend_->setName(name + ": " + QString::fromStdString(texts_.Sent));
  selectedReceive_->setName(name + ": " + QString::fromStdString(texts_.Received));
  selectedSend_->setVisible(!selected.Points().empty());
  selectedReceive_->setVisible(!selected.Points().empty());
  // Starting at 1 keeps the axis from collapsing to zero when every rate is 0; a peak of 500 gives
  // a range of 0 to 550 before nice-number rounding.
  double highest = 1;
  for (const TRateHistory *history : {&total, &selected})
    for (const TRatePoint &p : history->Points())
      highest = std::max({highest, p.Send, p.Receive});
  rate_->setRange(0, highest * 1.1);
  rate_->applyNiceNumbers();
}

bool TTrafficGraph::SavePng(const std::string &path, std::string &error) const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The view is encoded in memory first, so a file is written only once encoding succeeds.
  if (!view_->grab().save(&buffer, "PNG")) {
    error = "the graph could not be drawn as PNG";
    return false;
  }
  return WriteFileAtomically(path, std::string_view(bytes.constData(), size_t(bytes.size())),
                             error);
}

void TTrafficGraph::showMenu(const QPoint &at) {
  QMenu menu(this);
  QAction *save = menu.addAction(QString::fromStdString(texts_.SavePng));
  if (menu.exec(view_->mapToGlobal(at)) != save)
    return;
  std::string path = AskPngFileName ? AskPngFileName() : std::string();
  if (path.empty())
    return;
  // Only a dot after the last slash counts as a suffix, so /tmp/a.b/graph becomes
  // /tmp/a.b/graph.png.
  if (path.find('.', path.rfind('/') + 1) == std::string::npos)
    path += ".png";
  std::string error;
  if (!SavePng(path, error))
    ShowErrorBox(this, "Cannot save the graph to \"" + path + "\": " + error);
}
