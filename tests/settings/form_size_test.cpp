/*
 * Runs TFormSize on real Qt widgets to check how it handles a top-level window's placement. It
 * restores the saved placement, writes it back when the window closes or is deleted, and snaps or
 * drags the window as its switches ask. Each test builds its window through makeWindow, which
 * hangs a fresh TFormSize on it and points SaveName at the test's own INI file. The saved text can
 * therefore be compared directly or read back with LoadPlacement. Expected rectangles come from
 * the primary screen's available area or the virtual screen, so the checks follow whatever screen
 * size the platform reports.
 */
#include "ui/form_size.h"

#include "settings/form_placement.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_folder.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The rectangle spanning all screens, against which saved placements are pulled back.
QRect virtualScreen() {
  return QGuiApplication::primaryScreen()->virtualGeometry();
}

// The message of the EFormSizeError that `make` throws, or "" when it throws
// none.
template <typename Make> std::string errorOf(Make make) {
  try {
    make();
  } catch (const EFormSizeError &error) {
    return error.what();
  }
  return "";
}

// makeWindow makes the window the TFormSize's parent, so the TFormSize is deleted with it.
// formSize_ points at the one made last and must not be used once that window is gone.
class FormSize : public ::testing::Test {
protected:
  // A main window as designed: its name and bounds, with a TFormSize that
  // points at the test's file.
  std::unique_ptr<QWidget> makeWindow(const QRect &designed) {
    auto window = std::make_unique<QWidget>();
    window->setObjectName("frmMain");
    window->setGeometry(designed);
    formSize_ = new TFormSize(window.get());
    formSize_->SetSaveName(path_);
    return window;
  }
  static void settle() { QApplication::processEvents(); }
  std::string fileText() const { return ReadWholeFile(path_); }
  void writeFile(const std::string &text) const { std::ofstream(path_) << text; }

  TempFolder temp_{"formsize"};
  std::string folder_ = temp_.path();
  std::string path_ = folder_ + "/VantorForm.INI";
  TFormSize *formSize_ = nullptr;
};

// A child widget or a null owner is refused in the constructor. A second TFormSize on the same
// form throws, and the first stays its only such child.
TEST_F(FormSize, OwnerMustBeASingleTopLevelWindow) {
  QWidget form;
  QWidget child(&form);
  EXPECT_EQ(errorOf([&] { TFormSize onChild(&child); }), "Control parent must be a form!");
  EXPECT_EQ(errorOf([] { TFormSize noOwner(nullptr); }), "Control parent must be a form!");

  auto *first = new TFormSize(&form);
  EXPECT_EQ(first->parent(), &form);
  EXPECT_EQ(errorOf([&] { TFormSize second(&form); }),
            "The form already contains a TFormSize component");
  EXPECT_EQ(form.findChildren<TFormSize *>().size(), 1);
}

TEST_F(FormSize, DefaultsAndVersion) {
  QWidget form;
  form.setObjectName("frmFilter");
  TFormSize size(&form);
  EXPECT_FALSE(size.DragAlways());
  EXPECT_FALSE(size.Magnet());
  EXPECT_EQ(size.MagnetDistance(), 32);
  EXPECT_TRUE(size.SavePosition());
  EXPECT_TRUE(size.SaveSize());
  EXPECT_FALSE(size.SaveUser());
  EXPECT_FALSE(size.SaveMachine());
  EXPECT_EQ(size.SaveName(), "./FORM.INI");
  EXPECT_EQ(size.SaveKey(), "frmFilter");
  EXPECT_EQ(size.SectionName(), "frmFilter");

  EXPECT_EQ(size.VersionNumber(), 0x01010002u);
  EXPECT_EQ(size.Version(), "1.1.0.2");
  size.SetVersion("9.9.9.9");
  EXPECT_EQ(size.Version(), "1.1.0.2");
}

// Nothing saved yet: the designed size in the middle of the main screen,
// never its corner, where some window managers hide the title bar.
TEST_F(FormSize, FirstStartCentresTheDesignedSizeAndWritesItAtClose) {
  auto window = makeWindow({0, 0, 300, 200});
  formSize_->RestorePlacement();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // For a 300 x 200 window the left is the area's x plus half of the width left over, and the top
  // is found the same way.
  const QRect expected(area.x() + (area.width() - 300) / 2, area.y() + (area.height() - 200) / 2,
                       300, 200);
  EXPECT_EQ(window->geometry(), expected);
  window->show();
  settle();
  // Restoring and showing the window write nothing; the file appears only when the window closes.
  EXPECT_FALSE(std::filesystem::exists(path_));

  window->close();
  EXPECT_EQ(fileText(), "[frmMain]\nLeft=" + std::to_string(expected.left()) +
                            "\nTop=" + std::to_string(expected.top()) +
                            "\nRight=" + std::to_string(expected.left() + 300) +
                            "\nBottom=" + std::to_string(expected.top() + 200) + "\nMaximized=0\n");
}

