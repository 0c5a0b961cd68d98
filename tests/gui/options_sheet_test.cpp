// The Options sheet, worked as a user works it: tabs clicked, boxes ticked,
// OK or Cancel pressed on the real modal sheet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "engine/state.h"
#include "gui/dialog_units.h"
#include "gui/folder_browser.h"
#include "gui/options_sheet.h"
#include "tests/gui/modal_driver.h"
#include "tests/support/scripted_host.h"
#include "tests/support/cli_run.h"
#include "tests/support/user_folders.h"

// Works the options sheet with synthesized clicks and keys and then compares the ExpandOptions
// that come back, field by field through the table of app::OptionFields(). RunSheet hands a lambda
// to test::Answer, whose zero timer runs it inside the sheet's own modal loop, so the lambda has
// to end with Finish or the helper reports a failure and closes the sheet itself. Tests that only
// look at controls show a sheet without a modal loop and send events straight to its widgets. The
// last test carries the result on through app::SaveSettings to the desktop's default program for a
// file type.
extern char** environ;

namespace oxt::gui {
namespace {

using test::Child;

namespace fs = std::filesystem;
using test::RunTool;

// Every option by name, so that two sets compare field by field.
std::vector<std::pair<std::string, std::string>> Fields(const ExpandOptions& options) {
    // field.number is a pointer to an int member, and null marks the option that is text. Such an
    // entry gives destinationPath whatever its name is, so a second text option in the table would
    // need a case of its own here.
    std::vector<std::pair<std::string, std::string>> fields;
    for (const app::OptionField& field : app::OptionFields()) {
        fields.emplace_back(std::string(field.name), field.number ? std::to_string(options.*field.number)
                                                                  : options.destinationPath);
    }
    return fields;
}

// The named field of `options`.
std::string Field(const ExpandOptions& options, const std::string& name) {
    // Values are compared and returned as text, so a stored -1 comes back as "-1". An unknown name
    // is a test failure and gives an empty string, and the caller carries on.
    for (const auto& [key, value] : Fields(options))
        if (key == name) return value;
    ADD_FAILURE() << "no option " << name;
    return {};
}

// A click where a user would click: on a check box's or radio button's mark,
// within a push button.
void Click(QAbstractButton* button) {
    // The assertion returns from Click alone. The caller's lambda runs on to Finish, so a missing
    // control fails the test without leaving the modal sheet open.
    ASSERT_NE(button, nullptr);
    // The point lies half the height in from the left edge, e.g. (10, 10) in a box 20 pixels high,
    // which is on the mark. The centre of a wide check box can lie beyond its text, where a click
    // does not count.
    const int middle = button->height() / 2;
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(middle, middle));
}

// Turns to a page by its tab, counted from 0. The tab's rectangle comes from the laid-out bar, so
// the sheet must be up. Turning to the page already showing is allowed and passes the check.
void ShowPage(COptionSheet& sheet, int index) {
    QTabBar* bar = sheet.Tabs()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    ASSERT_EQ(sheet.Tabs()->currentIndex(), index);
}

// The ways a user ends the sheet. Cancel and Escape are separate because one goes through a button
// and the other through the dialog's key handling, though both must discard the changes.
enum class End { Ok, Cancel, Escape };

// The event is handled before this returns, so the sheet is already hidden when test::Answer
// checks that it was closed. Nothing should work the sheet after this call.
void Finish(COptionSheet& sheet, End end) {
    switch (end) {
    case End::Ok: Click(Child<QPushButton>(&sheet, "okButton")); break;
    case End::Cancel: Click(Child<QPushButton>(&sheet, "cancelButton")); break;
    case End::Escape: QTest::keyClick(&sheet, Qt::Key_Escape); break;
    }
}

// Runs RunOptionsSheet over `options`; `user` works the sheet once it is up
// and ends it. What RunOptionsSheet returned.
bool RunSheet(ExpandOptions& options, const std::function<void(COptionSheet&)>& user) {
    // test::Answer passes an int through, so the bool becomes 1 or 0 and is turned back here. The
    // options are captured by reference, which is how the accepted values reach the caller.
    return test::Answer<COptionSheet>([&] { return int(RunOptionsSheet(nullptr, options)); }, user) != 0;
}

// A set that differs from the defaults on all three pages, so that a page which fell back to
// defaults would show. doStuffIt and doMacBinary keep their defaults, which leaves the first page
// with ticked and unticked boxes side by side.
ExpandOptions Unusual() {
    ExpandOptions o;
    o.doZip = 0;
    o.doBinHex = 0;
    o.destinationType = 2;
    // The space and the letter outside ASCII show whether the path survives the way from
    // std::string to the edit box's QString and back.
    o.destinationPath = "/srv/expanded files/ä";
    o.deleteOriginal = 1;
    o.deleteIntermediate = 0;
    o.createMacBinary = 2;
    // The check box for this option is hidden and disabled, so the user cannot change it and the
    // value must come out as it went in.
    o.addExtension = 0;
    o.convertText = 0;
    return o;
}

// Pages never turned to must pass their values through untouched, while visited pages send theirs
// through the controls and back. The visit {1, 2, 0} ends on the first page and {2, 1} on the
// middle one, so OK is also pressed with a later page showing.
TEST(OptionSheet, OkWithoutAChangeGivesTheSameValues) {
    struct Case {
        const char* what;
        ExpandOptions options;
        std::vector<int> visit;  // pages the user turns to before OK
    } cases[] = {
        {"DefaultsFirstPageOnly", ExpandOptions{}, {}},
        {"DefaultsEveryPage", ExpandOptions{}, {1, 2, 0}},
        {"UnusualFirstPageOnly", Unusual(), {}},
        {"UnusualEveryPage", Unusual(), {2, 1}},
    };
    for (const Case& c : cases) {
        // The sheet writes into this copy, and c.options stays as the expected value.
        ExpandOptions options = c.options;
        const bool accepted = RunSheet(options, [&](COptionSheet& sheet) {
            for (int page : c.visit) ShowPage(sheet, page);
            Finish(sheet, End::Ok);
        });
        EXPECT_TRUE(accepted) << c.what;
        EXPECT_EQ(Fields(options), Fields(c.options)) << c.what;
    }
}

// Each case opens a new sheet over the defaults and makes one click. All the fields are compared,
// not just the clicked one, so a control wired to a second option fails too. For the radio buttons
// the stored number is the position in the group: promptRadio gives 1 and useRadio gives 2.
TEST(OptionSheet, ATickChangesOnlyItsOwnOption) {
    struct Case {
        int page;
        const char* control;
        const char* field;
        const char* after;  // from the defaults
    } cases[] = {
        {0, "zipCheck", "doZip", "0"},
        {0, "stuffItCheck", "doStuffIt", "0"},
        {0, "binHexCheck", "doBinHex", "0"},
        {0, "macBinaryCheck", "doMacBinary", "0"},
        {1, "deleteOriginalCheck", "deleteOriginal", "1"},
        {1, "deleteIntermediateCheck", "deleteIntermediate", "0"},
        {1, "promptRadio", "destinationType", "1"},
        {1, "useRadio", "destinationType", "2"},
        {2, "convertTextCheck", "convertText", "0"},
    };
    for (const Case& c : cases) {
        const ExpandOptions before;
        ExpandOptions options = before;
        // The change is made on its page, and the user moves on to another
        // page before OK, so that leaving the page gives its values back.
        EXPECT_TRUE(RunSheet(options, [&](COptionSheet& sheet) {
            ShowPage(sheet, c.page);
            Click(Child<QAbstractButton>(&sheet, c.control));
            // The remainder wraps round, so pages 0, 1 and 2 move on to 1, 2 and 0, a different
            // page each time.
            ShowPage(sheet, (c.page + 1) % 3);
            Finish(sheet, End::Ok);
        })) << c.control;
        ExpandOptions expected = before;
        // The expected set is the defaults with one member changed through the table's pointer. A
        // misspelt field name would leave it at the defaults, and the comparison below would then
        // fail because the click did change something.
        for (const app::OptionField& field : app::OptionFields())
            if (field.name == c.field) expected.*field.number = std::stoi(c.after);
        EXPECT_EQ(Fields(options), Fields(expected)) << c.control;
    }
}

// Covers two routes by which a value gets out: the typed path is collected when its page is left,
// the list's choice only when OK is pressed.
TEST(OptionSheet, TheListAndTheEditGiveTheirValuesOnOk) {
    ExpandOptions options;
    EXPECT_TRUE(RunSheet(options, [&](COptionSheet& sheet) {
        ShowPage(sheet, 1);
        QLineEdit* edit = Child<QLineEdit>(&sheet, "destinationEdit");
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("/data/out"));
        ShowPage(sheet, 2);
        QComboBox* list = Child<QComboBox>(&sheet, "createMacBinaryCombo");
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down);  // Never -> Always
        // OK while the page is still showing.
        Finish(sheet, End::Ok);
    }));
    EXPECT_EQ(options.destinationPath, "/data/out");
    EXPECT_EQ(options.createMacBinary, 1);
    // Typing a path does not choose the "Use" button, so the type stays at 0, the same folder as
    // the archive.
    EXPECT_EQ(options.destinationType, 0);
}

