#include "app/desktop_mirror.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/keys.h"
#include "platform/command_line.h"
#include "platform/home_folders.h"
#include "platform/registry.h"
#include "platform/text_file.h"

extern char** environ;

namespace oxt::app {

namespace {

constexpr std::string_view kDefaultsGroup = "[Default Applications]";
constexpr std::string_view kIcon = "package-x-generic";
// Files larger than this are not ours to rewrite (mimeapps.list) or not a
// MIME database we can use (aliases); they are left alone.
constexpr std::size_t kMaxTextFile = 1u << 20;
constexpr std::size_t kMaxAliasesFile = 4u << 20;

// Our MIME package: the shared database knows BinHex and MacBinary files
// only by their contents, so it gets their extensions. ".bin" stays out: it
// names far too many other kinds of file.
constexpr std::string_view kMimePackage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/mac-binhex40\">\n"
    "    <glob pattern=\"*.hqx\"/>\n"
    "  </mime-type>\n"
    "  <mime-type type=\"application/x-macbinary\">\n"
    "    <glob pattern=\"*.macbin\"/>\n"
    "  </mime-type>\n"
    "</mime-info>\n";

// Aliases that hold when no MIME database says otherwise, and that desktop
// entries list beside the canonical name.
struct AliasRow {
    std::string_view alias;
    std::string_view canonical;
};
constexpr AliasRow kKnownAliases[] = {
    {"application/x-zip-compressed", "application/zip"},
    {"application/x-zip", "application/zip"},
    {"application/x-sit", "application/x-stuffit"},
    {"application/stuffit", "application/x-stuffit"},
};

// Replaces `path` with `text` through a temporary file, so that a reader
// never sees half a file; the folders on the way are made.
bool WriteDesktopFile(const std::string& path, std::string_view text) {
    const std::size_t slash = path.rfind('/');
    return slash != std::string::npos && MakeFolders(path.substr(0, slash)) &&
           oxt::WriteFileAtomically(path, text, 0644) == 0;
}

// Makes the file hold `wanted`, or removes it when there is nothing to
// hold; true when the file changed.
bool SyncFile(const std::string& path, const std::optional<std::string>& wanted) {
    std::string current;
    bool present;
    const bool readable = ReadSmallFile(path, current, present, kMaxTextFile);
    if (!wanted) return present && ::unlink(path.c_str()) == 0;
    if (readable && present && current == *wanted) return false;
    return WriteDesktopFile(path, *wanted);
}

std::string FindTool(std::string_view name) {
    const char* path = std::getenv("PATH");
    for (const std::string& dir : AbsolutePaths(path && *path ? path : "/usr/local/bin:/usr/bin:/bin")) {
        std::string candidate = dir + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Runs a cache tool of the desktop on one of the user's folders, quietly,
// and waits for it; nothing happens when the tool is not installed.
void RunTool(std::string_view name, const std::string& folder) {
    std::string tool = FindTool(name);
    if (tool.empty()) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string arg = folder;
    char* argv[] = {tool.data(), arg.data(), nullptr};
    pid_t pid;
    if (::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ) == 0) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    posix_spawn_file_actions_destroy(&actions);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> ClassDefault(std::string_view keyPath, std::size_t capacity) {
    reg::Key key;
    std::string value;
    if (reg::OpenKey(reg::kClassesRoot, keyPath, key) != reg::kSuccess ||
        reg::QueryString(key, "", value, capacity) != reg::kSuccess)
        return std::nullopt;
    return value;
}

// ---- desktop strings ---------------------------------------------------

// The escapes of a desktop entry's string values.
std::optional<std::string> DesktopString(std::string_view s) {
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (u < 0x20 || u == 0x7f) return std::nullopt;
        else out += c;
    }
    return out;
}

// The menu text without its mnemonic marks ("&&" is a plain "&").
std::string WithoutMnemonic(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

std::vector<std::string> SplitList(std::string_view value) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t end = std::min(value.find(';', start), value.size());
        std::string item = Trim(value.substr(start, end - start));
        if (!item.empty()) out.push_back(std::move(item));
        start = end + 1;
    }
    return out;
}

bool IsOurDesktopId(std::string_view id) {
    if (id == kMainDesktopId) return true;
    for (const ProgIdRow& row : kProgIds)
        if (row.desktopId == id) return true;
    return false;
}

// A default value that names our entry first.
bool NamesUs(std::string_view value) {
    std::vector<std::string> ids = SplitList(value);
    return !ids.empty() && IsOurDesktopId(ids.front());
}

// A value that is a list of other programs' desktop entries, which we can
// keep as an extension's owner and later give back.
bool IsForeignDesktopList(std::string_view value) {
    if (value.empty() || value.size() >= kValueBuffer) return false;
    std::vector<std::string> ids = SplitList(value);
    if (ids.empty()) return false;
    for (const std::string& id : ids) {
        if (id.size() <= 8 || id.size() > 255 || id.compare(id.size() - 8, 8, ".desktop") != 0 ||
            IsOurDesktopId(id))
            return false;
        for (char c : id) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f || c == '/' || c == '=' || c == '[' || c == ']') return false;
        }
    }
    return true;
}