// A placement saved on a screen that is gone, or damaged, comes back where
// the title bar can be reached.
TEST_F(FormSize, APlacementOffEveryScreenIsBroughtBack) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // In the damaged case the saved width is -2147483000 - (-2147483648) = 648 and the height
  // -2147483100 - (-2147483648) = 548. Either size is cut down to the available area before the
  // window is moved inside it.
  struct Case {
    const char *name;
    std::string section;
    QSize size;
  } cases[] = {
      {"far left", "Left=-5000\nTop=100\nRight=-4700\nBottom=300\n", {300, 200}},
      {"damaged",
       "Left=-2147483648\nTop=-2147483648\nRight=-2147483000\nBottom=-2147483100\n",
       {648, 548}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("[frmMain]\n" + c.section);
    auto window = makeWindow({10, 10, 200, 150});
    formSize_->RestorePlacement();
    EXPECT_TRUE(area.contains(window->geometry()))
        << window->geometry().x() << "," << window->geometry().y();
    EXPECT_EQ(window->geometry().size(), c.size.boundedTo(area.size()));
  }
}

// The geometry set after showing is what gets written at close, and the next window takes it in
// place of its own designed bounds.
TEST_F(FormSize, PositionAndSizeSurviveARestart) {
  {
    auto window = makeWindow({100, 120, 300, 200});
    window->show();
    window->setGeometry(70, 80, 330, 250);
    settle();
    window->close();
  }
  auto window = makeWindow({10, 10, 200, 150});
  formSize_->RestorePlacement();
  window->show();
  settle();
  EXPECT_EQ(window->geometry(), QRect(70, 80, 330, 250));
  EXPECT_FALSE(window->isMaximized());
}

TEST_F(FormSize, WithoutSaveSizeOnlyTheCornerMoves) {
  writeFile("[frmMain]\nLeft=70\nTop=80\nRight=400\nBottom=330\nMaximized=0\n");
  auto window = makeWindow({10, 10, 200, 150});
  formSize_->SetSaveSize(false);
  formSize_->RestorePlacement();
  // The saved corner 70,80 is taken, but the designed 200 x 150 size stays.
  EXPECT_EQ(window->geometry(), QRect(70, 80, 200, 150));
}

TEST_F(FormSize, PlacementBeyondTheRightEdgeIsPulledBack) {
  const QRect screen = virtualScreen();
  const int width = screen.width();
  // The saved rectangle is 300 wide, from width-100 to width+200, and 200 tall, from -40 to 160.
  writeFile("[frmMain]\nLeft=" + std::to_string(width - 100) +
            "\nTop=-40\nRight=" + std::to_string(width + 200) + "\nBottom=160\n");
  auto window = makeWindow({10, 10, 200, 150});
  formSize_->RestorePlacement();
  // Right and bottom are pulled back, and a title bar above the screen
  // comes down onto it.
  EXPECT_EQ(window->geometry(), QRect(width - 300, 0, 300, 200));
}

TEST_F(FormSize, MaximizedWindowKeepsItsNormalRectangle) {
  {
    auto window = makeWindow({40, 50, 300, 200});
    window->show();
    window->showMaximized();
    settle();
    ASSERT_TRUE(window->isMaximized());
    ASSERT_NE(window->geometry(), QRect(40, 50, 300, 200)) << "the platform did not maximize";
    window->close();
  }
  // The file keeps the rectangle the window had before it was maximized, along with Maximized=1.
  EXPECT_EQ(fileText(), "[frmMain]\nLeft=40\nTop=50\nRight=340\nBottom=250\nMaximized=1\n");

  auto window = makeWindow({10, 10, 200, 150});
  formSize_->RestorePlacement();
  window->show();
  settle();
  EXPECT_TRUE(window->isMaximized());
  const QRect screen = virtualScreen();
  // Restored as maximized, the normal rectangle is the virtual screen's size at 0,0 rather than
  // the saved 40,50 to 340,250.
  EXPECT_EQ(window->normalGeometry(), QRect(0, 0, screen.width(), screen.height()));
}

TEST_F(FormSize, WindowDeletedWithoutClosingStillSaves) {
  auto window = makeWindow({100, 120, 300, 200});
  window->show();
  window->setGeometry(30, 40, 250, 150);
  settle();
  // Destroying the window without closing it still makes TFormSize write the placement.
  window.reset();
  EXPECT_EQ(fileText(), "[frmMain]\nLeft=30\nTop=40\nRight=280\nBottom=190\nMaximized=0\n");
}