// Leaving a page hands its values to the sheet, so by the end the sheet holds changes from all
// three pages, and none of them may reach the caller's options.
TEST(OptionSheet, CancelAfterChangingEveryPageChangesNothing) {
    for (End end : {End::Cancel, End::Escape}) {
        const ExpandOptions before = Unusual();
        ExpandOptions options = before;
        const bool accepted = RunSheet(options, [&](COptionSheet& sheet) {
            // Each change moves away from what Unusual() holds: doStuffIt goes from 1 to 0, doZip
            // from 0 to 1, destinationType from 2 to 1. A value that leaked out would therefore
            // show in the comparison.
            Click(Child<QCheckBox>(&sheet, "stuffItCheck"));
            Click(Child<QCheckBox>(&sheet, "zipCheck"));
            ShowPage(sheet, 1);
            Click(Child<QRadioButton>(&sheet, "promptRadio"));
            Click(Child<QCheckBox>(&sheet, "deleteOriginalCheck"));
            Child<QLineEdit>(&sheet, "destinationEdit")->setText(QStringLiteral("/elsewhere"));
            ShowPage(sheet, 2);
            Child<QComboBox>(&sheet, "createMacBinaryCombo")->setCurrentIndex(0);
            Click(Child<QCheckBox>(&sheet, "convertTextCheck"));
            // Going back to the first page makes the sheet collect the last page's changes before
            // it is cancelled.
            ShowPage(sheet, 0);
            Finish(sheet, end);
        });
        EXPECT_FALSE(accepted);
        EXPECT_EQ(Fields(options), Fields(before));
    }
}

