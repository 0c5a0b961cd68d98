// Where the user's own files go, by the desktop's base folder variables.
#pragma once

#include <string>
#include <string_view>

namespace oxt {

// The home folder: $HOME when it is an absolute path, else the one the user
// database gives; empty when neither is.
std::string HomeFolder();

// A base folder: $`variable` when it is an absolute path, else `fallback`
// below the home folder; empty without either.
std::string XdgFolder(const char* variable, std::string_view fallback);

}  // namespace oxt
