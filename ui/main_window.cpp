#include "ui/main_window.h"

#include "base/atomic_file.h"
#include "filters/filter_file.h"
#include "filters/plugin_modules.h"
#include "packet/text_format.h"
#include "pipeline/conversation_bound.h"
#include "pipeline/data_view_items.h"
#include "pipeline/list_captions.h"
#include "pipeline/rtf_writer.h"
#include "settings/interface_texts.h"
#include "settings/settings_folder.h"
#include "stats/system_resolver.h"
#include "ui/about_dialog.h"
#include "ui/captions.h"
#include "ui/capture_outputs.h"
#include "ui/data_view_writer.h"
#include "ui/document_lines.h"
#include "ui/error_display.h"
#include "ui/filter_dialog.h"
#include "ui/form_size.h"
#include "ui/info_page_layout.h"
#include "ui/list_files.h"
#include "ui/product_page.h"
#include "ui/report_list.h"
#include "ui/save_dialog.h"
#include "ui/statistics_model.h"
#include "ui/traffic_graph.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <malloc.h>

#include <stdexcept>

namespace {

constexpr int kTickMs = 1000;
// The Data View takes at most this long per turn of the event loop, in
// batches of this many items, and holds at most this much waiting; the
// number of lines it keeps is a setting.
constexpr qint64 kFlushStepMs = 10;
constexpr size_t kFlushBatchItems = 32;
constexpr size_t kMostPendingBytes = 4u << 20;
constexpr const char *kDataViewLinesKey = "DataViewLines";
constexpr int32_t kDefaultDataViewLines = 100000;
// The capture page as designed; the lists' rule starts from these.
constexpr int kInfoPageWidth = 683;
constexpr int kInfoPageHeight = 350;
constexpr int kListLeft = 49;
constexpr int kHeadingLeft = 25;
constexpr int kListTop = 160;
constexpr int kFindWidth = 220;
constexpr int kListGap = 10;
constexpr int kProgramsButtonWidth = 90;

// A note that the numbers beside it are not whole.
const char kWarningStyle[] = "background: #fff3c4; color: #8a3b00; font-weight: bold;"
                             "border: 1px solid #e0b000; padding-left: 4px;";

const char kGradientStyle[] =
    "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #ffffff, stop:1 #c7d8ed);"
    "font-weight: bold; padding-left: 4px;";

QToolButton *ribbonButton(const char *name, const char *text, QWidget *parent, bool large = true) {
  auto *button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(text);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  if (large)
    button->setMinimumHeight(48);
  return button;
}

QGroupBox *ribbonGroup(const char *name, const char *title, QWidget *parent) {
  auto *group = new QGroupBox(title, parent);
  group->setObjectName(name);
  new QHBoxLayout(group);
  return group;
}

QLabel *label(const char *name, QWidget *parent, const char *style = nullptr) {
  auto *result = new QLabel(parent);
  result->setObjectName(name);
  if (style)
    result->setStyleSheet(style);
  return result;
}

// The columns of a list that follow their contents; the others keep their width.
std::vector<int> sizedColumns(int columns, std::initializer_list<int> fixed) {
  std::vector<int> sized;
  for (int column = 0; column < columns; ++column)
    if (std::find(fixed.begin(), fixed.end(), column) == fixed.end())
      sized.push_back(column);
  return sized;
}

// Measures again the sized columns a refresh touched. Done once per tick:
// the header's own ResizeToContents mode measures on every changed row,
// which takes seconds when a thousand conversations changed.
void fitColumns(QTableView *view, const std::vector<int> &sized, const TListChange &change) {
  // A list out of sight (another page, or the programs in its place) would
  // be measured on every row it holds: it is fitted when it shows again.
  if (!view->isVisible())
    return;
  const bool all = change.Rebuilt || change.Appended > 0;
  for (int column : sized)
    if (all || (change.FirstChanged >= 0 && (change.ChangedColumns >> column & 1) != 0))
      view->resizeColumnToContents(column);
}

QString fromText(const std::string &text) {
  return QString::fromStdString(text);
}

} // namespace

TfrmMain::TfrmMain(QWidget *parent) : QMainWindow(parent) {
  setObjectName("frmMain");
  buildControls();
  FormCreate();
}

TfrmMain::~TfrmMain() {
  if (!closed_) {
    FormCloseQuery();
    FormClose();
  }
}

// ------------------------------------------------------------------ controls

void TfrmMain::buildControls() {
  auto *central = new QWidget(this);
  auto *layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 0);
  layout->addWidget(buildRibbon());

  AdvOfficePager1_ = new QTabWidget(central);
  AdvOfficePager1_->setObjectName("AdvOfficePager1");
  AdvOfficePager1_->addTab(buildInfoPage(), "Capture Info");
  dataPage_ = buildDataPage();
  AdvOfficePager1_->addTab(dataPage_, "View Data");
  pgAbout_ = new TProductPage;
  AdvOfficePager1_->addTab(pgAbout_, "About");
  // Last, so the pages users know keep their places.
  graph_ = new TTrafficGraph;
  TGraphTexts graphTexts;
  graphTexts.Title = ReadText(LangConfig, kStrGraphTitle);
  graphTexts.Sent = ReadText(LangConfig, kStrSent);
  graphTexts.Received = ReadText(LangConfig, kStrReceived);
  graphTexts.SavePng = ReadText(LangConfig, kStrSavePng);
  graph_->SetTexts(graphTexts);
  AdvOfficePager1_->addTab(graph_, fromText(ReadText(LangConfig, kPgGraphCaption)));
  layout->addWidget(AdvOfficePager1_, 1);
  setCentralWidget(central);

  statusPanel_ = new QLabel(this);
  statusPanel_->setObjectName("sbPanel0");
  statusBar()->setObjectName("sb");
  statusBar()->addWidget(statusPanel_, 1);
  capturePanel_ = new QLabel(this);
  capturePanel_->setObjectName("sbCapture");
  statusBar()->addPermanentWidget(capturePanel_);

  Timer1_ = new QTimer(this);
  Timer1_->setObjectName("Timer1");
  Timer1_->setInterval(kTickMs);
  connect(Timer1_, &QTimer::timeout, this, &TfrmMain::Timer1Timer);
  resize(kInfoPageWidth + 40, kInfoPageHeight + 200);
}

