// The main window under the offscreen platform: start-up in order with an
// empty settings folder and the files written at close, captures started and
// stopped between two network namespaces with both engines, a failed start,
// closing during a capture, the lists' layout rule, the Data View flush and
// the general error display.
#include "ui/main_window.h"

#include "capture/pcap_binding.h"
#include "capture/process_capabilities.h"
#include "filters/handler_table.h"
#include "filters/ip_filter.h"
#include "tests/support/file_helpers.h"
#include "tests/support/netns.h"
#include "tests/support/rtf_reader.h"
#include "tests/support/saved_environment.h"
#include "tests/support/temp_folder.h"
#include "ui/data_view_writer.h"
#include "ui/document_lines.h"
#include "ui/error_display.h"
#include "ui/filter_dialog.h"
#include "ui/info_page_layout.h"
#include "ui/report_list.h"
#include "ui/traffic_graph.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextFragment>
#include <QToolButton>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void processFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::string text(const QWidget *widget) {
  if (auto *label = qobject_cast<const QLabel *>(widget))
    return label->text().toStdString();
  if (auto *button = qobject_cast<const QAbstractButton *>(widget))
    return button->text().toStdString();
  return {};
}

std::string cell(QTableView *view, int row, int column) {
  return view->model()->index(row, column).data().toString().toStdString();
}

// A window on a settings folder of its own, with error boxes counted instead
// of shown.
class MainWindow : public ::testing::Test {
protected:
  void SetUp() override {
    SavedEnvironment::Put("APPDATA", temp_.path());
    SavedEnvironment::Put("XDG_DATA_HOME", temp_.path() + "/data");
    SavedEnvironment::Put("LC_ALL", std::string("C"));
    SavedEnvironment::Put("LANG", std::nullopt);
    SetErrorBoxHook([this](QWidget *, const std::string &message) { boxes_.push_back(message); });
  }
  void TearDown() override {
    window_.reset();
    SetErrorBoxHook(nullptr);
  }

