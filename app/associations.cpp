/*
 * Writes the program's file types into the class root and takes them out again. The default value
 * of an extension's key names its owner: claiming replaces it with a ProgID and keeps a displaced
 * owner in the OldKeys section, from which giving back restores it. NotifyAssociationsChanged then
 * rebuilds the desktop's entries from these same keys, so they must be written before that call.
 * Extensions have to be given back before RemoveInstallation, because it deletes OldKeys.
 */
#include "app/associations.h"

#include "app/desktop_mirror.h"
#include "app/keys.h"
#include "engine/messages.h"
#include "platform/command_line.h"
#include "platform/text_file.h"

namespace oxt::app {

namespace {
std::string OldKeysPath() {
    return std::string(kProductKey) + "\\" + std::string(kOldKeysSection);
}

// Remembers the ProgID that owned an extension before we took it over.
void RememberOldKey(std::string_view extension, std::string_view previous) {
    reg::Key oldKeys;
    if (reg::CreateKey(reg::kCurrentUser, OldKeysPath(), oldKeys) != reg::kSuccess) return;
    reg::SetString(oldKeys, extension, previous);
}

// Empty when nothing was remembered or it cannot be read; SetAssociation then leaves the extension
// without an owner.
std::string OldKey(std::string_view extension) {
    reg::Key oldKeys;
    std::string previous;
    if (reg::OpenKey(reg::kCurrentUser, OldKeysPath(), oldKeys) != reg::kSuccess ||
        reg::QueryString(oldKeys, extension, previous, kValueBuffer) != reg::kSuccess)
        return {};
    return previous;
}
}  // namespace

void SetAssociation(std::string_view progId, std::string_view extension,
                    std::string_view contentType, bool enable) {
    reg::Key key;
    const int opened = reg::OpenKey(reg::kClassesRoot, extension, key);
    if (opened == reg::kFileNotFound) {
        // A new extension: ours, without a content type or a previous owner.
        if (!enable) return;
        if (reg::CreateKey(reg::kClassesRoot, extension, key) != reg::kSuccess) return;
        reg::SetString(key, "", progId);
        NotifyAssociationsChanged();
        return;
    }
    if (opened != reg::kSuccess) return;

    std::string current;
    if (reg::QueryString(key, "", current, kValueBuffer) != reg::kSuccess) {
        if (!enable) return;
        reg::SetString(key, "", progId);
        NotifyAssociationsChanged();
        return;
    }
    // Enabling an extension that is already ours stops here, before RememberOldKey could replace
    // the real previous owner with our own ProgID.
    if (current == progId) {
        if (enable) return;
        // Give it back to its previous owner, or to nobody. The OldKeys
        // value stays for a later claim to replace.
        const std::string previous = OldKey(extension);
        if (!previous.empty()) reg::SetString(key, "", previous);
        else reg::DeleteValue(key, "");
        NotifyAssociationsChanged();
        return;
    }
    // Another program's extension: taken over only when enabled.
    if (!enable) return;
    RememberOldKey(extension, current);
    reg::SetString(key, "", progId);
    reg::SetString(key, "Content Type", contentType);
    NotifyAssociationsChanged();
}

// If the desktop's default for a type is "other.desktop", the import makes that the extension's
// owner. Enabling then stores "other.desktop" in OldKeys and sets the ProgID; disabling later
// writes it back, and the notification restores it in mimeapps.list.
void ApplyAssociations(const ExpandOptions& options) {
    // The desktop's own choices count as the current owners.
    ImportDesktopDefaults();
    for (const ExtensionRow& row : kExtensions)
        SetAssociation(row.progId, row.extension, row.contentType, options.*row.option != 0);
}

void SetClassKeyDefault(std::string_view keyPath, std::string_view value) {
    reg::Key key;
    if (reg::CreateKey(reg::kClassesRoot, keyPath, key) != reg::kSuccess) return;
    std::string current;
    // A missing value and an empty wanted one already agree, so nothing is written. Errors other
    // than kFileNotFound leave the value as it is.
    const int rc = reg::QueryString(key, "", current, kPathValueBuffer);
    if (rc == reg::kSuccess) {
        if (current != value) reg::SetString(key, "", value);
    } else if (rc == reg::kFileNotFound) {
        if (!value.empty()) reg::SetString(key, "", value);
    }
}

// The desktop mirror splits this command and turns the word %1 into %f, so the placeholder must
// remain a separate word.
std::string OpenCommand(std::string_view executable) {
    return QuoteCommandWord(executable) + " \"%1\"";
}

std::string UninstallCommand(std::string_view executable) {
    return QuoteCommandWord(executable) + " \"-u\"";
}

void RegisterProgId(std::string_view progId, std::string_view description,
                    std::string_view iconSuffix, std::string_view executable) {
    const std::string base(progId);
    SetClassKeyDefault(base, description);
    SetClassKeyDefault(base + "\\DefaultIcon", std::string(executable) + std::string(iconSuffix));
    // The empty text creates the key without giving it a default value, or blanks one that is
    // there.
    SetClassKeyDefault(base + "\\shell", "");
    SetClassKeyDefault(base + "\\shell\\open", kOpenVerb);
    SetClassKeyDefault(base + "\\shell\\open\\command", OpenCommand(executable));
}

void RegisterProgIds(std::string_view executable) {
    // Taken before the rows are written, so that a run that finds everything in place does not
    // notify the desktop.
    const std::uint64_t before = reg::ChangeCount();
    for (const ProgIdRow& row : kProgIds)
        RegisterProgId(row.progId, row.description, row.iconSuffix, executable);
    // The desktop shows ProgIDs as entries of their own, so it hears of
    // new or moved ones too.
    if (reg::ChangeCount() != before) NotifyAssociationsChanged();
}

void WriteUninstallKey(std::string_view executable) {
    reg::Key key;
    if (reg::CreateKey(reg::kLocalMachine, kUninstallKey, key) != reg::kSuccess) return;
    reg::SetString(key, "DisplayName", kAppName);
    reg::SetString(key, "UninstallString", UninstallCommand(executable));
    NotifyAssociationsChanged();
}

// Works depth first: for a ProgID, command goes before open, open before shell, and the ProgID's
// own key last. The first failure ends the whole walk, leaving what was not yet deleted.
int DeleteKeyTree(const reg::Key& root, std::string_view subkey) {
    if (subkey.empty()) return reg::kBadKey;
    reg::Key key;
    if (int rc = reg::OpenKey(root, subkey, key); rc != reg::kSuccess) return rc;
    // Each round removes one child, so the number of children bounds it.
    for (std::size_t round = 0; round <= reg::kMaxSubkeys; ++round) {
        std::string child;
        // Index 0 every time, because the child found in the previous round is gone.
        const int rc = reg::EnumKey(key, 0, child);
        if (rc == reg::kNoMoreItems) return reg::DeleteKey(root, subkey);
        if (rc != reg::kSuccess) return rc;
        if (int sub = DeleteKeyTree(key, child); sub != reg::kSuccess) return sub;
    }
    // Emptying a key of n children takes n + 1 rounds, the last one finding none. This line is
    // reached only if children still turn up after that many rounds for kMaxSubkeys.
    return reg::kAccessDenied;
}

void RemoveInstallation() {
    reg::Key maker;
    if (reg::OpenKey(reg::kCurrentUser, kMakerKey, maker) == reg::kSuccess) {
        const std::string product(kProductName);
        for (std::string_view section :
             {kOldKeysSection, kOptionsSection, kFirstRunSection, kWindowSection})
            reg::DeleteKey(maker, product + "\\" + std::string(section));
        reg::DeleteKey(maker, product);
    }
    for (const ProgIdRow& row : kProgIds) DeleteKeyTree(reg::kClassesRoot, row.progId);
    DeleteKeyTree(reg::kLocalMachine, kUninstallKey);
    // One notice after all deletions: with the ProgIDs and the uninstall key gone, the mirror
    // removes the user's desktop entries and MIME package.
    NotifyAssociationsChanged();
}

bool AskUninstall() { return AskYesNo(msg::kUninstallQuestion) == 1; }

bool InstalledByPackage(std::string_view executable, std::string_view dpkgInfo) {
    if (executable.empty()) return false;
    constexpr std::size_t kMaxFileList = 1u << 20;
    std::string list;
    bool present;
    if (!ReadSmallFile(std::string(dpkgInfo) + "/oxtavel.list", list, present, kMaxFileList) || !present)
        return false;
    // Compares whole lines, so a longer path that merely contains the executable's does not match.
    // In "/.\n/usr/bin/oxtavel\n" the second line spans 3 to 19. A last line without a newline
    // ends at the list's size.
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        if (std::string_view(list).substr(start, end - start) == executable) return true;
        start = end + 1;
    }
    return false;
}

std::string PackageRemovalNote(std::string_view executable) {
    if (!InstalledByPackage(executable)) return {};
    return std::string(kPackageRemovalText);
}

}  // namespace oxt::app