QWidget *TfrmMain::buildRibbon() {
  tbMainToolBar_ = new QTabWidget;
  tbMainToolBar_->setObjectName("tbMainToolBar");
  // The groups keep their size and scroll sideways when the window is
  // narrower than they are (large fonts, scaled screens): every command
  // stays within reach.
  auto *scroll = new QScrollArea;
  scroll->setObjectName("tbMainScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto *tab = new QWidget;
  auto *row = new QHBoxLayout(tab);
  row->setContentsMargins(2, 2, 2, 2);

  QGroupBox *barMain = ribbonGroup("barMain", "Main Tool Bar", tab);
  btListAdapter_ = ribbonButton("btListAdapter", "Network Adapters", barMain);
  adapterMenu_ = new QMenu(btListAdapter_);
  btListAdapter_->setMenu(adapterMenu_);
  btListAdapter_->setPopupMode(QToolButton::InstantPopup);
  btStart_ = ribbonButton("btStart", "Start Cap", barMain);
  btStop_ = ribbonButton("btStop", "Stop", barMain);
  btStop_->setEnabled(false);
  connect(btStart_, &QToolButton::clicked, this, &TfrmMain::btStartClick);
  connect(btStop_, &QToolButton::clicked, this, &TfrmMain::btStopClick);
  for (QWidget *w : {static_cast<QWidget *>(btListAdapter_), static_cast<QWidget *>(btStart_),
                     static_cast<QWidget *>(btStop_)})
    barMain->layout()->addWidget(w);

  QGroupBox *barTask = ribbonGroup("barTask", "Task Info", tab);
  btPromiscuous_ = ribbonButton("btPromiscuous", "Promiscuous", barTask, false);
  btIgnorNonIP_ = ribbonButton("btIgnorNonIP", "Ignor Non IP", barTask, false);
  for (QToolButton *check : {btPromiscuous_, btIgnorNonIP_}) {
    check->setCheckable(true);
    check->setChecked(true);
    barTask->layout()->addWidget(check);
  }
  btRecord_ = ribbonButton("btRecord", "Record to file", barTask, false);
  btRecord_->setCheckable(true);
  barTask->layout()->addWidget(btRecord_);
  btRecordFolder_ = ribbonButton("btRecordFolder", "Recordings Folder...", barTask, false);
  connect(btRecordFolder_, &QToolButton::clicked, this, &TfrmMain::btRecordFolderClick);
  barTask->layout()->addWidget(btRecordFolder_);
  edCaptureFilter_ = new QLineEdit(barTask);
  edCaptureFilter_->setObjectName("edCaptureFilter");
  edCaptureFilter_->setFixedWidth(150);
  edCaptureFilter_->setClearButtonEnabled(true);
  barTask->layout()->addWidget(edCaptureFilter_);
  QToolButton *btAbout = ribbonButton("btAbout", "&About", barTask, false);
  connect(btAbout, &QToolButton::clicked, this, [this] {
    TfrmAbout about(this);
    about.exec();
  });
  barTask->layout()->addWidget(btAbout);

  QGroupBox *barFilter = ribbonGroup("barFilter", "Filter", tab);
  QToolButton *btFilterNew = ribbonButton("btFilterNew", "Create Filter", barFilter);
  QToolButton *btFEdit = ribbonButton("btFEdit", "Edit", barFilter);
  btFList_ = new QComboBox(barFilter);
  btFList_->setObjectName("btFList");
  btFList_->setFixedWidth(100 + 40);
  QToolButton *btFApply = ribbonButton("btFApply", "Apply Filter To Data View", barFilter, false);
  for (QWidget *w : {static_cast<QWidget *>(btFilterNew), static_cast<QWidget *>(btFEdit),
                     static_cast<QWidget *>(btFList_), static_cast<QWidget *>(btFApply)})
    barFilter->layout()->addWidget(w);

  QGroupBox *barEdit = ribbonGroup("barEdit", "Edit", tab);
  QToolButton *btClear = ribbonButton("btClear", "&Clear", barEdit);
  QToolButton *btSave = ribbonButton("btSave", "Save To File", barEdit);
  btSaveCapture_ = ribbonButton("btSaveCapture", "Save Capture...", barEdit);
  btSaveCapture_->setEnabled(false);
  barEdit->layout()->addWidget(btClear);
  barEdit->layout()->addWidget(btSave);
  barEdit->layout()->addWidget(btSaveCapture_);
  connect(btSaveCapture_, &QToolButton::clicked, this,
          [this] { RunCommand(this, [&] { btSaveCaptureClick(); }); });
  const auto command = [this](QToolButton *button, void (TfrmMain::*click)()) {
    connect(button, &QToolButton::clicked, this,
            [this, click] { RunCommand(this, [&] { (this->*click)(); }); });
  };
  command(btFilterNew, &TfrmMain::btFilterNewClick);
  command(btFEdit, &TfrmMain::btFEditClick);
  command(btFApply, &TfrmMain::btFApplyClick);
  command(btClear, &TfrmMain::btClearClick);
  command(btSave, &TfrmMain::btSaveClick);

  for (QGroupBox *group : {barMain, barTask, barFilter, barEdit})
    row->addWidget(group);
  row->addStretch(1);
  scroll->setWidget(tab);
  scroll->setMinimumHeight(tab->sizeHint().height() +
                           scroll->horizontalScrollBar()->sizeHint().height());
  tbMainToolBar_->addTab(scroll, "Main");
  tbMainToolBar_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Maximum);

  // The keys users expect; a button's own mnemonic (its caption's "&")
  // stays as the language file sets it.
  const auto shortcut = [this](QToolButton *button, const QKeySequence &keys) {
    auto *action = new QShortcut(keys, this);
    connect(action, &QShortcut::activated, button, [button] {
      if (button->isEnabled())
        button->click();
    });
    shortcutKeys_.push_back({button, keys});
  };
  shortcut(btStart_, QKeySequence(Qt::Key_F5));
  shortcut(btStop_, QKeySequence(Qt::SHIFT | Qt::Key_F5));
  shortcut(btSave, QKeySequence(QKeySequence::Save));
  shortcut(btClear, QKeySequence(Qt::CTRL | Qt::Key_L));
  return tbMainToolBar_;
}

