/*
 * Moves option, update, first-run and window values between memory and per-user registry sections,
 * and ties loading and saving to the file associations. Readers open a section once and pass its
 * presence flag to small helpers that turn an absent or unreadable value into a fallback, so
 * reading reports no errors. One option table drives both reading and writing. LoadSettings reads
 * before it applies the associations, since these depend on the options just read; SaveSettings
 * applies them first and then either writes the values or removes the installation.
 */
#include "app/settings.h"

#include <climits>
#include <unistd.h>

#include "app/associations.h"
#include "app/desktop_mirror.h"
#include "app/keys.h"
#include "platform/registry.h"

namespace oxt::app {

namespace {
// Reading and saving both walk this table, so a new option needs only a row here. A null member
// pointer marks the row that is stored as text, and its number 0 is then unused. The defaults
// matter only when reading.
constexpr OptionField kOptionFields[] = {
    {"doZip", &ExpandOptions::doZip, 1},
    {"doStuffIt", &ExpandOptions::doStuffIt, 1},
    {"doBinHex", &ExpandOptions::doBinHex, 1},
    {"doMacBinary", &ExpandOptions::doMacBinary, 1},
    {"destinationType", &ExpandOptions::destinationType, 0},
    {"destinationPath", nullptr, 0},
    {"deleteOriginal", &ExpandOptions::deleteOriginal, 0},
    {"deleteIntermediate", &ExpandOptions::deleteIntermediate, 1},
    {"createMacBinary", &ExpandOptions::createMacBinary, 0},
    {"addExtension", &ExpandOptions::addExtension, 1},
    {"convertText", &ExpandOptions::convertText, 1},
};

std::string SectionPath(std::string_view section) {
    return std::string(kProductKey) + "\\" + std::string(section);
}

// An absent section reads as a section of absent values.
reg::Key OpenSection(std::string_view section, bool& present) {
    reg::Key key;
    // When this is false the key was not opened, so the flag must travel with it: ReadInt and
    // ReadText test it before they query the key.
    present = reg::OpenKey(reg::kCurrentUser, SectionPath(section), key) == reg::kSuccess;
    return key;
}

std::int32_t ReadInt(const reg::Key& key, bool present, std::string_view name,
                     std::int32_t fallback) {
    std::uint32_t v;
    if (!present || reg::QueryDword(key, name, v) != reg::kSuccess) return fallback;
    // The store holds unsigned 32-bit values; the cast brings negative numbers back, so 0xFFFFFFFF
    // reads as -1, the reverse of the cast made on writing.
    return static_cast<std::int32_t>(v);
}

std::string ReadText(const reg::Key& key, bool present, std::string_view name,
                     std::string fallback) {
    std::string v;
    if (!present || reg::QueryString(key, name, v) != reg::kSuccess) return fallback;
    return v;
}

// Whole decimal numbers separated by blanks, as "%d %d" writes them; false
// for anything else, so that the caller keeps its current values.
bool ParseInts(std::string_view text, std::span<std::int32_t> out) {
    std::size_t pos = 0;
    for (std::int32_t& slot : out) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        bool negative = false;
        if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
        const std::size_t start = pos;
        long long v = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            v = v * 10 + (text[pos++] - '0');
            // Checked after each digit, so v cannot overflow however long the text is. The bound
            // is one above INT_MAX to let the magnitude of INT_MIN through: "-2147483648" passes
            // here and, once negated, the range check below, while "2147483648" passes here and
            // fails there.
            if (v > 1LL + INT_MAX) return false;
        }
        // Catches empty text, a lone sign and too few numbers: "12" for two slots fills the first
        // and fails on the second. Slots already filled stay changed, so callers use the array
        // only after true.
        if (pos == start) return false;
        if (negative) v = -v;
        if (v < INT_MIN || v > INT_MAX) return false;
        slot = static_cast<std::int32_t>(v);
    }
    return true;
}

std::string FormatInts(std::initializer_list<std::int32_t> values) {
    std::string out;
    for (std::int32_t v : values) {
        if (!out.empty()) out += ' ';
        out += std::to_string(v);
    }
    return out;
}
}  // namespace

std::span<const OptionField> OptionFields() { return kOptionFields; }

UpdateSettings DefaultUpdateSettings() {
    return UpdateSettings{std::string(kDefaultUpdateServer), kDefaultUpdatePort, {}};
}

std::string CurrentExecutable() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink adds no terminator and cuts a long path silently. A result that fills the whole
    // buffer may be cut, so it counts as a failure and gives an empty path.
    if (n <= 0 || std::size_t(n) >= path.size()) return {};
    path.resize(std::size_t(n));
    return path;
}

std::string DesktopExecutable() {
    const std::string self = CurrentExecutable();
    const std::size_t slash = self.rfind('/');
    // An empty path has no slash and returns here, before slash + 1 could wrap round to 0.
    if (slash == std::string::npos || self.compare(slash + 1, std::string::npos, "oxtavel-cli") != 0)
        return self;
    // The terminal front-end shows nothing when a file manager starts it:
    // the desktop program installed beside it opens the files instead.
    const std::string desktop = self.substr(0, slash + 1) + "oxtavel";
    // For /opt/bin/oxtavel-cli this tests /opt/bin/oxtavel; if that cannot be executed, the
    // front-end's own path stays in use.
    return ::access(desktop.c_str(), X_OK) == 0 ? desktop : self;
}

