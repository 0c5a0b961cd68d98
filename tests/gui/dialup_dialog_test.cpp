// The Dialup Connection dialog: its texts and two heights, how it opens for
// the proxy settings it is given, Use Proxy opening and closing the proxy's
// fields, and what Continue, Cancel and a Port field without an integer do
// to the settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>

#include "gui/alert_dialog.h"
#include "gui/dialog_units.h"
#include "gui/dialup_dialog.h"
#include "net/proxy_settings.h"
#include "tests/gui/modal_driver.h"
#include "tests/support/user_folders.h"

namespace oxt::gui {
namespace {

using test::Child;

using net::ProxySettings;

// Object names of the controls that Use Proxy shows and hides, each label followed by its field.
// ExpectExpanded looks up every one, so a control added to the proxy part of the dialog needs its
// name here to be covered.
const char* const kProxyControls[] = {"serverLabel", "serverEdit", "portLabel", "portEdit",
                                      "userLabel",   "userEdit",   "passwordLabel", "passwordEdit"};

// Settings with the proxy switched on. Cases that need a stored server with the proxy off clear
// useProxy afterwards, and bypassList keeps its default.
ProxySettings Proxy(const char* host, std::int32_t port, const char* user, const char* password = "") {
    ProxySettings s;
    s.useProxy = 1;
    s.proxyHost = host;
    s.proxyPort = port;
    s.proxyUser = user;
    s.proxyPassword = password;
    return s;
}

// Compares the five values the dialog edits. bypassList is left out because the dialog does not
// own it; the Continue test checks that one separately. `what` names the table row in a failure
// message.
void ExpectSame(const ProxySettings& got, const ProxySettings& want, const std::string& what) {
    EXPECT_EQ(got.useProxy, want.useProxy) << what;
    EXPECT_EQ(got.proxyHost, want.proxyHost) << what;
    EXPECT_EQ(got.proxyPort, want.proxyPort) << what;
    EXPECT_EQ(got.proxyUser, want.proxyUser) << what;
    EXPECT_EQ(got.proxyPassword, want.proxyPassword) << what;
}

// The proxy's eight controls all shown (expanded) or all hidden; the check
// box and the two texts always shown.
void ExpectExpanded(const CDialupDlg& dialog, bool expanded) {
    EXPECT_EQ(dialog.Expanded(), expanded);
    // The height is checked together with the flag, so a dialog that changes its state without
    // resizing, or the reverse, fails here.
    EXPECT_EQ(dialog.height(), expanded ? dialog.ExpandedHeight() : dialog.CollapsedHeight());
    for (const char* name : kProxyControls) EXPECT_EQ(Child<QWidget>(&dialog, name)->isVisible(), expanded) << name;
    for (const char* name : {"useProxyCheck", "internetText", "proxyText", "continueButton", "cancelButton"})
        EXPECT_TRUE(Child<QWidget>(&dialog, name)->isVisible()) << name;
}

// Replaces a field's content through key events, as a user would. The explicit Delete matters when
// `text` is empty: keyClicks then sends nothing, and without the Delete the old content would
// remain selected but present.
void Type(const CDialupDlg& dialog, const char* edit, const QString& text) {
    QLineEdit* field = Child<QLineEdit>(&dialog, edit);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

void Press(const CDialupDlg& dialog, const char* button) {
    QTest::mouseClick(Child<QPushButton>(&dialog, button), Qt::LeftButton);
}

// Runs AskConnection on `settings`; `user` works the dialog once it is up
// and must close it.
bool Ask(ProxySettings& settings, const std::function<void(CDialupDlg&)>& user) {
    // True when the dialog was accepted with Continue, false when it was cancelled. AskConnection
    // blocks in its own modal loop, which is why the user's actions are passed in as a function
    // instead of following the call.
    return test::Answer<CDialupDlg>([&] { return int(AskConnection(nullptr, settings)); }, user) != 0;
}

TEST(DialupDialog, HasItsTextsAndControlsAtTheTemplateSizeCentredOnTheScreen) {
    // The proxy is on, so the dialog opens expanded and the size checked below is the full
    // template size, not the short one.
    ProxySettings settings = Proxy("cache", 8080, "alice");
    CDialupDlg dialog(settings);
    dialog.show();
    const DialogUnits du(DialogFont());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Dialup Connection"));
    EXPECT_EQ(dialog.size(), du.Size(256, 146));
    EXPECT_EQ(Child<QLabel>(&dialog, "internetText")->text(),
              QStringLiteral("This feature requires you to have access to the Internet. If you have a dialup "
                             "connection to the Internet, make sure it is active and then click \"Continue\"."));
    EXPECT_EQ(Child<QLabel>(&dialog, "proxyText")->text(),
              QStringLiteral("If you use a proxy server, click \"Use Proxy\". If you don't know what this means, "
                             "then you're probably not using a proxy server."));
    EXPECT_EQ(Child<QCheckBox>(&dialog, "useProxyCheck")->text(), QStringLiteral("&Use Proxy:"));
    const struct {
        const char* label;
        const char* text;
        const char* edit;
    } fields[] = {{"serverLabel", "&Server:", "serverEdit"},
                  {"portLabel", "&Port:", "portEdit"},
                  {"userLabel", "User &Name:", "userEdit"},
                  {"passwordLabel", "Pass&word:", "passwordEdit"}};
    for (const auto& f : fields) {
        QLabel* label = Child<QLabel>(&dialog, f.label);
        EXPECT_EQ(label->text(), QString::fromLatin1(f.text));
        // The buddy is what makes a label's mnemonic work: Alt+S, for example, moves the focus to
        // the server field only if the label is tied to it.
        EXPECT_EQ(label->buddy(), Child<QLineEdit>(&dialog, f.edit)) << f.label;
        // Each label's text fits beside its field.
        EXPECT_LE(label->sizeHint().width(), label->width()) << f.label;
        EXPECT_LE(label->geometry().right(), Child<QLineEdit>(&dialog, f.edit)->x()) << f.label;
    }
    EXPECT_EQ(Child<QLineEdit>(&dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Child<QLineEdit>(&dialog, "serverEdit")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Child<QPushButton>(&dialog, "continueButton")->text(), QStringLiteral("Continue"));
    EXPECT_EQ(Child<QPushButton>(&dialog, "cancelButton")->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(Child<QPushButton>(&dialog, "continueButton")->isDefault());
    EXPECT_FALSE(Child<QPushButton>(&dialog, "cancelButton")->isDefault());
    // Both explanations fit in the lines they are given.
    for (const char* name : {"internetText", "proxyText"}) {
        QLabel* text = Child<QLabel>(&dialog, name);
        // For a word-wrapped label heightForWidth gives the height the text needs at its present
        // width, so a longer text or a wider font that would cut off the last line fails here.
        EXPECT_LE(text->heightForWidth(text->width()), text->height()) << name;
    }
    const QPoint screenCentre = dialog.screen()->availableGeometry().center();
    // Centres are whole pixels, and halving odd sizes rounds, so a total offset of two pixels is
    // accepted.
    EXPECT_LE((dialog.frameGeometry().center() - screenCentre).manhattanLength(), 2);
}

TEST(DialupDialog, CollapsedItIsAsTallAsTheMessageBoxWithTheButtonsMovedUp) {
    // A message box with a single line of text supplies the reference height for the short dialog.
    // It is measured rather than written as a number because the height follows the dialog font.
    CAlertDlg box(nullptr, IconId::Information, 0, QStringLiteral("One line."), QStringLiteral("Continue"));
    box.show();
    const int boxHeight = box.height();
    box.hide();

    ProxySettings on = Proxy("cache", 8080, "alice");
    CDialupDlg expanded(on);
    expanded.show();
    // Gives the collapsed dialog a server and a port that must not turn up in its fields; the
    // checks at the end expect an empty server and port 0.
    ProxySettings off;
    off.proxyHost = "ignored";  // the system's server while the proxy is off
    off.proxyPort = 3128;
    CDialupDlg collapsed(off);
    collapsed.show();

    EXPECT_EQ(collapsed.CollapsedHeight(), boxHeight);
    EXPECT_EQ(expanded.ExpandedHeight(), DialogUnits(DialogFont()).Y(146));
    ExpectExpanded(expanded, true);
    ExpectExpanded(collapsed, false);
    EXPECT_EQ(collapsed.width(), expanded.width());
    const int change = expanded.ExpandedHeight() - collapsed.CollapsedHeight();
    for (const char* name : {"continueButton", "cancelButton"}) {
        const QRect down = Child<QWidget>(&expanded, name)->geometry();
        const QRect up = Child<QWidget>(&collapsed, name)->geometry();
        // Comparing whole rectangles also proves that the buttons keep their size and horizontal
        // place; only the vertical offset may differ.
        EXPECT_EQ(up, down.translated(0, -change)) << name;
        // Still inside the short dialog, below both explanations.
        EXPECT_LE(up.bottom(), collapsed.height()) << name;
        EXPECT_GE(up.top(), Child<QWidget>(&collapsed, "proxyText")->geometry().bottom()) << name;
    }
    EXPECT_FALSE(Child<QCheckBox>(&collapsed, "useProxyCheck")->isChecked());
    // The fields hold the dialog's own start values, not the settings'.
    EXPECT_EQ(Child<QLineEdit>(&collapsed, "serverEdit")->text(), QString());
    EXPECT_EQ(Child<QLineEdit>(&collapsed, "portEdit")->text(), QStringLiteral("0"));
    EXPECT_EQ(Child<QLineEdit>(&collapsed, "userEdit")->text(), QString());
}

// The focus goes to the first empty field among server and user name, and to the password when
// both are filled. The password field opens empty even though a password is stored, so it is
// always one that still needs filling. The port is 3128 in every row and never draws the focus.
TEST(DialupDialog, WithTheProxyOnItOpensExpandedWithTheFocusOnTheFirstFieldToFill) {
    const struct {
        const char* host;
        const char* user;
        const char* focus;
    } cases[] = {
        {"", "", "serverEdit"},
        {"", "alice", "serverEdit"},
        {"cache", "", "userEdit"},
        {"cache", "alice", "passwordEdit"},
    };
    for (const auto& c : cases) {
        ProxySettings settings = Proxy(c.host, 3128, c.user, "stored-secret");
        CDialupDlg dialog(settings);
        dialog.show();
        QApplication::processEvents();
        const std::string what = std::string(c.host) + "/" + c.user;
        ExpectExpanded(dialog, true);
        EXPECT_TRUE(Child<QCheckBox>(&dialog, "useProxyCheck")->isChecked()) << what;
        // focusWidget() of the dialog names the child that has or would get the focus, so the
        // check does not depend on the window system having activated the window.
        EXPECT_EQ(dialog.focusWidget(), Child<QWidget>(&dialog, c.focus)) << what;
        EXPECT_EQ(Child<QLineEdit>(&dialog, "serverEdit")->text(), QString::fromLatin1(c.host)) << what;
        EXPECT_EQ(Child<QLineEdit>(&dialog, "portEdit")->text(), QStringLiteral("3128")) << what;
        EXPECT_EQ(Child<QLineEdit>(&dialog, "userEdit")->text(), QString::fromLatin1(c.user)) << what;
        // The stored password is never shown.
        EXPECT_EQ(Child<QLineEdit>(&dialog, "passwordEdit")->text(), QString()) << what;
    }
}

TEST(DialupDialog, ASystemListWithoutAnHttpEntryOpensExpandedOnServer) {
    test::UserFolders user;
    // Removes the upper-case variable, so that a value set on the machine running the test cannot
    // take the place of the list set next.
    user.Unset("HTTP_PROXY");
    // The list names servers for ftp and gopher but none for http. The proxy therefore counts as
    // on, which expands the dialog, while the server stays empty and the port stays 0, which puts
    // the focus on the server field.
    user.Set("http_proxy", "ftp=files:21;gopher=g:70");
    ProxySettings settings;
    net::ReadSystemProxy(settings);
    CDialupDlg dialog(settings);
    dialog.show();
    ExpectExpanded(dialog, true);
    EXPECT_EQ(dialog.focusWidget(), Child<QWidget>(&dialog, "serverEdit"));
    EXPECT_EQ(Child<QLineEdit>(&dialog, "portEdit")->text(), QStringLiteral("0"));
}

TEST(DialupDialog, UseProxyExpandsAndCollapsesMovingTheButtonsByTheChangeOfHeight) {
    ProxySettings settings;
    CDialupDlg dialog(settings);
    dialog.show();
    // Kept to show that the dialog grows and shrinks at its lower edge only: its top left corner
    // must not move, and it is not centred again after a change of height.
    const QPoint topLeft = dialog.pos();
    QPushButton* next = Child<QPushButton>(&dialog, "continueButton");
    QPushButton* cancel = Child<QPushButton>(&dialog, "cancelButton");
    const QPoint nextUp = next->pos();
    const QPoint cancelUp = cancel->pos();
    const int change = dialog.ExpandedHeight() - dialog.CollapsedHeight();
    // If both heights were equal, the position checks below would hold even with buttons that
    // never move.
    ASSERT_GT(change, 0);
    QCheckBox* check = Child<QCheckBox>(&dialog, "useProxyCheck");

    // QTest clicks the middle of the widget. The state is asserted straight after, since a click
    // that missed the check box would make every later check misleading.
    QTest::mouseClick(check, Qt::LeftButton);
    ASSERT_TRUE(check->isChecked());
    ExpectExpanded(dialog, true);
    EXPECT_EQ(next->pos(), nextUp + QPoint(0, change));
    EXPECT_EQ(cancel->pos(), cancelUp + QPoint(0, change));
    EXPECT_EQ(dialog.pos(), topLeft);

    // Goes back by keyboard, so both ways of working the check box are covered, and the buttons
    // must return exactly to where they started, with no drift left from the round trip.
    QTest::keyClick(check, Qt::Key_Space);
    ASSERT_FALSE(check->isChecked());
    ExpectExpanded(dialog, false);
    EXPECT_EQ(next->pos(), nextUp);
    EXPECT_EQ(cancel->pos(), cancelUp);
    EXPECT_EQ(dialog.pos(), topLeft);
}

// Each row gives the settings before, the user's actions and the settings expected after. Continue
// copies the fields as they stand, whether they are visible or not, so an untouched password field
// overwrites the stored password with an empty one.
TEST(DialupDialog, ContinueCopiesTheFiveValuesShownOrNot) {
    const struct {
        const char* what;
        ProxySettings start;
        std::function<void(CDialupDlg&)> user;
        ProxySettings result;
    } cases[] = {
        {"changed fields", Proxy("cache", 8080, "alice", "old"),
         [](CDialupDlg& d) {
             Type(d, "serverEdit", QStringLiteral("gate.example"));
             Type(d, "portEdit", QStringLiteral("3128"));
             Type(d, "userEdit", QStringLiteral("bob"));
             Type(d, "passwordEdit", QStringLiteral("n3w-secret"));
             Press(d, "continueButton");
         },
         Proxy("gate.example", 3128, "bob", "n3w-secret")},
        {"an empty password field empties the password", Proxy("cache", 8080, "alice", "old"),
         [](CDialupDlg& d) { Press(d, "continueButton"); }, Proxy("cache", 8080, "alice", "")},
        {"Enter is Continue", Proxy("cache", 8080, "alice", "old"),
         [](CDialupDlg& d) {
             Type(d, "passwordEdit", QStringLiteral("typed"));
             // Return is sent to the field, not to the button: it has to travel up to the dialog,
             // which then presses its default button, Continue.
             QTest::keyClick(Child<QLineEdit>(&d, "passwordEdit"), Qt::Key_Return);
         },
         Proxy("cache", 8080, "alice", "typed")},
        {"Use Proxy unchecked: the hidden fields still count", Proxy("cache", 8080, "alice", "old"),
         [](CDialupDlg& d) {
             Type(d, "passwordEdit", QStringLiteral("typed"));
             QTest::mouseClick(Child<QCheckBox>(&d, "useProxyCheck"), Qt::LeftButton);
             Press(d, "continueButton");
         },
         [] {
             // Only the flag changes. Server, port and user come back as they were, and the
             // password typed before the fields were hidden is copied too.
             ProxySettings s = Proxy("cache", 8080, "alice", "typed");
             s.useProxy = 0;
             return s;
         }()},
        {"collapsed from the start: the system's server goes",
         [] {
             // With the proxy off the dialog starts from empty fields and port 0. Continue writes
             // those over the stored \"system-proxy\" and 3128, which leaves the same values as
             // default settings.
             ProxySettings s = Proxy("system-proxy", 3128, "", "");
             s.useProxy = 0;
             return s;
         }(),
         [](CDialupDlg& d) { Press(d, "continueButton"); }, ProxySettings()},
        {"checked in the short dialog", ProxySettings(),
         [](CDialupDlg& d) {
             QTest::mouseClick(Child<QCheckBox>(&d, "useProxyCheck"), Qt::LeftButton);
             Type(d, "serverEdit", QStringLiteral("10.0.0.8"));
             // Blanks around the number are accepted, and so is a negative one: the field asks for
             // an integer and applies no port range, so -1 reaches the settings.
             Type(d, "portEdit", QStringLiteral(" -1 "));
             Press(d, "continueButton");
         },
         Proxy("10.0.0.8", -1, "", "")},
    };
    for (const auto& c : cases) {
        ProxySettings settings = c.start;
        // Set on the copy rather than in the rows, so each case also proves that Continue leaves a
        // value outside the dialog alone.
        settings.bypassList = "local.example";
        EXPECT_TRUE(Ask(settings, c.user)) << c.what;
        ExpectSame(settings, c.result, c.what);
        EXPECT_EQ(settings.bypassList, "local.example") << c.what;  // not the dialog's
    }
}

// Runs two dialogs on the same settings. Continue stores the hidden server, port and user along
// with the cleared flag, yet the second dialog ignores them because it fills its fields only when
// the proxy is on. Checking the box again therefore reveals empty fields and port 0, not \"cache\"
// and 8080.
TEST(DialupDialog, AfterTurningTheProxyOffItNextOpensShortAndEmpty) {
    ProxySettings settings = Proxy("cache", 8080, "alice", "pw");
    ASSERT_TRUE(Ask(settings, [](CDialupDlg& d) {
        QTest::mouseClick(Child<QCheckBox>(&d, "useProxyCheck"), Qt::LeftButton);
        Press(d, "continueButton");
    }));
    EXPECT_EQ(settings.useProxy, 0);
    // The flag alone decides this; the server name is still stored at this point.
    EXPECT_FALSE(UsesProxy(settings, "updates.example.com"));

    CDialupDlg dialog(settings);
    dialog.show();
    ExpectExpanded(dialog, false);
    QTest::mouseClick(Child<QCheckBox>(&dialog, "useProxyCheck"), Qt::LeftButton);
    ExpectExpanded(dialog, true);
    EXPECT_EQ(Child<QLineEdit>(&dialog, "serverEdit")->text(), QString());
    EXPECT_EQ(Child<QLineEdit>(&dialog, "userEdit")->text(), QString());
    EXPECT_EQ(Child<QLineEdit>(&dialog, "portEdit")->text(), QStringLiteral("0"));
}

// All four fields and the check box are changed before the dialog is closed, so an edit written
// through to the settings before Continue would show up whichever way the dialog is left.
TEST(DialupDialog, CancelChangesNothing) {
    const struct {
        const char* what;
        std::function<void(CDialupDlg&)> close;
    } cases[] = {
        {"Cancel", [](CDialupDlg& d) { Press(d, "cancelButton"); }},
        {"Escape", [](CDialupDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"the close box", [](CDialupDlg& d) { d.close(); }},
    };
    for (const auto& c : cases) {
        const ProxySettings start = Proxy("cache", 8080, "alice", "kept");
        ProxySettings settings = start;
        EXPECT_FALSE(Ask(settings, [&](CDialupDlg& d) {
            Type(d, "serverEdit", QStringLiteral("other"));
            Type(d, "portEdit", QStringLiteral("1"));
            Type(d, "userEdit", QStringLiteral("bob"));
            Type(d, "passwordEdit", QStringLiteral("typed"));
            QTest::mouseClick(Child<QCheckBox>(&d, "useProxyCheck"), Qt::LeftButton);
            c.close(d);
        })) << c.what;
        ExpectSame(settings, start, c.what);
    }
}

// Continue is pressed twice for each text: first with the bad port, which must raise the alert and
// keep the dialog up, then with 3128, which must close it. The final settings hold the password
// typed before the refusal, so the refused attempt does not clear the other fields.
TEST(DialupDialog, APortWithoutAnIntegerIsRefusedAndTheDialogStaysOpen) {
    // Covers empty and blank text, trailing letters, a sign without digits, a blank between
    // digits, hexadecimal, a fraction, and a number too large for 32 bits.
    const char* const refused[] = {"", " ", "80x", "abc", "+", "-", "8 0", "0x50", "3.5", "99999999999"};
    for (const char* port : refused) {
        // A new driver for each port keeps the recorded alerts apart. The lists compared below
        // must hold exactly one entry, which also proves that the second Continue raised no alert.
        test::ModalDriver driver;
        ProxySettings settings = Proxy("cache", 8080, "alice", "kept");
        bool stayedOpen = false;
        EXPECT_TRUE(Ask(settings, [&](CDialupDlg& d) {
            Type(d, "portEdit", QString::fromLatin1(port));
            Type(d, "passwordEdit", QStringLiteral("typed"));
            Press(d, "continueButton");
            // Only recorded here and checked after Ask returns. If the dialog had closed on the
            // bad port, this would be false.
            stayedOpen = d.isVisible();
            // Nothing was taken from the refused dialog.
            ExpectSame(settings, Proxy("cache", 8080, "alice", "kept"), port);
            EXPECT_EQ(d.focusWidget(), Child<QWidget>(&d, "portEdit")) << port;
            Type(d, "portEdit", QStringLiteral("3128"));
            Press(d, "continueButton");
        })) << port;
        EXPECT_TRUE(stayedOpen) << port;
        EXPECT_EQ(driver.alertIds, std::vector<int>{kEnterIntegerMessage}) << port;
        EXPECT_EQ(driver.alertTexts, std::vector<std::string>{"Please enter an integer."}) << port;
        ExpectSame(settings, Proxy("cache", 3128, "alice", "typed"), port);
    }
}

// Optional blanks around the text, one optional sign and decimal digits are read; leading zeros do
// not make the number octal, so \"007\" is 7. Both ends of the 32-bit range are accepted, and
// 2147483648, one past the upper end, is refused instead of wrapping to a negative number.
TEST(PortField, ReadsAnIntegerAndNothingElse) {
    const struct {
        const char* text;
        bool ok;
        std::int32_t value;
    } cases[] = {
        {"8080", true, 8080},     {" 8080 ", true, 8080},  {"+21", true, 21},     {"-1", true, -1},
        {"0", true, 0},           {"007", true, 7},        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},                  {"2147483648", false, 0},
        {"", false, 0},           {"80x", false, 0},       {"x80", false, 0},     {"8 0", false, 0},
        {"+-1", false, 0},        {"1e3", false, 0},       {"\xd9\xa3", false, 0},  // an Arabic-Indic digit
    };
    for (const auto& c : cases) {
        // A recognisable start value: a refused text must leave the caller's variable at 12345, so
        // the 0 in the refused rows is never compared.
        std::int32_t value = 12345;
        // The texts are decoded as UTF-8 because the last row is one digit written in two bytes;
        // read as Latin-1 it would become two unrelated characters and no longer test a digit
        // outside ASCII.
        EXPECT_EQ(ParsePortField(QString::fromUtf8(c.text), value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    }
}

}  // namespace
}  // namespace oxt::gui
