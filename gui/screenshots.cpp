// oxtavel-screenshots FOLDER: draws every window of the desktop program as a
// user sees it and saves each as a PNG into FOLDER (scripts/screenshots.sh
// runs it on the offscreen platform).
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "app/associations.h"
#include "engine/messages.h"
#include "gui/alert_dialog.h"
#include "gui/dialup_dialog.h"
#include "gui/document_dialog.h"
#include "gui/first_run_dialogs.h"
#include "gui/main_frame.h"
#include "gui/options_sheet.h"
#include "gui/progress_dialogs.h"

namespace {

// Shows `w`, grabs it into `name`.png in `folder`, and returns false when the file cannot be
// written. The window is not hidden afterwards, so earlier windows are still open while later ones
// are drawn.
bool Save(QWidget& w, const QDir& folder, const QString& name) {
    w.show();
    // Showing a widget queues layout and paint events, and handling those can queue more. Several
    // passes let them settle, so that the grab does not catch a half laid out window.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    if (!w.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace oxt::gui;
    // Must exist before any widget is made. It also takes Qt's own options, such as -platform, out
    // of argc and argv, so the count below sees only the program's arguments.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: oxtavel-screenshots FOLDER\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    // Creates the folder itself with any missing parents; a folder that already exists counts as
    // success.
    if (!folder.mkpath(QStringLiteral("."))) return 1;
    bool ok = true;

    CMainFrame frame;
    frame.FitAndCentre();
    // `&=` does not short-circuit: after a failed save the remaining windows are still drawn, and
    // the failure shows only in the exit code.
    ok &= Save(frame, folder, QStringLiteral("main-window"));

    CExpandProgressDlg progress(nullptr);
    progress.Create(QStringLiteral("Oxtavel"));
    progress.SetRange(1000);
    progress.SetPos(420);
    progress.SetItemText(QStringLiteral("Photos of the Fair 1998.jpg"));
    ok &= Save(progress, folder, QStringLiteral("progress-window"));

    oxt::ExpandOptions options;
    COptionSheet sheet(options);
    const char* pages[] = {"options-file-types", "options-expand", "options-macintosh"};
    // One sheet gives three pictures. The names in `pages` follow the tab order, and the bound
    // must match their number.
    for (int i = 0; i < 3; ++i) {
        sheet.Tabs()->setCurrentIndex(i);
        ok &= Save(sheet, folder, QString::fromLatin1(pages[i]));
    }

    CSetupDlg setup;
    ok &= Save(setup, folder, QStringLiteral("setup"));
    CThankYouDlg thanks;
    ok &= Save(thanks, folder, QStringLiteral("thank-you"));
    CAboutBox about;
    ok &= Save(about, folder, QStringLiteral("about"));

    CDocumentDlg document(nullptr, QStringLiteral("Oxtavel Welcome"), kWelcomeDocument);
    ok &= Save(document, folder, QStringLiteral("document-window"));

    // Has to come before FormatMessage below, which is given only the message number and 0; the
    // path is handed over here.
    oxt::SetMessageParams("/home/user/Downloads/report.sit");
    CAlertDlg alert(nullptr, oxt::IconId::Caution, oxt::msg::kDataForkUnverified,
                    QString::fromStdString(oxt::FormatMessage(oxt::msg::kDataForkUnverified, 0)),
                    QStringLiteral("&Yes"), QStringLiteral("&No"));
    ok &= Save(alert, folder, QStringLiteral("message-box"));
    // Number 0 goes with text that is not from the message table, as in the update check.
    CAlertDlg update(nullptr, oxt::IconId::Information, 0,
                     QStringLiteral("Oxtavel 1.1 is available.\n\nIt reads StuffIt archives made by "
                                    "newer versions and is faster on large BinHex files."),
                     QStringLiteral("Update Now"), QStringLiteral("Don't Update"));
    ok &= Save(update, folder, QStringLiteral("update-available"));
    // The end of Help > Uninstall Oxtavel for a program from its package.
    CAlertDlg removed(nullptr, oxt::IconId::Information, 0,
                      QString::fromUtf8(oxt::app::kPackageRemovalText.data(),
                                        qsizetype(oxt::app::kPackageRemovalText.size())),
                      QStringLiteral("Continue"), QString());
    ok &= Save(removed, folder, QStringLiteral("uninstall-package"));
    CTransferProgressDlg transfer(nullptr);
    transfer.setWindowTitle(QStringLiteral("Oxtavel Update"));
    // The number update_check.cpp shows while it fetches the update data. The view carries its own
    // length, which is passed on because a string_view need not end in a null.
    const std::string_view downloading = oxt::MessageText(58128);
    transfer.SetItemText(QString::fromUtf8(downloading.data(), qsizetype(downloading.size())));
    transfer.SetRange(1000);
    transfer.SetPos(420);
    ok &= Save(transfer, folder, QStringLiteral("update-transfer"));

    oxt::net::ProxySettings direct;
    CDialupDlg dialup(direct);
    ok &= Save(dialup, folder, QStringLiteral("dialup-connection"));
    // The same dialog again, now with its proxy settings filled in with sample values.
    oxt::net::ProxySettings proxy;
    proxy.useProxy = 1;
    proxy.proxyHost = "cache.example.net";
    proxy.proxyPort = 3128;
    proxy.proxyUser = "alice";
    CDialupDlg dialupProxy(proxy);
    ok &= Save(dialupProxy, folder, QStringLiteral("dialup-connection-proxy"));
    // 1 means that a picture or the folder failed, 2 a wrong argument count.
    return ok ? 0 : 1;
}
