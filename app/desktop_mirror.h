// The desktop's view of our class root. The class root says which program
// owns each extension; the user's desktop learns it from desktop entries,
// the defaults in mimeapps.list and the MIME database. After every change of
// the associations this brings those in line with the class root, and before
// the associations are applied it takes the desktop's own choices in, so
// that a program that made itself the default on the desktop counts as the
// extension's owner (and is remembered and given the type back as one).
//
// Only our own files are written: the desktop entries whose names start with
// "oxtavel", our package in the MIME database, and our types' lines in the
// user's mimeapps.list, everything else of which is kept as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oxt::app {

// The shell's association notice: rewrites what differs and refreshes the
// desktop's caches when their tools are installed.
void NotifyAssociationsChanged();
// While one is alive, notices are gathered and the desktop is brought in
// line once, when the outermost ends.
class NoticeBatch {
public:
    NoticeBatch();
    ~NoticeBatch();
    NoticeBatch(const NoticeBatch&) = delete;
    NoticeBatch& operator=(const NoticeBatch&) = delete;
};
// Takes the user's current desktop defaults for our types into the class
// root as the extensions' owners.
void ImportDesktopDefaults();

// $XDG_DATA_HOME (or ~/.local/share) and $XDG_CONFIG_HOME (or ~/.config);
// empty when there is no home folder.
std::string DataHome();
std::string ConfigHome();
std::string ApplicationsFolder();
std::string MimeAppsFile();
std::string MimePackageFile();

// The desktop entry that installing the program put in a shared data
// folder: PREFIX/share/applications/oxtavel.desktop for the program
// PREFIX/bin/oxtavel (or PREFIX/bin/oxtavel-cli), when that file exists and
// PREFIX/share is one of the desktop's data folders; empty for a program
// that runs from anywhere else, its build folder say. While the program in
// the class root has such an entry, the associations name it and no copy of
// it, nor of the ProgIDs' entries or the MIME package, is written into the
// user's folders.
std::string SystemDesktopEntry(std::string_view executable);

// The MIME database's name for a type, through its aliases (and a few known
// ones that no database found here lists): "application/x-zip-compressed" gives
// "application/zip".
std::string CanonicalMimeType(std::string_view type);
// A canonical type and the aliases that desktop entries list beside it.
std::vector<std::string> TypeAndAliases(std::string_view canonical);

// One word of a desktop entry's Exec line, quoted when it holds a reserved
// character, with the escapes of the Exec rules and of desktop strings;
// empty when the word holds a byte that an entry cannot carry.
std::string DesktopExecWord(std::string_view word);

// The value of `type` in the [Default Applications] group of a
// mimeapps.list text; empty when there is none.
std::string DefaultApplication(std::string_view text, std::string_view type);
// The text with that value replaced, added, or (for an empty value) removed;
// every other line stays as it was.
std::string WithDefaultApplication(std::string_view text, std::string_view type,
                                   std::string_view value);

}  // namespace oxt::app
