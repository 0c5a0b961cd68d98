// The application object of the desktop program: start-up in its fixed
// order, the engine's host on Qt, and the commands of the Help menu.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "app/settings.h"
#include "engine/host.h"
#include "net/proxy_settings.h"
#include "net/update_files.h"

namespace oxt::gui {

class CMainFrame;
class CExpandProgressDlg;
class CTransferProgressDlg;

// The parsed command line: the first argument that is no switch names the
// file; "-u" or "/u", in any case, asks for the uninstall.
struct CExpandCommandLineInfo {
    QString fileName;
    bool uninstallRequested = false;
    void Parse(const QStringList& arguments);  // without the program's own name
};

class CExpandApp : public QObject, public Host {
    Q_OBJECT
public:
    explicit CExpandApp(QStringList arguments);
    ~CExpandApp() override;

    // Start-up; true when the main window is shown and the event loop runs.
    bool InitInstance();
    // Runs last in every case: saves the settings and frees the engine's
    // blocks. Returns the program's exit status.
    int ExitInstance();

    // Hands one path to the engine; a folder is refused with 61234.
    void ExpandFile(const QString& path);

    CMainFrame* MainFrame() const { return mainFrame_; }
    app::AppState& State() { return state_; }
    bool FileNamed() const { return fileNamed_; }
    bool StartupComplete() const { return startupComplete_; }
    bool Uninstalling() const { return state_.uninstall; }
    CExpandProgressDlg* ExpandProgress() const { return expandProgress_; }
    // The proxy read from the desktop at start-up; in memory only.
    net::ProxySettings& Proxy() { return proxy_; }

    // The Help menu's commands.
    void OnReadMe();
    void OnHelp();
    void OnUninstall();
    void OnAbout();
    // Help > Check For Update. Ignored while a check runs.
    void CheckForUpdate();

    // Fetches `path` from the update server into `outputPath` with the
    // transfer window titled `title` showing message `messageId`, through
    // the proxy when one is set for the server. The transfer's result.
    int FetchWithProgress(const QString& title, int messageId, const std::string& path,
                          const std::string& outputPath);
    CTransferProgressDlg* TransferProgress() const { return transferProgress_; }

    // The engine's host.
    const ExpandOptions& options() const override { return state_.options; }
    void showAlert(IconId icon, int messageId, std::string_view text) override;
    bool askYesNo(int messageId, std::string_view text) override;
    bool chooseFileToExpand(std::string& path) override;
    bool browseForDestination(std::string& folder) override;
    void progressBegin(std::int64_t total) override;
    void progressSetItem(std::string_view name) override;
    void progressSetPosition(std::int64_t position, std::int64_t total) override;
    bool checkStop() override;
    void progressFinish() override;
    void progressEnd() override;
    std::string internetCacheFolder() const override { return {}; }
    void afterOtherProgram() override;

    // Called with every progress window the engine opens, once it is shown
    // (tests press its buttons from here).
    std::function<void(CExpandProgressDlg*)> onProgressShown;
    // The same for every transfer window of the update check.
    std::function<void(CTransferProgressDlg*)> onTransferShown;

private:
    QWidget* Owner() const;
    // The two halves of the update check: true when the user chose "Update
    // Now", with the update data's server path; then the download.
    bool RunVersionCheck(std::string& dataPath);
    void RunDownload(const std::string& dataPath);
    // Fetches the updater the description names and its signature, checks
    // them and only then puts them in place; 0 or the failure's code.
    int FetchUpdater(const net::UpdaterDescription& description, const std::string& updater,
                     const std::string& signature);

    QStringList arguments_;
    app::AppState state_;
    net::ProxySettings proxy_;
    CMainFrame* mainFrame_ = nullptr;
    CExpandProgressDlg* expandProgress_ = nullptr;
    CTransferProgressDlg* transferProgress_ = nullptr;
    bool fileNamed_ = false;
    bool startupComplete_ = false;
    bool checkingForUpdate_ = false;
    QString fileName_;
};

// The one application object, or null outside one.
CExpandApp* TheApp();

}  // namespace oxt::gui
