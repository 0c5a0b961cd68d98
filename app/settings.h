// The settings store: the user's options, the first-run flag and the main
// window's placement, kept per user below the product key. Loading and
// saving both re-apply the file type associations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace oxt::app {

// The full path of the running executable ("/proc/self/exe").
std::string CurrentExecutable();

// The program the associations start: the running one, except that the
// terminal front-end names the desktop program when it is installed beside
// it.
std::string DesktopExecutable();

// Where the update check asks, and the key that an updater program must be
// signed with. Without a key no updater is ever started.
struct UpdateSettings {
    std::string server;  // host name or address
    std::int32_t port;   // 1 to 65535
    std::string publicKey;  // Ed25519, 64 hexadecimal digits, or empty
};
UpdateSettings DefaultUpdateSettings();

// What the application object holds between loading and saving.
struct AppState {
    ExpandOptions options;
    UpdateSettings update = DefaultUpdateSettings();
    std::int32_t firstRun = 1;  // 1 until the settings were saved once
    bool uninstall = false;     // the user confirmed the uninstall; never stored
    std::string executable = DesktopExecutable();  // what the associations start
};

// One option of the Options section, in the order of ExpandOptions.
struct OptionField {
    std::string_view name;
    std::int32_t ExpandOptions::*number;  // null for destinationPath, the one string
    std::int32_t defaultValue;
};
std::span<const OptionField> OptionFields();

// Reads the options, the update settings and the first-run flag, absent values giving their
// defaults (so does a port outside 1 to 65535 or an empty server);
// addExtension is 1 whatever was stored. Touches nothing else.
void ReadStoredSettings(AppState& state);
// ReadStoredSettings, then claims or gives back the extensions and
// registers the ProgIDs.
void LoadSettings(AppState& state);
// Applies the associations and writes the options, FirstTime = 0 and the
// uninstall entry; in uninstall mode gives every extension back and removes
// the program's keys instead.
void SaveSettings(AppState& state);
// Whether the settings were ever saved (and not removed by an uninstall
// since): only then has the user agreed to the file types being claimed.
bool SettingsSavedBefore();

struct Point {
    std::int32_t x = 0, y = 0;
};
struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct WindowSettings {
    std::int32_t length = 0;  // 0: no placement stored
    std::int32_t flags = 0;
    std::int32_t showCmd = 0;
    Point ptMinPosition;
    Point ptMaxPosition;
    Rect rcNormalPosition;
    bool showToolbar = true;
    bool showStatusbar = true;
};
// Reads the Window section over `window`, which holds the current values:
// false, and nothing changed, when no placement is stored; a field that is
// absent or does not parse keeps its current value.
bool ReadWindowSettings(WindowSettings& window);
void WriteWindowSettings(const WindowSettings& window);

}  // namespace oxt::app