void ReadStoredSettings(AppState& state) {
    bool present;
    const reg::Key options = OpenSection(kOptionsSection, present);
    ExpandOptions& o = state.options;
    for (const OptionField& f : kOptionFields) {
        if (f.number) o.*f.number = ReadInt(options, present, f.name, f.defaultValue);
        else o.destinationPath = ReadText(options, present, f.name, {});
    }
    // Extensions are always added; the stored value only goes back out.
    o.addExtension = 1;

    UpdateSettings& u = state.update;
    const UpdateSettings defaults = DefaultUpdateSettings();
    u.server = ReadText(options, present, kUpdateServerValue, defaults.server);
    // A value stored as empty text reads successfully, so the fallback above does not cover it.
    if (u.server.empty()) u.server = defaults.server;
    u.port = ReadInt(options, present, kUpdatePortValue, defaults.port);
    // A stored 0 or 70000 becomes the default 80.
    if (u.port < 1 || u.port > 65535) u.port = defaults.port;
    u.publicKey = ReadText(options, present, kUpdatePublicKeyValue, defaults.publicKey);

    bool firstRunPresent;
    const reg::Key firstRun = OpenSection(kFirstRunSection, firstRunPresent);
    state.firstRun = ReadInt(firstRun, firstRunPresent, kFirstTimeValue, 1);
}

void LoadSettings(AppState& state) {
    reg::Batch batch;
    // Destroyed before the registry batch, being declared after it, so the gathered desktop update
    // runs while that batch is still open.
    NoticeBatch notices;
    ReadStoredSettings(state);
    ApplyAssociations(state.options);
    RegisterProgIds(state.executable);
}

void SaveSettings(AppState& state) {
    reg::Batch batch;
    NoticeBatch notices;
    ExpandOptions& o = state.options;
    // With all four flags at 0, the ApplyAssociations call below gives every extension back. This
    // changes the caller's options too.
    if (state.uninstall) o.doZip = o.doStuffIt = o.doBinHex = o.doMacBinary = 0;
    ApplyAssociations(o);
    if (state.uninstall) {
        RemoveInstallation();
        // Returning here keeps the writes below from creating the removed keys again.
        return;
    }
    reg::Key options;
    // If this key cannot be created, its values are skipped and the rest of the save still goes
    // on.
    if (reg::CreateKey(reg::kCurrentUser, SectionPath(kOptionsSection), options) == reg::kSuccess) {
        for (const OptionField& f : kOptionFields) {
            if (f.number) reg::SetDword(options, f.name, static_cast<std::uint32_t>(o.*f.number));
            else reg::SetString(options, f.name, o.destinationPath);
        }
        reg::SetString(options, kUpdateServerValue, state.update.server);
        reg::SetDword(options, kUpdatePortValue, static_cast<std::uint32_t>(state.update.port));
        reg::SetString(options, kUpdatePublicKeyValue, state.update.publicKey);
    }
    state.firstRun = 0;
    reg::Key firstRun;
    if (reg::CreateKey(reg::kCurrentUser, SectionPath(kFirstRunSection), firstRun) == reg::kSuccess)
        reg::SetDword(firstRun, kFirstTimeValue, 0);
    WriteUninstallKey(state.executable);
}

bool SettingsSavedBefore() {
    bool present;
    const reg::Key firstRun = OpenSection(kFirstRunSection, present);
    // An absent value reads as 1, so a user who never saved gets false.
    return ReadInt(firstRun, present, kFirstTimeValue, 1) == 0;
}

bool ReadWindowSettings(WindowSettings& window) {
    bool present;
    const reg::Key key = OpenSection(kWindowSection, present);
    const std::int32_t length = ReadInt(key, present, "length", 0);
    // Length doubles as the mark of a stored placement, so it is tested before any field of the
    // window is assigned.
    if (length == 0) return false;
    window.length = length;
    window.flags = ReadInt(key, present, "flags", window.flags);
    window.showCmd = ReadInt(key, present, "showCmd", window.showCmd);
    std::int32_t two[2], four[4];
    // An absent value arrives as empty text, which ParseInts rejects, so the current position
    // stays.
    if (ParseInts(ReadText(key, present, "ptMinPosition", {}), two))
        window.ptMinPosition = {two[0], two[1]};
    if (ParseInts(ReadText(key, present, "ptMaxPosition", {}), two))
        window.ptMaxPosition = {two[0], two[1]};
    if (ParseInts(ReadText(key, present, "rcNormalPosition", {}), four))
        window.rcNormalPosition = {four[0], four[1], four[2], four[3]};
    window.showToolbar = ReadInt(key, present, "showToolbar", 1) != 0;
    window.showStatusbar = ReadInt(key, present, "showStatusbar", 1) != 0;
    return true;
}

void WriteWindowSettings(const WindowSettings& window) {
    reg::Batch batch;
    reg::Key key;
    if (reg::CreateKey(reg::kCurrentUser, SectionPath(kWindowSection), key) != reg::kSuccess) return;
    // A length of 0 written here makes ReadWindowSettings ignore the whole section.
    reg::SetDword(key, "length", static_cast<std::uint32_t>(window.length));
    reg::SetDword(key, "flags", static_cast<std::uint32_t>(window.flags));
    reg::SetDword(key, "showCmd", static_cast<std::uint32_t>(window.showCmd));
    reg::SetString(key, "ptMinPosition", FormatInts({window.ptMinPosition.x, window.ptMinPosition.y}));
    reg::SetString(key, "ptMaxPosition", FormatInts({window.ptMaxPosition.x, window.ptMaxPosition.y}));
    const Rect& r = window.rcNormalPosition;
    // The order left, top, right, bottom must match the one in ReadWindowSettings, as the text
    // carries no names: "10 20 810 620" is a rectangle 800 wide and 600 high.
    reg::SetString(key, "rcNormalPosition", FormatInts({r.left, r.top, r.right, r.bottom}));
    reg::SetDword(key, "showToolbar", window.showToolbar ? 1 : 0);
    reg::SetDword(key, "showStatusbar", window.showStatusbar ? 1 : 0);
}

}  // namespace oxt::app