// Answers the folder browser in place of its window, and puts the real one
// back at the end.
class ScriptedBrowser {
public:
    // The hook captures this, so the object must stay where it is and outlive the sheets that use
    // it. Answers are taken from the front, one for each call.
    explicit ScriptedBrowser(std::vector<QString> answers) : answers_(std::move(answers)) {
        SetFolderBrowserForTests([this](QWidget* owner, QString& path) {
            owners.push_back(owner);
            // Only a null QString cancels, while an empty but non-null one would be a chosen path.
            // A cancelled call leaves path alone. Running out of answers also counts as
            // cancelling, hence the second check before erasing. With {"/home/me/unpacked",
            // QString()} the first call succeeds and the second and later ones are cancelled.
            if (answers_.empty() || answers_.front().isNull()) {
                if (!answers_.empty()) answers_.erase(answers_.begin());
                return false;
            }
            path = answers_.front();
            answers_.erase(answers_.begin());
            return true;
        });
    }
    ~ScriptedBrowser() { SetFolderBrowserForTests({}); }
    // The owner window of each call, cancelled ones included, so the size is also the number of
    // calls. The widgets may be gone once the sheet has closed, so these pointers are for
    // comparing only.
    std::vector<QWidget*> owners;

private:
    std::vector<QString> answers_;  // a null string: the user cancels
};

