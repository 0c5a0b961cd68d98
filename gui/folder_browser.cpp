/*
 * Asks the user for a destination folder or an archive through Qt's file dialogs. Each dialog's
 * answer is written to `path` only on success, so cancelling leaves the caller's value alone. A
 * function set for tests takes over the folder browser completely, and its own result is passed
 * on.
 */
#include "gui/folder_browser.h"

#include <QFileDialog>

namespace oxt::gui {

namespace {
FolderBrowser& BrowserForTests() {
    // Made on first use and empty until set, which BrowseForFolder takes as the sign to open the
    // real window.
    static FolderBrowser browser;
    return browser;
}
}  // namespace

void SetFolderBrowserForTests(FolderBrowser browser) { BrowserForTests() = std::move(browser); }

bool BrowseForFolder(QWidget* owner, QString& path) {
    if (BrowserForTests()) return BrowserForTests()(owner, path);
    QFileDialog dialog(owner, QStringLiteral("Select directory to expand files to:"));
    dialog.setObjectName(QStringLiteral("folderBrowser"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setDirectory(QDir::homePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    path = dialog.selectedFiles().first();
    return true;
}

// ChooseArchive splits this at ";;" and selects the first entry, so the order matters.
QString ArchiveFilters() {
    return QStringLiteral(
        "All Archives (*.sit *.sea *.zip *.hqx *.macbin);;"
        "StuffIt Archives (*.sit *.sea);;"
        "Zip Archives (*.zip);;"
        "BinHex Files (*.hqx);;"
        "MacBinary Files (*.macbin);;"
        "All Files (*)");
}

bool ChooseArchive(QWidget* owner, QString& path) {
    QFileDialog dialog(owner, QStringLiteral("Expand"));
    dialog.setObjectName(QStringLiteral("expandDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Given to a typed name that has no suffix.
    dialog.setDefaultSuffix(QStringLiteral("sit"));
    dialog.setNameFilters(ArchiveFilters().split(QStringLiteral(";;")));
    dialog.selectNameFilter(dialog.nameFilters().first());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    path = dialog.selectedFiles().first();
    return true;
}

}  // namespace oxt::gui