  TfrmMain &open() {
    window_ = std::make_unique<TfrmMain>();
    return *window_;
  }
  template <typename T> T *child(const char *name) {
    T *found = window_->findChild<T *>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  std::string folder() const { return temp_.path() + "/Vantor/"; }
  // A UDP datagram as an engine hands it to the pipeline.
  static TPacketInfo udpPacket() {
    TPacketInfo packet;
    packet.EtherType = 0x0800;
    packet.IpProto = 17;
    packet.FrameLen = 60;
    return packet;
  }
  class Source : public TPacketSource {
  } source_;

  SavedEnvironment environment_{{"APPDATA", "XDG_DATA_HOME", "LC_ALL", "LANG", "VANTOR_LIBPCAP"}};
  TempFolder temp_{"window"};
  std::vector<std::string> boxes_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(MainWindow, StartUpBuildsEverythingAndCloseWritesItsFiles) {
  TfrmMain &window = open();
  for (const char *name :
       {"tbMainToolBar", "barMain",         "barTask",      "barFilter",     "barEdit",
        "btListAdapter", "btStart",         "btStop",       "btPromiscuous", "btIgnorNonIP",
        "btFList",       "AdvOfficePager1", "pgInfo",       "pgDataAll",     "pgAbout",
        "glbNetCard",    "glbTrf",          "LabelTraffic", "lstTraffic",    "lstService",
        "glbDV",         "logWin",          "sb",           "Timer1",        "FormSize1"})
    EXPECT_NE(window.findChild<QObject *>(name), nullptr) << name;

  // Captions from the language file's defaults.
  EXPECT_EQ(window.windowTitle().toStdString(), "Vantor");
  EXPECT_EQ(text(child<QToolButton>("btStart")), "&Start Capture");
  EXPECT_EQ(text(child<QToolButton>("btListAdapter")), "Network Adapters");
  EXPECT_EQ(child<QTabWidget>("AdvOfficePager1")->tabText(0).toStdString(), "Capture Info");
  EXPECT_EQ(text(child<QLabel>("glbDV")), "Data View - All Data");
  EXPECT_TRUE(child<QToolButton>("btStart")->isEnabled());
  EXPECT_FALSE(child<QToolButton>("btStop")->isEnabled());
  EXPECT_TRUE(child<QToolButton>("btPromiscuous")->isChecked());
  EXPECT_TRUE(child<QToolButton>("btIgnorNonIP")->isChecked());
  const std::string status = text(child<QLabel>("sbPanel0"));
  EXPECT_TRUE(status == "Using RAW Socket" || status.rfind("Using libpcap(Driver:", 0) == 0)
      << status;
  EXPECT_EQ(window.SelectedAdapter(), 0) << "the first adapter is selected";
  EXPECT_FALSE(text(child<QLabel>("Label2")).empty()) << "its name is shown";
  EXPECT_EQ(window.DataFolder(), folder());

  window.close();
  EXPECT_NE(ReadWholeFile(folder() + "Vantor.ini").find("LANG=1033\r\n"), std::string::npos);
  const std::string lang = ReadWholeFile(folder() + "Lang_1033.ini");
  EXPECT_NE(lang.find("btStart_Caption=&Start Capture\r\n"), std::string::npos) << lang;
  EXPECT_NE(lang.find("glbDV_Caption=Data View\r\n"), std::string::npos) << lang;
  EXPECT_NE(ReadWholeFile(folder() + "VantorForm.INI").find("[frmMain]"), std::string::npos);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(MainWindow, ASavedLanguageChoiceAndItsFileGiveTheCaptions) {
  std::filesystem::create_directories(folder());
  std::ofstream(folder() + "Vantor.ini") << "LANG=2052\r\n";
  std::ofstream(folder() + "Lang_2052.ini") << "btStart_Caption=Go\r\nSTR_REC=Recv\r\n";
  TfrmMain &window = open();
  EXPECT_EQ(text(child<QToolButton>("btStart")), "Go");
  EXPECT_EQ(text(child<QToolButton>("btStop")), "S&top") << "missing keys keep their default";
  window.close();
  EXPECT_NE(ReadWholeFile(folder() + "Lang_2052.ini").find("btStop_Caption=S&top"),
            std::string::npos);
}

TEST(InfoPageLayout, ListsShareTheHeightBelowTheSummary) {
  const std::pair<int, int> cases[] = {{350, 85}, {351, 86}, {353, 86}, {352, 86}, {180, 0}};
  for (const auto &[page, list] : cases)
    EXPECT_EQ(ListHeightFor(page), list) << page;
}

TEST_F(MainWindow, ResizingThePageLaysTheListsOut) {
  TfrmMain &window = open();
  window.show();
  QWidget *page = child<QWidget>("pgInfo");
  QApplication::processEvents();
  // Grow the window until the page is 351 high: (351 - 180) / 2 = 85.5 -> 86.
  window.resize(window.width(), window.height() + 351 - page->height());
  QApplication::processEvents();
  ASSERT_EQ(page->height(), 351);
  const int width = page->width();
  EXPECT_EQ(child<QTableView>("lstTraffic")->geometry(), QRect(49, 160, width - 70, 86));
  EXPECT_EQ(child<QTableView>("lstService")->geometry(), QRect(49, 256, width - 70, 86));
  EXPECT_EQ(child<QLabel>("glbTrf")->width(), width - 50);
  window.close();
}

// A list's column fitted to its contents follows the rows on screen: a
// tick that measured a thousand rows of every fitted column took longer
// than a tick may. A long text far below must not widen the column.
TEST(ReportList, AColumnFitsTheRowsOnScreenOnly) {
  QTableView *view = NewReportList("list", nullptr);
  QStandardItemModel model(3000, 1);
  for (int row = 0; row < model.rowCount(); ++row)
    model.setItem(row, 0, new QStandardItem(row == 500 ? QString(200, 'W') : QString("10.0.0.1")));
  view->setModel(&model);
  view->resize(300, 200);
  view->show();
  QApplication::processEvents();
  view->resizeColumnToContents(0);
  EXPECT_LT(view->columnWidth(0), view->fontMetrics().horizontalAdvance(QString(200, 'W')));
  EXPECT_GE(view->columnWidth(0), view->fontMetrics().horizontalAdvance("10.0.0.1"));
  // Scrolled to it, the long text counts.
  view->scrollTo(model.index(500, 0), QAbstractItemView::PositionAtTop);
  QApplication::processEvents();
  view->resizeColumnToContents(0);
  EXPECT_GE(view->columnWidth(0), view->fontMetrics().horizontalAdvance(QString(200, 'W')));
  delete view;
}

// The view keeps at most its line limit: the oldest items go whole, and it
// says how many lines went.
TEST(DataViewWriter, OldestItemsGoWholeBeyondTheLineLimit) {
  QPlainTextEdit view;
  TDataViewWriter writer(&view);
  writer.SetLineLimit(4);
  writer.Flush({"one", "two\nthree", "four"});
  EXPECT_EQ(writer.LinesRemoved(), 0);
  writer.Flush({"five\nsix"});
  EXPECT_EQ(view.toPlainText().toStdString(), "four\nfive\nsix");
  EXPECT_EQ(writer.LinesRemoved(), 1 + 2);
  writer.Flush({"a\nb\nc\nd\ne"}); // longer than the limit: it alone stays
  EXPECT_EQ(view.toPlainText().toStdString(), "a\nb\nc\nd\ne");
  EXPECT_EQ(writer.LinesRemoved(), 1 + 2 + 1 + 2);
  view.clear();
  writer.Reset();
  EXPECT_EQ(writer.LinesRemoved(), 0);
}

TEST(DataViewWriter, TagsStyleTheLinesThatFollowThem) {
  QPlainTextEdit view;
  TDataViewWriter writer(&view);
  writer.Flush({"plain", "<b>", "<C>255", "red\r\nbold", "<C>nonsense", "<B> ", "last"});
  // One block per text item, its lines joined by line separators.
  QTextDocument *doc = view.document();
  EXPECT_EQ(view.toPlainText().toStdString(), "plain\nred\nbold\n<B> \nlast");
  ASSERT_EQ(doc->blockCount(), 4);
  const auto formatOf = [doc](int block) {
    return doc->findBlockByNumber(block).begin().fragment().charFormat();
  };
  EXPECT_EQ(doc->findBlockByNumber(0).text().toStdString(), "plain");
  EXPECT_NE(formatOf(0).fontWeight(), QFont::Bold);
  EXPECT_EQ(doc->findBlockByNumber(1).text(), QString("red") + QChar::LineSeparator + "bold");
  EXPECT_EQ(formatOf(1).fontWeight(), QFont::Bold);
  EXPECT_EQ(formatOf(1).foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(doc->findBlockByNumber(2).text().toStdString(), "<B> ") << "a tag with a space is text";
  EXPECT_EQ(formatOf(3).foreground().color(), QColor(255, 0, 0))
      << "a colour tag without a number changes nothing";
  EXPECT_EQ(formatOf(3).fontPointSize(), 9);

  // Read back as lines, as the RTF writer reads them.
  const TDocumentLines lines(*doc);
  ASSERT_EQ(lines.LineCount(), 5u);
  const char *expected[] = {"plain", "red", "bold", "<B> ", "last"};
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(std::string(lines.Line(i).Text), expected[i]) << i;
  EXPECT_TRUE(lines.Line(2).Attributes.Bold);
  EXPECT_EQ(lines.Line(2).Attributes.Colour, 255u);
  EXPECT_FALSE(lines.Line(0).Attributes.Bold);
  EXPECT_EQ(std::string(lines.Line(1).Text), "red") << "going back works too";
}

TEST(GeneralErrorDisplay, AnExceptionFromAnEventHandlerIsShownAndTheProgramGoesOn) {
  struct Throwing : QObject {
    bool event(QEvent *) override { throw std::runtime_error("handler failed"); }
  };
  std::vector<std::string> shown;
  SetErrorBoxHook([&shown](QWidget *, const std::string &message) { shown.push_back(message); });
  Throwing target;
  QEvent event(QEvent::User);
  ::testing::internal::CaptureStderr();
  QApplication::sendEvent(&target, &event);
  const std::string written = ::testing::internal::GetCapturedStderr();
  SetErrorBoxHook(nullptr);
  EXPECT_EQ(shown, std::vector<std::string>{"handler failed"});
  EXPECT_NE(written.find("handler failed"), std::string::npos);
}

// ------------------------------------------------- Data View and filter commands

// What reaches the recording handler: "CAPSTAT", "CAPSTOP" or "packet".
std::vector<std::string> recorded;
int32_t recordingHandler(const void *data, int32_t size, TOutputProc) {
  recorded.push_back(size == 8 ? static_cast<const char *>(data) : "packet");
  return 0;
}

// Items through the window's own flush, as a tick hands them over.
void flush(TfrmMain &window, std::vector<std::string> items) {
  window.Pipeline().OnFlush(items);
}

// At the end of the view, new lines scroll into sight; scrolled back, the
// reader keeps his place while they come.
TEST_F(MainWindow, TheViewFollowsNewLinesOnlyFromItsEnd) {
  TfrmMain &window = open();
  window.show();
  auto *view = child<QPlainTextEdit>("logWin");
  QScrollBar *scroll = view->verticalScrollBar();
  const auto lines = [](int from) {
    std::vector<std::string> items;
    for (int i = from; i < from + 30; ++i)
      items.push_back("line " + std::to_string(i));
    return items;
  };
  flush(window, lines(0));
  ASSERT_GT(scroll->maximum(), 0) << "more lines than the view shows";
  EXPECT_EQ(scroll->value(), scroll->maximum());
  scroll->setValue(3);
  flush(window, lines(30));
  EXPECT_EQ(scroll->value(), 3);
  scroll->setValue(scroll->maximum());
  flush(window, lines(60));
  EXPECT_EQ(scroll->value(), scroll->maximum());
  EXPECT_GT(scroll->maximum(), 30);
}

TEST_F(MainWindow, ClearEmptiesTheViewButNotTheQueue) {
  TfrmMain &window = open();
  child<QTabWidget>("AdvOfficePager1")->setCurrentWidget(child<QWidget>("pgDataAll"));
  QPlainTextEdit *view = child<QPlainTextEdit>("logWin");
  flush(window, {"one", "two"});
  EXPECT_EQ(view->toPlainText().toStdString(), "one\ntwo");
  child<QToolButton>("btClear")->click();
  EXPECT_TRUE(view->document()->isEmpty());

  // A packet queued before Clear comes with the next tick.
  const TPacketInfo packet = udpPacket();
  window.Pipeline().PacketArrived(source_, packet);
  child<QToolButton>("btClear")->click();
  window.Pipeline().Capturing = true;
  window.Timer1Timer();
  window.Pipeline().Capturing = false;
  EXPECT_NE(view->toPlainText().toStdString().find("UDP Package Got"), std::string::npos);
}

// A handler that breaks on every packet: the pipeline drops each one.
int32_t brokenHandler(const void *, int32_t size, TOutputProc) {
  if (size != VANTOR_NOTIFY_SIZE)
    throw std::runtime_error("broken on purpose");
  return 0;
}

// Packets the counts miss are said above the lists, from the tick that saw
// them until Clear.
TEST_F(MainWindow, PacketsLostAreSaidAboveTheListsUntilClear) {
  TfrmMain &window = open();
  child<QTabWidget>("AdvOfficePager1")->setCurrentWidget(child<QWidget>("pgDataAll"));
  TIPFilter broken = IPFilters[0];
  broken.Procs = {};
  broken.Procs[0] = {&brokenHandler, "Test", "Broken", "throws"};
  broken.ProcCount = 1;
  window.Pipeline().SelectFilter(broken);
  QLabel *lost = child<QLabel>("lbLost");
  EXPECT_TRUE(lost->isHidden());
  const TPacketInfo packet = udpPacket();
  ::testing::internal::CaptureStderr();
  window.Pipeline().Capturing = true;
  window.Pipeline().PacketArrived(source_, packet);
  window.Pipeline().PacketArrived(source_, packet);
  window.Timer1Timer();
  window.Pipeline().Capturing = false;
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(lost->isHidden());
  EXPECT_EQ(text(lost), "2 packets were lost: the counts below are low");
  child<QToolButton>("btClear")->click();
  EXPECT_TRUE(lost->isHidden());
}

// The filter's handlers run for the Data View only while it is on screen:
// a packet that comes while another page shows makes no line.
TEST_F(MainWindow, TheViewGetsLinesOnlyWhileItIsShown) {
  TfrmMain &window = open();
  auto *pages = child<QTabWidget>("AdvOfficePager1");
  QPlainTextEdit *view = child<QPlainTextEdit>("logWin");
  const TPacketInfo packet = udpPacket();
  const auto arrive = [&](QWidget *page) {
    pages->setCurrentWidget(page);
    window.Pipeline().Capturing = true;
    window.Pipeline().PacketArrived(source_, packet);
    window.Timer1Timer();
    window.Pipeline().Capturing = false;
  };
  arrive(child<QWidget>("pgDataAll"));
  const std::string shown = view->toPlainText().toStdString();
  EXPECT_NE(shown.find("UDP Package Got"), std::string::npos);
  arrive(pages->widget(0));
  EXPECT_EQ(view->toPlainText().toStdString(), shown) << "made while the lists showed";
  arrive(child<QWidget>("pgDataAll"));
  EXPECT_GT(view->toPlainText().size(), QString::fromStdString(shown).size());
}

TEST_F(MainWindow, SaveWritesTheViewAsRtfWithItsRuns) {
  TfrmMain &window = open();
  flush(window, {"plain", "<B>", "<C>255", "bold red", "<c>16711680", "bold blue {}\\"});
  window.AskRtfFileName = [this] { return QString::fromStdString(temp_.path() + "/view"); };
  child<QToolButton>("btSave")->click();
  ASSERT_TRUE(boxes_.empty()) << boxes_.front();
  const TRtfDocument doc = ReadRtf(ReadWholeFile(temp_.path() + "/view.rtf"));
  ASSERT_TRUE(doc.Ok) << doc.Error;
  ASSERT_EQ(doc.Lines.size(), 3u);
  EXPECT_EQ(doc.Lines[0].Text, "plain");
  EXPECT_FALSE(doc.Lines[0].Bold);
  EXPECT_EQ(doc.Lines[1].Text, "bold red");
  EXPECT_TRUE(doc.Lines[1].Bold);
  EXPECT_EQ(doc.Lines[1].Colour, 255u);
  EXPECT_EQ(doc.Lines[2].Text, "bold blue {}\\");
  EXPECT_EQ(doc.Lines[2].Colour, 16711680u);
  EXPECT_EQ(doc.Lines[2].Font, "Courier New") << "the face a reader substitutes if it lacks it";
  EXPECT_EQ(doc.Lines[2].HalfPoints, 18);

  // A name with an extension keeps it; a file that cannot be written is
  // reported and the view stays.
  window.AskRtfFileName = [this] { return QString::fromStdString(temp_.path() + "/log.txt"); };
  child<QToolButton>("btSave")->click();
  EXPECT_TRUE(std::filesystem::exists(temp_.path() + "/log.txt"));
  window.AskRtfFileName = [this] { return QString::fromStdString(temp_.path() + "/no/such/x"); };
  child<QToolButton>("btSave")->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("no/such/x.rtf"), std::string::npos) << boxes_[0];
  EXPECT_EQ(child<QPlainTextEdit>("logWin")->toPlainText().count('\n'), 2);
}

TEST_F(MainWindow, ApplyNotifiesTheOldFilterAndNamesTheNewOne) {
  TfrmMain &window = open();
  ASSERT_TRUE(AddFilterProc({&recordingHandler, "Test", "Record", "records"}));
  TIPFilter &entry = IPFilters[size_t(IPFilterCount)];
  entry = IPFilters[0];
  entry.Name = "Recorder";
  entry.Procs = {};
  entry.Procs[0] = FilterProcs[size_t(FilterProcCount - 1)];
  entry.ProcCount = 1;
  ++IPFilterCount;
  window.FillDisplays();
  QComboBox *list = child<QComboBox>("btFList");
  ASSERT_EQ(list->itemText(1).toStdString(), "Recorder");
  recorded.clear();

  list->setCurrentIndex(1);
  child<QToolButton>("btFApply")->click();
  EXPECT_EQ(text(child<QLabel>("glbDV")), "Data View - Recorder");
  EXPECT_TRUE(recorded.empty()) << "no CAPSTAT for the new filter";
  list->setCurrentIndex(0);
  child<QToolButton>("btFApply")->click();
  EXPECT_EQ(recorded, std::vector<std::string>{"CAPSTOP"});
  EXPECT_EQ(text(child<QLabel>("glbDV")), "Data View - All Data");

  list->setCurrentIndex(-1);
  child<QToolButton>("btFApply")->click();
  EXPECT_EQ(recorded.size(), 1u) << "nothing selected: nothing happens";
}

TEST_F(MainWindow, CreateAndEditWriteFilterFilesAndRefreshTheList) {
  TfrmMain &window = open();
  QComboBox *list = child<QComboBox>("btFList");
  const int before = IPFilterCount;
  std::string typed = "Web";
  int shown = 0;
  window.ExecFilterDialog = [&](TfrmFilter &dialog) {
    ++shown;
    dialog.findChild<QLineEdit *>("eName")->setText(QString::fromStdString(typed));
    return true;
  };
  child<QToolButton>("btFilterNew")->click();
  ASSERT_TRUE(boxes_.empty()) << boxes_.front();
  EXPECT_EQ(IPFilterCount, before + 1);
  EXPECT_TRUE(std::filesystem::exists(folder() + "Web.flt"));
  EXPECT_EQ(list->itemText(before).toStdString(), "Web");
  EXPECT_EQ(list->currentIndex(), 0) << "the list selects All Data again";
  EXPECT_EQ(IPFilters[size_t(before)].OutProc, &TCapturePipeline::OutputLine);

  // Edit the new filter under another name: saved under the new name.
  list->setCurrentIndex(before);
  typed = "Web2";
  child<QToolButton>("btFEdit")->click();
  EXPECT_TRUE(std::filesystem::exists(folder() + "Web2.flt"));
  EXPECT_EQ(list->itemText(before).toStdString(), "Web2");
  EXPECT_EQ(text(child<QLabel>("glbDV")), "Data View - All Data");

  // "All Data" is not edited; a cancelled editor changes nothing.
  list->setCurrentIndex(0);
  child<QToolButton>("btFEdit")->click();
  EXPECT_EQ(shown, 2);
  window.ExecFilterDialog = [](TfrmFilter &) { return false; };
  child<QToolButton>("btFilterNew")->click();
  EXPECT_EQ(IPFilterCount, before + 1);
  EXPECT_TRUE(boxes_.empty());
}

// The adapter the user chose stays chosen whatever the filter commands do.
TEST_F(MainWindow, FilterCommandsKeepTheChosenAdapter) {
  TfrmMain &window = open();
  const std::vector<std::string> names = window.Pipeline().AdapterNames();
  if (names.size() < 2)
    GTEST_SKIP() << "needs two adapters";
  const int chosen = window.SelectedAdapter() == 0 ? 1 : 0;
  window.btListAdapterClick(chosen);
  window.ExecFilterDialog = [](TfrmFilter &dialog) {
    dialog.findChild<QLineEdit *>("eName")->setText("Kept");
    return true;
  };
  child<QToolButton>("btFilterNew")->click();
  ASSERT_TRUE(boxes_.empty()) << boxes_.front();
  EXPECT_EQ(window.SelectedAdapter(), chosen);
  EXPECT_EQ(text(child<QLabel>("Label2")), names[size_t(chosen)]);
}

// Creating a filter under a name that exists asks first; replacing keeps
// one entry, declining changes nothing.
TEST_F(MainWindow, ANewFilterNamedLikeAnotherAsksBeforeReplacingIt) {
  TfrmMain &window = open();
  QComboBox *list = child<QComboBox>("btFList");
  window.ExecFilterDialog = [](TfrmFilter &dialog) {
    dialog.findChild<QLineEdit *>("eName")->setText("Web");
    return true;
  };
  child<QToolButton>("btFilterNew")->click();
  const int count = IPFilterCount;
  const std::string first = ReadWholeFile(folder() + "Web.flt");

  std::vector<QString> asked;
  for (const bool replace : {false, true}) {
    window.ConfirmReplace = [&](const QString &question) {
      asked.push_back(question);
      return replace;
    };
    window.ExecFilterDialog = [](TfrmFilter &dialog) {
      dialog.findChild<QLineEdit *>("eName")->setText("Web");
      dialog.findChild<QCheckBox *>("chkReturn")->setChecked(true);
      return true;
    };
    child<QToolButton>("btFilterNew")->click();
    ASSERT_TRUE(boxes_.empty()) << boxes_.front();
    EXPECT_EQ(IPFilterCount, count) << "one entry named Web";
    EXPECT_EQ(list->count(), count);
    EXPECT_EQ(ReadWholeFile(folder() + "Web.flt") == first, !replace);
  }
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].contains("\"Web\" exists already"));
}

// Every command stays within reach in a narrow window: the ribbon scrolls.
// The keys users expect start, stop, save and clear, and the tooltips say so.
TEST_F(MainWindow, TheRibbonFitsAnyWidthAndTheCommandsHaveTheirKeys) {
  TfrmMain &window = open();
  window.resize(500, 600);
  window.show();
  QApplication::processEvents();
  auto *scroll = child<QScrollArea>("tbMainScroll");
  EXPECT_LE(child<QTabWidget>("tbMainToolBar")->width(), window.width());
  EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
  QToolButton *save = child<QToolButton>("btSave");
  scroll->ensureWidgetVisible(save);
  QApplication::processEvents();
  EXPECT_FALSE(save->visibleRegion().isEmpty()) << "Save can be scrolled to";

  struct Case {
    const char *button;
    const char *tip;
  } cases[] = {{"btStart", "Start Capture (F5)"},
               {"btStop", "Stop (Shift+F5)"},
               {"btSave", "Save to File (Ctrl+S)"},
               {"btClear", "Clear Log (Ctrl+L)"}};
  for (const Case &c : cases)
    EXPECT_EQ(child<QToolButton>(c.button)->toolTip().toStdString(), c.tip);
  // Alt+A belongs to About alone.
  EXPECT_EQ(QKeySequence::mnemonic(child<QToolButton>("btSave")->text()),
            QKeySequence(Qt::ALT | Qt::Key_V));
}

// A flood of items reaches the view in steps between which the window
// paints; the view keeps the line limit of "Vantor.ini" and its heading
// says how many earlier lines went.
TEST_F(MainWindow, AFloodOfItemsKeepsTheLineLimitAndTheViewSaysWhatWent) {
  std::filesystem::create_directories(folder());
  std::ofstream(folder() + "Vantor.ini") << "DataViewLines=100\n";
  TfrmMain &window = open();
  std::vector<std::string> items;
  for (int i = 0; i < 20000; ++i)
    items.push_back("line " + std::to_string(i));
  window.Pipeline().OnFlush(items);
  for (int turn = 0; turn < 1000 && child<QLabel>("glbDV")->text().indexOf("19,900") < 0; ++turn)
    QApplication::processEvents();
  auto *view = child<QPlainTextEdit>("logWin");
  EXPECT_EQ(view->document()->blockCount(), 100);
  EXPECT_EQ(view->document()->lastBlock().text().toStdString(), "line 19999");
  EXPECT_NE(text(child<QLabel>("glbDV")).find("(19,900 earlier lines removed)"), std::string::npos)
      << text(child<QLabel>("glbDV"));
  child<QToolButton>("btClear")->click();
  EXPECT_EQ(text(child<QLabel>("glbDV")).find("removed"), std::string::npos);
}

// A flood still queued when the window closes: the steps queued for it come
// after the pipeline is gone, and must leave the view as the close left it.
TEST_F(MainWindow, ClosingWithAFloodStillQueuedEndsTheViewsSteps) {
  TfrmMain &window = open();
  std::vector<std::string> items;
  for (int i = 0; i < 20000; ++i)
    items.push_back("line " + std::to_string(i));
  window.Pipeline().OnFlush(items);
  auto *view = child<QPlainTextEdit>("logWin");
  const int shownAtClose = view->document()->blockCount();
  ASSERT_LT(shownAtClose, 20000) << "the flood must still wait in steps";
  window.close();
  for (int turn = 0; turn < 100; ++turn)
    QApplication::processEvents();
  EXPECT_EQ(view->document()->blockCount(), shownAtClose);
}

// More than the view's queue holds at once: text past it is left out and
// counted, its colour tags folded. Once the view has caught up, the next
// text is shown, in the colour the left-out tags set.
TEST_F(MainWindow, AfterAFloodPastItsQueueTheViewShowsNewTextInTheFoldedColour) {
  TfrmMain &window = open();
  const std::string line(1000, 'x');
  std::vector<std::string> items;
  for (int i = 0; i < 6000; ++i) { // 6 MB of text
    items.push_back(i % 2 == 0 ? "<C>255" : "<C>65280");
    items.push_back(line);
  }
  items.push_back("<C>16711680");
  window.Pipeline().OnFlush(items);
  auto *view = child<QPlainTextEdit>("logWin");
  for (int turn = 0; turn < 2000 && view->document()->lastBlock().text().size() != 1000; ++turn)
    QApplication::processEvents();
  for (int turn = 0; turn < 200; ++turn)
    QApplication::processEvents();
  EXPECT_NE(text(child<QLabel>("glbDV")).find("not shown"), std::string::npos)
      << text(child<QLabel>("glbDV"));
  EXPECT_NE(text(child<QLabel>("sbPanel0")).find("not shown"), std::string::npos);

  flush(window, {"after the flood"});
  for (int turn = 0; turn < 200 && view->document()->lastBlock().text() != "after the flood";
       ++turn)
    QApplication::processEvents();
  const QTextBlock last = view->document()->lastBlock();
  ASSERT_EQ(last.text().toStdString(), "after the flood");
  EXPECT_EQ(last.begin().fragment().charFormat().foreground().color(), QColor(0, 0, 255))
      << "the last colour tag of the flood, 16711680 (blue)";
  // And the queue's count of what it holds stayed right: text still comes.
  flush(window, {"later"});
  for (int turn = 0; turn < 200 && view->document()->lastBlock().text() != "later"; ++turn)
    QApplication::processEvents();
  EXPECT_EQ(view->document()->lastBlock().text().toStdString(), "later");
  // A cleared view starts its count again, in its heading and the status bar.
  child<QToolButton>("btClear")->click();
  EXPECT_EQ(text(child<QLabel>("glbDV")).find("not shown"), std::string::npos)
      << text(child<QLabel>("glbDV"));
  EXPECT_EQ(text(child<QLabel>("sbPanel0")).find("not shown"), std::string::npos)
      << text(child<QLabel>("sbPanel0"));
}

TEST_F(MainWindow, AFullFilterTableRefusesANewFilter) {
  TfrmMain &window = open();
  const int32_t saved = IPFilterCount;
  IPFilterCount = kMaxIPFilters;
  bool shown = false;
  window.ExecFilterDialog = [&shown](TfrmFilter &) { return shown = true; };
  child<QToolButton>("btFilterNew")->click();
  IPFilterCount = saved;
  EXPECT_FALSE(shown);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("at most 256 filters"), std::string::npos) << boxes_[0];
}