QWidget *TfrmMain::buildInfoPage() {
  pgInfo_ = new QWidget;
  pgInfo_->setObjectName("pgInfo");
  glbNetCard_ = label("glbNetCard", pgInfo_, kGradientStyle);
  glbNetCard_->setGeometry(kHeadingLeft, 6, kInfoPageWidth - 50, 22);
  Label1_ = label("Label1", pgInfo_);
  Label2_ = label("Label2", pgInfo_);
  Label3_ = label("Label3", pgInfo_);
  int top = 32;
  for (QLabel *line : {Label1_, Label2_, Label3_}) {
    line->setGeometry(kListLeft, top, kInfoPageWidth - 70, 18);
    top += 19;
  }
  glbTrf_ = label("glbTrf", pgInfo_, kGradientStyle);
  glbTrf_->setGeometry(kHeadingLeft, 92, kInfoPageWidth - 50, 22);
  LabelTraffic_ = label("LabelTraffic", pgInfo_);
  LabelTraffic_->setGeometry(kListLeft, 117, kInfoPageWidth - 70, 38);

  lbLost_ = label("lbLost", pgInfo_, kWarningStyle);
  lbLost_->hide();
  lstTraffic_ = NewReportList("lstTraffic", pgInfo_);
  lstService_ = NewReportList("lstService", pgInfo_);
  trafficModel_ = new TStatisticsListModel(EStatisticsList::Traffic, statistics_, this);
  serviceModel_ = new TStatisticsListModel(EStatisticsList::Service, statistics_, this);
  lstTraffic_->setModel(trafficModel_);
  lstService_->setModel(serviceModel_);
  trafficModel_->SetRowOrder(&rowOrder_);
  // The graph follows the conversation selected, from its selection on.
  connect(lstTraffic_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex &current) {
            selectedHistory_.Clear();
            graphSelection_.reset();
            if (current.isValid() && current.row() < trafficModel_->rowCount())
              graphSelection_ = trafficModel_->IndexAt(current.row());
          });
  // Narrows the conversation list to the rows that contain the text typed.
  edFind_ = new QLineEdit(pgInfo_);
  edFind_->setObjectName("edFind");
  edFind_->setClearButtonEnabled(true);
  edFind_->setPlaceholderText(fromText(ReadText(LangConfig, kStrFindRows)));
  connect(edFind_, &QLineEdit::textChanged, this, [this](const QString &text) {
    const TKeptPlace kept = keepTrafficPlace();
    rowOrder_.SetFilter(text.toStdString());
    rowOrder_.Update(statistics_);
    trafficModel_->Reset();
    restoreTrafficPlace(kept);
  });
  // A click on a caption sorts by its column, the next reverses the order,
  // the third goes back to the list's own order.
  lstTraffic_->horizontalHeader()->setSectionsClickable(true);
  connect(lstTraffic_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          &TfrmMain::sortTrafficBy);
  // The programs list: few rows, sorted by a proxy on the numbers themselves.
  lstPrograms_ = NewReportList("lstPrograms", pgInfo_);
  programModel_ = new TStatisticsListModel(EStatisticsList::Programs, statistics_, this);
  programOrder_ = new QSortFilterProxyModel(this);
  programOrder_->setSourceModel(programModel_);
  programOrder_->setSortRole(kRawValueRole);
  lstPrograms_->setModel(programOrder_);
  // As in the conversation list: numbers biggest first, texts from A; the
  // next click on the same caption reverses.
  QHeaderView *programHeader = lstPrograms_->horizontalHeader();
  programHeader->setSectionsClickable(true);
  programHeader->setSortIndicatorShown(false);
  connect(programHeader, &QHeaderView::sectionClicked, this, [this, programHeader](int column) {
    Qt::SortOrder order = IsProgramNumberColumn(column) ? Qt::DescendingOrder : Qt::AscendingOrder;
    if (programHeader->isSortIndicatorShown() && programHeader->sortIndicatorSection() == column)
      order = programHeader->sortIndicatorOrder() == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                        : Qt::AscendingOrder;
    programHeader->setSortIndicator(column, order);
    programHeader->setSortIndicatorShown(true);
    programOrder_->sort(column, order);
  });
  lstPrograms_->hide();
  // The selection, not the current row, narrows the list: a row deselected
  // (ctrl+click) stays current, and the list shows every conversation again.
  connect(lstPrograms_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const QModelIndexList rows = lstPrograms_->selectionModel()->selectedRows();
    const QModelIndex source =
        rows.isEmpty() ? QModelIndex() : programOrder_->mapToSource(rows.front());
    narrowToProgram(source.isValid() ? source.row() : -1);
  });
  btPrograms_ = new QToolButton(pgInfo_);
  btPrograms_->setObjectName("btPrograms");
  btPrograms_->setCheckable(true);
  connect(btPrograms_, &QToolButton::toggled, this, &TfrmMain::showProgramsList);
  trafficSized_ = sizedColumns(kTrafficColumnCount, {kSourceIpColumn, kDestIpColumn});
  serviceSized_ = sizedColumns(kServiceColumnCount, {kHostsColumn});
  pgInfo_->resize(kInfoPageWidth, kInfoPageHeight);
  pgInfo_->installEventFilter(this);
  lstTraffic_->installEventFilter(this);
  lstService_->installEventFilter(this);
  AdvOfficePager1Resize();
  return pgInfo_;
}

