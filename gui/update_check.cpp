// Help > Check For Update: asks the update server whether a newer version
// exists, shows its answer and, on "Update Now", fetches the updater and the
// update data, starts the updater with the hand-over file and closes the
// program so that the updater can replace it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <string>

#include "engine/messages.h"
#include "gui/alert_dialog.h"
#include "gui/dialup_dialog.h"
#include "gui/expand_app.h"
#include "gui/main_frame.h"
#include "gui/progress_dialogs.h"
#include "net/http_transfer.h"
#include "net/socket_connection.h"
#include "net/update_files.h"
#include "net/update_signature.h"

namespace oxt::gui {

namespace {

constexpr int kConnectionFailedMessage = 58118;
constexpr int kNetworkFailedMessage = 58120;
constexpr int kCheckingMessage = 58124;
constexpr int kVerifyingMessage = 58125;
constexpr int kDownloadFailedMessage = 58126;
constexpr int kDownloadingUpdaterMessage = 58127;
constexpr int kDownloadingDataMessage = 58128;
constexpr int kDownloadedMessage = 58129;
constexpr int kDisconnectMessage = 58130;

const QString kTransferTitle = QStringLiteral("Oxtavel Update");

QString Text(int id) {
    const std::string_view text = MessageText(id);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// 58126 with its code in place of "%d".
QString FailureText(int code) {
    return Text(kDownloadFailedMessage).replace(QStringLiteral("%d"), QString::number(code));
}

// A new, empty file in `folder` whose name starts with `prefix`, readable
// and writable by the user alone; its path, or empty with errno set.
std::string MakeFileIn(const std::string& folder, const char* prefix) {
    std::string path = folder + "/" + prefix + "XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return {};
    ::close(fd);
    return path;
}

// The same in the system's temporary folder.
std::string MakeTemporaryFile(const char* prefix) { return MakeFileIn(QDir::tempPath().toStdString(), prefix); }


// Reads at most the first 4096 bytes of a server file that a transfer
// stored, then deletes it. 0, or the errno of opening or reading it.
int ReadAnswerFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return error;
    }
    bytes.resize(net::kMaxUpdateFileLength);
    std::size_t got = 0;
    int error = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    bytes.resize(got);
    ::close(fd);
    ::unlink(path.c_str());
    return error;
}

// Fetches a server file into a new temporary file and parses it with
// `parse`: 0, a transfer result (`transferFailed` then set), an errno, or
// the parser's refusal.
template <typename Parse>
int FetchServerFile(CExpandApp& app, int messageId, const std::string& path, Parse parse,
                    bool& transferFailed) {
    transferFailed = false;
    const std::string answerFile = MakeTemporaryFile("oxt");
    if (answerFile.empty()) return errno;
    const int result = app.FetchWithProgress(kTransferTitle, messageId, path, answerFile);
    if (result != net::kHttpOk) {
        ::unlink(answerFile.c_str());
        transferFailed = true;
        return result;
    }
    std::string bytes;
    if (const int error = ReadAnswerFile(answerFile, bytes); error != 0) return error;
    return parse(bytes);
}

// Writes the hand-over file: the update data's full path, then the running
// program's, each line ended by CR LF. 0 or an errno.
int WriteHandOverFile(const std::string& path, const std::string& dataPath,
                      const std::string& programPath) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    const std::string text = dataPath + "\r\n" + programPath + "\r\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        done += std::size_t(n);
    }
    return ::close(fd) == 0 ? 0 : errno;
}

// Events of the program while a socket waits, so that its windows stay
// alive; the transfer window's own CheckStop runs between pieces.
class NetworkSession {
public:
    NetworkSession() {
        net::SetPumpOneMessage([] { QApplication::processEvents(); });
        started_ = net::NetStartup();
    }
    ~NetworkSession() {
        if (started_) net::NetCleanup();
        net::SetPumpOneMessage(nullptr);
    }
    bool Started() const { return started_; }

private:
    bool started_ = false;
};

}  // namespace

int CExpandApp::FetchWithProgress(const QString& title, int messageId, const std::string& path,
                                  const std::string& outputPath) {
    delete transferProgress_;
    transferProgress_ = new CTransferProgressDlg(QApplication::activeWindow());
    // The command is modal from start to end: the program's other windows
    // wait while a transfer runs.
    transferProgress_->setWindowModality(Qt::ApplicationModal);
    transferProgress_->Create(title);
    transferProgress_->SetRange(0);
    transferProgress_->SetItemText(Text(messageId));
    if (onTransferShown) onTransferShown(transferProgress_);

    auto progress = [this](std::int64_t piece, std::int64_t total) -> int {
        if (!transferProgress_) return 0;
        if (total > 0 && total > transferProgress_->GetRangeMax()) transferProgress_->SetRange(total);
        if (piece > 0) transferProgress_->Advance(piece);
        return transferProgress_->CheckStop() ? 0 : 1;
    };
    const std::string& host = state_.update.server;
    const bool viaProxy = net::UsesProxy(proxy_, host);
    const int result = net::HttpTransfer(host, state_.update.port, {}, {}, {}, path, -1, 0, outputPath,
                                         progress, viaProxy, proxy_.proxyHost, proxy_.proxyPort,
                                         proxy_.proxyUser, proxy_.proxyPassword);
    delete transferProgress_;
    transferProgress_ = nullptr;
    return result;
}