TEST(DocumentLines, NamesWithoutExtensionGetRtf) {
  EXPECT_EQ(WithRtfExtension("/tmp/a.b/view"), "/tmp/a.b/view.rtf");
  EXPECT_EQ(WithRtfExtension("/tmp/view.rtf"), "/tmp/view.rtf");
  EXPECT_EQ(WithRtfExtension("log.txt"), "log.txt");
}

// ------------------------------------------------------- captures in namespaces

// Each engine in turn: the driver engine when libpcap loads, the raw engine
// with libpcap made unloadable.
class WindowCapture : public MainWindow, public ::testing::WithParamInterface<const char *> {
protected:
  void SetUp() override {
    MainWindow::SetUp();
    if (!net_.ready())
      GTEST_SKIP() << net_.error();
    // Run as an ordinary user, the window must hold nothing: only the
    // capture helper does.
    if (RunningAsDroppedUser())
      ASSERT_FALSE(HoldsAnyCapability());
    raw_ = std::string(GetParam()) == "raw";
    if (raw_) {
      UnloadPacketDll();
      SavedEnvironment::Put("VANTOR_LIBPCAP", std::string("/nonexistent/libpcap-vantor.so"));
    } else if (!LoadPacketDll()) {
      GTEST_SKIP() << "libpcap is not installed";
    }
    ASSERT_TRUE(net_.enterA());
  }
  void TearDown() override {
    MainWindow::TearDown();
    if (net_.ready())
      net_.leave();
    if (raw_) {
      SavedEnvironment::Put("VANTOR_LIBPCAP", std::nullopt);
      UnloadPacketDll();
    }
  }

