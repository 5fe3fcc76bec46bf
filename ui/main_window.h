#pragma once

#include "pipeline/capture_pipeline.h"
#include "pipeline/rate_history.h"
#include "pipeline/row_order.h"
#include "pipeline/statistics_view.h"
#include "settings/file_config.h"
#include "settings/interface_texts.h"

#include <QElapsedTimer>
#include <QKeySequence>
#include <QMainWindow>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class TTrafficGraph;
class QMenu;
class QTabWidget;
class QPlainTextEdit;
class QTimer;
class QToolButton;
class QSortFilterProxyModel;
class QTableView;
class TDataViewWriter;
class TfrmFilter;
class TFormSize;
class TProductPage;
class TStatisticsListModel;
class TCaptureOutputs;

// The main window: the ribbon with capture control, the capture information
// page with the statistics lists, the Data View page and the product page.
// It owns the capture pipeline and drives it; every caption comes from the
// language file. Control names are the widgets' object names.
class TfrmMain : public QMainWindow {
  Q_OBJECT
public:
  // Builds the controls, then everything else in start-up order (FormCreate).
  explicit TfrmMain(QWidget *parent = nullptr);
  ~TfrmMain() override;

  // The adapter part of the display, the filter list and the status text.
  void FillDisplays();
  void btListAdapterClick(int index);
  void btStartClick();
  void btStopClick();
  // The once-a-second tick: statistics, then the Data View.
  void Timer1Timer();
  // Data View and filter commands.
  void btClearClick();
  void btSaveClick();
  void btFApplyClick();
  void btFEditClick();
  void btFilterNewClick();

  // How the commands ask the user; tests answer instead. AskRtfFileName
  // returns the chosen name (empty: cancelled); ExecFilterDialog shows the
  // editor modally and returns whether it was accepted.
  std::function<QString()> AskRtfFileName;
  std::function<bool(TfrmFilter &dialog)> ExecFilterDialog;
  // Asked before a new filter replaces one of the same name; true: replace.
  std::function<bool(const QString &question)> ConfirmReplace;

  TCapturePipeline &Pipeline() { return *pipeline_; }
  const std::string &DataFolder() const { return dataFolder_; }
  // The adapter the next capture starts on; -1: none.
  int SelectedAdapter() const { return adapterIndex_; }

protected:
  void closeEvent(QCloseEvent *event) override;
  void changeEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void buildControls();
  QWidget *buildRibbon();
  QWidget *buildInfoPage();
  QWidget *buildDataPage();
  // Tells the pipeline whether the Data View is on screen.
  void updateItemsWanted();
  void FormCreate();
  void LoadLanguage();
  void FormCloseQuery();
  void FormClose();
  void AdvOfficePager1Resize();
  void refreshStatistics(TTrafficClass &table);
  void showAdapter(int index);
  void captureFinished();
  void fillFilterList();
  // Edits `entry` in the editor; true when the user accepted and it was
  // stored, given the output sink and saved to its file.
  // Shows table entry `index` in the editor (a new one at IPFilterCount),
  // then stores and saves it; true when the table changed.
  bool editFilter(int32_t index, bool isNew);
  // The tick's items into the Data View, in steps of bounded time.
  void queueForView(std::vector<std::string> &items);
  void flushStep();
  void waitForView(std::string item);
  void scheduleFlushStep();
  // The Data View's caption and the status bar with what was removed, left
  // out or dropped.
  void showViewNotes();
  // Items left out, by the pipeline or the view, since the view was cleared.
  int64_t itemsNotShown() const;
  int64_t packetsNotShown() const;
  void showLoss();
  void showStatus(const std::string &notice);
  // "1,234 " and the language file's text for `key`.
  std::string countText(int64_t count, const TTextKey &key);

