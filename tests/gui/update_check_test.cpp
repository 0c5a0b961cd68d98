// Help > Check For Update as a user meets it: the connection dialog, the
// transfer windows, the server's answer, and on "Update Now" the signed
// updater started with the hand-over file and the program closing. A real
// update server and tinyproxy on 127.0.0.1, the settings in a private home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/settings.h"
#include "engine/messages.h"
#include "gui/dialup_dialog.h"
#include "gui/expand_app.h"
#include "gui/main_frame.h"
#include "gui/progress_dialogs.h"
#include "net/update_files.h"
#include "tests/gui/modal_driver.h"
#include "tests/net/test_server.h"
#include "tests/support/user_folders.h"

namespace oxt::gui {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs oxtavel-sign; its first output line, or "<failed>".
std::string SignTool(const std::string& args) { return test::RunSignTool(OXTAVEL_SIGN, args); }

// A missing file counts as not executable, so a false answer alone does not prove that the file
// exists.
bool Executable(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

// Handles the program's events until `done` or five seconds have passed.
bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs `action` on the transfer window once some of the body has come (or
// after five seconds, which the caller's checks then show).
void WhenBytesCame(CTransferProgressDlg* dialog, std::function<void()> action) {
    // The timer belongs to the dialog, and the dialog is also the connection's context, so nothing
    // fires after the window is gone.
    auto* timer = new QTimer(dialog);
    // Shared, because the lambda outlives this function and needs the clock that was started here.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, dialog, [=] {
        if (dialog->GetPos() == 0 && clock->elapsed() < 5000) return;
        // Stopped first: the action may end the dialog, and it must run only once.
        timer->stop();
        action();
    });
    timer->start(20);
}

// The path depends on the program's own version, so the tests ask the program's code for it. It
// serves both as the name of the served file and as a line expected in the request log.
const std::string kVersionPath = net::VersionAnswerPath(net::GetFileVersionText());
const std::string kDataBytes = "the update data\n";
constexpr const char* kProxyUser = "puser";
constexpr const char* kProxyPassword = "ppass";

// One proxy serves the whole suite, while the home, the server, its site and the log are new for
// every test. The paths are built from the home, which must therefore stay the first member.
class UpdateCheck : public ::testing::Test {
protected:
    test::UserFolders home;
    fs::path site = home.dir() / "site";
    fs::path requests = home.dir() / "requests.log";
    fs::path record = home.dir() / "updater-ran.txt";
    fs::path keys = home.dir() / "keys";
    std::string publicKey;
    std::unique_ptr<test::TestServer> server;
    std::vector<std::string> transferTexts;  // of every transfer window shown

    static inline std::unique_ptr<test::TinyProxy> proxy_;
    static void SetUpTestSuite() { proxy_ = std::make_unique<test::TinyProxy>(kProxyUser, kProxyPassword); }
    static void TearDownTestSuite() { proxy_.reset(); }

    // The temporary folder of the program's answer, data and hand-over
    // files: the test's own.
    fs::path temporary = home.dir() / "tmp";
    // Read while the object is built, before SetUp changes the variable. An empty string stands
    // for a variable that was not set, and TearDown then removes it instead of setting it to
    // nothing.
    std::string savedTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";