  // Selects the adapter of that name in the window's list.
  void select(TfrmMain &window, const std::string &name) {
    QAction *entry = window.findChild<QAction *>(QString::fromStdString("adapter:" + name));
    ASSERT_NE(entry, nullptr) << "no adapter " << name;
    entry->trigger();
  }

  void ping(int count) {
    const CommandOutput out = TestNetnsPair::exec(
        net_.b(), "ping -c " + std::to_string(count) + " -i 0.2 -W 1 " + net_.a().addrText);
    ASSERT_EQ(out.status, 0) << out.output;
  }

  void expectPing(int count) {
    const std::string n = std::to_string(count);
    EXPECT_NE(text(child<QLabel>("LabelTraffic")).find("Package Sent " + n + ", Received " + n),
              std::string::npos)
        << text(child<QLabel>("LabelTraffic"));
    QTableView *traffic = child<QTableView>("lstTraffic");
    ASSERT_EQ(traffic->model()->rowCount(), 1);
    EXPECT_EQ(cell(traffic, 0, 0), net_.a().addrText);
    EXPECT_EQ(cell(traffic, 0, 1), net_.b().addrText);
    EXPECT_EQ(cell(traffic, 0, 2), "ICMP");
    EXPECT_EQ(cell(traffic, 0, 7), n);
    EXPECT_EQ(cell(traffic, 0, 8), n);
    QTableView *service = child<QTableView>("lstService");
    ASSERT_EQ(service->model()->rowCount(), 2);
    EXPECT_EQ(cell(service, 0, 0), "TOTALS");
    EXPECT_EQ(cell(service, 1, 0), "echo");
    EXPECT_EQ(cell(service, 1, 5), "1");
  }

