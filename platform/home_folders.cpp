#include "platform/home_folders.h"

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

}  // namespace oxt
