/*
 * Drives one run of the desktop program and answers the engine's calls with windows. The
 * constructor makes the object reachable through TheApp and gives it to the engine as its host.
 * InitInstance then loads the settings and picks the way on: uninstall, expand the named file, the
 * first-run dialogs or the main window; false from it means there is no window to wait for.
 * ExpandFile hands work to the engine, which calls back through the progress and question methods,
 * and these share expandProgress_. ExitInstance acts on the uninstall flag that earlier steps left
 * in state_.
 */
#include "gui/expand_app.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "app/associations.h"
#include "engine/driver.h"
#include "engine/messages.h"
#include "engine/state.h"
#include "engine/tracked_alloc.h"
#include "gui/alert_dialog.h"
#include "gui/document_dialog.h"
#include "gui/first_run_dialogs.h"
#include "gui/folder_browser.h"
#include "gui/main_frame.h"
#include "gui/progress_dialogs.h"

namespace oxt::gui {

namespace {
CExpandApp* gApp = nullptr;

// The length is passed along because a string_view need not end in a zero byte.
QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
}  // namespace

CExpandApp* TheApp() { return gApp; }

void CExpandCommandLineInfo::Parse(const QStringList& arguments) {
    for (const QString& arg : arguments) {
        const bool isSwitch = arg.startsWith(u'-') || arg.startsWith(u'/');
        // A path starting with "/" is a switch only when it is "/u" alone:
        // on this system every absolute path starts with the same character.
        if (isSwitch && arg.size() == 2 && arg.at(1).toLower() == u'u') {
            uninstallRequested = true;
            continue;
        }
        if (arg.startsWith(u'-')) continue;  // other switches have no meaning here
        // The first name wins: the arguments "-x", "a.zip" and "b.zip" give a.zip.
        if (fileName.isEmpty()) fileName = arg;
    }
}

CExpandApp::CExpandApp(QStringList arguments) : arguments_(std::move(arguments)) {
    gApp = this;
    ResetEngineState(this);
}

CExpandApp::~CExpandApp() {
    // The main window goes first, while TheApp() and the engine's host still point to a live
    // object.
    delete mainFrame_;
    ResetEngineState(nullptr);
    if (gApp == this) gApp = nullptr;
}

bool CExpandApp::InitInstance() {
    // The engine's tracked allocation was set up with its state.
    mainFrame_ = new CMainFrame;

    CExpandCommandLineInfo info;
    info.Parse(arguments_);
    // A name that does not exist counts as no name, so the start goes on without it; a folder does
    // exist and is refused later by ExpandFile.
    fileNamed_ = !info.fileName.isEmpty() && QFileInfo::exists(info.fileName);
    fileName_ = fileNamed_ ? QFileInfo(info.fileName).absoluteFilePath() : QString();
    startupComplete_ = false;
    state_.uninstall = false;

    app::LoadSettings(state_);

    // Uninstall is looked at before a named file, and ends the run even when the user declines.
    if (info.uninstallRequested) {
        if (app::AskUninstall()) state_.uninstall = true;
        return false;
    }
    if (fileNamed_ && state_.firstRun == 0) {
        ExpandFile(fileName_);
        return false;
    }
    if (state_.firstRun == 1) {
        if (ShowDocument(nullptr, QStringLiteral("Oxtavel Welcome"), kWelcomeDocument) !=
            QDialog::Accepted) {
            // Anything but Continue counts as a refusal and is handed to ExitInstance as an
            // uninstall.
            state_.uninstall = true;
            return false;
        }
        if (RunSetupDialog(nullptr) != QDialog::Accepted) {
            // Only the four file types are switched off; the thanks and the saving below still
            // follow.
            state_.options.doZip = state_.options.doStuffIt = 0;
            state_.options.doBinHex = state_.options.doMacBinary = 0;
        }
        RunThankYouDialog(nullptr);
        app::SaveSettings(state_);
        // A file named at the very first start is expanded once the user
        // has agreed, as on every later start.
        if (fileNamed_) {
            ExpandFile(fileName_);
            return false;
        }
    }
    mainFrame_->FitAndCentre();
    RestoreWindowPlacement(*mainFrame_);
    net::ReadSystemProxy(proxy_);
    startupComplete_ = true;
    return true;
}

int CExpandApp::ExitInstance() {
    const bool uninstalling = state_.uninstall;
    app::SaveSettings(state_);
    // The program's own files belong to the package manager.
    if (uninstalling)
        if (const std::string note = app::PackageRemovalNote(state_.executable); !note.empty())
            ShowNotice(nullptr, IconId::Information, 0, FromView(note));
    FreeAllTracked();
    return 0;
}

void CExpandApp::ExpandFile(const QString& path) {
    const std::string p = path.toStdString();
    if (QFileInfo(path).isDir()) {
        SetMessageParams(p);
        ShowAlert(IconId::Caution, msg::kIsFolder, 0);
        return;
    }
    FileSpec spec;
    spec.path = p;
    ExpandFileList(std::span<const FileSpec>(&spec, 1), nullptr, nullptr,
                   state_.options.deleteOriginal != 0);
}

// Messages go over the progress window while there is one. When a file is expanded without the
// main window showing, null leaves them without an owner.
QWidget* CExpandApp::Owner() const {
    if (expandProgress_) return expandProgress_;
    if (mainFrame_ && mainFrame_->isVisible()) return mainFrame_;
    return nullptr;
}

void CExpandApp::showAlert(IconId icon, int messageId, std::string_view text) {
    ShowNotice(Owner(), icon, messageId, FromView(text));
}

bool CExpandApp::askYesNo(int messageId, std::string_view text) {
    return AskQuestion(Owner(), messageId, FromView(text));
}

bool CExpandApp::chooseFileToExpand(std::string& path) {
    QString chosen;
    if (!ChooseArchive(Owner(), chosen)) return false;
    path = chosen.toStdString();
    return true;
}

bool CExpandApp::browseForDestination(std::string& folder) {
    QString chosen;
    if (!BrowseForFolder(Owner(), chosen)) return false;
    folder = chosen.toStdString();
    return true;
}

void CExpandApp::progressBegin(std::int64_t total) {
    delete expandProgress_;
    // Owner() will not do here: expandProgress_ may still hold the deleted window's address until
    // the next line.
    QWidget* owner = mainFrame_ && mainFrame_->isVisible() ? mainFrame_ : nullptr;
    expandProgress_ = new CExpandProgressDlg(owner);
    expandProgress_->Create(QStringLiteral("Oxtavel"));
    expandProgress_->SetRange(total);
    if (onProgressShown) onProgressShown(expandProgress_);
}

void CExpandApp::progressSetItem(std::string_view name) {
    if (expandProgress_) expandProgress_->SetItemText(FromView(name));
}

void CExpandApp::progressSetPosition(std::int64_t position, std::int64_t total) {
    if (!expandProgress_) return;
    // The range goes first, so the position is set against the new total: with a range of 100, a
    // call with 150 of 200 sets 200, then 150.
    if (total != expandProgress_->GetRangeMax()) expandProgress_->SetRange(total);
    expandProgress_->SetPos(position);
}

bool CExpandApp::checkStop() {
    if (expandProgress_) return expandProgress_->CheckStop();
    // Without a progress window there is no Stop to ask about, but pending events still have to
    // run.
    QApplication::processEvents();
    return false;
}

void CExpandApp::progressFinish() {
    if (expandProgress_) expandProgress_->Finish();
}

void CExpandApp::progressEnd() {
    delete expandProgress_;
    // Owner() and the progress methods test this pointer, so it must not outlive the window.
    expandProgress_ = nullptr;
}

void CExpandApp::afterOtherProgram() {
    // The other program may have taken our file types while it ran.
    if (app::SettingsSavedBefore()) app::SaveSettings(state_);
}

void CExpandApp::OnReadMe() {
    ShowDocument(mainFrame_, QStringLiteral("Oxtavel Welcome"), kWelcomeDocument);
}

void CExpandApp::OnHelp() {
    ShowDocument(mainFrame_, QStringLiteral("Oxtavel Documentation"), kDocumentationDocument);
}

void CExpandApp::OnUninstall() {
    if (!app::AskUninstall()) return;
    // Set before the window closes, since ExitInstance reads it once the run ends.
    state_.uninstall = true;
    if (mainFrame_) mainFrame_->close();
}

void CExpandApp::OnAbout() { RunAboutBox(mainFrame_); }

}  // namespace oxt::gui