  TestNetnsPair net_;
  bool raw_ = false;
};

TEST_P(WindowCapture, StartAndStopFillTheListsAndTheLabelWithTheLastTick) {
  TfrmMain &window = open();
  EXPECT_EQ(window.Pipeline().DriverAvailable(), !raw_);
  select(window, net_.a().dev);
  EXPECT_EQ(text(child<QLabel>("Label2")), net_.a().dev);
  EXPECT_EQ(text(child<QLabel>("Label3")), net_.a().addrText + "/255.255.255.0;");
  window.btStartClick();
  ASSERT_TRUE(boxes_.empty()) << boxes_.front();
  EXPECT_FALSE(child<QToolButton>("btStart")->isEnabled());
  EXPECT_TRUE(child<QToolButton>("btStop")->isEnabled());
  ping(3);
  // No tick yet: Stop's last tick alone must show every packet.
  window.btStopClick();
  expectPing(3);
  EXPECT_TRUE(child<QToolButton>("btStart")->isEnabled());
  EXPECT_FALSE(child<QToolButton>("btStop")->isEnabled());
  EXPECT_FALSE(window.Pipeline().Capturing);
  // Later ticks change nothing.
  processFor(1200);
  expectPing(3);
}

// Each recorded capture has a file of its own in the recordings folder;
// Save Capture after a capture that recorded nothing says so.
TEST_P(WindowCapture, EachRecordedCaptureHasItsOwnFile) {
  TfrmMain &window = open();
  select(window, net_.a().dev);
  const auto capture = [&] {
    window.btStartClick();
    ASSERT_TRUE(boxes_.empty()) << boxes_.front();
    ping(1);
    window.btStopClick();
  };
  capture();
  child<QToolButton>("btSaveCapture")->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_.front().find("This capture was not recorded"), std::string::npos);
  boxes_.clear();

  child<QToolButton>("btRecord")->setChecked(true);
  capture();
  capture();
  const std::string recordings = temp_.path() + "/data/vantor/recordings";
  const std::vector<std::string> files = FolderNames(recordings);
  ASSERT_EQ(files.size(), 2u);
  for (const std::string &file : files) {
    EXPECT_EQ(file.rfind("capture-", 0), 0u) << file;
    const CommandOutput read =
        RunCommand("tcpdump -r '" + recordings + "/" + file + "' icmp 2>/dev/null | wc -l");
    EXPECT_EQ(std::atoi(read.output.c_str()), 2) << file;
  }
}