QWidget *TfrmMain::buildDataPage() {
  auto *page = new QWidget;
  page->setObjectName("pgDataAll");
  auto *layout = new QVBoxLayout(page);
  glbDV_ = label("glbDV", page, kGradientStyle);
  // The heading grows with the counts a flood brings: it is cut at the
  // window's edge (and shown whole as a tip) rather than widen the window.
  glbDV_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  logWin_ = new QPlainTextEdit(page);
  logWin_->setObjectName("logWin");
  logWin_->setReadOnly(true);
  logWin_->setLineWrapMode(QPlainTextEdit::NoWrap);
  logWin_->setUndoRedoEnabled(false);
  logWin_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logWin_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(glbDV_);
  layout->addWidget(logWin_, 1);
  return page;
}

// ------------------------------------------------------------------ start-up

void TfrmMain::FormCreate() {
  // The pipeline: its locks and output lists, then the filter subsystem.
  pipeline_ = std::make_unique<TCapturePipeline>();
  const std::string folder = SettingsFolder();
  pipeline_->InitFilterSubsystem(ExecutableFolder(), folder);

  // The Data View's text attributes.
  dataView_ = std::make_unique<TDataViewWriter>(logWin_);
  QFont viewFont(TDataViewWriter::FixedFamily(), 9);
  viewFont.setFixedPitch(true);
  logWin_->setFont(viewFont);

  dataFolder_ = folder;
  EnsureFolder(dataFolder_);
  // Where unnamed temporaries are not to be had, a save killed half-way
  // leaves a named one behind.
  RemoveStaleTemporaries(dataFolder_);

  FormSize1_ = new TFormSize(this);
  FormSize1_->setObjectName("FormSize1");
  FormSize1_->SetSaveName(dataFolder_ + "VantorForm.INI");
  FormSize1_->RestoreBounds();

  SettingsConfig.SetFileName(dataFolder_ + "Vantor.ini");
  SettingsConfig.Load();
  LangConfig.SetFileName(ChooseLanguageFile(SettingsConfig, dataFolder_, SystemLanguageId()));
  LangConfig.Load();
  LoadLanguage();
  loadLaterTexts();
  outputs_ = std::make_unique<TCaptureOutputs>(SettingsConfig, LangConfig);
  showRecordingFolder();
  edCaptureFilter_->setText(fromText(SettingsConfig.ReadString("CaptureFilter", "")));

  pipeline_->CreateEngines(EEngineChoice::Automatic, std::make_unique<TSystemResolver>());
  pipeline_->OnRefresh = [this](TTrafficClass &table) { refreshStatistics(table); };
  pipeline_->OnFlush = [this](std::vector<std::string> &items) { queueForView(items); };
  dataView_->SetLineLimit(SettingsConfig.ReadInteger(kDataViewLinesKey, kDefaultDataViewLines));
  connect(pipeline_.get(), &TCapturePipeline::CaptureFinished, this, &TfrmMain::captureFinished);
  // The filter's handlers run only while their items can be read.
  connect(AdvOfficePager1_, &QTabWidget::currentChanged, this, &TfrmMain::updateItemsWanted);
  updateItemsWanted();

  FillDisplays();
  Timer1_->start();
}

void TfrmMain::LoadLanguage() {
  ::LoadLanguage(LangConfig, [this](std::string_view control, const std::string &text) {
    const QString name = QString::fromUtf8(control.data(), qsizetype(control.size()));
    const QString value = fromText(text);
    if (name == objectName()) {
      setWindowTitle(value);
      return;
    }
    if (name == "tbMainToolBar") {
      tbMainToolBar_->setTabText(0, value);
      return;
    }
    for (int page = 0; page < AdvOfficePager1_->count(); ++page) {
      if (AdvOfficePager1_->widget(page)->objectName() == name) {
        AdvOfficePager1_->setTabText(page, value);
        return;
      }
    }
    SetControlCaption(findChild<QObject *>(name), value);
  });
  // Tooltips name the shortcut beside the caption, without its mnemonic.
  for (const auto &[button, keys] : shortcutKeys_) {
    QString caption = button->text();
    caption.remove(QRegularExpression("&(?!&)"));
    button->setToolTip(caption + " (" + keys.toString(QKeySequence::NativeText) + ")");
  }
}

void TfrmMain::loadLaterTexts() {
  btPrograms_->setText(fromText(ReadText(LangConfig, kLstProgramsCaption)));
  btRecord_->setText(fromText(ReadText(LangConfig, kBtRecordCaption)));
  btRecordFolder_->setText(fromText(ReadText(LangConfig, kBtRecordFolderCaption)));
  btSaveCapture_->setText(fromText(ReadText(LangConfig, kBtSaveCaptureCaption)));
  edCaptureFilter_->setPlaceholderText(fromText(ReadText(LangConfig, kStrCaptureFilter)));
  edCaptureFilter_->setToolTip(edCaptureFilter_->placeholderText());
  for (QTableView *list : {lstTraffic_, lstService_, lstPrograms_})
    AddListSaveMenu(list, LangConfig);
}

void TfrmMain::btRecordFolderClick() {
  const QString chosen = QFileDialog::getExistingDirectory(
      this, btRecordFolder_->text(), fromText(TCaptureOutputs::RecordingFolder(SettingsConfig)));
  if (chosen.isEmpty())
    return;
  SettingsConfig.WriteString("RecordFolder", chosen.toStdString());
  showRecordingFolder();
}