TEST(OptionSheet, BrowsingFillsTheEditButLeavesTheChoiceOfFolder) {
    ScriptedBrowser browser({QStringLiteral("/home/me/unpacked"), QString()});
    ExpandOptions options;
    ASSERT_EQ(options.destinationType, 0);
    QWidget* expandPage = nullptr;
    EXPECT_TRUE(RunSheet(options, [&](COptionSheet& sheet) {
        ShowPage(sheet, 1);
        // Taken while the sheet exists and compared with the recorded owner after it has closed,
        // as an address that is not followed.
        expandPage = &sheet.PageTwo();
        QPushButton* browse = Child<QPushButton>(&sheet, "browseButton");
        Click(browse);
        EXPECT_EQ(Child<QLineEdit>(&sheet, "destinationEdit")->text(), QStringLiteral("/home/me/unpacked"));
        EXPECT_TRUE(Child<QRadioButton>(&sheet, "sameFolderRadio")->isChecked());
        EXPECT_FALSE(Child<QRadioButton>(&sheet, "useRadio")->isChecked());
        // Cancelling the browser keeps what the edit box holds.
        Click(browse);
        EXPECT_EQ(Child<QLineEdit>(&sheet, "destinationEdit")->text(), QStringLiteral("/home/me/unpacked"));
        Finish(sheet, End::Ok);
    }));
    // The browsed path is stored even though the choice is still the archive's own folder: the two
    // options are independent.
    EXPECT_EQ(options.destinationType, 0);
    EXPECT_EQ(options.destinationPath, "/home/me/unpacked");
    ASSERT_EQ(browser.owners.size(), 2u);
    EXPECT_EQ(browser.owners[0], expandPage);
}

