// The filter editor under the offscreen platform, driven the way a user
// would: widget state set, buttons clicked, the dialog closed by OK, Cancel,
// Escape or its window, then read back with StoreFilter.
#include "ui/filter_dialog.h"

#include "filters/builtin_handlers.h"
#include "filters/handler_table.h"
#include "filters/ip_filter.h"
#include "settings/file_config.h"
#include "settings/interface_texts.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_folder.h"
#include "ui/error_display.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Counts calls to countCalls; SetUp resets it, so each test starts at zero.
int gCountedCalls = 0;

// A handler with the signature a TCustFilters row takes; it ignores its arguments and only counts
// that it ran.
extern "C" int32_t countCalls(const void *, int32_t, TOutputProc) {
  ++gCountedCalls;
  return 0;
}

// An output sink that does nothing; tests compare it by address to see that OutProc is kept.
extern "C" void ignoreOutput(const char *) {}

// Row 3 of the handler table, after the three built-in rows.
constexpr int kCountRow = 3;
// Registered in SetUp after the built-in rows; its Desc, DLLName and ProcName are what the memo
// and the chain list show for it.
const TCustFilters kCountHandler{countCalls, "LTTest.so", "TST_Count", "Counts calls"};

// Throws instead of returning null, so a control that was renamed or changed kind fails the test
// with its name rather than crashing it.
template <typename T> T *child(QObject &parent, const char *name) {
  T *found = parent.findChild<T *>(QString::fromLatin1(name));
  if (found == nullptr)
    throw std::runtime_error(std::string("no control ") + name + " of the expected kind");
  return found;
}

// The dialog and its controls by their object names.
struct Form {
  // The data folder given here is where the dialog reads and writes its MRU_*.dat files; each
  // control is then looked up by its object name.
  explicit Form(const std::string &dataFolder)
      : dialog(std::make_unique<TfrmFilter>(dataFolder)), eName(child<QLineEdit>(*dialog, "eName")),
        eOther(child<QLineEdit>(*dialog, "eOther")), chkAll(child<QCheckBox>(*dialog, "chkAll")),
        chkTCP(child<QCheckBox>(*dialog, "chkTCP")), chkUDP(child<QCheckBox>(*dialog, "chkUDP")),
        chkICMP(child<QCheckBox>(*dialog, "chkICMP")),
        ChkOther(child<QCheckBox>(*dialog, "ChkOther")),
        chkReturn(child<QCheckBox>(*dialog, "chkReturn")),
        chkIgZero(child<QCheckBox>(*dialog, "chkIgZero")),
        chkBICMP(child<QListWidget>(*dialog, "chkBICMP")),
        lbAppFilter(child<QListWidget>(*dialog, "lbAppFilter")),
        lbFilters(child<QListWidget>(*dialog, "lbFilters")),
        eSIP(child<QComboBox>(*dialog, "eSIP")), eSPort(child<QComboBox>(*dialog, "eSPort")),
        eDIP(child<QComboBox>(*dialog, "eDIP")), eDPort(child<QComboBox>(*dialog, "eDPort")),
        Memo1(child<QPlainTextEdit>(*dialog, "Memo1")), btOK(child<QPushButton>(*dialog, "btOK")),
        btCancel(child<QPushButton>(*dialog, "btCancel")),
        Button3(child<QPushButton>(*dialog, "Button3")),
        Button4(child<QPushButton>(*dialog, "Button4")),
        Button5(child<QPushButton>(*dialog, "Button5")) {}

  // A click changes nothing on a disabled box, as for the user.
  static void setTicked(QCheckBox *box, bool ticked) {
    // Clicking only when the state differs leaves the box in the state asked for, but callers must
    // clear chkAll first, or the protocol boxes stay disabled and ignore the click.
    if (box->isChecked() != ticked)
      box->click();
  }
  void setIcmpEntry(int entry, bool ticked) {
    // The tick is set on the list item itself, so the dialog reacts as it does to an item the user
    // checks.
    chkBICMP->item(entry)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  bool icmpEntryTicked(int entry) const {
    return chkBICMP->item(entry)->checkState() == Qt::Checked;
  }
  bool icmpEntryEnabled(int entry) const {
    return chkBICMP->item(entry)->flags().testFlag(Qt::ItemIsEnabled);
  }
  // Texts of the applied-handler list in order, each in the form "row:ProcName", such as
  // "3:TST_Count".
  std::vector<std::string> chain() const {
    std::vector<std::string> entries;
    for (int i = 0; i < lbAppFilter->count(); ++i)
      entries.push_back(lbAppFilter->item(i)->text().toStdString());
    return entries;
  }
  std::vector<std::string> recentValues(QComboBox *edit) const {
    std::vector<std::string> values;
    for (int i = 0; i < edit->count(); ++i)
      values.push_back(edit->itemText(i).toStdString());
    return values;
  }
  // StoreFilter writes into a default TIPFilter, so any field the dialog does not set keeps its
  // default.
  TIPFilter stored() {
    TIPFilter filter;
    dialog->StoreFilter(filter);
    return filter;
  }

  // dialog is declared first, so it exists before the initializers of the control pointers below
  // search it.
  std::unique_ptr<TfrmFilter> dialog;
  QLineEdit *eName, *eOther;
  QCheckBox *chkAll, *chkTCP, *chkUDP, *chkICMP, *ChkOther, *chkReturn, *chkIgZero;
  QListWidget *chkBICMP, *lbAppFilter, *lbFilters;
  QComboBox *eSIP, *eSPort, *eDIP, *eDPort;
  QPlainTextEdit *Memo1;
  QPushButton *btOK, *btCancel, *Button3, *Button4, *Button5;
};

// 8 or 32 entries: `prefix`, then 255 (empty).
template <size_t N> std::array<uint8_t, N> padded(std::vector<uint8_t> prefix) {
  // 255 marks an empty entry, so padded<8>({6}) gives 6 followed by seven 255s; the prefix must
  // fit within N.
  std::array<uint8_t, N> entries;
  entries.fill(255);
  std::copy(prefix.begin(), prefix.end(), entries.begin());
  return entries;
}

TCustFilters handlerRow(int row) {
  // A copy of the registry row, for comparison with what a filter holds.
  return FilterProcs[size_t(row)];
}

void expectSameRow(const TCustFilters &actual, const TCustFilters &expected, size_t index) {
  EXPECT_EQ(actual.Proc, expected.Proc) << "row " << index;
  EXPECT_EQ(actual.DLLName, expected.DLLName) << "row " << index;
  EXPECT_EQ(actual.ProcName, expected.ProcName) << "row " << index;
  EXPECT_EQ(actual.Desc, expected.Desc) << "row " << index;
}

// Rows 0 to rows.size() - 1 as given, every later row empty.
void expectChain(const TIPFilter &filter, const std::vector<TCustFilters> &rows) {
  // Every one of the filter's rows is checked, so a row left behind by an earlier chain beyond
  // ProcCount fails the test.
  EXPECT_EQ(filter.ProcCount, int32_t(rows.size()));
  for (size_t i = 0; i < filter.Procs.size(); ++i)
    expectSameRow(filter.Procs[i], i < rows.size() ? rows[i] : TCustFilters{}, i);
}

class FilterDialog : public ::testing::Test {
protected:
  // The handler registry is rebuilt for each test: built-in rows, then kCountHandler, and the
  // assertion that there are four rows keeps kCountRow correct.
  void SetUp() override {
    ClearFilterProcs();
    RegisterBuiltinHandlers();
    ASSERT_TRUE(AddFilterProc(kCountHandler));
    ASSERT_EQ(FilterProcCount, kCountRow + 1);
    gCountedCalls = 0;
    // Error boxes are collected as texts instead of being shown, so tests can compare the messages
    // and are never held up by a modal box.
    SetErrorBoxHook([this](QWidget *, const std::string &text) { boxes_.push_back(text); });
  }
  // The hook captures this, so it is removed before the fixture goes away.
  void TearDown() override { SetErrorBoxHook(nullptr); }