void TfrmMain::showRecordingFolder() {
  btRecord_->setToolTip(fromText(TCaptureOutputs::RecordingFolder(SettingsConfig)));
}

void TfrmMain::btSaveCaptureClick() {
  if (outputs_->LastRecording().empty()) {
    ShowErrorBox(this, ReadText(LangConfig, kStrNoRecording));
    return;
  }
  SaveCaptureCopy(this, outputs_->LastRecording());
}

// ------------------------------------------------------------ adapter display

void TfrmMain::FillDisplays() {
  if (pipeline_->RefreshAdapters() != 0)
    return;
  const std::vector<std::string> names = pipeline_->AdapterNames();
  const std::vector<std::string> descriptions = pipeline_->AdapterDescriptions();
  adapterMenu_->clear();
  auto *group = new QActionGroup(adapterMenu_);
  group->setExclusive(true);
  for (size_t i = 0; i < names.size(); ++i) {
    // libpcap describes few Linux adapters: the name stands in for a
    // missing description, so no entry is blank.
    const std::string &description =
        i < descriptions.size() && !descriptions[i].empty() ? descriptions[i] : names[i];
    QAction *entry = adapterMenu_->addAction(fromText(description));
    entry->setObjectName(fromText("adapter:" + names[i]));
    entry->setCheckable(true);
    group->addAction(entry);
    connect(entry, &QAction::triggered, this, [this, i] { btListAdapterClick(int(i)); });
  }
  if (names.empty())
    return;
  // The user's choice stays while its adapter is there; otherwise (and at
  // start-up) the first adapter that can capture is shown.
  const auto kept = std::find(names.begin(), names.end(), selectedAdapter_);
  btListAdapterClick(kept != names.end() ? int(kept - names.begin())
                                         : pipeline_->DefaultAdapterIndex());

  fillFilterList();
  pgAbout_->WritePageText();
  shownStatus_.clear();
  showStatus({});
}

void TfrmMain::fillFilterList() {
  btFList_->clear();
  for (int32_t i = 0; i < IPFilterCount; ++i)
    btFList_->addItem(fromText(IPFilters[size_t(i)].Name));
  btFList_->setCurrentIndex(0);
  std::string current;
  {
    std::lock_guard lock(pipeline_->FilterLock);
    current = pipeline_->CurrentFilter.Name;
  }
  viewHeading_ = ReadText(LangConfig, kGlbDVCaption) + " - " + current;
  showViewNotes();
}

void TfrmMain::btListAdapterClick(int index) {
  const QList<QAction *> entries = adapterMenu_->actions();
  if (index < 0 || index >= entries.size())
    return;
  entries[index]->setChecked(true);
  adapterIndex_ = index;
  const std::vector<std::string> names = pipeline_->AdapterNames();
  selectedAdapter_ = size_t(index) < names.size() ? names[size_t(index)] : std::string();
  showAdapter(index);
}

void TfrmMain::showAdapter(int index) {
  const std::vector<std::string> names = pipeline_->AdapterNames();
  Label1_->setText(adapterMenu_->actions().at(index)->text());
  Label2_->setText(fromText(names[size_t(index)]));
  std::vector<std::string> addresses, masks;
  pipeline_->AdapterAddresses(index, addresses, masks);
  // Each pair replaces the text: the label ends with the last address.
  Label3_->clear();
  for (size_t i = 0; i < addresses.size(); ++i)
    Label3_->setText(fromText(addresses[i] + "/" + (i < masks.size() ? masks[i] : "") + ";"));
  // The IPv6 addresses follow, all of them.
  std::string text = Label3_->text().toStdString();
  for (const std::string &address : pipeline_->AdapterAddresses6(index))
    text += (text.empty() ? "" : " ") + address + ";";
  Label3_->setText(fromText(text));
}

// ------------------------------------------------------------- capture control

void TfrmMain::btStartClick() {
  TCaptureOptions options;
  options.AdapterIndex = adapterIndex_;
  options.Promiscuous = btPromiscuous_->isChecked();
  options.IgnoreNonIP = btIgnorNonIP_->isChecked();
  options.CaptureFilter = edCaptureFilter_->text().trimmed().toStdString();
  SettingsConfig.WriteString("CaptureFilter", options.CaptureFilter);
  options.MaxConversations = ReadMaxConversations(SettingsConfig);
  if (const std::string refused = outputs_->Begin(*pipeline_, btRecord_->isChecked(), false);
      !refused.empty()) {
    ShowErrorBox(this, refused);
    return;
  }
  // The pipeline counts anew from here; the view's count goes on.
  viewNotShown_ = itemsNotShown();
  packetsNotShown_ = packetsNotShown();
  const std::string error = pipeline_->StartCapture(options);
  pipelineNotShownBefore_ = pipeline_->ItemsNotShown();
  pipelinePacketsNotShownBefore_ = pipeline_->PacketsNotShown();
  if (!error.empty()) {
    outputs_->End(*pipeline_);
    ShowErrorBox(this, error);
    return;
  }
  lostBefore_ = 0; // the engine counts anew
  // Only now: a start that failed leaves the last capture's lists whole.
  // No tick can come between the start and this, both on this thread.
  statistics_.ClearTraffic();
  trafficModel_->Reset();
  programModel_->Reset();
  // Program rows are numbered anew by each capture.
  lstPrograms_->setCurrentIndex(QModelIndex());
  narrowToProgram(-1);
  btSaveCapture_->setEnabled(false);
  btStart_->setEnabled(false);
  btStop_->setEnabled(true);
  captureClock_.start();
  captureAdapter_ = selectedAdapter_;
  totalHistory_.Clear();
  selectedHistory_.Clear();
  graphSelection_.reset();
  shownDrops_ = pipeline_->KernelDrops();
  showCaptureStatus();
}