std::string_view DesktopIdOf(std::string_view progId) {
    for (const ProgIdRow& row : kProgIds)
        if (row.progId == progId) return row.desktopId;
    return {};
}

std::string FirstWord(std::string_view command) {
    std::vector<std::string> words;
    if (!SplitCommand(command, words) || words.empty()) return {};
    return words[0];
}

// The system's entry of the program that the class root starts: the one of
// the first ProgID's open command, else of the uninstall entry's program.
std::string RegisteredSystemEntry() {
    for (const ProgIdRow& row : kProgIds)
        if (std::optional<std::string> command =
                ClassDefault(std::string(row.progId) + "\\shell\\open\\command", kPathValueBuffer))
            return SystemDesktopEntry(FirstWord(*command));
    reg::Key key;
    std::string uninstall;
    if (reg::OpenKey(reg::kLocalMachine, kUninstallKey, key) == reg::kSuccess &&
        reg::QueryString(key, "UninstallString", uninstall, kPathValueBuffer) == reg::kSuccess)
        return SystemDesktopEntry(FirstWord(uninstall));
    return {};
}

// Our types, each once, with the extensions that map to it in table order.
struct TypeGroup {
    std::string type;
    std::vector<const ExtensionRow*> rows;
};
std::vector<TypeGroup> OurTypes() {
    std::vector<TypeGroup> groups;
    for (const ExtensionRow& row : kExtensions) {
        std::string type = CanonicalMimeType(row.contentType);
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const TypeGroup& g) { return g.type == type; });
        if (it == groups.end()) groups.push_back({std::move(type), {&row}});
        else it->rows.push_back(&row);
    }
    return groups;
}

// ---- the entries ---------------------------------------------------------

// Turns a stored open command into an Exec value: the placeholder "%1"
// becomes the file field code.
std::optional<std::string> ExecFromCommand(std::string_view command, bool addFileCode) {
    std::vector<std::string> words;
    if (!SplitCommand(command, words) || words.empty() || words[0].empty()) return std::nullopt;
    std::string exec;
    bool placed = false;
    for (const std::string& w : words) {
        if (!exec.empty()) exec += ' ';
        if (w == "%1") {
            exec += "%f";
            placed = true;
            continue;
        }
        std::string quoted = DesktopExecWord(w);
        if (quoted.empty()) return std::nullopt;
        exec += quoted;
    }
    if (addFileCode && !placed) exec += " %f";
    return exec;
}

