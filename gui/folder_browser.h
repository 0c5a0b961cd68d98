// The two file-system choosers of the desktop program.
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace oxt::gui {

// The folder browser titled "Select directory to expand files to:", owned by
// `owner`, showing folders only; true and the folder's path on OK.
bool BrowseForFolder(QWidget* owner, QString& path);

// Puts `browser` in the place of the folder browser's window, so that tests
// can answer it; an empty function brings the real window back.
using FolderBrowser = std::function<bool(QWidget* owner, QString& path)>;
void SetFolderBrowserForTests(FolderBrowser browser);

// The File Open dialog titled "Expand" with the archive filters; true and the
// chosen file's path on OK.
bool ChooseArchive(QWidget* owner, QString& path);

// The filters of the Expand dialog, the first one selected.
QString ArchiveFilters();

}  // namespace oxt::gui