void TfrmMain::btStopClick() {
  if (!pipeline_ || !pipeline_->Capturing)
    return;
  pipeline_->StopCapture();
  btStart_->setEnabled(true);
  btStop_->setEnabled(false);
  capturePanel_->clear();
  outputsNote_ = outputs_->End(*pipeline_);
  showViewNotes();
  showLoss();
  // Also after a capture without a recording: it then says there is none.
  btSaveCapture_->setEnabled(true);
}

void TfrmMain::captureFinished() {
  // The engine ended by itself (the adapter went away): stop as the button
  // does, then say why.
  const std::string error = pipeline_->EngineError();
  btStopClick();
  if (!error.empty())
    ShowErrorBox(this, error);
}

// ------------------------------------------------- Data View and filter commands

void TfrmMain::updateItemsWanted() {
  if (pipeline_)
    pipeline_->SetItemsWanted(AdvOfficePager1_->currentWidget() == dataPage_ && !isMinimized());
}

void TfrmMain::changeEvent(QEvent *event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange)
    updateItemsWanted();
}

void TfrmMain::btClearClick() {
  // The queue is not touched: what waits there comes with the next tick.
  logWin_->clear();
  dataView_->Reset();
  viewNotShown_ = 0;
  pipelineNotShownBefore_ = pipeline_->ItemsNotShown();
  packetsNotShown_ = 0;
  pipelinePacketsNotShownBefore_ = pipeline_->PacketsNotShown();
  lostBefore_ = pipeline_->PacketsLost();
  showLoss();
  // The view's lines were many small blocks among the heap's others: the
  // allocator keeps such memory for later unless asked to hand it back.
  malloc_trim(0);
  showViewNotes();
}

// ------------------------------------------------------------------ Data View

void TfrmMain::queueForView(std::vector<std::string> &items) {
  for (std::string &item : items) {
    // Items the view cannot take in time are left out and counted, never
    // held without bound; their tags are folded, so the text that follows
    // keeps its look.
    if (pendingBytes_ > kMostPendingBytes) {
      if (IsTextItem(item))
        ++viewNotShown_;
      else
        foldedTags_.Note(item);
      continue;
    }
    if (!foldedTags_.Empty())
      foldedTags_.Flush([this](std::string_view tag) { waitForView(std::string(tag)); });
    waitForView(std::move(item));
  }
  // A quiet tick's few items show at once; a flood goes in steps of their
  // own, so the tick itself stays short.
  if (pending_.size() <= kFlushBatchItems)
    flushStep();
  else
    scheduleFlushStep();
}

// pendingBytes_ counts what pending_ holds: every item goes in here.
void TfrmMain::waitForView(std::string item) {
  pendingBytes_ += item.size();
  pending_.push_back(std::move(item));
}

void TfrmMain::scheduleFlushStep() {
  if (flushScheduled_)
    return;
  flushScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    flushScheduled_ = false;
    // A step queued before the window closed: the pipeline is gone, and
    // nobody is left to read what it would show.
    if (!closed_)
      flushStep();
  });
}