TEST_P(WindowCapture, TheStatusBarShowsTheCaptureWhileItRuns) {
  TfrmMain &window = open();
  select(window, net_.a().dev);
  window.btStartClick();
  ASSERT_TRUE(boxes_.empty()) << boxes_.front();
  ping(2);
  processFor(1200); // a tick
  const std::string shown = text(child<QLabel>("sbCapture"));
  EXPECT_EQ(shown.rfind(net_.a().dev + "  00:00:0", 0), 0u) << shown;
  EXPECT_NE(shown.find(" packets/s  0 dropped by the kernel"), std::string::npos) << shown;
  window.btStopClick();
  EXPECT_EQ(text(child<QLabel>("sbCapture")), "");
}

TEST_P(WindowCapture, TheFindBoxAndACaptionClickReorderTheConversations) {
  TfrmMain &window = open();
  select(window, net_.a().dev);
  window.btStartClick();
  ASSERT_TRUE(boxes_.empty()) << boxes_.front();
  ping(2);
  window.btStopClick();
  QTableView *traffic = child<QTableView>("lstTraffic");
  ASSERT_EQ(traffic->model()->rowCount(), 1);
  auto *find = child<QLineEdit>("edFind");
  find->setText("no such host");
  EXPECT_EQ(traffic->model()->rowCount(), 0);
  find->setText(QString::fromStdString(net_.b().addrText));
  ASSERT_EQ(traffic->model()->rowCount(), 1);
  EXPECT_EQ(cell(traffic, 0, 1), net_.b().addrText);
  find->setText("ECHO"); // the service name, letter case aside
  EXPECT_EQ(traffic->model()->rowCount(), 1);
  find->clear();
  window.sortTrafficBy(kTrafficSendBytesColumn);
  EXPECT_TRUE(traffic->horizontalHeader()->isSortIndicatorShown());
  EXPECT_EQ(traffic->model()->rowCount(), 1);
  window.sortTrafficBy(kTrafficSendBytesColumn);
  window.sortTrafficBy(kTrafficSendBytesColumn); // back to the list's own order
  EXPECT_FALSE(traffic->horizontalHeader()->isSortIndicatorShown());
  expectPing(2);
}