  std::string folder() const { return folder_.path() + "/"; }
  std::string recentFile(const char *name) const { return ReadWholeFile(folder() + name); }

  TempFolder folder_{"filter-dialog"};
  std::vector<std::string> boxes_;
};

// ------------------------------------------------------------------ the form

TEST_F(FilterDialog, StartsWithEveryProtocolAndTheHandlerList) {
  Form form(folder());
  EXPECT_EQ(form.dialog->objectName().toStdString(), "frmFilter");
  EXPECT_EQ(form.dialog->windowTitle().toStdString(), "Filter");
  // A fixed size of 607 by 351, and equal minimum and maximum sizes, mean the window cannot be
  // resized.
  EXPECT_EQ(form.dialog->size(), QSize(607, 351));
  EXPECT_EQ(form.dialog->minimumSize(), form.dialog->maximumSize()) << "fixed border";
  EXPECT_EQ(child<QTabWidget>(*form.dialog, "PageControl1")->currentWidget()->objectName(),
            "pgGen");
  EXPECT_FALSE(form.dialog->Accepted());
  EXPECT_TRUE(form.btOK->isDefault());
  EXPECT_TRUE(form.Memo1->isReadOnly());

  EXPECT_TRUE(form.chkAll->isChecked());
  for (QCheckBox *box : {form.chkTCP, form.chkUDP, form.chkICMP, form.ChkOther}) {
    EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
  }
  EXPECT_TRUE(form.eOther->isEnabled());
  EXPECT_FALSE(form.chkBICMP->isEnabled());

  const std::vector<std::string> icmpTexts{
      "-1:ANY",  "00:ECHO_REPLY", "03:DEST-UNREA", "04:SRC_Q",      "05:REDIR", "08:ECHO",
      "11:TTLX", "12:BADPAR",     "13:TIME",       "14:TIME_REPLY", "15:INFO",  "16:INFO_REPLY"};
  // Twelve ICMP entries; at first only entry 0, "-1:ANY", is ticked and enabled.
  ASSERT_EQ(form.chkBICMP->count(), 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(form.chkBICMP->item(i)->text().toStdString(), icmpTexts[size_t(i)]);
    EXPECT_EQ(form.icmpEntryTicked(i), i == 0) << i;
    EXPECT_EQ(form.icmpEntryEnabled(i), i == 0) << i;
    EXPECT_TRUE(form.chkBICMP->item(i)->flags().testFlag(Qt::ItemIsUserCheckable)) << i;
  }

  // The four registered rows are listed by ProcName in registry order, the count handler last.
  ASSERT_EQ(form.lbFilters->count(), 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(form.lbFilters->item(i)->text().toStdString(), FilterProcs[size_t(i)].ProcName);
  EXPECT_EQ(form.lbAppFilter->count(), 0);
  EXPECT_EQ(form.eSIP->currentText(), "");
}

// Each step clicks like the user and then checks every control the rules
// govern. Entry 0 of the ICMP list is "-1:ANY".
TEST_F(FilterDialog, CheckBoxRulesFollowEachClick) {
  Form form(folder());
  // Each step records what it did, the click itself, and the expected enabled state of the four
  // protocol boxes, the ICMP list and its type entries.
  struct Step {
    const char *what;
    std::function<void()> act;
    bool boxesEnabled;
    bool icmpListEnabled;
    bool typesEnabled; // entries 1 to 11
  };
  // Traced: clearing All enables the boxes; the ICMP list opens only while ICMP is ticked and All
  // is clear; entries 1 to 11 are enabled only while ANY is clear, even with the list closed, as
  // the "All ticked" step shows.
  const std::vector<Step> steps{
      {"All cleared", [&] { form.chkAll->click(); }, true, false, false},
      {"ICMP ticked", [&] { form.chkICMP->click(); }, true, true, false},
      {"ANY cleared", [&] { form.setIcmpEntry(0, false); }, true, true, true},
      {"ANY ticked", [&] { form.setIcmpEntry(0, true); }, true, true, false},
      {"ANY cleared again", [&] { form.setIcmpEntry(0, false); }, true, true, true},
      {"a type ticked", [&] { form.setIcmpEntry(5, true); }, true, true, true},
      {"All ticked", [&] { form.chkAll->click(); }, false, false, true},
      {"All cleared with ICMP ticked", [&] { form.chkAll->click(); }, true, true, true},
      {"ICMP cleared", [&] { form.chkICMP->click(); }, true, false, true},
  };
  for (const Step &step : steps) {
    step.act();
    for (QCheckBox *box : {form.chkTCP, form.chkUDP, form.chkICMP, form.ChkOther})
      EXPECT_EQ(box->isEnabled(), step.boxesEnabled)
          << step.what << ": " << box->objectName().toStdString();
    EXPECT_TRUE(form.eOther->isEnabled()) << step.what;
    EXPECT_EQ(form.chkBICMP->isEnabled(), step.icmpListEnabled) << step.what;
    // Entry 0 stays enabled in every state, so ANY can always be ticked back.
    EXPECT_TRUE(form.icmpEntryEnabled(0)) << step.what;
    for (int i = 1; i < 12; ++i) {
      EXPECT_EQ(form.icmpEntryEnabled(i), step.typesEnabled) << step.what << ": entry " << i;
      EXPECT_TRUE(form.chkBICMP->item(i)->flags().testFlag(Qt::ItemIsUserCheckable));
    }
  }
  // Entry 5 was ticked before ANY disabled nothing again; the tick survives every later step.
  EXPECT_TRUE(form.icmpEntryTicked(5)) << "disabling an entry keeps its tick";
}

TEST_F(FilterDialog, LoadCaptionsSetsTheSixteenTranslatableCaptions) {
  // A control's caption is read by its kind: a tab's text if it is a page of PageControl1, else a
  // group's title, a label's text or a button's text.
  const auto captionOf = [](TfrmFilter &dialog, std::string_view control) -> std::string {
    QWidget *widget = child<QWidget>(dialog, std::string(control).c_str());
    auto *pages = child<QTabWidget>(dialog, "PageControl1");
    if (const int page = pages->indexOf(widget); page >= 0)
      return pages->tabText(page).toStdString();
    if (auto *group = qobject_cast<QGroupBox *>(widget))
      return group->title().toStdString();
    if (auto *label = qobject_cast<QLabel *>(widget))
      return label->text().toStdString();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
      return button->text().toStdString();
    return "(no caption)";
  };

  // One translated key: it is shown, the other fifteen show their defaults
  // and are recorded in the store for the translator.
  {
    Form form(folder());
    EXPECT_EQ(captionOf(*form.dialog, "lbF"), "Applied Filters") << "the form's own text";
    TFileConfig lang;
    // A single translated key, with a CR LF line end.
    lang.LoadFromText("fmFilter_gpIP_Caption=Adressen\r\n");
    form.dialog->LoadCaptions(lang);
    for (const TTextKey &text : FilterDialogTexts)
      EXPECT_EQ(captionOf(*form.dialog, text.Control),
                text.Key == "fmFilter_gpIP_Caption" ? "Adressen" : std::string(text.Default))
          << text.Key;
    // One key was loaded, yet the store ends up with one key for each of the dialog's texts, so
    // LoadCaptions added the defaults it used.
    EXPECT_EQ(lang.Keys.size(), FilterDialogTexts.size());
    // The title, the TCP box and the ">>" button are not among the translatable texts and keep
    // their own.
    EXPECT_EQ(form.dialog->windowTitle().toStdString(), "Filter");
    EXPECT_EQ(form.chkTCP->text().toStdString(), "TCP");
    EXPECT_EQ(form.Button5->text().toStdString(), ">>");
  }
  // Every key translated: each control kind (tab, group, label, check box,
  // button) takes its text.
  {
    Form form(folder());
    std::string file;
    for (const TTextKey &text : FilterDialogTexts)
      file += std::string(text.Key) + "=T " + std::string(text.Control) + "\r\n";
    TFileConfig lang;
    lang.LoadFromText(file);
    form.dialog->LoadCaptions(lang);
    for (const TTextKey &text : FilterDialogTexts)
      EXPECT_EQ(captionOf(*form.dialog, text.Control), "T " + std::string(text.Control));
  }
}

// ------------------------------------------------------------ storing a filter

TEST_F(FilterDialog, NewFilterWithOnlyANameStoresTheDefaults) {
  Form form(folder());
  // A new filter starts with built-in row 0 in its chain.
  form.dialog->SetNewFilter();
  EXPECT_EQ(form.chain(), std::vector<std::string>{"0:FL_PrintStdHead"});
  // The dialog is shown so that OK can be seen to hide it.
  form.dialog->show();
  // Leading and trailing blanks do not make a name invalid; only a name that is blank throughout
  // is refused.
  form.eName->setText(" my filter ");
  form.btOK->click();
  ASSERT_TRUE(boxes_.empty()) << boxes_.front();
  EXPECT_TRUE(form.dialog->Accepted());
  EXPECT_FALSE(form.dialog->isVisible());

  // Stored over a table entry that held another filter: every field the
  // dialog edits is replaced, the output sink and the return pairs kept.
  TIPFilter filter;
  // Every field is set to a value the dialog would not produce, so that each one it replaces can
  // be seen.
  filter.Name = "old";
  filter.AllProto = 0;
  filter.Protos.fill(6);
  filter.IcmpTypes.fill(8);
  filter.SIP = filter.DIP = "10.0.0.1";
  filter.SPort = filter.DPort = 80;
  filter.IgZero = filter.ReturnPkg = 1;
  filter.OutProc = ignoreOutput;
  filter.ProcCount = 3;
  filter.Procs[0] = filter.Procs[1] = filter.Procs[2] = kCountHandler;
  // The shared pointer is kept to check that StoreFilter leaves the same Returns object in place.
  const std::shared_ptr<TReturnPairs> pairs = filter.Returns;
  form.dialog->StoreFilter(filter);

  EXPECT_EQ(filter.Name, " my filter ") << "stored as typed";
  // With All ticked AllProto is -1 and both arrays are all 255, that is empty.
  EXPECT_EQ(filter.AllProto, -1);
  EXPECT_EQ(filter.Protos, padded<8>({}));
  EXPECT_EQ(filter.IcmpTypes, padded<32>({}));
  EXPECT_EQ(filter.SIP, "");
  EXPECT_EQ(filter.DIP, "");
  EXPECT_EQ(filter.SPort, 0);
  EXPECT_EQ(filter.DPort, 0);
  EXPECT_EQ(filter.IgZero, 0);
  EXPECT_EQ(filter.ReturnPkg, 0);
  expectChain(filter, {handlerRow(0)});
  EXPECT_EQ(filter.OutProc, ignoreOutput);
  EXPECT_EQ(filter.Returns, pairs);
}

TEST_F(FilterDialog, ProtocolBoxesArePackedInTheirOrder) {
  struct Case {
    const char *what;
    bool all, tcp, udp, icmp, other;
    const char *otherText;
    bool anyType;           // "-1:ANY"
    std::vector<int> types; // ICMP list entries ticked
    int32_t allProto;
    std::vector<uint8_t> protos;
    std::vector<uint8_t> icmpTypes;
  };
  // Protocol numbers are packed without gaps in box order TCP 6, UDP 17, ICMP 1, then Other; "300"
  // is stored as its low byte, 300 - 256 = 44; ANY is stored as 254; types are taken in list
  // order, so entries 11, 1 and 3 give 16, 0 and 4 sorted as 0, 4, 16.
  const std::vector<Case> cases{
      {"TCP and ICMP echo", false, true, false, true, false, "", false, {5}, 0, {6, 1}, {8}},
      {"Other alone", false, false, false, false, true, "47", false, {}, 0, {47}, {}},
      {"every box, any ICMP type, Other's low byte",
       false,
       true,
       true,
       true,
       true,
       "300",
       true,
       {},
       0,
       {6, 17, 1, 44},
       {254}},
      {"ICMP types in list order",
       false,
       false,
       false,
       true,
       false,
       "",
       false,
       {11, 1, 3},
       0,
       {1},
       {0, 4, 16}},
      {"ANY wins over ticked types",
       false,
       false,
       false,
       true,
       false,
       "",
       true,
       {5, 6},
       0,
       {1},
       {254}},
      {"types without ICMP are ignored",
       false,
       false,
       true,
       false,
       false,
       "",
       false,
       {5},
       0,
       {17},
       {}},
      {"no protocol at all", false, false, false, false, false, "", true, {}, 0, {}, {}},
      {"All ignores the boxes", true, true, false, true, true, "abc", false, {5}, -1, {}, {}},
  };
  for (const Case &c : cases) {
    Form form(folder());
    // All is cleared first so that the boxes are enabled and the clicks below take effect.
    Form::setTicked(form.chkAll, false);
    Form::setTicked(form.chkTCP, c.tcp);
    Form::setTicked(form.chkUDP, c.udp);
    Form::setTicked(form.ChkOther, c.other);
    form.eOther->setText(c.otherText);
    // Types are chosen while ICMP is ticked, as the list is only open then.
    Form::setTicked(form.chkICMP, true);
    form.setIcmpEntry(0, false);
    for (int entry : c.types)
      form.setIcmpEntry(entry, true);
    form.setIcmpEntry(0, c.anyType);
    Form::setTicked(form.chkICMP, c.icmp);
    // All is set last so that every box was set while it was still enabled.
    Form::setTicked(form.chkAll, c.all);

    const TIPFilter filter = form.stored();
    EXPECT_EQ(filter.AllProto, c.allProto) << c.what;
    EXPECT_EQ(filter.Protos, padded<8>(c.protos)) << c.what;
    EXPECT_EQ(filter.IcmpTypes, padded<32>(c.icmpTypes)) << c.what;
  }
}

TEST_F(FilterDialog, AddressesAreStoredTrimmedAndPortsThatAreNoIntegersAsZero) {
  struct Case {
    const char *port;
    int32_t stored;
  };
  // Ports are trimmed and read as whole numbers, with anything else stored as 0: "$50" is taken as
  // hexadecimal, 0x50 being 80, "-1" stays -1, and "1.5", "12abc" and a value too large for int32
  // give 0; StoreFilter does not apply the 0 to 65535 range, which OK checks.
  const std::vector<Case> cases{
      {"", 0},     {"abc", 0}, {"12abc", 0}, {"80", 80},         {" 443 ", 443},
      {"$50", 80}, {"-1", -1}, {"1.5", 0},   {"99999999999", 0},
  };
  for (const Case &c : cases) {
    Form form(folder());
    form.eSPort->setEditText(c.port);
    form.eDPort->setEditText(c.port);
    form.eSIP->setEditText(" 10.0.0.1");
    // "host" is stored as typed; StoreFilter trims addresses but does not check them, which OK
    // does.
    form.eDIP->setEditText("host");
    const TIPFilter filter = form.stored();
    EXPECT_EQ(filter.SPort, c.stored) << '"' << c.port << '"';
    EXPECT_EQ(filter.DPort, c.stored) << '"' << c.port << '"';
    EXPECT_EQ(filter.SIP, "10.0.0.1");
    EXPECT_EQ(filter.DIP, "host");
  }
}

TEST_F(FilterDialog, StoreFilterRefusesAnOtherNumberWithoutTouchingTheFilter) {
  Form form(folder());
  form.eName->setText("new name");
  Form::setTicked(form.chkAll, false);
  Form::setTicked(form.chkTCP, true);
  Form::setTicked(form.ChkOther, true);
  form.eOther->setText("abc");
  TIPFilter filter;
  filter.Name = "kept";
  filter.AllProto = -1;
  filter.Protos = padded<8>({17});
  filter.IcmpTypes = padded<32>({254});
  filter.ProcCount = 1;
  filter.Procs[0] = kCountHandler;
  // Other is ticked and its text is not a number, so StoreFilter throws, and the checks below show
  // that no field was written before it did.
  EXPECT_THROW(form.dialog->StoreFilter(filter), std::invalid_argument);
  EXPECT_EQ(filter.Name, "kept");
  EXPECT_EQ(filter.AllProto, -1);
  EXPECT_EQ(filter.Protos, padded<8>({17}));
  EXPECT_EQ(filter.IcmpTypes, padded<32>({254}));
  expectChain(filter, {kCountHandler});
}

// ------------------------------------------------------------ OK and closing

// What no packet can match is refused at OK with the field named, and is
// never remembered in the recently-used lists.
TEST_F(FilterDialog, OkRefusesConditionsThatCannotMatch) {
  struct Case {
    const char *field;
    const char *value;
    std::string message; // empty: accepted
  } cases[] = {
      {"eSIP", "10.77.41.999",
       "Source IP: \"10.77.41.999\" is not an IPv4 address such as 192.168.1.10"},
      {"eDIP", "host", "Dest IP: \"host\" is not an IPv4 address such as 192.168.1.10"},
      {"eDIP", "10.0.0.01", "Dest IP: \"10.0.0.01\" is not an IPv4 address such as 192.168.1.10"},
      {"eSPort", "70000", "Source Port: \"70000\" is not a port number from 0 to 65535"},
      {"eDPort", "abc", "Dest Port: \"abc\" is not a port number from 0 to 65535"},
      {"eOther", "300", "Other: \"300\" is not a protocol number from 0 to 255"},
      {"eSIP", " 10.0.0.1 ", ""},
      {"eDPort", "65535", ""},
      {"eOther", "255", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value);
    boxes_.clear();
    {
      Form form(folder());
      form.dialog->show();
      form.eName->setText("x");
      // eOther is a line edit, not a combo box, and is only looked at while Other is ticked with
      // All clear.
      if (std::string(c.field) == "eOther") {
        Form::setTicked(form.chkAll, false);
        Form::setTicked(form.ChkOther, true);
        form.eOther->setText(c.value);
      } else {
        child<QComboBox>(*form.dialog, c.field)->setEditText(c.value);
      }
      form.btOK->click();
      if (c.message.empty()) {
        EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
        EXPECT_TRUE(form.dialog->Accepted());
        // An accepted value may rightly be remembered, so the check of the files is skipped for
        // it.
        continue;
      }
      EXPECT_EQ(boxes_, std::vector<std::string>{c.message});
      EXPECT_FALSE(form.dialog->Accepted());
      QWidget *field = form.dialog->findChild<QWidget *>(c.field);
      QWidget *focus = form.dialog->focusWidget();
      // Focus may land on the combo box's own line edit, which is a child of the field, hence the
      // ancestor test.
      EXPECT_TRUE(focus == field || field->isAncestorOf(focus)) << "the field gets the focus";
      // Cancel closes the dialog, which writes the recent-value files checked below.
      form.btCancel->click();
    }
    for (const char *file : {"MRU_SIP.dat", "MRU_SPort.dat", "MRU_DIP.dat", "MRU_DPort.dat"})
      EXPECT_EQ(ReadWholeFile(folder() + file).find(c.value), std::string::npos)
          << file << " remembered the refused value";
  }
}

// Enter in an address or port edit puts a valid value at the top of its
// list and leaves the dialog open; a value that cannot match is refused.
TEST_F(FilterDialog, EnterInAnAddressEditConfirmsItsValueWithoutPressingOk) {
  Form form(folder());
  form.dialog->show();
  form.eName->setText("x");
  form.eDIP->setEditText("10.0.0.7");
  // Return and keypad Enter are both checked, in the two halves of this test.
  QTest::keyClick(form.eDIP->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(form.dialog->isVisible());
  EXPECT_FALSE(form.dialog->Accepted());
  ASSERT_GE(form.eDIP->count(), 1);
  EXPECT_EQ(form.eDIP->itemText(0).toStdString(), "10.0.0.7");

  boxes_.clear();
  form.eDPort->setEditText("99999");
  QTest::keyClick(form.eDPort->lineEdit(), Qt::Key_Enter);
  // 99999 is above 65535, so it is refused with a box and is not added to the list.
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(form.eDPort->findText("99999"), -1);
  EXPECT_TRUE(form.dialog->isVisible());
}

TEST_F(FilterDialog, OkRefusesBadNamesAndAMissingProtocolNumber) {
  // The characters listed in the message are the ones refused; a name that is empty or blank is
  // refused as well.
  const std::string nameMessage = "Name can't contain following characters or be empty:\\/*?:|<>";
  const std::string otherMessage = "Missing Package Type";
  struct Case {
    const char *name;
    bool all;
    bool other;
    const char *otherText;
    std::string message; // empty: accepted
    const char *focus;   // the field that gets the focus when refused
  };
  std::vector<Case> cases;
  for (const char *name :
       {"a\\b", "a/b", "a*b", "a?b", "a:b", "a|b", "a<b", "a>b", "", "   ", "\t"})
    cases.push_back({name, true, false, "", nameMessage, "eName"});
  // An Other ticked with no number is refused even while All is ticked; text in Other is ignored
  // when Other is not ticked; with both a bad name and a missing number, only the name's message
  // appears.
  cases.insert(cases.end(), {
                                {" spaced name ", true, false, "", "", nullptr},
                                {"x", true, true, "", otherMessage, "eOther"},
                                {"x", false, true, "  ", otherMessage, "eOther"},
                                {"x", false, true, "abc", otherMessage, "eOther"},
                                {"x", false, true, " 47 ", "", nullptr},
                                {"x", false, false, "abc", "", nullptr},
                                {"a/b", false, true, "", nameMessage, "eName"},
                            });
  for (const Case &c : cases) {
    boxes_.clear();
    Form form(folder());
    form.dialog->show();
    form.eName->setText(c.name);
    Form::setTicked(form.chkAll, false);
    Form::setTicked(form.ChkOther, c.other);
    form.eOther->setText(c.otherText);
    // All is cleared so Other can be set, then restored to the case's value.
    Form::setTicked(form.chkAll, c.all);
    // Focus starts on Cancel, so a refusal has to move it to the field named in the case.
    form.btCancel->setFocus();
    form.btOK->click();
    const std::string what = std::string("name \"") + c.name + "\", other \"" + c.otherText + '"';
    if (c.message.empty()) {
      EXPECT_TRUE(boxes_.empty()) << what;
      EXPECT_TRUE(form.dialog->Accepted()) << what;
      EXPECT_FALSE(form.dialog->isVisible()) << what;
    } else {
      EXPECT_EQ(boxes_, std::vector<std::string>{c.message}) << what;
      EXPECT_FALSE(form.dialog->Accepted()) << what;
      EXPECT_TRUE(form.dialog->isVisible()) << what << ": the dialog stays open";
      ASSERT_NE(form.dialog->focusWidget(), nullptr) << what;
      EXPECT_EQ(form.dialog->focusWidget()->objectName().toStdString(), c.focus) << what;
    }
  }
}

TEST_F(FilterDialog, EveryWayOfClosingSavesTheRecentValues) {
  struct Case {
    const char *what;
    std::function<void(Form &)> close;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"OK", [](Form &f) { f.btOK->click(); }, true},
      {"Cancel", [](Form &f) { f.btCancel->click(); }, false},
      {"Escape", [](Form &f) { QTest::keyClick(f.dialog.get(), Qt::Key_Escape); }, false},
      {"window closed", [](Form &f) { f.dialog->close(); }, false},
  };
  for (const Case &c : cases) {
    // Each case gets its own folder, so files written by an earlier case cannot account for this
    // one's.
    TempFolder folder("filter-dialog");
    Form form(folder.path() + "/");
    form.dialog->show();
    form.eName->setText("name");
    form.eSIP->setEditText("10.0.0.1");
    form.eDPort->setEditText("80");
    c.close(form);
    EXPECT_TRUE(boxes_.empty()) << c.what;
    EXPECT_EQ(form.dialog->Accepted(), c.accepted) << c.what;
    EXPECT_FALSE(form.dialog->isVisible()) << c.what;
    // Only OK confirms the values typed; every close writes the files.
    EXPECT_EQ(ReadWholeFile(folder.path() + "/MRU_SIP.dat"), c.accepted ? "10.0.0.1\r\n" : "")
        << c.what;
    EXPECT_EQ(ReadWholeFile(folder.path() + "/MRU_DPort.dat"), c.accepted ? "80\r\n" : "")
        << c.what;
    // The lists with nothing typed are still written, as empty files.
    for (const char *empty : {"MRU_SPort.dat", "MRU_DIP.dat"}) {
      EXPECT_TRUE(std::filesystem::exists(folder.path() + "/" + empty)) << c.what << ' ' << empty;
      EXPECT_EQ(ReadWholeFile(folder.path() + "/" + empty), "") << c.what << ' ' << empty;
    }
    // Accepted tells how the dialog was last closed.
    form.dialog->show();
    form.btCancel->click();
    EXPECT_FALSE(form.dialog->Accepted()) << c.what << ", then Cancel";
  }
}

TEST_F(FilterDialog, ConfirmedValuesMoveToTheTopOfTheirList) {
  {
    std::ofstream(folder() + "MRU_SIP.dat", std::ios::binary)
        << "10.0.0.2\n\n10.0.0.3\r\n10.0.0.2\r\n";
    Form form(folder());
    EXPECT_EQ(form.recentValues(form.eSIP), (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}))
        << "LF and CR LF ends; empty and repeated lines dropped";
    EXPECT_EQ(form.eSIP->currentText(), "") << "a loaded list selects nothing";
    form.eName->setText("n");
    form.eSIP->setEditText("10.0.0.3");
    form.btOK->click();
    EXPECT_EQ(recentFile("MRU_SIP.dat"), "10.0.0.3\r\n10.0.0.2\r\n");
  }
  {
    // This form loads the list the first block wrote.
    Form form(folder());
    form.dialog->show();
    // Enter in the edit confirms the value at once. Enter also presses the
    // default button, which the empty name keeps from closing the dialog.
    form.eSIP->setFocus();
    form.eSIP->setEditText("10.0.0.9");
    QTest::keyClick(form.eSIP->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(form.recentValues(form.eSIP),
              (std::vector<std::string>{"10.0.0.9", "10.0.0.3", "10.0.0.2"}));
    form.eSIP->setEditText("10.0.0.2");
    QTest::keyClick(form.eSIP->lineEdit(), Qt::Key_Return);
    // Confirming a value that is already listed moves it to the top instead of adding it twice.
    EXPECT_EQ(form.recentValues(form.eSIP),
              (std::vector<std::string>{"10.0.0.2", "10.0.0.9", "10.0.0.3"}));
    EXPECT_EQ(form.eSIP->currentText(), "10.0.0.2");
    EXPECT_TRUE(form.dialog->isVisible());
    boxes_.clear();
    // An empty edit at close adds nothing.
    form.eSIP->setEditText("");
    form.dialog->close();
    EXPECT_EQ(recentFile("MRU_SIP.dat"), "10.0.0.2\r\n10.0.0.9\r\n10.0.0.3\r\n");
  }
  {
    // A shown filter's values are confirmed by OK, not by Cancel; port 0
    // ("any") is not worth recalling.
    TIPFilter filter;
    filter.Name = "f";
    filter.SIP = "10.0.0.3";
    filter.DPort = 53;
    {
      Form form(folder());
      form.dialog->ShowFilter(filter);
      // Cancel still writes the files, but 53 was never confirmed, so the port list stays empty.
      form.btCancel->click();
      EXPECT_EQ(recentFile("MRU_DPort.dat"), "");
    }
    Form form(folder());
    form.dialog->ShowFilter(filter);
    form.btOK->click();
    // OK confirms the shown address, which moves to the top of the list from the earlier blocks.
    EXPECT_EQ(recentFile("MRU_SIP.dat"), "10.0.0.3\r\n10.0.0.2\r\n10.0.0.9\r\n");
    EXPECT_EQ(recentFile("MRU_DPort.dat"), "53\r\n");
    // The shown source port is 0, which is not recorded, so this list stays empty.
    EXPECT_EQ(recentFile("MRU_SPort.dat"), "");
  }
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(FilterDialog, RecentFilesThatCannotBeWrittenAreReported) {
  // The folder does not exist, so none of the four recent-value files can be written.
  Form form(folder() + "missing/");
  form.dialog->show();
  form.eName->setText("name");
  EXPECT_NO_THROW(form.btOK->click());
  EXPECT_TRUE(form.dialog->Accepted()) << "the filter itself is still accepted";
  EXPECT_FALSE(form.dialog->isVisible());
  // All four failures are reported together in a single box, each with its path, along with the
  // system's error text.
  ASSERT_EQ(boxes_.size(), 1u);
  for (const char *file : {"MRU_SIP.dat", "MRU_SPort.dat", "MRU_DIP.dat", "MRU_DPort.dat"})
    EXPECT_NE(boxes_[0].find(folder() + "missing/" + file), std::string::npos) << boxes_[0];
  EXPECT_NE(boxes_[0].find("No such file or directory"), std::string::npos) << boxes_[0];
}

// What stands at a list's name but is not a file (a FIFO once kept the
// dialog from ever opening) is no list: the dialog opens at once without it.
TEST_F(FilterDialog, ARecentListThatIsNotAFileIsTreatedAsMissing) {
  std::filesystem::create_directory(folder() + "MRU_DIP.dat");
  // Opening a FIFO for reading blocks until a writer opens it, so reading this one as a list would
  // keep the dialog from being built.
  ASSERT_EQ(mkfifo((folder() + "MRU_SIP.dat").c_str(), 0600), 0);
  Form form(folder());
  EXPECT_EQ(form.eDIP->count(), 0);
  EXPECT_EQ(form.eSIP->count(), 0);
}

// ------------------------------------------------------------ showing a filter

TEST_F(FilterDialog, ShowFilterTicksTheIcmpTypesFound) {
  struct Case {
    const char *what;
    std::vector<uint8_t> icmpTypes;
    std::vector<int> ticked; // list entries, "-1:ANY" included
  };
  // 254 ticks ANY and disables entries 1 to 11; in the third case reading stops at the first 255,
  // so the 254 after it ticks nothing, and 2 has no entry, which leaves only entry 11 for 16.
  const std::vector<Case> cases{
      {"echo reply and echo", {0, 8}, {1, 5}},
      {"every type", {254, 8}, {0, 5}},
      {"types the list lacks", {2, 16, 255, 254}, {11}},
      {"none", {}, {}},
  };
  for (const Case &c : cases) {
    Form form(folder());
    TIPFilter filter;
    filter.AllProto = 0;
    filter.Protos = padded<8>({1});
    filter.IcmpTypes = padded<32>(c.icmpTypes);
    form.dialog->ShowFilter(filter);
    EXPECT_FALSE(form.chkAll->isChecked()) << c.what;
    EXPECT_TRUE(form.chkICMP->isChecked()) << c.what;
    EXPECT_TRUE(form.chkBICMP->isEnabled()) << c.what;
    const bool any = std::find(c.ticked.begin(), c.ticked.end(), 0) != c.ticked.end();
    for (int i = 0; i < 12; ++i) {
      const bool ticked = std::find(c.ticked.begin(), c.ticked.end(), i) != c.ticked.end();
      EXPECT_EQ(form.icmpEntryTicked(i), ticked) << c.what << ": entry " << i;
      // Entries 1 to 11 are enabled only while ANY is not ticked; entry 0 always is.
      EXPECT_EQ(form.icmpEntryEnabled(i), i == 0 || !any) << c.what << ": entry " << i;
    }
  }
}

// Everything the dialog can show comes back unchanged through StoreFilter.
TEST_F(FilterDialog, AShownFilterIsStoredBackUnchanged) {
  TIPFilter filter;
  filter.Name = "Mail";
  filter.AllProto = 0;
  // 47 is no box of its own, so it is shown as Other's number, next to the ticked TCP, UDP and
  // ICMP boxes.
  filter.Protos = padded<8>({6, 17, 1, 47});
  filter.IcmpTypes = padded<32>({3, 13});
  filter.SIP = "10.0.0.2";
  filter.DIP = "10.0.0.1";
  filter.SPort = 1025;
  filter.DPort = 25;
  filter.IgZero = 1;
  filter.ReturnPkg = 1;
  filter.ProcCount = 2;
  filter.Procs[0] = kCountHandler;
  filter.Procs[1] = handlerRow(0);

  Form form(folder());
  form.dialog->ShowFilter(filter);
  EXPECT_EQ(form.eName->text(), "Mail");
  for (QCheckBox *box : {form.chkTCP, form.chkUDP, form.chkICMP, form.ChkOther})
    EXPECT_TRUE(box->isChecked() && box->isEnabled()) << box->objectName().toStdString();
  EXPECT_EQ(form.eOther->text(), "47");
  EXPECT_EQ(form.eSPort->currentText(), "1025");
  EXPECT_EQ(form.eDIP->currentText(), "10.0.0.1");
  EXPECT_TRUE(form.chkReturn->isChecked());
  EXPECT_TRUE(form.chkIgZero->isChecked());
  // The chain is shown as "row:ProcName", each row found in the registry by its module and
  // procedure names.
  EXPECT_EQ(form.chain(), (std::vector<std::string>{"3:TST_Count", "0:FL_PrintStdHead"}));

  const TIPFilter stored = form.stored();
  EXPECT_EQ(stored.Name, filter.Name);
  EXPECT_EQ(stored.AllProto, filter.AllProto);
  EXPECT_EQ(stored.Protos, filter.Protos);
  EXPECT_EQ(stored.IcmpTypes, filter.IcmpTypes);
  EXPECT_EQ(stored.SIP, filter.SIP);
  EXPECT_EQ(stored.DIP, filter.DIP);
  EXPECT_EQ(stored.SPort, filter.SPort);
  EXPECT_EQ(stored.DPort, filter.DPort);
  EXPECT_EQ(stored.IgZero, filter.IgZero);
  EXPECT_EQ(stored.ReturnPkg, filter.ReturnPkg);
  expectChain(stored, {kCountHandler, handlerRow(0)});
}

TEST_F(FilterDialog, ShowFilterReadsOddValuesTheWayTheyMatch) {
  TIPFilter filter;
  filter.AllProto = -1;
  // Two numbers that are not TCP, UDP or ICMP: Other shows the last one read, 50, and TCP is
  // ticked from the 6 that follows.
  filter.Protos = padded<8>({47, 50, 6});
  filter.IgZero = 2; // only 1 switches it on
  filter.ReturnPkg = -1;
  Form form(folder());
  // A second filter shown in the same dialog leaves nothing of the first.
  TIPFilter first;
  first.AllProto = 0;
  first.Protos = padded<8>({17, 1, 99});
  first.IcmpTypes = padded<32>({8});
  form.dialog->ShowFilter(first);
  // The first filter's UDP, ICMP and echo ticks are all cleared by showing the second one.
  form.dialog->ShowFilter(filter);
  EXPECT_TRUE(form.chkAll->isChecked());
  EXPECT_FALSE(form.ChkOther->isEnabled());
  EXPECT_TRUE(form.ChkOther->isChecked());
  EXPECT_EQ(form.eOther->text(), "50") << "the last other protocol stays";
  EXPECT_TRUE(form.chkTCP->isChecked());
  EXPECT_FALSE(form.chkUDP->isChecked());
  EXPECT_FALSE(form.chkICMP->isChecked());
  EXPECT_TRUE(form.icmpEntryTicked(0));
  EXPECT_FALSE(form.icmpEntryTicked(5));
  EXPECT_FALSE(form.chkIgZero->isChecked());
  EXPECT_FALSE(form.chkReturn->isChecked());
  // A port of 0 is shown as "0", not as an empty edit.
  EXPECT_EQ(form.eSPort->currentText(), "0");
}

TEST_F(FilterDialog, HandlersOfMissingModulesAreDroppedFromTheChain) {
  TIPFilter filter;
  filter.ProcCount = 4;
  filter.Procs[0] = handlerRow(0);
  // A module the registry does not hold, so its row is dropped.
  filter.Procs[1] = {nullptr, "LTGone.so", "GONE_Proc", "a plug-in since removed"};
  filter.Procs[2] = kCountHandler;
  // The registry's built-in rows name their module "Internal", so this lowercase "internal"
  // matches no row.
  filter.Procs[3] = {nullptr, "internal", "FL_DumpMessage", "names match exactly"};
  filter.Procs[4] = handlerRow(1); // beyond ProcCount: not part of the chain
  Form form(folder());
  form.dialog->ShowFilter(filter);
  EXPECT_EQ(form.chain(), (std::vector<std::string>{"0:FL_PrintStdHead", "3:TST_Count"}));
  // Storing the chain of two clears row 4 as well, since expectChain requires every row after the
  // chain to be empty.
  form.dialog->StoreFilter(filter);
  expectChain(filter, {handlerRow(0), kCountHandler});
}

// ------------------------------------------------------------ the chain buttons

TEST_F(FilterDialog, RemovingTheSecondOfThreeHandlersStopsItRunning) {
  TIPFilter filter;
  filter.OutProc = ignoreOutput;
  filter.ProcCount = 3;
  filter.Procs[0] = handlerRow(0);
  filter.Procs[1] = kCountHandler;
  filter.Procs[2] = handlerRow(1);
  // NotifyCapStat runs the filter's chain, and the counting handler in the middle runs once.
  NotifyCapStat(filter);
  ASSERT_EQ(gCountedCalls, 1);

  Form form(folder());
  form.dialog->ShowFilter(filter);
  form.lbAppFilter->setCurrentRow(1);
  form.Button4->click();
  EXPECT_EQ(form.chain(), (std::vector<std::string>{"0:FL_PrintStdHead", "1:FL_DumpMessage"}));
  form.dialog->StoreFilter(filter);
  expectChain(filter, {handlerRow(0), handlerRow(1)});
  // Once the row is removed and the filter is stored, the count stays at 1: the handler no longer
  // runs.
  NotifyCapStat(filter);
  EXPECT_EQ(gCountedCalls, 1);

  form.lbAppFilter->clearSelection();
  form.Button4->click();
  EXPECT_EQ(form.chain().size(), 2u) << "nothing selected, nothing removed";
}

TEST_F(FilterDialog, AddAppendsTheSelectedHandlerAndRemoveAllEmpties) {
  Form form(folder());
  form.Button3->click();
  EXPECT_TRUE(form.chain().empty()) << "nothing selected, nothing added";
  form.lbFilters->setCurrentRow(kCountRow);
  form.Button3->click();
  // The same handler may be added twice; each click appends one more row.
  form.Button3->click();
  EXPECT_EQ(form.chain(), (std::vector<std::string>{"3:TST_Count", "3:TST_Count"}));
  TIPFilter filter;
  form.dialog->StoreFilter(filter);
  expectChain(filter, {kCountHandler, kCountHandler});

  form.Button5->click();
  EXPECT_TRUE(form.chain().empty());
  form.dialog->StoreFilter(filter);
  expectChain(filter, {});
}

TEST_F(FilterDialog, AChainHoldsAtMost64Handlers) {
  TIPFilter filter;
  // The chain is filled to kMaxProcsPerFilter, 64 rows, with built-in row 1.
  filter.ProcCount = kMaxProcsPerFilter;
  filter.Procs.fill(handlerRow(1));
  Form form(folder());
  form.dialog->ShowFilter(filter);
  ASSERT_EQ(form.lbAppFilter->count(), 64);
  form.lbFilters->setCurrentRow(kCountRow);
  form.Button3->click();
  EXPECT_EQ(boxes_, std::vector<std::string>{"A filter holds at most 64 handlers"});
  EXPECT_EQ(form.lbAppFilter->count(), 64);

  // With room made, the same click adds.
  form.lbAppFilter->setCurrentRow(0);
  // Removing row 0 frees one place, so the next Add appends at index 63 without a box.
  form.Button4->click();
  form.Button3->click();
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(form.chain().back(), "3:TST_Count");
  form.dialog->StoreFilter(filter);
  EXPECT_EQ(filter.ProcCount, 64);
  expectSameRow(filter.Procs[63], kCountHandler, 63);

  // However the list came to be longer, the filter's 64 rows are the limit.
  for (int i = 0; i < 10; ++i)
    form.lbAppFilter->addItem("0:FL_PrintStdHead");
  form.dialog->StoreFilter(filter);
  EXPECT_EQ(filter.ProcCount, 64);
  expectSameRow(filter.Procs[63], kCountHandler, 63);
}

TEST_F(FilterDialog, TheMemoDescribesTheSelectedHandler) {
  Form form(folder());
  form.lbFilters->setCurrentRow(kCountRow);
  // The memo shows Desc, then "(DLLName:ProcName)" and a trailing space, and becomes empty when
  // nothing is selected.
  EXPECT_EQ(form.Memo1->toPlainText().toStdString(), "Counts calls(LTTest.so:TST_Count) ");
  form.lbFilters->setCurrentRow(0);
  EXPECT_EQ(form.Memo1->toPlainText().toStdString(), "Print IP Header(Internal:FL_PrintStdHead) ");
  form.lbFilters->clearSelection();
  EXPECT_EQ(form.Memo1->toPlainText().toStdString(), "");
}

} // namespace