void TfrmMain::flushStep() {
  // A bounded share of the queued items per turn of the event loop: the
  // window paints and takes input between the steps at any packet rate.
  QElapsedTimer clock;
  clock.start();
  std::vector<std::string> batch;
  while (!pending_.empty() && clock.elapsed() < kFlushStepMs) {
    batch.clear();
    while (!pending_.empty() && batch.size() < kFlushBatchItems) {
      pendingBytes_ -= pending_.front().size();
      batch.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
    dataView_->Flush(batch);
  }
  showViewNotes();
  if (!pending_.empty())
    scheduleFlushStep();
}

std::string TfrmMain::countText(int64_t count, const TTextKey &key) {
  return GroupDigits(std::to_string(count)) + " " + ReadText(LangConfig, key);
}

int64_t TfrmMain::itemsNotShown() const {
  return viewNotShown_ + pipeline_->ItemsNotShown() - pipelineNotShownBefore_;
}

int64_t TfrmMain::packetsNotShown() const {
  return packetsNotShown_ + pipeline_->PacketsNotShown() - pipelinePacketsNotShownBefore_;
}

void TfrmMain::showViewNotes() {
  std::string heading = viewHeading_;
  if (const int64_t removed = dataView_->LinesRemoved(); removed > 0)
    heading += " (" + countText(removed, kStrLinesRemoved) + ")";
  const int64_t notShown = itemsNotShown();
  std::string notice;
  if (notShown > 0)
    notice = countText(notShown, kStrNotShown);
  if (const int64_t packets = packetsNotShown(); packets > 0)
    notice += (notice.empty() ? "" : ", ") + countText(packets, kStrPacketsNotShown);
  if (!notice.empty())
    heading += " - " + notice;
  if (heading != shownHeading_) {
    shownHeading_ = heading;
    glbDV_->setText(fromText(heading));
    glbDV_->setToolTip(fromText(heading));
  }
  showStatus(notice);
}

void TfrmMain::showStatus(const std::string &notice) {
  std::string status = pipeline_->EngineStatusText();
  // While capturing, the capture's own panel counts them.
  if (const int64_t drops = pipeline_->KernelDrops(); drops > 0 && !pipeline_->Capturing)
    status += "; " + countText(drops, kStrKernelDrops);
  if (!notice.empty())
    status += "; " + notice;
  // What the last capture recorded and exported, until the next starts.
  if (!outputsNote_.empty() && !pipeline_->Capturing)
    status += "; " + outputsNote_;
  if (status != shownStatus_) {
    shownStatus_ = status;
    statusPanel_->setText(fromText(status));
  }
}

void TfrmMain::showGraph() {
  const TRowRates total = statistics_.TotalRates();
  totalHistory_.Add(statistics_.RateClock(), total.SendRate, total.RecvRate);
  std::string name;
  if (graphSelection_ && *graphSelection_ < uint32_t(statistics_.TrafficCount())) {
    const TRowRates rates = statistics_.RatesOf(*graphSelection_);
    selectedHistory_.Add(statistics_.RateClock(), rates.SendRate, rates.RecvRate);
    name = statistics_.TextOf(*graphSelection_, kDestIpColumn);
  }
  graph_->Show(totalHistory_, selectedHistory_, name);
}

// Above the lists, until the next Start or Clear: packets the counts miss.
void TfrmMain::showLoss() {
  const int64_t lost = pipeline_->PacketsLost() - lostBefore_;
  if (lost <= 0) {
    lbLost_->hide();
    return;
  }
  const QString text = fromText(countText(lost, kStrPacketsLost));
  if (lbLost_->text() != text)
    lbLost_->setText(text);
  lbLost_->show();
}

// "eth0  00:01:23  1,234 packets/s  12 dropped by the kernel".
void TfrmMain::showCaptureStatus() {
  showLoss();
  if (!pipeline_->Capturing) {
    capturePanel_->clear();
    return;
  }
  std::string text = captureAdapter_ + "  " + ElapsedText(captureClock_.elapsed() / 1000);
  text += "  " + countText(int64_t(statistics_.PacketsPerSecond() + 0.5), kStrPacketsPerSec);
  const int64_t drops = pipeline_->KernelDrops();
  text += "  " + countText(drops, kStrKernelDrops);
  capturePanel_->setText(fromText(text));
  // Red while the kernel drops more, tick after tick.
  capturePanel_->setStyleSheet(drops > shownDrops_ ? "color: red" : "");
  shownDrops_ = drops;
}

void TfrmMain::btSaveClick() {
  QString chosen;
  if (AskRtfFileName) {
    chosen = AskRtfFileName();
  } else {
    chosen = AskSaveFileName(this, QString(), QString(), "RTF File (*.rtf)", "rtf");
  }
  if (chosen.isEmpty())
    return;
  const std::string path = WithRtfExtension(chosen.toStdString());
  std::string error;
  if (!SaveRtf(path, TDocumentLines(*logWin_->document()), error))
    throw std::runtime_error("Cannot save the Data View to \"" + path + "\": " + error);
}

void TfrmMain::btFApplyClick() {
  const int index = btFList_->currentIndex();
  if (index < 0 || index >= IPFilterCount)
    return;
  pipeline_->ApplyFilter(IPFilters[size_t(index)]);
  // These words are fixed; the start-up caption comes from the language file.
  viewHeading_ = "Data View - " + IPFilters[size_t(index)].Name;
  showViewNotes();
}

void TfrmMain::btFEditClick() {
  const int index = btFList_->currentIndex();
  if (index <= 0 || index >= IPFilterCount)
    return; // nothing selected, or "All Data"
  if (editFilter(index, false))
    FillDisplays();
}

void TfrmMain::btFilterNewClick() {
  if (IPFilterCount >= kMaxIPFilters)
    throw std::runtime_error("The filter table is full: Vantor holds at most " +
                             std::to_string(kMaxIPFilters) +
                             " filters. Edit an existing filter instead.");
  // Counted only once stored and saved: a failure leaves the table as it was.
  if (editFilter(IPFilterCount, true))
    FillDisplays();
}

bool TfrmMain::editFilter(int32_t index, bool isNew) {
  TfrmFilter dialog(dataFolder_, this);
  dialog.LoadCaptions(LangConfig);
  if (isNew)
    dialog.SetNewFilter();
  else
    dialog.ShowFilter(IPFilters[size_t(index)]);
  const bool accepted =
      ExecFilterDialog ? ExecFilterDialog(dialog) : (dialog.exec(), dialog.Accepted());
  if (!accepted)
    return false;
  TIPFilter edited = IPFilters[size_t(index)];
  dialog.StoreFilter(edited);
  edited.OutProc = &TCapturePipeline::OutputLine;
  // A new filter named like one that exists would replace its file: only
  // when the user says so, and then it replaces that entry too.
  int32_t target = index;
  if (isNew) {
    for (int32_t i = 1; i < IPFilterCount; ++i) {
      if (IPFilters[size_t(i)].Name != edited.Name)
        continue;
      const QString question =
          "A filter named \"" + fromText(edited.Name) + "\" exists already. Replace it?";
      if (!(ConfirmReplace
                ? ConfirmReplace(question)
                : QMessageBox::question(this, "Create Filter", question) == QMessageBox::Yes))
        return false;
      target = i;
      break;
    }
  }
  SaveFilter(edited, dataFolder_);
  IPFilters[size_t(target)] = std::move(edited);
  if (target == IPFilterCount)
    ++IPFilterCount;
  return true;
}

// ---------------------------------------------------------- statistics display

void TfrmMain::Timer1Timer() {
  if (pipeline_)
    pipeline_->Timer1Timer();
}

// Numbers read best biggest first; texts from A.
void TfrmMain::sortTrafficBy(int column) {
  const bool number =
      IsTrafficNumberColumn(column) || column == kFirstSeenColumn || column == kLastSeenColumn;
  QHeaderView *header = lstTraffic_->horizontalHeader();
  const TKeptPlace kept = keepTrafficPlace();
  if (rowOrder_.Column() != column) {
    rowOrder_.SetSort(column, number);
  } else if (rowOrder_.Descending() == number) {
    rowOrder_.SetSort(column, !number);
  } else {
    rowOrder_.SetSort(-1, false);
  }
  header->setSortIndicatorShown(rowOrder_.Sorted());
  if (rowOrder_.Sorted())
    header->setSortIndicator(column,
                             rowOrder_.Descending() ? Qt::DescendingOrder : Qt::AscendingOrder);
  rowOrder_.Update(statistics_);
  trafficModel_->Reset();
  restoreTrafficPlace(kept);
}

// The selected conversation and the first one on screen, by creation number,
// so that rows moving under them do not move the user's place.
TfrmMain::TKeptPlace TfrmMain::keepTrafficPlace() const {
  TKeptPlace kept;
  if (trafficModel_->rowCount() == 0)
    return kept;
  const QModelIndex current = lstTraffic_->currentIndex();
  if (current.isValid() && current.row() < trafficModel_->rowCount())
    kept.selected = trafficModel_->IndexAt(current.row());
  kept.column = current.isValid() ? current.column() : 0;
  const int top = lstTraffic_->rowAt(0);
  if (top >= 0 && top < trafficModel_->rowCount())
    kept.top = trafficModel_->IndexAt(top);
  return kept;
}

// In the list's own order rows keep their places as they always did.
void TfrmMain::restoreTrafficPlace(const TKeptPlace &kept) {
  if (!rowOrder_.Sorted())
    return;
  const auto rowOf = [this](uint32_t index) { return rowOrder_.RowOf(index); };
  if (kept.selected) {
    if (const int row = rowOf(*kept.selected); row >= 0)
      lstTraffic_->setCurrentIndex(trafficModel_->index(row, kept.column));
  }
  if (kept.top) {
    if (const int row = rowOf(*kept.top); row >= 0)
      lstTraffic_->scrollTo(trafficModel_->index(row, 0), QAbstractItemView::PositionAtTop);
  }
}

void TfrmMain::refreshStatistics(TTrafficClass &table) {
  const TListCaptions captions = ReadListCaptions(LangConfig);
  if (captions.Traffic != trafficCaptions_) {
    trafficCaptions_ = captions.Traffic;
    trafficModel_->SetCaptions(captions.Traffic);
    serviceModel_->SetCaptions(captions.Service);
    programModel_->SetCaptions(captions.Programs);
  }
  statistics_.Refresh(table, captions.Summary, captions.Rates);
  statistics_.RefreshPrograms(*pipeline_->Programs());
  {
    const TKeptPlace kept = keepTrafficPlace();
    rowOrder_.Update(statistics_);
    trafficModel_->ApplyChange();
    restoreTrafficPlace(kept);
  }
  serviceModel_->ApplyChange();
  programModel_->ApplyChange();
  fitColumns(lstTraffic_, trafficSized_, statistics_.TrafficChange());
  fitColumns(lstService_, serviceSized_, statistics_.ServiceChange());
  if (statistics_.SummaryChanged())
    LabelTraffic_->setText(fromText(statistics_.Summary()).replace("\r\n", "\n"));
  showCaptureStatus();
  showGraph();
  // What the kernel dropped shows beside the engine in use, once there is any.
  showViewNotes();
}

void TfrmMain::AdvOfficePager1Resize() {
  const int width = pgInfo_->width();
  const int height = ListHeightFor(pgInfo_->height());
  glbTrf_->resize(width - 50, glbTrf_->height());
  glbNetCard_->resize(width - 50, glbNetCard_->height());
  lstTraffic_->setGeometry(kListLeft, kListTop, width - 70, height);
  edFind_->setGeometry(kListLeft + width - 70 - kFindWidth, kListTop - 28, kFindWidth, 24);
  lstService_->setGeometry(kListLeft, kListTop + height + kListGap, width - 70, height);
  lstPrograms_->setGeometry(lstService_->geometry());
  btPrograms_->setGeometry(edFind_->x() - 6 - kProgramsButtonWidth, edFind_->y(),
                           kProgramsButtonWidth, edFind_->height());
  lbLost_->setGeometry(kListLeft, edFind_->y(), std::max(0, btPrograms_->x() - 6 - kListLeft),
                       edFind_->height());
}

// The programs list takes the service list's place while the button is
// down; hidden, it narrows nothing.
void TfrmMain::showProgramsList(bool shown) {
  lstService_->setVisible(!shown);
  lstPrograms_->setVisible(shown);
  if (!shown) {
    lstPrograms_->selectionModel()->clearSelection();
    lstPrograms_->setCurrentIndex(QModelIndex());
    narrowToProgram(-1);
  }
}

void TfrmMain::narrowToProgram(int32_t programRow) {
  if (programRow == rowOrder_.ProgramFilter())
    return;
  const TKeptPlace kept = keepTrafficPlace();
  rowOrder_.SetProgramFilter(programRow);
  rowOrder_.Update(statistics_);
  trafficModel_->Reset();
  restoreTrafficPlace(kept);
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event) {
  if (watched == pgInfo_ && event->type() == QEvent::Resize)
    AdvOfficePager1Resize();
  if (event->type() == QEvent::Show) {
    TListChange all;
    all.Rebuilt = true;
    if (watched == lstTraffic_)
      fitColumns(lstTraffic_, trafficSized_, all);
    else if (watched == lstService_)
      fitColumns(lstService_, serviceSized_, all);
  }
  return QMainWindow::eventFilter(watched, event);
}

// --------------------------------------------------------------------- close

void TfrmMain::closeEvent(QCloseEvent *event) {
  if (!closed_) {
    FormCloseQuery();
    FormClose();
  }
  event->accept();
}

void TfrmMain::FormCloseQuery() {
  btStopClick();
}

void TfrmMain::FormClose() {
  closed_ = true;
  Timer1_->stop();
  SettingsConfig.Save();
  LangConfig.Save();
  // The pipeline goes before the plug-ins whose handlers its filter holds.
  pipeline_.reset();
  std::deque<std::string>().swap(pending_);
  pendingBytes_ = 0;
  UnloadFilterModules();
}
