// Where the user's own files go, by the desktop's base folder variables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oxt {

// The home folder: $HOME when it is an absolute path, else the one the user
// database gives; empty when neither is.
std::string HomeFolder();

// A base folder: $`variable` when it is an absolute path, else `fallback`
// below the home folder; empty without either.
std::string XdgFolder(const char* variable, std::string_view fallback);

// The absolute paths of a ':'-separated list, in order; the others are
// relative to nothing we know and are passed over.
std::vector<std::string> AbsolutePaths(std::string_view list);

// The web browsers' own cache and temporary download folders, which stand
// for the Internet cache on this desktop: the browsers' folders below $XDG_CACHE_HOME (not the whole of it, which other
// programs use for their own work) and the folder Firefox opens downloads
// from, $TMPDIR/mozilla_$USER0.
std::vector<std::string> BrowserCacheFolders();

// The shared data folders: $XDG_DATA_DIRS, or /usr/local/share and /usr/share.
std::vector<std::string> DataDirs();

}  // namespace oxt