TEST(OptionSheet, TheListShowsTheStoredChoice) {
    // The position in the list is the number that is stored, so another order would change the
    // meaning of settings already saved.
    const char* entries[] = {"Never", "Always", "Has resource fork"};
    for (int value = 0; value < 3; ++value) {
        ExpandOptions options;
        options.createMacBinary = value;
        COptionSheet sheet(options);
        sheet.show();
        ShowPage(sheet, 2);
        QComboBox* list = Child<QComboBox>(&sheet, "createMacBinaryCombo");
        ASSERT_EQ(list->count(), 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(list->itemText(i), QString::fromLatin1(entries[i]));
        EXPECT_EQ(list->currentText(), QString::fromLatin1(entries[value]));
        EXPECT_FALSE(list->isEditable());
    }
}

// A page with no button or entry for the stored number shows nothing chosen and gives back -1 once
// it has been visited. A page that was not shown keeps the number: destinationType 7 becomes -1
// with a visit and stays 7 without one.
TEST(OptionSheet, AStoredValueOutOfRangeShowsNoChoice) {
    struct Case {
        const char* field;
        int value;
        int page;
        // False is meaningful for the later pages only, since the first page is showing from the
        // start and its boxes are read back in any case.
        bool visit;
        std::string after;
    } cases[] = {
        {"destinationType", 7, 1, true, "-1"},
        {"destinationType", 7, 1, false, "7"},
        {"destinationType", -2, 1, true, "-1"},
        {"createMacBinary", 3, 2, true, "-1"},
        {"createMacBinary", -1, 2, true, "-1"},
        {"createMacBinary", 9, 2, false, "9"},
        {"doZip", 5, 0, true, "0"},  // a check box is ticked for 1 only
        {"convertText", 2, 2, false, "2"},
    };
    for (const Case& c : cases) {
        // Labels the failures, e.g. "destinationType=7 shown" for a visited page.
        const std::string what = std::string(c.field) + "=" + std::to_string(c.value) + (c.visit ? " shown" : "");
        ExpandOptions options;
        for (const app::OptionField& field : app::OptionFields())
            if (field.name == c.field) options.*field.number = c.value;
        EXPECT_TRUE(RunSheet(options, [&](COptionSheet& sheet) {
            if (c.visit) {
                ShowPage(sheet, c.page);
                // The lookup searches the whole sheet and not just the current page, so it also
                // succeeds in the doZip case, where the page with these buttons has not been
                // turned to.
                std::vector<QAbstractButton*> marks;
                for (const char* name : {"sameFolderRadio", "promptRadio", "useRadio"})
                    marks.push_back(Child<QRadioButton>(&sheet, name));
                if (std::string(c.field) == "destinationType") {
                    for (QAbstractButton* mark : marks) EXPECT_FALSE(mark->isChecked()) << what;
                }
                if (std::string(c.field) == "createMacBinary") {
                    EXPECT_EQ(Child<QComboBox>(&sheet, "createMacBinaryCombo")->currentIndex(), -1) << what;
                    EXPECT_EQ(Child<QComboBox>(&sheet, "createMacBinaryCombo")->currentText(), QString()) << what;
                }
                if (std::string(c.field) == "doZip") {
                    EXPECT_FALSE(Child<QCheckBox>(&sheet, "zipCheck")->isChecked()) << what;
                }
                // Leaving the page makes it give its values back before OK. In the doZip case this
                // is the same page, and OK collects its values.
                ShowPage(sheet, 0);
            }
            Finish(sheet, End::Ok);
        })) << what;
        EXPECT_EQ(Field(options, c.field), c.after) << what;
    }
}

// The button must stay disabled after a change on each of the three pages, so it is checked again
// after every page. The sheet has to be shown first, because a child of a hidden window does not
// count as visible.
TEST(OptionSheet, ApplyIsThereAndNeverEnabled) {
    COptionSheet sheet{ExpandOptions{}};
    sheet.show();
    QPushButton* apply = Child<QPushButton>(&sheet, "applyButton");
    ASSERT_NE(apply, nullptr);
    EXPECT_TRUE(apply->isVisible());
    EXPECT_EQ(apply->text(), QStringLiteral("Apply"));
    EXPECT_FALSE(apply->isEnabled());
    Click(Child<QCheckBox>(&sheet, "zipCheck"));
    EXPECT_FALSE(apply->isEnabled());
    ShowPage(sheet, 1);
    Click(Child<QRadioButton>(&sheet, "useRadio"));
    QTest::keyClicks(Child<QLineEdit>(&sheet, "destinationEdit"), QStringLiteral("/x"));
    EXPECT_FALSE(apply->isEnabled());
    ShowPage(sheet, 2);
    Child<QComboBox>(&sheet, "createMacBinaryCombo")->setCurrentIndex(2);
    Click(Child<QCheckBox>(&sheet, "convertTextCheck"));
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(&sheet, "okButton")->isDefault());
}