TEST_P(WindowCapture, TheGraphShowsTheTrafficAndTheConversationSelected) {
  TfrmMain &window = open();
  select(window, net_.a().dev);
  window.btStartClick();
  ASSERT_TRUE(boxes_.empty()) << boxes_.front();
  ping(2);
  processFor(1200);
  QTableView *traffic = child<QTableView>("lstTraffic");
  ASSERT_EQ(traffic->model()->rowCount(), 1);
  traffic->setCurrentIndex(traffic->model()->index(0, 0));
  ping(2);
  processFor(1200);
  window.btStopClick();
  auto *graph = child<TTrafficGraph>("graph");
  ASSERT_GE(graph->SendSeries()->count(), 2);
  const auto highest = [](const QLineSeries *line) {
    double top = 0;
    for (const QPointF &p : line->points())
      top = std::max(top, p.y());
    return top;
  };
  EXPECT_GT(highest(graph->SendSeries()), 0) << "the echo replies";
  EXPECT_GT(highest(graph->ReceiveSeries()), 0) << "the echo requests";
  EXPECT_EQ(graph->SendSeries()->at(graph->SendSeries()->count() - 1).x(), 0) << "now";
  EXPECT_TRUE(graph->SelectedSendSeries()->isVisible());
  EXPECT_GE(graph->SelectedSendSeries()->count(), 1);
  EXPECT_NE(graph->SelectedSendSeries()->name().toStdString().find(net_.b().addrText),
            std::string::npos);
  const std::string png = temp_.path() + "/graph.png";
  std::string error;
  ASSERT_TRUE(graph->SavePng(png, error)) << error;
  EXPECT_EQ(ReadWholeFile(png).substr(1, 3), "PNG");
}

