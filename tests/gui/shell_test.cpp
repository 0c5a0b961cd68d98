// The desktop program as a user meets it: the first start, the main window
// with its picture and bars, its placement, dropping files, File > Expand,
// and Stop and Escape in the progress window. Real windows on the offscreen
// platform, real files, the settings in a private home.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/settings.h"
#include "engine/messages.h"
#include "gui/expand_app.h"
#include "gui/main_frame.h"
#include "gui/progress_dialogs.h"
#include "tests/gui/modal_driver.h"
#include "tests/support/user_folders.h"

namespace oxt::gui {
namespace {

namespace fs = std::filesystem;

// A StuffIt archive written by the test encoder from its JSON description.
fs::path MakeStuffIt(const fs::path& folder, const std::string& name, const std::string& json) {
    const fs::path spec = folder / (name + ".json");
    const fs::path archive = folder / name;
    std::ofstream(spec) << json;
    const std::string command = std::string("\"") + OXTAVEL_PYTHON + "\" \"" + OXTAVEL_SOURCE_DIR +
                                "/tools/sit_encoder.py\" \"" + spec.string() + "\" \"" +
                                archive.string() + "\"";
    EXPECT_EQ(std::system(command.c_str()), 0);
    fs::remove(spec);
    return archive;
}

// A stored Zip of one file, written with the zip tool.
fs::path MakeZip(const fs::path& folder, const std::string& name, const std::string& text) {
    const fs::path work = folder / (name + ".src");
    fs::create_directories(work);
    std::ofstream(work / "inside.txt") << text;
    const fs::path archive = folder / name;
    // Running zip from inside the work folder stores the bare name inside.txt. With a path in the
    // entry, the file would not come out directly beside the archive, where the tests look for it.
    const std::string command = "cd \"" + work.string() + "\" && zip -q -0 \"" + archive.string() +
                                "\" inside.txt";
    EXPECT_EQ(std::system(command.c_str()), 0);
    fs::remove_all(work);
    return archive;
}

// The event is sent straight to the widget, whatever has the focus, and is handled before this
// returns. A key the widget does not take goes on to its parent, so a press on a button can reach
// its dialog.
void PressKey(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Each test gets its own object and so a new home with no settings in it, which is what makes a
// start the first one. The home is declared before the folder because the folder's path is built
// from it.
class Shell : public ::testing::Test {
protected:
    test::UserFolders home;
    fs::path files = home.dir() / "files";

    void SetUp() override { fs::create_directories(files); }

    // Settings saved once before, with no file types claimed.
    static void NotTheFirstStart() {
        // Saving is enough to make SettingsSavedBefore true, so the next InitInstance goes past
        // the welcome windows. A test that wants the main window at once calls this before it
        // starts the program.
        app::AppState s;
        s.options.doZip = s.options.doStuffIt = s.options.doBinHex = s.options.doMacBinary = 0;
        app::SaveSettings(s);
    }
};

// One way through the first start. The steps answer the windows in the order they come, so there
// are as many steps as titles: one when the welcome ends it, three otherwise.
struct FirstRunCase {
    const char* label;
    std::vector<test::ModalDriver::Step> steps;
    bool windowShown;
    bool associationsOn;  // the four file types saved as 1
    bool saved;           // settings are there afterwards
    std::vector<std::string> titles;
};
void PrintTo(const FirstRunCase& c, std::ostream* os) { *os << c.label; }

const test::ModalDriver::Step kAccept = [](QWidget* w) { static_cast<QDialog*>(w)->accept(); };
const test::ModalDriver::Step kClose = [](QWidget* w) { w->close(); };
const test::ModalDriver::Step kEscape = [](QWidget* w) { PressKey(w, Qt::Key_Escape); };
const test::ModalDriver::Step kNo = [](QWidget* w) { static_cast<QDialog*>(w)->reject(); };

class FirstRun : public Shell, public ::testing::WithParamInterface<FirstRunCase> {};

// The home is left without settings, so InitInstance shows the first start's windows before it
// returns. The answers must therefore be queued before it is called.
TEST_P(FirstRun, EndsAsTheUserChose) {
    const FirstRunCase& c = GetParam();
    test::ModalDriver driver;
    for (const auto& s : c.steps) driver.Then(s);
    bool shown = false;
    {
        // The block ends the program's object before anything is read back, so the checks see what
        // was stored, not what it held in memory.
        CExpandApp app({});
        shown = app.InitInstance();
        EXPECT_EQ(shown, c.windowShown);
        if (shown) {
            EXPECT_TRUE(app.MainFrame()->isVisible());
        }
        app.ExitInstance();
    }
    EXPECT_EQ(driver.windowTitles, c.titles);
    EXPECT_EQ(app::SettingsSavedBefore(), c.saved);
    if (c.saved) {
        app::AppState stored;
        app::ReadStoredSettings(stored);
        EXPECT_EQ(stored.firstRun, 0);
        EXPECT_EQ(stored.options.doZip, c.associationsOn ? 1 : 0);
        EXPECT_EQ(stored.options.doMacBinary, c.associationsOn ? 1 : 0);
    }
}

// Closing the welcome and Escape there leave nothing saved, so the next start is a first start
// again, while Escape in the setup window counts as No. The labels become part of the test names,
// so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FirstRun,
    ::testing::Values(
        FirstRunCase{"welcome_closed", {kClose}, false, false, false, {"Oxtavel Welcome"}},
        FirstRunCase{"welcome_escape", {kEscape}, false, false, false, {"Oxtavel Welcome"}},
        FirstRunCase{"setup_yes", {kAccept, kAccept, kAccept}, true, true, true,
                     {"Oxtavel Welcome", "Oxtavel Setup", "Oxtavel Thank You"}},
        FirstRunCase{"setup_no", {kAccept, kNo, kAccept}, true, false, true,
                     {"Oxtavel Welcome", "Oxtavel Setup", "Oxtavel Thank You"}},
        FirstRunCase{"setup_escape", {kAccept, kEscape, kAccept}, true, false, true,
                     {"Oxtavel Welcome", "Oxtavel Setup", "Oxtavel Thank You"}}),
    [](const auto& info) { return std::string(info.param.label); });

// "-u" and "/u", in any case, ask the uninstall question and end; Yes
// removes the settings and the desktop entries, No keeps them.
TEST_F(Shell, TheUninstallSwitchAsksAndEnds) {
    // Both prefixes and both letter cases meet a Yes and a No once: "-u" Yes with "-U" No, "/u" No
    // with "/U" Yes.
    struct Case {
        const char* argument;
        bool yes;
    } cases[] = {{"-u", true}, {"-U", false}, {"/u", false}, {"/U", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // A Yes in the round before has removed the settings; without saving them again, the next
        // round would have nothing to keep or remove.
        NotTheFirstStart();
        ASSERT_TRUE(app::SettingsSavedBefore());
        test::ModalDriver driver;
        driver.AnswerAlerts({c.yes});
        {
            CExpandApp app({QString::fromLatin1(c.argument)});
            EXPECT_FALSE(app.InitInstance());
            EXPECT_FALSE(app.MainFrame()->isVisible());
            app.ExitInstance();
        }
        EXPECT_EQ(driver.alertIds, std::vector<int>{msg::kUninstallQuestion});
        EXPECT_EQ(app::SettingsSavedBefore(), !c.yes);
    }
}

// A file named at the very first start: the first start runs, then the file
// is expanded and the program ends without its window.
TEST_F(Shell, AFileNamedAtTheFirstStartIsExpandedAfterIt) {
    const fs::path zip = MakeZip(files, "first.zip", "from the start");
    test::ModalDriver driver;
    for (int i = 0; i < 3; ++i) driver.Then(kAccept);
    CExpandApp app({QString::fromStdString(zip.string())});
    EXPECT_FALSE(app.InitInstance());
    EXPECT_FALSE(app.MainFrame()->isVisible());
    app.ExitInstance();
    EXPECT_EQ(driver.windowTitles,
              (std::vector<std::string>{"Oxtavel Welcome", "Oxtavel Setup", "Oxtavel Thank You"}));
    EXPECT_EQ(test::ReadFile(files / "inside.txt"), "from the start");
    // No placement is saved for a window that was never shown.
    app::WindowSettings w;
    EXPECT_FALSE(app::ReadWindowSettings(w));
}

TEST_F(Shell, TheMainWindowFitsThePictureAndTheBarTogglesKeepItsSize) {
    NotTheFirstStart();
    CExpandApp app({});
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    QApplication::processEvents();
    EXPECT_EQ(frame->windowTitle(), "Oxtavel");
    CDropWnd* client = frame->Client();
    EXPECT_EQ(client->PictureSize(), QSize(262, 230));
    EXPECT_EQ(client->contentsRect().size(), QSize(262, 230));
    // The window opens at the smallest size it can take; expandedTo picks the larger of the hint
    // and the set minimum, for width and height separately.
    EXPECT_EQ(frame->minimumSizeHint().expandedTo(frame->minimumSize()), frame->size());
    EXPECT_FALSE(frame->Action("whatsNewAction")->isEnabled());
    EXPECT_EQ(frame->Action("expandAction")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
    EXPECT_EQ(frame->Action("helpAction")->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(frame->Action("expandAction")->statusTip(), "Select an archive file to expand");

    // Hiding a bar must shorten the window by the bar's room, not hand that room to the picture.
    // Only "less" is checked on the way, because the bar's height depends on the style, but
    // showing it again must give back the exact size.
    for (const char* bar : {"toolbarAction", "statusBarAction"}) {
        SCOPED_TRACE(bar);
        const QSize before = client->size();
        const QSize outer = frame->size();
        QAction* toggle = frame->Action(bar);
        toggle->trigger();
        QApplication::processEvents();
        EXPECT_FALSE(toggle->isChecked());
        EXPECT_EQ(client->size(), before);
        EXPECT_LT(frame->height(), outer.height());
        toggle->trigger();
        QApplication::processEvents();
        EXPECT_TRUE(toggle->isChecked());
        EXPECT_EQ(client->size(), before);
        EXPECT_EQ(frame->size(), outer);
    }
    frame->close();
    app.ExitInstance();
}

TEST_F(Shell, ThePlacementIsSavedOnCloseAndRestored) {
    NotTheFirstStart();
    QRect placed;
    {
        CExpandApp app({});
        ASSERT_TRUE(app.InitInstance());
        CMainFrame* frame = app.MainFrame();
        // Toggled before the geometry is set, because hiding the bar changes the window's height
        // and would spoil the rectangle placed below.
        frame->Action("statusBarAction")->trigger();
        frame->setGeometry(QRect(40, 50, frame->width() + 120, frame->height() + 60));
        QApplication::processEvents();
        placed = frame->geometry();
        frame->close();
        app.ExitInstance();
    }
    app::WindowSettings w;
    ASSERT_TRUE(app::ReadWindowSettings(w));
    EXPECT_EQ(w.length, 44);
    EXPECT_EQ(w.showCmd, 1);
    EXPECT_EQ(w.rcNormalPosition.left, placed.left());
    // The stored bottom is one past the last row, top plus height, whereas QRect::bottom() is one
    // less: with top 50 and height 300 the saved value is 350 and Qt would say 349.
    EXPECT_EQ(w.rcNormalPosition.bottom, placed.top() + placed.height());
    EXPECT_FALSE(w.showStatusbar);
    EXPECT_TRUE(w.showToolbar);

    CExpandApp again({});
    ASSERT_TRUE(again.InitInstance());
    CMainFrame* frame = again.MainFrame();
    QApplication::processEvents();
    EXPECT_EQ(frame->geometry(), placed);
    EXPECT_TRUE(frame->statusBar()->isHidden());
    EXPECT_FALSE(frame->Action("statusBarAction")->isChecked());
    frame->close();
    again.ExitInstance();
}

TEST_F(Shell, ThreeDroppedFilesExpandInTurnAndAFolderIsRefused) {
    NotTheFirstStart();
    const fs::path first = MakeZip(files, "first.zip", "one");
    const fs::path folder = files / "a folder";
    fs::create_directories(folder);
    const fs::path last = MakeZip(files, "last.zip", "three");
    test::ModalDriver driver;
    CExpandApp app({});
    ASSERT_TRUE(app.InitInstance());
    CDropWnd* client = app.MainFrame()->Client();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(first.string())),
                  QUrl::fromLocalFile(QString::fromStdString(folder.string())),
                  QUrl::fromLocalFile(QString::fromStdString(last.string()))});
    // As the desktop delivers a drop: the drag enters, then the files drop.
    QDragEnterEvent enter(client->rect().center(), Qt::CopyAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(client, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(client->rect().center()), Qt::CopyAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(client, &drop);
    // Ends as soon as the last archive's file is there, or after 200 rounds, so a lost drop makes
    // the checks below fail and does not hang the test.
    for (int i = 0; i < 200 && !fs::exists(files / "inside.1.txt"); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);

    EXPECT_EQ(driver.alertIds, std::vector<int>{msg::kIsFolder});
    ASSERT_EQ(driver.alertTexts.size(), 1u);
    EXPECT_NE(driver.alertTexts[0].find(folder.string()), std::string::npos);
    // Each Zip of one file gives that file beside it, in the drop's order.
    EXPECT_EQ(test::ReadFile(files / "inside.txt"), "one");
    // Both archives hold an inside.txt. The second one finds the name taken and gets ".1" before
    // the extension, so the names show which archive was expanded first.
    EXPECT_EQ(test::ReadFile(files / "inside.1.txt"), "three");
    app.MainFrame()->close();
    app.ExitInstance();
}

TEST_F(Shell, FileExpandExpandsTheChosenFile) {
    NotTheFirstStart();
    const fs::path zip = MakeZip(files, "chosen.zip", "picked");
    test::ModalDriver driver;
    driver.Then([zip](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Expand");
        EXPECT_EQ(dialog->nameFilters().first().toStdString(),
                  "All Archives (*.sit *.sea *.zip *.hqx *.macbin)");
        // Typed into the file name box, as a user would.
        dialog->setDirectory(QString::fromStdString(zip.parent_path().string()));
        // This is the object name inside Qt's own file dialog, so the lookup finds nothing if the
        // platform's native dialog is shown.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(zip.filename().string()));
        // QFileDialog keeps accept protected, but it is public in QDialog; being virtual, the call
        // still runs the file dialog's version, which takes the typed name.
        static_cast<QDialog*>(dialog)->accept();
    });
    CExpandApp app({});
    ASSERT_TRUE(app.InitInstance());
    app.MainFrame()->Action("expandAction")->trigger();
    EXPECT_EQ(test::ReadFile(files / "inside.txt"), "picked");
    EXPECT_TRUE(driver.alertIds.empty());
    app.MainFrame()->close();
    app.ExitInstance();
}

// Stop and Escape end a StuffIt expansion while its large last entry is
// written: that entry is removed, the finished ones stay.
TEST_F(Shell, StopAndEscapeEndTheJobAndRemoveTheItemBeingWritten) {
    NotTheFirstStart();
    // The last entry is 48,000,000 bytes so that its writing lasts long enough for a press to fall
    // into it.
    const fs::path archive = MakeStuffIt(
        files, "three.sit",
        R"({"entries": [{"name": "one", "data": {"text": "first"}},)"
        R"( {"name": "two", "data": {"text": "second"}},)"
        R"( {"name": "big", "data": {"random": 48000000, "seed": 3}}]})");
    for (const char* how : {"stop", "escape"}) {
        SCOPED_TRACE(how);
        // Files left by the stop round would otherwise satisfy the checks of the escape round. In
        // the first round there is nothing to remove, which is no error.
        fs::remove_all(files / "three Folder");
        test::ModalDriver driver;
        CExpandApp app({QString::fromStdString(archive.string())});
        bool pressed = false;
        // Set before InitInstance, because the whole expansion runs inside that call.
        app.onProgressShown = [&](CExpandProgressDlg* dlg) {
            // Pressed once the big entry is on its way.
            auto* poll = new QTimer(dlg);
            // dlg is captured by value because the callback's parameter is gone once it returns,
            // while the timer goes on firing. pressed is taken by reference, so that the check
            // after the job sees the change.
            QObject::connect(poll, &QTimer::timeout, dlg, [&, dlg, how] {
                if (pressed || dlg->ItemText() != "big" || dlg->BarValue() == 0) return;
                pressed = true;
                if (std::string(how) == "stop")
                    dlg->findChild<QPushButton*>("stopButton")->click();
                else
                    PressKey(dlg->findChild<QPushButton*>("stopButton"), Qt::Key_Escape);
            });
            poll->start(1);
        };
        EXPECT_FALSE(app.InitInstance());  // a named file: expanded, no window
        // Tells a press that never came from a stop that was ignored; in both cases the big file
        // would be there.
        EXPECT_TRUE(pressed);
        EXPECT_EQ(test::ReadFile(files / "three Folder" / "one"), "first");
        EXPECT_EQ(test::ReadFile(files / "three Folder" / "two"), "second");
        EXPECT_FALSE(fs::exists(files / "three Folder" / "big"));
        EXPECT_TRUE(driver.alertIds.empty());  // Stop is said by nobody
        EXPECT_FALSE(app.MainFrame()->isVisible());
        app.ExitInstance();
    }
}

// The windows are created without a program or an owner, so CheckStop alone shows what a key did.
// Return is tried before Escape, since the stop that Escape leaves could hide what Return did.
TEST_F(Shell, EnterDoesNotStopTheExpansionButItStopsATransfer) {
    CExpandProgressDlg expand(nullptr);
    expand.Create("Oxtavel");
    PressKey(&expand, Qt::Key_Return);
    EXPECT_FALSE(expand.CheckStop());
    EXPECT_TRUE(expand.isVisible());
    PressKey(&expand, Qt::Key_Escape);
    EXPECT_TRUE(expand.CheckStop());
    EXPECT_TRUE(expand.isVisible());  // the window stays until its owner ends the job

    CTransferProgressDlg transfer(nullptr);
    transfer.Create("Oxtavel");
    PressKey(&transfer, Qt::Key_Return);
    EXPECT_TRUE(transfer.CheckStop());
}

// Positions of files over 4 GiB are scaled onto the bar's range.
TEST_F(Shell, TheBarShowsPositionsBeyondThirtyTwoBits) {
    CExpandProgressDlg dlg(nullptr);
    // Widened before the shift: 6 << 30 is 6,442,450,944, too large for a 32-bit int. Half of it,
    // 3,221,225,472, is already over the signed limit of 2,147,483,647.
    const std::int64_t total = std::int64_t(6) << 30;  // 6 GiB
    dlg.SetRange(total);
    dlg.SetPos(total / 2);
    EXPECT_EQ(dlg.GetRangeMax(), total);
    EXPECT_NEAR(double(dlg.BarValue()) / dlg.BarMaximum(), 0.5, 1e-6);
    dlg.Advance(total);  // past the end: the position goes on, the bar is full
    EXPECT_EQ(dlg.GetPos(), total / 2 + total);
    EXPECT_EQ(dlg.BarValue(), dlg.BarMaximum());
}

}  // namespace
}  // namespace oxt::gui