    void TearDown() override {
        if (savedTmp.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", savedTmp.c_str(), 1);
    }

    void SetUp() override {
        fs::create_directories(temporary);
        ::setenv("TMPDIR", temporary.c_str(), 1);
        ASSERT_NE(proxy_->port(), 0) << "tinyproxy did not start";
        fs::create_directories(site);
        fs::create_directories(keys);
        // keygen prints the public key, 64 characters long. The "<failed>" of a tool that did not
        // run has 8, so the length check catches it too.
        publicKey = SignTool("keygen '" + (keys / "secret").string() + "'");
        ASSERT_EQ(publicKey.size(), 64u);
        server = std::make_unique<test::TestServer>("tests/gui/update_server.py",
                                                    std::vector<std::string>{site.string(), requests.string()});
        ASSERT_NE(server->port(), 0);
        // Settings saved once before, pointing at the test server.
        app::AppState s;
        s.options.doZip = s.options.doStuffIt = s.options.doBinHex = s.options.doMacBinary = 0;
        s.update.server = "127.0.0.1";
        s.update.port = server->port();
        s.update.publicKey = publicKey;
        app::SaveSettings(s);
    }

    void ServeVersionAnswer(const std::string& text) { Write(site / kVersionPath, text); }
    // The server's current updater: a script that records its argument and
    // the hand-over file it names, signed with `secret`.
    void ServeUpdater(const std::string& version, const fs::path& secret) {
        Write(site / "oxtavelversions/PC/UPDATER_VERSION.TXT",
              "UPDATERSTUB\r\n" + version + "\r\nfiles/updater.sh");
        const fs::path updater = site / "files/updater.sh";
        // The script writes to a ".part" file and then renames it. The record thus appears under
        // its own name only when it is complete, and a test may read it as soon as it exists.
        Write(updater, "#!/bin/sh\n{ printf '%s\\n' \"$1\"; cat \"$1\"; } > '" + record.string() +
                           ".part' && mv '" + record.string() + ".part' '" + record.string() + "'\n");
        // Signed after it is written, since the signature covers these bytes. Success prints
        // nothing, so the first output line is empty, unlike "<failed>".
        ASSERT_EQ(SignTool("sign '" + secret.string() + "' '" + updater.string() + "'"), "");
        Write(site / "files/update.dat", kDataBytes);
    }
    // A log that does not exist yet gives an empty list, which is how a test sees that nothing was
    // asked.
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::ifstream in(requests);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The connection dialog's answer: through tinyproxy, or direct.
    static test::ModalDriver::Step Connect(bool viaProxy) {
        return [viaProxy](QWidget* w) {
            auto* dialog = qobject_cast<CDialupDlg*>(w);
            ASSERT_NE(dialog, nullptr) << "the connection dialog comes first";
            // Set both ways, since the dialog may open with the choice of an earlier check: one
            // test goes through the proxy first and then directly.
            test::Child<QCheckBox>(dialog, "useProxyCheck")->setChecked(viaProxy);
            if (viaProxy) {
                test::Child<QLineEdit>(dialog, "serverEdit")->setText(QStringLiteral("127.0.0.1"));
                test::Child<QLineEdit>(dialog, "portEdit")->setText(QString::number(proxy_->port()));
                test::Child<QLineEdit>(dialog, "userEdit")->setText(QString::fromLatin1(kProxyUser));
                test::Child<QLineEdit>(dialog, "passwordEdit")->setText(QString::fromLatin1(kProxyPassword));
            }
            test::Child<QPushButton>(dialog, "continueButton")->click();
        };
    }

    // Starts the program, chooses Help > Check For Update and lets it run;
    // the test's ModalDriver answers its windows.
    // True when the main window is still open afterwards.
    bool RunCheck(const std::function<void(CTransferProgressDlg*)>& onTransfer = {}) {
        // Each call is a new start of the program from the stored settings, so a test can call it
        // twice to see what the first run left behind.
        CExpandApp app({});
        EXPECT_TRUE(app.InitInstance());
        app.onTransferShown = [&](CTransferProgressDlg* dialog) {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Oxtavel Update"));
            transferTexts.push_back(dialog->ItemText().toStdString());
            if (onTransfer) onTransfer(dialog);
        };
        // The call returns only when the check is over, with its dialogs, transfers and messages
        // answered along the way, so the results can be read right after it.
        app.MainFrame()->findChild<QAction*>(QStringLiteral("checkUpdateAction"))->trigger();
        EXPECT_EQ(app.TransferProgress(), nullptr);  // every transfer window is gone
        // Anything the check left queued, such as a close, is carried out before the window's
        // state is read, and that is read before ExitInstance.
        QApplication::processEvents();
        const bool open = app.MainFrame()->isVisible();
        app.ExitInstance();
        return open;
    }

    static std::string Text(int id) { return std::string(MessageText(id)); }
    // Puts the code in place of the "%d" in message 58126, so Failure(2015) has "2015" there. A
    // message without "%d" makes replace throw, which fails the test.
    static std::string Failure(int code) {
        std::string text = Text(58126);
        text.replace(text.find("%d"), 2, std::to_string(code));
        return text;
    }
};

TEST_F(UpdateCheck, DontUpdateThroughTheProxy) {
    // FALSE on the second line means that this version is not the newest; what follows the tab is
    // not used. Lines three and four become the question, with a blank line between them, and the
    // fifth names the update data.
    ServeVersionAnswer("OXTAVEL\r\nFALSE\tx\r\nOxtavel 1.1 is out.\r\nIt is faster.\r\nfiles/update.dat");
    test::ModalDriver driver;
    driver.Then(Connect(true));
    driver.AnswerAlerts({false});  // "Don't Update"
    EXPECT_TRUE(RunCheck());
    EXPECT_EQ(driver.alertIds, (std::vector<int>{0, 58130}));
    ASSERT_EQ(driver.alertTexts.size(), 2u);
    EXPECT_EQ(driver.alertTexts[0], "Oxtavel 1.1 is out.\n\nIt is faster.");
    EXPECT_EQ(driver.alertChoices, (std::vector<bool>{true, false}));
    EXPECT_EQ(driver.alertTexts[1], Text(58130));
    EXPECT_EQ(transferTexts, (std::vector<std::string>{Text(58124)}));
    // One request only: after the refusal neither the updater's version nor the data is fetched.
    EXPECT_EQ(Requests(), (std::vector<std::string>{kVersionPath + " via-proxy"}));
}

TEST_F(UpdateCheck, AnswersThatEndTheCheck) {
    // TRUE makes the text a plain notice, and what comes after the fourth line is left alone.
    // OXTAVEL2 fails because the whole first line must match, and a line of 300 characters is
    // refused as well; both give the code -1.
    const struct {
        const char* label;
        std::string answer;
        std::vector<int> ids;
        std::string firstText;
    } cases[] = {
        {"current", "OXTAVEL\nTRUE\tmore\tfields\nYou have the newest version.\nThanks.\nignored", {0, 58130},
         "You have the newest version.\n\nThanks."},
        {"wrong first line", "OXTAVEL2\nFALSE\na\nb\nfiles/update.dat", {58126, 58130}, Failure(-1)},
        {"line too long", "OXTAVEL\nFALSE\n" + std::string(300, 'x') + "\nb\nfiles/update.dat", {58126, 58130},
         Failure(-1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ServeVersionAnswer(c.answer);
        test::ModalDriver driver;
        driver.Then(Connect(false));
        EXPECT_TRUE(RunCheck());
        EXPECT_EQ(driver.alertIds, c.ids);
        ASSERT_FALSE(driver.alertTexts.empty());
        EXPECT_EQ(driver.alertTexts[0], c.firstText);
        EXPECT_FALSE(driver.alertChoices[0]);  // a notice with one button
        fs::remove(requests);
    }
}

TEST_F(UpdateCheck, CancelInTheConnectionDialogShowsNothing) {
    ServeVersionAnswer("OXTAVEL\nFALSE\na\nb\nfiles/update.dat");
    test::ModalDriver driver;
    driver.Then([](QWidget* w) { test::Child<QPushButton>(w, "cancelButton")->click(); });
    EXPECT_TRUE(RunCheck());
    EXPECT_TRUE(driver.alertIds.empty());
    EXPECT_TRUE(transferTexts.empty());
    EXPECT_TRUE(Requests().empty());
}

TEST_F(UpdateCheck, CancelInTheTransferWindowOffersRetry) {
    ServeVersionAnswer("OXTAVEL\nFALSE\na\nb\nfiles/update.dat");
    // This empty marker makes the server send the answer slowly, which leaves time to cancel it.
    Write(site / (kVersionPath + ".slow"), "");
    test::ModalDriver driver;
    driver.Then(Connect(true));
    driver.AnswerAlerts({true, false});  // Retry, then Cancel
    // The callback runs for both transfers, the first and the one Retry starts, so both are
    // cancelled. That gives 58126 twice before the last notice.
    EXPECT_TRUE(RunCheck([](CTransferProgressDlg* dialog) {
        // Cancel once the body has started to come.
        WhenBytesCame(dialog, [dialog] {
            // Fails when the action ran only because five seconds had passed with no byte
            // received.
            EXPECT_GT(dialog->GetPos(), 0);
            test::Child<QPushButton>(dialog, "stopButton")->click();
        });
    }));
    EXPECT_EQ(driver.alertIds, (std::vector<int>{58126, 58126, 58130}));
    ASSERT_EQ(driver.alertTexts.size(), 3u);
    EXPECT_EQ(driver.alertTexts[0], Failure(2015));
    EXPECT_EQ(driver.alertChoices[0], true);  // Retry and Cancel
    EXPECT_EQ(transferTexts.size(), 2u);
    // No answer file is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(temporary));
}

TEST_F(UpdateCheck, AServerThatCannotBeReachedOffersRetry) {
    ServeVersionAnswer("OXTAVEL\nFALSE\na\nb\nfiles/update.dat");
    {
        app::AppState s;
        // Read first, so that only the port changes and the server and key stored by SetUp stay.
        app::ReadStoredSettings(s);
        s.update.port = 1;  // nothing listens there
        app::SaveSettings(s);
    }
    test::ModalDriver driver;
    driver.Then(Connect(false));
    driver.AnswerAlerts({true, false});  // Retry, then Cancel
    EXPECT_TRUE(RunCheck());
    EXPECT_EQ(driver.alertIds, (std::vector<int>{58118, 58118, 58130}));
    EXPECT_EQ(driver.alertChoices, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(transferTexts.size(), 2u);
}

TEST_F(UpdateCheck, UpdateNowStartsTheSignedUpdaterAndCloses) {
    ServeVersionAnswer("OXTAVEL\nFALSE\nNew.\nGet it.\nfiles/update.dat");
    ServeUpdater("2.0.1", keys / "secret");
    {
        test::ModalDriver driver;
        driver.Then(Connect(true));
        driver.AnswerAlerts({true});  // "Update Now"; 58129 has its one button
        EXPECT_FALSE(RunCheck()) << "the main window closes for the updater";
        EXPECT_EQ(driver.alertIds, (std::vector<int>{0, 58129}));
    }
    // Five windows for five requests, in the same order; 58127 comes twice, for the updater and
    // for its signature.
    EXPECT_EQ(transferTexts, (std::vector<std::string>{Text(58124), Text(58125), Text(58127), Text(58127),
                                                       Text(58128)}));
    EXPECT_EQ(Requests(), (std::vector<std::string>{
                              kVersionPath + " via-proxy", "oxtavelversions/PC/UPDATER_VERSION.TXT via-proxy",
                              "files/updater.sh via-proxy", "files/updater.sh.sig via-proxy",
                              "files/update.dat via-proxy"}));

    // The updater ran with the hand-over file: the update data, then us.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }));
    // The first line is the script's argument, the path of the hand-over file; the two after it
    // are that file's content.
    std::istringstream lines(Read(record));
    std::string handOver, dataLine, programLine, rest;
    std::getline(lines, handOver);
    std::getline(lines, dataLine);
    std::getline(lines, programLine);
    EXPECT_FALSE(std::getline(lines, rest));
    EXPECT_EQ(fs::path(handOver).parent_path(), temporary);
    EXPECT_EQ(fs::path(handOver).filename().string().rfind("oxt", 0), 0u);
    ASSERT_EQ(dataLine.back(), '\r');
    ASSERT_EQ(programLine.back(), '\r');
    // getline takes off only the "\n"; with the "\r" left on, the path would name no file.
    dataLine.pop_back();
    programLine.pop_back();
    EXPECT_EQ(fs::path(dataLine).filename().string().rfind("upd", 0), 0u);
    // The data file must outlive the program, because its path is handed to an updater that runs
    // on after the window has closed.
    EXPECT_EQ(Read(dataLine), kDataBytes);
    EXPECT_EQ(programLine, QCoreApplication::applicationFilePath().toStdString());
    const fs::path updater = net::UpdaterLocalPath();
    EXPECT_EQ(updater.parent_path(), home.data() / "oxtavel");
    EXPECT_TRUE(Executable(updater));
    EXPECT_EQ(net::RecordedVersionText(updater.string()), "2.0.1");
    fs::remove(handOver);
    fs::remove(dataLine);

    // The next time the updater of that version is there: only the update
    // data is fetched.
    fs::remove(requests);
    // Without this the wait below would end at once on the record of the first run.
    fs::remove(record);
    test::ModalDriver again;
    again.Then(Connect(false));
    again.AnswerAlerts({true});
    EXPECT_FALSE(RunCheck());
    // The version is still asked for, to compare it with the recorded 2.0.1; being equal, it
    // spares the updater and its signature.
    EXPECT_EQ(Requests(), (std::vector<std::string>{kVersionPath, "oxtavelversions/PC/UPDATER_VERSION.TXT",
                                                    "files/update.dat"}));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }));
}

TEST_F(UpdateCheck, AnUpdaterWithAWrongSignatureIsNeverStarted) {
    ServeVersionAnswer("OXTAVEL\nFALSE\nNew.\nGet it.\nfiles/update.dat");
    // The settings keep the public half of "secret", so a signature made with "other" is well
    // formed but does not match.
    ASSERT_EQ(SignTool("keygen '" + (keys / "other").string() + "'").size(), 64u);
    ServeUpdater("2.0.1", keys / "other");
    test::ModalDriver driver;
    driver.Then(Connect(false));
    driver.AnswerAlerts({true});
    EXPECT_TRUE(RunCheck()) << "the program stays";
    EXPECT_EQ(driver.alertIds, (std::vector<int>{0, 58126}));
    ASSERT_EQ(driver.alertTexts.size(), 2u);
    // The code -2 tells a refused signature from the -1 of an answer that cannot be read.
    EXPECT_EQ(driver.alertTexts[1], Failure(-2));
    EXPECT_FALSE(Executable(net::UpdaterLocalPath()));
    // Nothing of the refused updater is kept.
    const fs::path folder = home.data() / "oxtavel";
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
    // Nothing more is fetched once the updater is refused.
    EXPECT_EQ(Requests().back(), "files/updater.sh.sig");
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(UpdateCheck, ANewUpdaterIsNeverExecutableBeforeItsCheck) {
    ServeVersionAnswer("OXTAVEL\nFALSE\nNew.\nGet it.\nfiles/update.dat");
    ServeUpdater("2.0.1", keys / "secret");
    {
        test::ModalDriver driver;
        driver.Then(Connect(false));
        driver.AnswerAlerts({true});
        EXPECT_FALSE(RunCheck());
        ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }));
    }
    const fs::path updater = net::UpdaterLocalPath();
    const std::string trusted = Read(updater);
    ASSERT_TRUE(Executable(updater));