int CExpandApp::FetchUpdater(const net::UpdaterDescription& description, const std::string& updater,
                             const std::string& signature) {
    const std::string folder = net::UpdaterFolder();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    // Only this user reaches what is kept there.
    if (::chmod(folder.c_str(), 0700) != 0) return errno;
    // The new updater and its signature come into files of their own, made
    // here and readable by the user alone; the updater in place (trusted
    // before, perhaps executable) is replaced only by one that passed the
    // check, so no unchecked byte ever sits in an executable file.
    const std::string newUpdater = MakeFileIn(folder, ".updater-");
    if (newUpdater.empty()) return errno;
    const std::string newSignature = MakeFileIn(folder, ".signature-");
    if (newSignature.empty()) {
        const int error = errno;
        ::unlink(newUpdater.c_str());
        return error;
    }
    int result = FetchWithProgress(kTransferTitle, kDownloadingUpdaterMessage, description.programPath, newUpdater);
    if (result == net::kHttpOk)
        result = FetchWithProgress(kTransferTitle, kDownloadingUpdaterMessage,
                                   net::SignaturePath(description.programPath), newSignature);
    // Checked before anything more is fetched: an updater that is not the
    // publisher's is never made executable nor started.
    if (result == 0) result = net::TrustUpdater(newUpdater, newSignature, state_.update.publicKey);
    if (result == 0 && (::rename(newSignature.c_str(), signature.c_str()) != 0 ||
                        ::rename(newUpdater.c_str(), updater.c_str()) != 0))
        result = errno;
    ::unlink(newUpdater.c_str());
    ::unlink(newSignature.c_str());
    if (result == 0) net::RecordVersionText(updater, description.version);
    return result;
}

void CExpandApp::CheckForUpdate() {
    if (checkingForUpdate_) return;
    checkingForUpdate_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{checkingForUpdate_};
    if (!AskConnection(Owner(), proxy_)) return;
    std::string dataPath;
    if (RunVersionCheck(dataPath)) {
        RunDownload(dataPath);
        return;
    }
    ShowNotice(Owner(), IconId::Information, kDisconnectMessage, Text(kDisconnectMessage));
}

bool CExpandApp::RunVersionCheck(std::string& dataPath) {
    NetworkSession network;
    if (!network.Started()) {
        ShowNotice(Owner(), IconId::Caution, kNetworkFailedMessage, Text(kNetworkFailedMessage));
        return false;
    }
    const std::string path = net::VersionAnswerPath(net::GetFileVersionText());
    for (;;) {
        net::VersionAnswer answer;
        bool transferFailed = false;
        const int result = FetchServerFile(
            *this, kCheckingMessage, path,
            [&](const std::string& bytes) { return net::ParseVersionAnswer(bytes, answer); }, transferFailed);
        if (!transferFailed) {
            if (result != 0) {
                ShowNotice(Owner(), IconId::Caution, kDownloadFailedMessage, FailureText(result));
                return false;
            }
            const QString message = QString::fromUtf8(answer.message.data(), qsizetype(answer.message.size()));
            if (answer.current) {
                ShowNotice(Owner(), IconId::Information, 0, message);
                return false;
            }
            const int choice = AskChoice(Owner(), IconId::Information, 0, message,
                                         QStringLiteral("Update Now"), QStringLiteral("Don't Update"));
            if (choice != 1) return false;
            dataPath = answer.dataPath;
            return true;
        }
        const bool noConnection = result == net::kHttpConnectFailed;
        const int id = noConnection ? kConnectionFailedMessage : kDownloadFailedMessage;
        const QString text = noConnection ? Text(id) : FailureText(result);
        if (AskChoice(Owner(), IconId::Caution, id, text, QStringLiteral("Retry"),
                      QStringLiteral("Cancel")) != 1)
            return false;
    }
}

void CExpandApp::RunDownload(const std::string& dataPath) {
    NetworkSession network;
    // The network worked for the version check a moment ago; when it does
    // not start now there is nothing more to say.
    if (!network.Started()) return;
    const int failure = [&]() -> int {
        net::UpdaterDescription description;
        bool transferFailed = false;
        int result = FetchServerFile(
            *this, kVerifyingMessage, std::string(net::kUpdaterDescriptionPath),
            [&](const std::string& bytes) { return net::ParseUpdaterDescription(bytes, description); },
            transferFailed);
        if (result != 0) return result;

        const std::string updater = net::UpdaterLocalPath();
        const std::string signature = net::SignaturePath(updater);
        const bool present = ::access(updater.c_str(), F_OK) == 0;
        if (!present || net::RecordedVersionText(updater) != description.version) {
            result = FetchUpdater(description, updater, signature);
            if (result != 0) return result;
        } else {
            // Checked again before every start: the file may have changed
            // since it was fetched.
            result = net::TrustUpdater(updater, signature, state_.update.publicKey);
            if (result != 0) return result;
        }

        const std::string data = MakeTemporaryFile("upd");
        if (data.empty()) return errno;
        result = FetchWithProgress(kTransferTitle, kDownloadingDataMessage, dataPath, data);
        if (result != 0) return result;

        ShowNotice(Owner(), IconId::Information, kDownloadedMessage, Text(kDownloadedMessage));
        const std::string handOver = MakeTemporaryFile("oxt");
        if (handOver.empty()) return errno;
        result = WriteHandOverFile(handOver, data,
                                   QCoreApplication::applicationFilePath().toStdString());
        if (result != 0) return result;

        if (!QProcess::startDetached(QString::fromStdString(updater),
                                     {QString::fromStdString(handOver)}))
            return ENOEXEC;
        return 0;
    }();
    if (failure != 0) {
        ShowNotice(Owner(), IconId::Caution, kDownloadFailedMessage, FailureText(failure));
        return;
    }
    // The updater replaces the program: it ends in the ordinary way.
    if (mainFrame_) QTimer::singleShot(0, mainFrame_, [frame = mainFrame_] { frame->close(); });
}

}  // namespace oxt::gui