TEST_F(FormSize, NothingIsSavedWithoutSavePositionOrName) {
  {
    auto window = makeWindow({100, 120, 300, 200});
    // With SavePosition off nothing is written, even though SaveSize stays on.
    formSize_->SetSavePosition(false);
    window->show();
    window->close();
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
  {
    auto window = makeWindow({100, 120, 300, 200});
    // An empty SaveKey also stops any file from being written.
    formSize_->SetSaveKey("");
    window->show();
    window->close();
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(FormSize, SectionCarriesUserAndMachineWhenAsked) {
  auto window = makeWindow({100, 120, 300, 200});
  formSize_->SetSaveUser(true);
  formSize_->SetSaveMachine(true);
  const std::string section = "frmMain-" + LogonUserName() + "-" + ComputerName();
  EXPECT_EQ(formSize_->SectionName(), section);
  formSize_->SavePlacement();
  EXPECT_EQ(LoadPlacement(path_, section).Left, 100);
  // Once user and machine are added, nothing is written under the plain form name.
  EXPECT_FALSE(LoadPlacement(path_, "frmMain").Left);
}

TEST_F(FormSize, RestoreBoundsAppliesEverythingOnceAndPutsTheSwitchesBack) {
  writeFile("[frmMain]\nLeft=70\nTop=80\nRight=400\nBottom=330\n");
  auto window = makeWindow({10, 10, 200, 150});
  formSize_->SetSavePosition(false);
  formSize_->SetSaveSize(false);
  formSize_->RestorePlacement();
  EXPECT_EQ(window->geometry(), QRect(10, 10, 200, 150));

  // RestoreBounds applies the saved position and size although both switches are off, and leaves
  // them off afterwards.
  formSize_->RestoreBounds();
  EXPECT_EQ(window->geometry(), QRect(70, 80, 330, 250));
  EXPECT_FALSE(formSize_->SavePosition());
  EXPECT_FALSE(formSize_->SaveSize());
}

TEST_F(FormSize, MagnetSnapsTheMovingWindowToTheWorkArea) {
  auto window = makeWindow({100, 120, 300, 200});
  window->show();
  settle();
  const QRect area = window->screen()->availableGeometry();
  // The frame's height, not the client's, decides how near the work area's bottom the window sits.
  const int frameHeight = window->frameGeometry().height();

  window->move(area.left() + 25, area.top() + 300);
  // A left of 25 is within the default distance of 32, yet the window stays put while Magnet is
  // off.
  EXPECT_EQ(window->pos(), QPoint(area.left() + 25, area.top() + 300)) << "Magnet is off";

  formSize_->SetMagnet(true);
  window->move(area.left() + 20, area.top() + 300);
  EXPECT_EQ(window->pos(), QPoint(area.left(), area.top() + 300));
  const int nearBottom = area.top() + area.height() - frameHeight - 10;
  window->move(area.left() + 200, nearBottom);
  // The frame's bottom was 10 pixels above the area's bottom, so the window drops by 10 to sit on
  // it.
  EXPECT_EQ(window->pos(), QPoint(area.left() + 200, nearBottom + 10));
  window->move(area.left() + 200, area.top() + 300);
  // Far from every edge, the move is kept as asked.
  EXPECT_EQ(window->pos(), QPoint(area.left() + 200, area.top() + 300));
}

TEST_F(FormSize, DragAlwaysMovesTheWindowWithAPressInTheClientArea) {
  auto window = makeWindow({100, 120, 300, 200});
  window->show();
  settle();
  // Sends a press at 50,40 in the client area, a move by delta with the left button held, and a
  // release, each straight to the window.
  const auto drag = [&](QPoint delta) {
    const QPoint local(50, 40);
    const QPoint global = window->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(window.get(), &press);
    QMouseEvent move(QEvent::MouseMove, local + delta, global + delta, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(window.get(), &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local + delta, global + delta, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &release);
    settle();
  };
  const QPoint start = window->pos();
  drag({30, 20});
  EXPECT_EQ(window->pos(), start) << "DragAlways is off";

  formSize_->SetDragAlways(true);
  drag({30, 20});
  EXPECT_EQ(window->pos(), start + QPoint(30, 20));
}

} // namespace

int main(int argc, char **argv) {
  // Geometry must be honoured exactly and no display may be needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The platform is chosen when QApplication is built, so the variable is set first, and the
  // application must exist before any test makes a widget.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
