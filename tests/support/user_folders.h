// Points the user's folders (HOME and the XDG base folders) into a fresh
// temporary folder for one test, so the settings store, the desktop entries
// and mimeapps.list that the test makes are its own; puts the old values
// back afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scripted_host.h"

namespace oxt::test {

class UserFolders {
public:
    UserFolders() {
        Set("HOME", dir_.str());
        Set("XDG_CONFIG_HOME", config().string());
        Set("XDG_DATA_HOME", data().string());
        // Nothing of the machine's own desktop gets in the way.
        Set("XDG_DATA_DIRS", (dir_ / "sys").string());
        Set("XDG_CONFIG_DIRS", (dir_ / "etc").string());
        for (const auto& folder : {dir_ / "sys" / "mime", dir_ / "etc", config(), applications()})
            std::filesystem::create_directories(folder);
    }
    ~UserFolders() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;

    const TempDir& dir() const { return dir_; }
    std::filesystem::path config() const { return dir_ / "config"; }
    std::filesystem::path data() const { return dir_ / "data"; }
    std::filesystem::path store() const { return config() / "oxtavel"; }
    std::filesystem::path applications() const { return data() / "applications"; }
    std::filesystem::path mimeapps() const { return config() / "mimeapps.list"; }

    // The text of a file, empty when it is absent.
    static std::string Text(const std::filesystem::path& p) {
        return std::filesystem::exists(p) ? ReadFile(p) : std::string();
    }

    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    void Unset(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::unsetenv(name.c_str());
    }

private:
    TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace oxt::test