// Places and sizes in the table are in dialog units, which `u` turns into pixels, so the test does
// not depend on one font size. Positions must match exactly, but a width is only a lower bound:
// zipCheck must start at (35, 41) and be at least 120 units wide.
TEST(OptionSheet, PagesHoldTheirControlsAtTheirPlaces) {
    COptionSheet sheet{ExpandOptions{}};
    sheet.show();
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Oxtavel Options"));
    ASSERT_EQ(sheet.Tabs()->count(), 3);
    const char* tabs[] = {"File Types", "Expand", "Macintosh"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sheet.Tabs()->tabText(i), QString::fromLatin1(tabs[i]));
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 0);

    const DialogUnits u;
    struct Case {
        int page;
        const char* name;
        const char* text;  // null: no text to compare
        int x, y, width, height;
    } cases[] = {
        {0, "zipCheck", "&Zip archives (.zip)", 35, 41, 120, 10},
        {0, "stuffItCheck", "&StuffIt archives (.sit, .sea)", 35, 54, 120, 10},
        {0, "binHexCheck", "&BinHex encoded files (.hqx)", 35, 67, 120, 10},
        {0, "macBinaryCheck", "&MacBinary encoded files (.macbin)", 35, 80, 129, 10},
        {1, "destinationText", "Destination folder for expanded files:", 21, 21, 193, 10},
        {1, "sameFolderRadio", "&Same folder as original archive", 31, 33, 155, 10},
        {1, "promptRadio", "&Prompt for expand folder location", 31, 46, 155, 10},
        {1, "useRadio", "&Use:", 31, 60, 30, 10},
        {1, "destinationEdit", nullptr, 63, 59, 136, 12},
        {1, "browseButton", "...", 206, 58, 14, 14},
        {1, "deleteOriginalCheck", "&Delete original archive after successful expansion", 21, 80, 197, 10},
        {1, "deleteIntermediateCheck", "Delete &intermediate files after successful expansion", 21, 93, 197, 10},
        {2, "createMacBinaryText", "Create MacBinary files:", 31, 24, 74, 8},
        {2, "createMacBinaryCombo", nullptr, 108, 21, 85, 12},
        {2, "convertTextCheck", "&Convert Macintosh text files to this system's format", 33, 74, 168, 10},
        {2, "addExtensionCheck", "&Add file extension based on File Type and Creator", 30, 136, 188, 10},
    };
    for (const Case& c : cases) {
        ShowPage(sheet, c.page);
        // Controls are looked up below this page and not below the sheet, so one that sits on the
        // wrong page counts as missing.
        QWidget* page = sheet.Tabs()->widget(c.page);
        EXPECT_EQ(page->size(), u.Size(235, 175)) << c.name;
        QWidget* w = Child<QWidget>(page, c.name);
        // Child has already reported the failure, and the remaining controls are still checked.
        if (!w) continue;
        EXPECT_EQ(w->geometry().topLeft(), u.Point(c.x, c.y)) << c.name;
        // A box may be wider than its template to show all of its text,
        // never narrower, and it stays within the page.
        EXPECT_GE(w->width(), u.X(c.width)) << c.name;
        EXPECT_LE(w->geometry().right(), page->width()) << c.name;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (c.text) {
                EXPECT_EQ(b->text(), QString::fromUtf8(c.text)) << c.name;
            }
            // Leaves out the hidden addExtensionCheck, whose text nobody sees, and the small "..."
            // button, which has a fixed size in place of one fitted to its text.
            if (b->isVisibleTo(page) && qobject_cast<QPushButton*>(b) == nullptr) {
                EXPECT_GE(b->width(), b->sizeHint().width()) << c.name << ": its text is cut off";
            }
        }
        if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(l->text(), QString::fromUtf8(c.text)) << c.name;
            // Asks how high the text is at the label's actual width, so a text that needs one more
            // line than the label has room for fails.
            EXPECT_GE(l->height(), l->heightForWidth(l->width())) << c.name << ": its text is cut off";
        }
    }
    // The alignment also carries a vertical part, so the one bit is tested instead of the whole
    // value.
    EXPECT_TRUE(Child<QLabel>(&sheet, "createMacBinaryText")->alignment() & Qt::AlignRight);
    QCheckBox* addExtension = Child<QCheckBox>(&sheet, "addExtensionCheck");
    EXPECT_FALSE(addExtension->isVisible());
    EXPECT_FALSE(addExtension->isEnabled());
}