  // Controls, named as the form names them.
  QTabWidget *tbMainToolBar_ = nullptr;
  QToolButton *btListAdapter_ = nullptr;
  QMenu *adapterMenu_ = nullptr;
  QToolButton *btStart_ = nullptr;
  QToolButton *btStop_ = nullptr;
  QToolButton *btPromiscuous_ = nullptr;
  QToolButton *btIgnorNonIP_ = nullptr;
  // Recording: each capture to a file of its own in the folder the
  // Recordings Folder button chose; Save Capture copies what the last
  // capture recorded, or says it recorded nothing.
  QToolButton *btRecord_ = nullptr;
  QToolButton *btRecordFolder_ = nullptr;
  QToolButton *btSaveCapture_ = nullptr;
  QLineEdit *edCaptureFilter_ = nullptr;
  std::unique_ptr<TCaptureOutputs> outputs_;
  std::string outputsNote_; // what the last capture recorded and exported
  void btRecordFolderClick();
  // The recording button's tip: where the next capture will be recorded.
  void showRecordingFolder();
  void btSaveCaptureClick();
  // The texts of the controls the language table does not list.
  void loadLaterTexts();
  QComboBox *btFList_ = nullptr;
  QTabWidget *AdvOfficePager1_ = nullptr;
  QWidget *dataPage_ = nullptr; // the Data View's page
  QWidget *pgInfo_ = nullptr;
  TProductPage *pgAbout_ = nullptr;
  QLabel *glbNetCard_ = nullptr;
  QLabel *Label1_ = nullptr;
  QLabel *Label2_ = nullptr;
  QLabel *Label3_ = nullptr;
  QLabel *glbTrf_ = nullptr;
  QLabel *LabelTraffic_ = nullptr;
  QTableView *lstTraffic_ = nullptr;
  QTableView *lstService_ = nullptr;
  // In the service list's place while btPrograms_ is down; a selected
  // program narrows the conversation list to its conversations.
  QTableView *lstPrograms_ = nullptr;
  QToolButton *btPrograms_ = nullptr;
  void showProgramsList(bool shown);
  void narrowToProgram(int32_t programRow);
  QLabel *glbDV_ = nullptr;
  QPlainTextEdit *logWin_ = nullptr;
  QLabel *statusPanel_ = nullptr;
  // While capturing: the adapter, the time since Start, packets per second
  // and the kernel's drops (red while they grow).
  QLabel *capturePanel_ = nullptr;
  QLineEdit *edFind_ = nullptr;
  TTrafficGraph *graph_ = nullptr;
  TRateHistory totalHistory_;
  TRateHistory selectedHistory_;
  std::optional<uint32_t> graphSelection_; // creation number of the conversation followed
  void showGraph();
  QElapsedTimer captureClock_;
  std::string captureAdapter_;
  int64_t shownDrops_ = 0;
  QTimer *Timer1_ = nullptr;

  std::unique_ptr<TCapturePipeline> pipeline_;
  TStatisticsView statistics_;
  TRowOrder rowOrder_;
  struct TKeptPlace {
    std::optional<uint32_t> selected; // creation numbers
    std::optional<uint32_t> top;
    int column = 0;
  };
  TKeptPlace keepTrafficPlace() const;
  void restoreTrafficPlace(const TKeptPlace &kept);
  std::vector<std::string> trafficCaptions_; // the captions the models show
  TStatisticsListModel *trafficModel_ = nullptr;
  TStatisticsListModel *serviceModel_ = nullptr;
  TStatisticsListModel *programModel_ = nullptr;
  QSortFilterProxyModel *programOrder_ = nullptr;
  std::vector<int> trafficSized_; // columns sized to their contents
  std::vector<int> serviceSized_;
  std::unique_ptr<TDataViewWriter> dataView_;
  TFormSize *FormSize1_ = nullptr;
  TFileConfig SettingsConfig;
  TFileConfig LangConfig;
  std::string dataFolder_;
  int adapterIndex_ = -1;
  std::string selectedAdapter_; // by name: the list may change under it
  // The Data View's queue: items wait here between flush steps.
  std::deque<std::string> pending_;
  size_t pendingBytes_ = 0;
  bool flushScheduled_ = false;
  int64_t viewNotShown_ = 0; // items left out because the view fell behind
  // The pipeline's count of items it left out, as it stood when the view was
  // last cleared; its count starts again with each capture.
  int64_t pipelineNotShownBefore_ = 0;
  // The same for packets whose items were not made at all, the queue full.
  int64_t packetsNotShown_ = 0;
  int64_t pipelinePacketsNotShownBefore_ = 0;
  QLabel *lbLost_ = nullptr;
  int64_t lostBefore_ = 0;  // the packets lost as Clear found them
  TFoldedTags foldedTags_;  // tags of the items left out
  std::string viewHeading_; // the Data View's caption before its notes
  std::string shownHeading_;
  std::string shownStatus_;
  void showCaptureStatus();

public:
  // Sorts the conversation list by a column (a click on its caption).
  void sortTrafficBy(int column);

private:
  std::vector<std::pair<QToolButton *, QKeySequence>> shortcutKeys_;
  bool closed_ = false;
};