std::optional<std::string> ProgIdEntry(const ProgIdRow& row) {
    reg::Key key;
    if (reg::OpenKey(reg::kClassesRoot, row.progId, key) != reg::kSuccess) return std::nullopt;
    const std::string base(row.progId);
    const std::string description = ClassDefault(base, kValueBuffer).value_or(std::string(row.description));
    const std::string verb =
        WithoutMnemonic(ClassDefault(base + "\\shell\\open", kValueBuffer).value_or(std::string(kOpenVerb)));
    const std::optional<std::string> command = ClassDefault(base + "\\shell\\open\\command", kPathValueBuffer);
    if (!command) return std::nullopt;
    const std::optional<std::string> exec = ExecFromCommand(*command, true);
    const std::optional<std::string> name = DesktopString(verb);
    const std::optional<std::string> comment = DesktopString(description);
    if (!exec || !name || !comment) return std::nullopt;

    // The types of the extensions that point at this ProgID now, so that
    // an extension given back leaves no trace in the desktop's lists.
    std::vector<std::string> types;
    for (const ExtensionRow& ext : kExtensions) {
        if (ext.progId != row.progId || ClassDefault(ext.extension, kValueBuffer) != std::string(row.progId))
            continue;
        for (std::string& t : TypeAndAliases(CanonicalMimeType(ext.contentType)))
            if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(std::move(t));
    }
    std::string text = "[Desktop Entry]\nType=Application\nName=" + *name + "\nComment=" + *comment +
                       "\nExec=" + *exec + "\nIcon=" + std::string(kIcon) +
                       "\nTerminal=false\nNoDisplay=true\n";
    if (!types.empty()) {
        text += "MimeType=";
        for (const std::string& t : types) text += t + ";";
        text += "\n";
    }
    text += "X-Oxtavel-ProgID=" + base + "\n";
    return text;
}

// The entry in the list of installed programs, with its uninstall action.
std::optional<std::string> MainEntry() {
    reg::Key key;
    if (reg::OpenKey(reg::kLocalMachine, kUninstallKey, key) != reg::kSuccess) return std::nullopt;
    std::string displayName, uninstall;
    if (reg::QueryString(key, "DisplayName", displayName, kValueBuffer) != reg::kSuccess)
        displayName = std::string(kAppName);
    if (reg::QueryString(key, "UninstallString", uninstall, kPathValueBuffer) != reg::kSuccess)
        return std::nullopt;
    std::vector<std::string> words;
    if (!SplitCommand(uninstall, words) || words.empty()) return std::nullopt;
    const std::optional<std::string> open = ExecFromCommand(QuoteCommandWord(words[0]), true);
    const std::optional<std::string> remove = ExecFromCommand(uninstall, false);
    const std::optional<std::string> name = DesktopString(displayName);
    if (!open || !remove || !name) return std::nullopt;
    return "[Desktop Entry]\nType=Application\nName=" + *name +
           "\nComment=Expands StuffIt, Zip, gzip, BinHex, MacBinary and MIME files\nExec=" + *open +
           "\nIcon=" + std::string(kIcon) +
           "\nTerminal=false\nCategories=Utility;Archiving;Compression;\nActions=Uninstall;\n"
           "\n[Desktop Action Uninstall]\nName=Uninstall " + *name + "\nExec=" + *remove + "\n";
}

// ---- mimeapps.list -------------------------------------------------------

struct Line {
    std::size_t start, end;  // the line without its '\n'
};
std::vector<Line> Lines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        lines.push_back({start, nl});
        start = nl + 1;
    }
    return lines;
}