// Mnemonics work as shortcuts, which need an active window and a visible control. That is why
// activation is awaited first and the second page is turned to before its keys are pressed.
TEST(OptionSheet, MnemonicsWorkTheControls) {
    ExpandOptions options;
    EXPECT_TRUE(RunSheet(options, [&](COptionSheet& sheet) {
        sheet.activateWindow();
        if (!QTest::qWaitForWindowActive(&sheet)) {
            ADD_FAILURE() << "the sheet does not become active";
            // The sheet is modal, so even this early exit has to close it.
            Finish(sheet, End::Cancel);
            return;
        }
        // A mnemonic clicks its button the way the desktop shows a click,
        // after a moment; wait for it.
        auto press = [&](Qt::Key key, const char* name, bool checked) {
            QTest::keyClick(&sheet, key, Qt::AltModifier);
            auto* button = Child<QAbstractButton>(&sheet, name);
            // Waits at most 250 times 20 ms, about five seconds, and stops as soon as the button
            // has the wanted state. After a timeout the check below fails.
            for (int i = 0; i < 250 && button->isChecked() != checked; ++i) QTest::qWait(20);
            EXPECT_EQ(button->isChecked(), checked) << name;
        };
        press(Qt::Key_B, "binHexCheck", false);  // &BinHex
        ShowPage(sheet, 1);
        press(Qt::Key_U, "useRadio", true);                  // &Use:
        press(Qt::Key_I, "deleteIntermediateCheck", false);  // Delete &intermediate
        Finish(sheet, End::Ok);
    }));
    EXPECT_EQ(options.doBinHex, 0);
    EXPECT_EQ(options.doZip, 1);
    EXPECT_EQ(options.destinationType, 2);
    EXPECT_EQ(options.deleteIntermediate, 0);
}

// Looks for an executable file in three fixed folders and does not consult PATH, so a tool
// installed elsewhere counts as absent and the test is skipped.
bool Installed(const std::string& tool) {
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"})
        if (::access((std::string(dir) + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

TEST(OptionSheet, UntickingZipGivesTheTypeBackOnSave) {
    if (!Installed("xdg-mime")) GTEST_SKIP() << "xdg-mime is not installed (package xdg-utils)";
    test::UserFolders user;
    // The desktop tools look at the session; none here.
    for (const char* v : {"XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION",
                          "KDE_SESSION_VERSION", "MATE_DESKTOP_SESSION_ID"})
        user.Unset(v);
    test::ScriptedHost host;
    ResetEngineState(&host);
    // Runs the tool anew on each call, so the answer is what other programs would get at that
    // moment and not what this process remembers.
    auto zipDefault = [&] { return RunTool({"xdg-mime", "query", "default", "application/zip"}, user.dir().path()); };

    // As the program starts: the settings loaded, which registers its
    // entries, and Zip claimed and saved.
    app::AppState state;
    state.executable = app::CurrentExecutable();  // xdg-mime wants the entry's program to exist
    app::LoadSettings(state);
    state.options.doZip = 1;
    app::SaveSettings(state);
    // Without this the later check would prove nothing, since an empty answer could also mean that
    // the type was never claimed.
    ASSERT_EQ(zipDefault(), "oxtavel-zip.desktop");

    ASSERT_TRUE(RunSheet(state.options, [&](COptionSheet& sheet) {
        Click(Child<QCheckBox>(&sheet, "zipCheck"));
        Finish(sheet, End::Ok);
    }));
    EXPECT_EQ(state.options.doZip, 0);
    app::SaveSettings(state);  // what the Options command does after OK
    // An empty answer means that no program is the default for the type any more.
    EXPECT_EQ(zipDefault(), "");

    // A second state filled from storage shows that the save wrote all the options, not just the
    // one that changed.
    app::AppState stored;
    app::ReadStoredSettings(stored);
    EXPECT_EQ(Fields(stored.options), Fields(state.options));
    // The host is a local that ends with this test, so the engine is given null in its place
    // first.
    ResetEngineState(nullptr);
}

}  // namespace
}  // namespace oxt::gui
