// Names in the settings store and the class root that the settings, the
// associations and the desktop mirror share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/types.h"

namespace oxt::app {

inline constexpr std::string_view kAppName = "Oxtavel";
// Below HKEY_CURRENT_USER: the maker's key and the product key under it.
inline constexpr std::string_view kMakerKey = "Software\\Halvenrook";
inline constexpr std::string_view kProductName = "Oxtavel";
inline constexpr std::string_view kProductKey = "Software\\Halvenrook\\Oxtavel";

// The sections, one subkey of the product key each.
inline constexpr std::string_view kOptionsSection = "Options";
inline constexpr std::string_view kWindowSection = "Window";
inline constexpr std::string_view kOldKeysSection = "OldKeys";
inline constexpr std::string_view kFirstRunSection = "FirstRun";
inline constexpr std::string_view kFirstTimeValue = "FirstTime";

// The update check's values, in the Options section beside the options.
inline constexpr std::string_view kUpdateServerValue = "updateServer";
inline constexpr std::string_view kUpdatePortValue = "updatePort";
inline constexpr std::string_view kUpdatePublicKeyValue = "updatePublicKey";
inline constexpr std::string_view kDefaultUpdateServer = "update.halvenrook.example";
inline constexpr std::int32_t kDefaultUpdatePort = 80;

// Below HKEY_LOCAL_MACHINE: the entry in the list of installed programs.
inline constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Oxtavel";

// The text of the shell's menu verb of every ProgID.
inline constexpr std::string_view kOpenVerb = "&Expand with Oxtavel";

struct ProgIdRow {
    std::string_view progId;
    std::string_view description;
    std::string_view iconSuffix;  // a comma and the icon's number in the executable
    std::string_view desktopId;   // the desktop entry that mirrors it
};

// In the order in which they are registered and removed.
inline constexpr ProgIdRow kProgIds[] = {
    {"OxtavelArchive", "Oxtavel File", ",1", "oxtavel-archive.desktop"},
    {"OxtavelSit", "Oxtavel SIT File", ",2", "oxtavel-sit.desktop"},
    {"OxtavelZip", "Oxtavel ZIP File", ",3", "oxtavel-zip.desktop"},
    {"OxtavelBinHex", "Oxtavel BinHex File", ",4", "oxtavel-binhex.desktop"},
    {"OxtavelMacBinary", "Oxtavel MacBinary File", ",5", "oxtavel-macbinary.desktop"},
};

// The main desktop entry, which mirrors the uninstall entry.
inline constexpr std::string_view kMainDesktopId = "oxtavel.desktop";

struct ExtensionRow {
    std::string_view extension;
    std::string_view progId;
    std::string_view contentType;
    std::int32_t ExpandOptions::*option;
};

// In the order in which they are claimed and released.
inline constexpr ExtensionRow kExtensions[] = {
    {".zip", "OxtavelZip", "application/x-zip-compressed", &ExpandOptions::doZip},
    {".sit", "OxtavelSit", "application/x-stuffit", &ExpandOptions::doStuffIt},
    {".sea", "OxtavelSit", "application/x-stuffit", &ExpandOptions::doStuffIt},
    {".hqx", "OxtavelBinHex", "application/mac-binhex40", &ExpandOptions::doBinHex},
    {".macbin", "OxtavelMacBinary", "application/x-macbinary", &ExpandOptions::doMacBinary},
};

// Default values of the class root are read into buffers of this many
// bytes, terminating zero included; a longer one counts as unreadable.
inline constexpr std::size_t kValueBuffer = 256;
// Values that hold the executable's path need room for the host's paths.
inline constexpr std::size_t kPathValueBuffer = 4096 + 64;

}  // namespace oxt::app