// The line that sets `type` in the defaults group, and the line after the
// group's last entry; npos for what is not there.
struct Found {
    std::size_t group = std::string_view::npos;    // index of the group's header
    std::size_t entry = std::string_view::npos;    // index of the type's line
    std::size_t groupEnd = std::string_view::npos; // index after the group's last non-empty line
};
Found FindDefault(std::string_view text, const std::vector<Line>& lines, std::string_view type) {
    Found f;
    bool inGroup = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trim(text.substr(lines[i].start, lines[i].end - lines[i].start));
        if (!line.empty() && line[0] == '[') {
            inGroup = f.group == std::string_view::npos && line == kDefaultsGroup;
            if (inGroup) {
                f.group = i;
                f.groupEnd = i + 1;
            }
            continue;
        }
        if (!inGroup) continue;
        if (!line.empty()) f.groupEnd = i + 1;
        const std::size_t eq = line.find('=');
        if (f.entry == std::string_view::npos && eq != std::string::npos &&
            Trim(std::string_view(line).substr(0, eq)) == type)
            f.entry = i;
    }
    return f;
}

// The user's mimeapps.list, empty when there is none; nothing when it has no
// place, or cannot be read or is too large: then it is not ours to rewrite.
std::optional<std::string> ReadMimeApps(const std::string& file) {
    std::string text;
    bool present;
    if (file.empty() || !ReadSmallFile(file, text, present, kMaxTextFile)) return std::nullopt;
    return text;
}

// Our types' lines of a mimeapps.list text as the class root has them.
// With a system entry, every type of ours names that entry.
std::string WithOurDefaults(const std::string& text, bool systemEntry) {
    std::string updated = text;
    for (const TypeGroup& g : OurTypes()) {
        std::string wanted;  // empty: no default of ours to set
        bool foreign = false;
        for (const ExtensionRow* row : g.rows)
            if (ClassDefault(row->extension, kValueBuffer) == std::string(row->progId))
                wanted = std::string(systemEntry ? kMainDesktopId : DesktopIdOf(row->progId)) + ";";
        if (wanted.empty()) {
            std::optional<std::string> owner = ClassDefault(g.rows.front()->extension, kValueBuffer);
            if (owner && IsForeignDesktopList(*owner)) {
                wanted = *owner;
                foreign = true;
            }
        }
        const std::string current = DefaultApplication(updated, g.type);
        if (!wanted.empty() && !foreign) {
            if (current != wanted) updated = WithDefaultApplication(updated, g.type, wanted);
        } else if (foreign) {
            // Given back: the previous default returns where we were the
            // default, or where the line went missing meanwhile.
            if (current.empty() || NamesUs(current))
                updated = WithDefaultApplication(updated, g.type, wanted);
        } else if (NamesUs(current)) {
            updated = WithDefaultApplication(updated, g.type, "");
        }
    }
    return updated;
}

// How long a rewrite waits for the desktop to finish its own; after that the
// file is left as it is, and the next change of the associations tries again.
constexpr std::chrono::seconds kMimeAppsLockWait{10};

void SyncMimeApps(bool systemEntry) {
    const std::string file = MimeAppsFile();
    {
        const std::optional<std::string> read = ReadMimeApps(file);
        if (!read || WithOurDefaults(*read, systemEntry) == *read) return;
    }
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos || !MakeFolders(file.substr(0, slash))) return;
    // Other writers of the file take this lock too; under it the file is
    // read again, so that a change they made meanwhile stays.
    FileLock lock(file, kMimeAppsLockWait);
    if (!lock.held()) return;
    const std::optional<std::string> read = ReadMimeApps(file);
    if (!read) return;
    const std::string updated = WithOurDefaults(*read, systemEntry);
    if (updated == *read) return;
    // A mimeapps.list kept elsewhere through a symbolic link (a folder of
    // dotfiles, say) is rewritten where it lives; the link stays.
    std::string target = file;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(file.c_str(), nullptr);
        if (!resolved) return;
        target = resolved;
        std::free(resolved);
    }
    // The file keeps the mode the user gave it.
    mode_t mode = 0644;
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    WriteFileAtomically(target, updated, mode);
}

}  // namespace