    // A newer updater comes slowly; while its bytes arrive, every executable
    // file of the updater's folder is still the one checked before.
    ServeUpdater("2.0.2", keys / "secret");
    Write(site / "files/updater.sh.slow", "");
    std::vector<std::string> executables;
    test::ModalDriver driver;
    driver.Then(Connect(false));
    driver.AnswerAlerts({true, false});  // Update Now; then the failure's notice
    EXPECT_TRUE(RunCheck([&](CTransferProgressDlg* dialog) {
        // Other transfers run through. The first window with this text is for the updater itself;
        // stopping it ends the check before the signature or the data is fetched.
        if (dialog->ItemText().toStdString() != Text(58127)) return;
        WhenBytesCame(dialog, [&, dialog] {
            EXPECT_GT(dialog->GetPos(), 0);
            // Looked at before Stop is pressed, because the unfinished file is gone once the
            // transfer has ended.
            for (const auto& e : fs::directory_iterator(updater.parent_path()))
                if (Executable(e.path())) executables.push_back(Read(e.path()));
            test::Child<QPushButton>(dialog, "stopButton")->click();
        });
    }));
    // Exactly one entry: a second executable file, such as the unfinished one, would make the list
    // longer.
    EXPECT_EQ(executables, std::vector<std::string>{trusted});
    ASSERT_EQ(driver.alertIds, (std::vector<int>{0, 58126}));
    EXPECT_EQ(driver.alertTexts[1], Failure(2015));
    // The earlier updater is still in place, whole, and nothing else.
    EXPECT_EQ(Read(updater), trusted);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(updater.parent_path())) names.push_back(e.path().filename());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"oxtavel-updater", "oxtavel-updater.sig", "oxtavel-updater.version"}));
}

}  // namespace
}  // namespace oxt::gui
