/*
 * Turns environment variables into folder paths, taking only absolute ones and otherwise falling
 * back to the user database or fixed defaults. The browser list builds on the base folder lookup,
 * which in turn builds on the home folder. An empty string means no usable folder was found, and
 * no path is checked for existence.
 */
#include "platform/home_folders.h"

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace oxt {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return {};
}

std::string XdgFolder(const char* variable, std::string_view fallback) {
    const char* v = std::getenv(variable);
    if (v && v[0] == '/') return v;
    std::string home = HomeFolder();
    if (home.empty()) return {};
    return home + "/" + std::string(fallback);
}

std::vector<std::string> AbsolutePaths(std::string_view list) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        std::string_view dir = list.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') paths.emplace_back(dir);
        // After the last entry this steps past the list's length and ends the loop; /a::b:/c gives
        // /a and /c.
        start = end + 1;
    }
    return paths;
}

std::vector<std::string> DataDirs() {
    const char* v = std::getenv("XDG_DATA_DIRS");
    // An empty variable counts as unset, but one holding only relative paths gives an empty list.
    return AbsolutePaths(v && *v ? v : "/usr/local/share:/usr/share");
}

std::vector<std::string> BrowserCacheFolders() {
    std::vector<std::string> folders;
    if (const std::string cache = XdgFolder("XDG_CACHE_HOME", ".cache"); !cache.empty())
        for (const char* browser :
             {"mozilla", "chromium", "google-chrome", "BraveSoftware", "vivaldi", "opera"})
            folders.push_back(cache + "/" + browser);
    std::string user;
    if (const char* u = std::getenv("USER"); u && *u) user = u;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) user = pw->pw_name;
    // Without a name to go by, "mozilla_0" would be no one's folder.
    if (!user.empty() && user.find('/') == std::string::npos) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string temporary = tmp && tmp[0] == '/' ? tmp : "/tmp";
        // With USER as ann and no absolute TMPDIR, this adds /tmp/mozilla_ann0, even when no cache
        // folder was found.
        folders.push_back(temporary + "/mozilla_" + user + "0");
    }
    return folders;
}

}  // namespace oxt