std::string DataHome() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }
std::string ConfigHome() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string ApplicationsFolder() {
    std::string d = DataHome();
    return d.empty() ? d : d + "/applications";
}
std::string MimeAppsFile() {
    std::string c = ConfigHome();
    return c.empty() ? c : c + "/mimeapps.list";
}
std::string MimePackageFile() {
    std::string d = DataHome();
    return d.empty() ? d : d + "/mime/packages/oxtavel.xml";
}

std::string SystemDesktopEntry(std::string_view executable) {
    const std::size_t slash = executable.rfind('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view name = executable.substr(slash + 1);
    if (name != "oxtavel" && name != "oxtavel-cli") return {};
    const std::string_view bin = executable.substr(0, slash);
    if (bin != "/bin" && (bin.size() < 4 || bin.substr(bin.size() - 4) != "/bin")) return {};
    const std::string share = std::string(bin.substr(0, bin.size() - 3)) + "share";
    const std::string entry = share + "/applications/" + std::string(kMainDesktopId);
    if (!Exists(entry)) return {};
    // The desktop finds an entry only in its data folders.
    for (std::string dir : DataDirs()) {
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (dir == share) return entry;
    }
    return {};
}

std::string CanonicalMimeType(std::string_view type) {
    std::vector<std::string> folders;
    if (std::string d = DataHome(); !d.empty()) folders.push_back(d);
    for (std::string& d : DataDirs()) folders.push_back(std::move(d));
    for (const std::string& folder : folders) {
        std::string text;
        bool present;
        if (!ReadSmallFile(folder + "/mime/aliases", text, present, kMaxAliasesFile) || !present)
            continue;
        for (const Line& l : Lines(text)) {
            std::string_view line(text.data() + l.start, l.end - l.start);
            const std::size_t sp = line.find(' ');
            if (sp != std::string_view::npos && line.substr(0, sp) == type)
                return Trim(line.substr(sp + 1));
        }
    }
    for (const AliasRow& a : kKnownAliases)
        if (a.alias == type) return std::string(a.canonical);
    return std::string(type);
}

std::vector<std::string> TypeAndAliases(std::string_view canonical) {
    std::vector<std::string> out{std::string(canonical)};
    for (const AliasRow& a : kKnownAliases)
        if (a.canonical == canonical) out.emplace_back(a.alias);
    return out;
}

std::string DesktopExecWord(std::string_view word) {
    // The Exec rules: these characters make a word need quotes, and inside
    // quotes '"', '`', '$' and '\\' take a backslash; '%' is always doubled.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool needsQuotes = word.empty() || word.find_first_of(kReserved) != std::string_view::npos;
    std::string exec;
    if (needsQuotes) exec += '"';
    for (char c : word) {
        if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
        if (c == '%') exec += '%';
        exec += c;
    }
    if (needsQuotes) exec += '"';
    // Then the escapes of every string value, applied on top.
    return DesktopString(exec).value_or(std::string());
}

std::string DefaultApplication(std::string_view text, std::string_view type) {
    const std::vector<Line> lines = Lines(text);
    const Found f = FindDefault(text, lines, type);
    if (f.entry == std::string_view::npos) return {};
    const Line& l = lines[f.entry];
    std::string_view line = text.substr(l.start, l.end - l.start);
    return Trim(line.substr(line.find('=') + 1));
}

std::string WithDefaultApplication(std::string_view text, std::string_view type,
                                   std::string_view value) {
    const std::vector<Line> lines = Lines(text);
    const Found f = FindDefault(text, lines, type);
    const std::string entry = std::string(type) + "=" + std::string(value) + "\n";
    std::string out;
    auto keepLines = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            out.append(text.substr(lines[i].start, lines[i].end - lines[i].start));
            out += '\n';
        }
    };
    if (f.entry != std::string_view::npos) {
        keepLines(0, f.entry);
        if (!value.empty()) out += entry;
        keepLines(f.entry + 1, lines.size());
        return out;
    }
    if (value.empty()) return std::string(text);
    if (f.group != std::string_view::npos) {
        keepLines(0, f.groupEnd);
        out += entry;
        keepLines(f.groupEnd, lines.size());
        return out;
    }
    keepLines(0, lines.size());
    if (!out.empty()) out += '\n';
    out += std::string(kDefaultsGroup) + "\n" + entry;
    return out;
}