TEST_P(WindowCapture, AStartThatFailsShowsOneErrorBoxAndStaysIdle) {
  // An interface that is down and has no address: the driver engine cannot
  // open it, the raw engine has no address to capture on.
  // Named after side A: a host end shares its namespace with the machine's
  // interfaces.
  const std::string down = net_.a().dev + "d";
  const CommandOutput added = TestNetnsPair::exec(
      net_.a(), "ip link add " + down + " type veth peer name " + net_.a().dev + "e");
  ASSERT_EQ(added.status, 0) << added.output;
  struct RemoveLink {
    const NetnsSide &side;
    std::string name;
    ~RemoveLink() { TestNetnsPair::exec(side, "ip link del " + name); }
  } removeLink{net_.a(), down};
  TfrmMain &window = open();
  // A capture before: what it counted stays on screen, every list of it.
  select(window, net_.a().dev);
  window.btStartClick();
  ASSERT_TRUE(boxes_.empty()) << boxes_.front();
  ping(2);
  window.btStopClick();
  select(window, down);
  window.btStartClick();
  expectPing(2);
  processFor(1200); // and a tick after it changes nothing
  expectPing(2);
  ASSERT_EQ(boxes_.size(), 1u) << ::testing::PrintToString(boxes_);
  EXPECT_FALSE(boxes_[0].empty());
  EXPECT_TRUE(child<QToolButton>("btStart")->isEnabled());
  EXPECT_FALSE(child<QToolButton>("btStop")->isEnabled());
  EXPECT_FALSE(window.Pipeline().Capturing);
  window.btStopClick(); // nothing runs: nothing happens
  EXPECT_EQ(boxes_.size(), 1u);
}

// A program selected narrows the conversations to its own; deselected (a
// ctrl+click leaves its row current), the list shows them all again.
TEST_P(WindowCapture, DeselectingAProgramShowsEveryConversationAgain) {
  TfrmMain &window = open();
  select(window, net_.a().dev);
  // A socket of this process on side A: its conversation has a program.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = net_.a().addr;
  local.sin_port = htons(47123);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
  window.btStartClick();
  ASSERT_TRUE(boxes_.empty()) << boxes_.front();
  ping(2);
  const CommandOutput sent = TestNetnsPair::exec(net_.b(), "bash -c 'echo hello > /dev/udp/" +
                                                               net_.a().addrText + "/47123'");
  EXPECT_EQ(sent.status, 0) << sent.output;
  processFor(1200);
  window.btStopClick();
  close(fd);
  QTableView *traffic = child<QTableView>("lstTraffic");
  ASSERT_EQ(traffic->model()->rowCount(), 2) << "the echoes and the datagram";
  child<QToolButton>("btPrograms")->setChecked(true);
  QTableView *programs = child<QTableView>("lstPrograms");
  ASSERT_GE(programs->model()->rowCount(), 1);
  const QModelIndex program = programs->model()->index(0, 0);
  programs->selectionModel()->setCurrentIndex(program, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
  EXPECT_EQ(traffic->model()->rowCount(), 1) << "the program's own conversation";
  programs->selectionModel()->select(program,
                                     QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  EXPECT_EQ(programs->currentIndex(), program);
  EXPECT_EQ(traffic->model()->rowCount(), 2);
}

TEST_P(WindowCapture, ClosingDuringACaptureStopsItFirst) {
  TfrmMain &window = open();
  select(window, net_.a().dev);
  window.btStartClick();
  ASSERT_TRUE(boxes_.empty()) << boxes_.front();
  ping(2);
  window.close();
  expectPing(2);
  EXPECT_TRUE(std::filesystem::exists(folder() + "Vantor.ini"));
  EXPECT_TRUE(std::filesystem::exists(folder() + "VantorForm.INI"));
}

INSTANTIATE_TEST_SUITE_P(Engines, WindowCapture, ::testing::Values("driver", "raw"));

} // namespace