void ImportDesktopDefaults() {
    const std::optional<std::string> read = ReadMimeApps(MimeAppsFile());
    if (!read) return;
    const std::string& text = *read;
    for (const TypeGroup& g : OurTypes()) {
        const std::string current = DefaultApplication(text, g.type);
        if (NamesUs(current)) continue;
        for (const ExtensionRow* row : g.rows) {
            const std::optional<std::string> owner = ClassDefault(row->extension, kValueBuffer);
            reg::Key key;
            if (current.empty()) {
                // Our default went from the desktop: the extension is
                // nobody's, and claiming it again restores it.
                if (owner == std::string(row->progId) &&
                    reg::OpenKey(reg::kClassesRoot, row->extension, key) == reg::kSuccess)
                    reg::DeleteValue(key, "");
            } else if (IsForeignDesktopList(current) && owner != current &&
                       reg::CreateKey(reg::kClassesRoot, row->extension, key) == reg::kSuccess) {
                reg::SetString(key, "", current);
            }
        }
    }
}

namespace {
int gNoticeDepth = 0;
bool gNoticePending = false;
}  // namespace

NoticeBatch::NoticeBatch() { ++gNoticeDepth; }

NoticeBatch::~NoticeBatch() {
    if (--gNoticeDepth > 0 || !gNoticePending) return;
    gNoticePending = false;
    NotifyAssociationsChanged();
}

void NotifyAssociationsChanged() {
    if (gNoticeDepth > 0) {
        gNoticePending = true;
        return;
    }
    const std::string apps = ApplicationsFolder();
    if (apps.empty()) return;

    // An installed program's own entry serves every type; the user's copies
    // would hide it (the main one has its name) or stand beside it.
    const std::string systemEntry = RegisteredSystemEntry();
    const bool installed = !systemEntry.empty();
    bool entriesChanged = false, anyEntry = false;
    for (const ProgIdRow& row : kProgIds) {
        std::optional<std::string> entry = installed ? std::nullopt : ProgIdEntry(row);
        anyEntry = anyEntry || entry.has_value();
        entriesChanged = SyncFile(apps + "/" + std::string(row.desktopId), entry) || entriesChanged;
    }
    std::optional<std::string> main = installed ? std::nullopt : MainEntry();
    anyEntry = anyEntry || main.has_value();
    entriesChanged = SyncFile(apps + "/" + std::string(kMainDesktopId), main) || entriesChanged;

    SyncMimeApps(installed);

    // The package stays while any ProgID of ours is registered.
    bool registered = false;
    for (const ProgIdRow& row : kProgIds) {
        reg::Key key;
        registered = registered || reg::OpenKey(reg::kClassesRoot, row.progId, key) == reg::kSuccess;
    }
    // The installation's own MIME package (beside its entry's folder) has
    // the globs already.
    if (installed) {
        const std::string share = systemEntry.substr(0, systemEntry.rfind("/applications/"));
        registered = registered && !Exists(share + "/mime/packages/oxtavel.xml");
    }
    const std::string package = MimePackageFile();
    const bool packageChanged =
        SyncFile(package, registered ? std::optional<std::string>(std::string(kMimePackage)) : std::nullopt);

    // The desktop reads its caches, not our files: rebuild them after a
    // change, and when a cache is missing although our files are there.
    if (entriesChanged || (anyEntry && !Exists(apps + "/mimeinfo.cache")))
        RunTool("update-desktop-database", apps);
    const std::string mime = DataHome() + "/mime";
    if (packageChanged || (registered && !Exists(mime + "/mime.cache")))
        RunTool("update-mime-database", mime);
}

}  // namespace oxt::app
