// oxtavel-cli: expands StuffIt, Zip, gzip, BinHex, MacBinary and MIME files
// from the command line.
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/associations.h"
#include "app/desktop_mirror.h"
#include "app/keys.h"
#include "app/settings.h"
#include "cli/report.h"
#include "cli/terminal_host.h"
#include "engine/driver.h"
#include "engine/files.h"
#include "engine/messages.h"
#include "engine/state.h"
#include "net/update_files.h"
#include "platform/registry.h"

#ifndef OXTAVEL_VERSION
// Taken when the build defines no version; --version then prints "oxtavel-cli 0".
#define OXTAVEL_VERSION "0"
#endif

namespace {

// The exit numbers are promised to scripts in the last part of kHelp, so the two change together.
constexpr int kExitOk = 0;
// Covers more than notices: a failed or refused file, settings that could not be saved and an
// uninstall answered No end with it too.
constexpr int kExitNotice = 1;
constexpr int kExitUsage = 2;
// Stopped by a signal: 128 and its number, as the shell reports a program
// that the signal ended (130 for Ctrl-C).
constexpr int kExitSignalBase = 128;

// Printed with fputs, not as a format, so a percent sign added here needs no doubling. The values
// it gives for each setting repeat what kRanges and ParseUpdateAssignment enforce; a change there
// has to be made here as well.
const char kHelp[] =
    "Usage: oxtavel-cli [OPTIONS] FILE...\n"
    "       oxtavel-cli list [--json] [OPTIONS] FILE...\n"
    "       oxtavel-cli test [--json] [OPTIONS] FILE...\n"
    "       oxtavel-cli config [--yes|--no] [NAME[=VALUE]]...\n"
    "       oxtavel-cli --uninstall [--yes|--no]\n"
    "Expands StuffIt archives, Zip archives, gzip files, BinHex, MacBinary and\n"
    "MIME (.mim) files. Each FILE is expanded on its own, with the saved settings\n"
    "(see config below); the options here change them for this run only.\n"
    "\n"
    "Destination (by default the folder of each FILE):\n"
    "  -d, --destination DIR   expand into DIR, which is made (with the folders\n"
    "                          above it) when it does not exist\n"
    "      --ask               ask for the destination of each file\n"
    "      --beside            expand into the folder of each FILE\n"
    "\n"
    "Files:\n"
    "      --delete-original   delete FILE after it expanded without a problem\n"
    "      --keep-original     keep FILE\n"
    "      --keep-intermediate keep files decoded on the way (an archive inside\n"
    "                          BinHex, say); by default they are deleted once\n"
    "                          expanded\n"
    "      --delete-intermediate  delete them\n"
    "      --macbinary WHEN    write StuffIt items as MacBinary files: never (the\n"
    "                          default), always, or resource (only items that\n"
    "                          have a resource fork)\n"
    "      --text MODE         convert the line ends of Macintosh text files: lf\n"
    "                          (the default), crlf, or off\n"
    "\n"
    "Questions (a damaged item, say):\n"
    "  -y, --yes               answer Yes to every question\n"
    "  -n, --no                answer No to every question\n"
    "                          without either, a question is asked on the terminal,\n"
    "                          and answered No when there is no terminal\n"
    "\n"
    "Listing and testing (nothing is written anywhere):\n"
    "  -l, list                show what expanding each FILE would write: every\n"
    "                          item's path below the destination, its size, its\n"
    "                          resource fork, packed size, method, date, type and\n"
    "                          creator, through every level (an archive inside\n"
    "                          BinHex, say), and a total\n"
    "  -t, test                decode every item of every level and check every\n"
    "                          CRC and length; each damaged item is named\n"
    "      --json              print one JSON document on stdout instead (also\n"
    "                          when expanding: what was written, the messages and\n"
    "                          the result of each FILE); its schema is\n"
    "                          docs/oxtavel-cli.schema.json\n"
    "\n"
    "  -q, --quiet             no progress bar\n"
    "  -h, --help              show this help\n"
    "      --version           show the version\n"
    "\n"
    "Ctrl-C stops: the file being written is removed, nothing else is reported;\n"
    "SIGTERM, SIGHUP and SIGQUIT stop the same way. Ctrl-C at a question stops\n"
    "only the file that asked, and the next FILE is expanded.\n"
    "\n"
    "Settings (kept in $XDG_CONFIG_HOME/oxtavel, by default ~/.config/oxtavel):\n"
    "  config                  show every setting and its value\n"
    "  config NAME             show one setting\n"
    "  config NAME=VALUE...    change settings and save them. Saving also makes\n"
    "                          Oxtavel the program that opens the file types whose\n"
    "                          setting below is 1 on the desktop, and gives back\n"
    "                          those whose setting is 0 to the program that had\n"
    "                          them before. Before the first save it asks whether\n"
    "                          Oxtavel should open Zip, StuffIt, BinHex and\n"
    "                          MacBinary files; No sets the four settings to 0.\n"
    "    doZip                 1: Oxtavel opens .zip files\n"
    "    doStuffIt             1: Oxtavel opens .sit and .sea files\n"
    "    doBinHex              1: Oxtavel opens .hqx files\n"
    "    doMacBinary           1: Oxtavel opens .macbin files\n"
    "    destinationType       0 the folder of each file, 1 ask, 2 destinationPath\n"
    "    destinationPath       the folder for destinationType 2 (asked for when it\n"
    "                          does not exist)\n"
    "    deleteOriginal        1: delete each file after it expanded\n"
    "    deleteIntermediate    1: delete files decoded on the way once expanded\n"
    "    createMacBinary       0 never, 1 always, 2 items with a resource fork\n"
    "    addExtension          always 1: add an extension from the type and creator\n"
    "    convertText           1: convert the line ends of Macintosh text files\n"
    "    updateServer          the host name or address the update check asks\n"
    "    updatePort            its port (80)\n"
    "    updatePublicKey       the Ed25519 key, 64 hexadecimal digits, an updater\n"
    "                          program must be signed with; empty: none is started\n"
    "  -u, --uninstall         asks, then gives every file type back to the program\n"
    "                          that had it before and removes Oxtavel's settings,\n"
    "                          desktop entries and its entry among the installed\n"
    "                          programs; an oxtavel installed from its package\n"
    "                          stays until the package manager removes it\n"
    "--yes and --no may also come before config or --uninstall. Without a\n"
    "terminal, their questions are answered by --yes or --no, and No without\n"
    "either. A file named config, list or test is expanded as ./config,\n"
    "./list or ./test.\n"
    "\n"
    "Exit status:\n"
    "  0    every file expanded (listed, or tested sound) without any notice;\n"
    "       settings shown or saved; uninstalled\n"
    "  1    a file was refused, failed, not recognised, or gave a notice or a\n"
    "       question (damage, a hand-over to another program that could not run;\n"
    "       testing, a damaged item or a file only another program reads);\n"
    "       the settings could not be saved; the uninstall was answered No\n"
    "  2    wrong usage\n"
    "  130  stopped with Ctrl-C (SIGINT); 143 by SIGTERM, 129 by SIGHUP, 131 by\n"
    "       SIGQUIT\n";

// Returns the status so that a caller can write return Usage(...). Its callers do so before any
// setting is saved or any file is opened, so a mistyped command line changes nothing.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "oxtavel-cli: %s\nTry 'oxtavel-cli --help' for more information.\n",
                 problem.c_str());
    return kExitUsage;
}

// Damaged settings files that the store moved aside while we ran.
void ReportStoreDamage() {
    // Called after the last settings read or save of a run, so that damage met in either is told.
    // It goes to stderr, which keeps a JSON document on stdout whole.
    for (const std::string& line : oxt::reg::TakeDamageReports())
        std::fprintf(stderr, "oxtavel-cli: %s\n", line.c_str());
}

// The first run's Setup question, in the terminal's words.
constexpr char kSetupQuestion[] =
    "Would you like Oxtavel to be the program that opens these file types?\n"
    "  * Zip Archives (.zip)\n"
    "  * StuffIt Archives (.sit, .sea)\n"
    "  * BinHex Encoded Files (.hqx)\n"
    "  * MacBinary Encoded Files (.macbin)\n"
    "You can change this at any time with 'oxtavel-cli config'.";
constexpr int kSetupQuestionId = 12043;

// The values that each integer setting accepts.
struct SettingRange {
    // Compared exactly with the name in OptionFields(), so the spelling and case here must match
    // that table.
    std::string_view name;
    // Both ends are accepted values.
    std::int32_t low, high;
};
// An integer option without a row here refuses every value, since ParseAssignment finds no range
// for it; a new integer option needs its row. Equal ends, as for addExtension, mean a fixed value,
// which gets its own error text.
constexpr SettingRange kRanges[] = {
    {"doZip", 0, 1},           {"doStuffIt", 0, 1},          {"doBinHex", 0, 1},
    {"doMacBinary", 0, 1},     {"destinationType", 0, 2},    {"deleteOriginal", 0, 1},
    {"deleteIntermediate", 0, 1}, {"createMacBinary", 0, 2}, {"addExtension", 1, 1},
    {"convertText", 0, 1},
};

// Compares without regard to the case of A to Z, so "DOZIP" finds doZip. Other bytes must be
// equal, and the locale plays no part.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The update check's settings, shown after the options.
enum class UpdateSetting { None, Server, Port, PublicKey };
// Ties the name typed on the command line to the case that SettingValue, ParseUpdateAssignment and
// RunConfig switch on. A new update setting needs a branch in all three.
struct UpdateSettingName {
    std::string_view name;
    UpdateSetting which;
};
// Kept apart from the options because these values live in AppState::update, where no OptionField
// points. The order here is the order in which config prints them.
constexpr UpdateSettingName kUpdateSettings[] = {
    {oxt::app::kUpdateServerValue, UpdateSetting::Server},
    {oxt::app::kUpdatePortValue, UpdateSetting::Port},
    {oxt::app::kUpdatePublicKeyValue, UpdateSetting::PublicKey},
};

// One setting of config: an option or an update setting.
struct Setting {
    // A view into one of the two name tables, not a copy, so a Setting can be passed around by
    // value.
    std::string_view name;
    // Set for an option and null for an update setting. Code that reaches through it must first
    // see that update is None.
    const oxt::app::OptionField* field = nullptr;
    UpdateSetting update = UpdateSetting::None;
};

// Builds the list anew at each call: the options first, then the update settings. A plain config
// prints in this order.
std::vector<Setting> AllSettings() {
    std::vector<Setting> all;
    for (const oxt::app::OptionField& f : oxt::app::OptionFields()) all.push_back({f.name, &f});
    for (const UpdateSettingName& u : kUpdateSettings) all.push_back({u.name, nullptr, u.which});
    return all;
}

// Returns a copy because the list it searches is gone once it returns. The name and the field
// pointer in the copy stay good, as they refer to the tables and not to that list. No match gives
// nullopt, which both callers turn into a usage error.
std::optional<Setting> FindSetting(std::string_view name) {
    for (const Setting& s : AllSettings())
        if (SameName(s.name, name)) return s;
    return std::nullopt;
}

// Gives the text that config prints after the equals sign. The update settings are settled first,
// since their field is null and the last line reads through it.
std::string SettingValue(const oxt::app::AppState& state, const Setting& s) {
    switch (s.update) {
        case UpdateSetting::Server: return state.update.server;
        case UpdateSetting::Port: return std::to_string(state.update.port);
        case UpdateSetting::PublicKey: return state.update.publicKey;
        case UpdateSetting::None: break;
    }
    // An option without a number member is taken to be destinationPath, the one text option
    // handled here. ParseAssignment and RunConfig make the same choice, so a second text option
    // would need changes in all three.
    return s.field->number ? std::to_string(state.options.*s.field->number) : state.options.destinationPath;
}

// A checked value waiting to be applied. RunConfig collects all of them before it changes
// anything, so one bad argument among several leaves every setting as it was.
struct Assignment {
    Setting setting;
    // Holds the value for updatePort and the integer options; text holds it for updateServer,
    // updatePublicKey and destinationPath.
    std::int32_t number = 0;
    std::string text;
};

// Whole decimal numbers of up to 9 digits.
bool ParseNumber(std::string_view value, std::int64_t& v) {
    // Signs, spaces and an empty value are refused, while leading zeros pass: "007" gives 7. When
    // the result is false, v may hold the digits read so far and must not be used.
    v = 0;
    // Nine digits give at most 999999999, which fits the 32-bit fields that the callers narrow to,
    // so no overflow test is needed in the loop.
    if (value.empty() || value.size() > 9) return false;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

// Checks an update setting's value; empty when it is good, else the problem.
std::string ParseUpdateAssignment(std::string_view value, Assignment& out) {
    // Expects out.setting to be filled in already, as ParseAssignment does; it writes the value
    // alone.
    switch (out.setting.update) {
        case UpdateSetting::Server:
            if (!oxt::net::ValidUpdateServer(value))
                return "updateServer takes a host name or address (letters, digits, '.' and '-')";
            out.text = std::string(value);
            return {};
        case UpdateSetting::Port: {
            std::int64_t v;
            // ParseNumber has to come first, because v has no value before it runs. Port 0 and
            // 65536 both end here.
            if (!ParseNumber(value, v) || v < 1 || v > 65535) return "updatePort takes 1 to 65535";
            out.number = static_cast<std::int32_t>(v);
            return {};
        }
        case UpdateSetting::PublicKey: {
            // The decoded bytes serve as a check and are then dropped; what is saved is the text.
            // An empty value skips the check, as that is how the key is cleared.
            std::array<std::uint8_t, oxt::net::kPublicKeyBytes> key;
            if (!value.empty() && !oxt::net::DecodePublicKeyText(value, key))
                return "updatePublicKey takes 64 hexadecimal digits, or nothing";
            out.text.clear();
            // Stores the digits in lower case, so "AB12" and "ab12" are saved as the same text.
            for (char c : value) out.text += c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c;
            return {};
        }
        case UpdateSetting::None: break;
    }
    return "unknown setting";
}

// Checks NAME=VALUE; empty when it is good, else the problem.
std::string ParseAssignment(std::string_view arg, Assignment& out) {
    // The caller has already seen an equals sign in arg. The first one splits it, so a value may
    // hold more: "destinationPath=/a=b" gives the path "/a=b".
    const std::size_t eq = arg.find('=');
    std::string_view name = arg.substr(0, eq), value = arg.substr(eq + 1);
    const std::optional<Setting> setting = FindSetting(name);
    if (!setting) return "unknown setting '" + std::string(name) + "'";
    out.setting = *setting;
    // Must come before the field is used, since an update setting has none.
    if (out.setting.update != UpdateSetting::None) return ParseUpdateAssignment(value, out);
    const oxt::app::OptionField* field = out.setting.field;
    if (!field->number) {
        if (value.size() > oxt::kMaxPathBytes) return "destinationPath is too long";
        out.text = std::string(value);
        // A saved path is read again by later runs started in other folders, so a relative one is
        // tied to the current folder now: "out" typed in /home/u becomes "/home/u/out". An empty
        // value stays empty, and a path is kept as typed when getcwd fails.
        if (!out.text.empty() && out.text[0] != '/') {
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd)) out.text = oxt::JoinPath(cwd, out.text);
        }
        return {};
    }
    const SettingRange* range = nullptr;
    // An exact comparison is enough here, because both names come from tables; the user's spelling
    // was already matched by FindSetting.
    for (const SettingRange& r : kRanges)
        if (r.name == field->name) range = &r;
    std::int64_t v = 0;
    const bool digits = ParseNumber(value, v);
    // Short-circuiting keeps range from being read when it is null. For destinationType=3 the
    // digits are good but 3 is above 2, so the answer is "destinationType takes 0, 1 or 2";
    // addExtension=0 gives "addExtension is always 1".
    if (!range || !digits || v < range->low || v > range->high) {
        if (range && range->low == range->high)
            return std::string(field->name) + " is always " + std::to_string(range->low);
        return std::string(field->name) + " takes " +
               (range && range->high == 2 ? "0, 1 or 2" : "0 or 1");
    }
    out.number = static_cast<std::int32_t>(v);
    return {};
}

// The options that take the next word as their value.
bool TakesValue(std::string_view arg) {
    // Must list the same options for which main calls value(). If one were missing, its value
    // would be mistaken for the first plain word: in "-d list a.zip" the folder named list would
    // become the command. The forms with an equals sign carry their value along and are left out
    // on purpose.
    return arg == "-d" || arg == "--destination" || arg == "--macbinary" || arg == "--text";
}

// The place of the word config when it is the first word that is not an
// option (its own --yes or --no may come first); 0 when it is not there.
int ConfigWord(int argc, char** argv) {
    // Starts at 1, past the program name, which leaves 0 free to mean "not there". For "--yes
    // config doZip=1" the result is 2. Options other than --yes and --no may also be stepped over
    // here; RunConfig then refuses them.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--" || arg == "-h" || arg == "--help" || arg == "--version") return 0;
        // The first plain word decides, so a later config, as in "a.zip config", is a file name. A
        // lone "-" counts as a plain word, as it does in main.
        if (arg.empty() || arg[0] != '-' || arg == "-") return arg == "config" ? i : 0;
        if (TakesValue(arg)) ++i;
    }
    return 0;
}

// The place of the word list or test when it is the first word that is not
// an option; 0 when neither is there.
int CommandWord(int argc, char** argv, oxt::cli::Command& command) {
    // Writes command just when it finds a word, so the caller's default stands otherwise. Only the
    // first plain word is looked at: in "list test" the second word is a file to list.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // After "--" every word is a file, so "-- list" expands a file named list.
        if (arg == "--") return 0;
        if (arg.empty() || arg[0] != '-' || arg == "-") {
            if (arg == "list") command = oxt::cli::Command::List;
            else if (arg == "test") command = oxt::cli::Command::Test;
            else return 0;
            return i;
        }
        if (TakesValue(arg)) ++i;
    }
    return 0;
}

// Makes the folder `path` and any missing folders above it, as mkdir -p
// does (mode 0777 less the umask); 0, or the errno of the step that failed.
int MakeFolderChain(const std::string& path) {
    // stat follows symbolic links, so a link to a folder is accepted. Anything else of that name
    // gives ENOTDIR.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    // Each turn makes the path up to the next slash. For "/a//b" it makes "/a", steps over both
    // slashes, then makes "/a//b" and stops. A trailing slash leaves no further name, which ends
    // the loop. An empty path skips the loop and gets its errno from the stat below.
    for (std::size_t at = path.find_first_not_of('/'); at != std::string::npos;) {
        const std::size_t slash = path.find('/', at);
        // EEXIST is the normal case for the folders above that are already there, and it also
        // covers another program making the same folder at this moment.
        if (::mkdir(path.substr(0, slash).c_str(), 0777) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) break;
        at = path.find_first_not_of('/', slash);
    }
    // EEXIST also comes for a file of that name.
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// oxtavel-cli [--yes|--no] config [--yes|--no] [NAME[=VALUE]]..., the word
// config at argv[configAt].
int RunConfig(oxt::cli::TerminalHost& host, int argc, char** argv, int configAt) {
    using namespace oxt;
    // The first loop only parses: assignments are to be saved, shown are to be printed, and giving
    // both kinds is refused. The engine and the stored settings are first used after every
    // argument has passed.
    std::vector<Assignment> assignments;
    std::vector<Setting> shown;
    for (int i = 1; i < argc; ++i) {
        if (i == configAt) continue;
        std::string_view arg = argv[i];
        // These may stand before or after the word config. If both are given, the last one counts.
        if (arg == "-y" || arg == "--yes") {
            host.answer = cli::Answer::Yes;
        } else if (arg == "-n" || arg == "--no") {
            host.answer = cli::Answer::No;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage("config takes --yes, --no, NAME or NAME=VALUE, not '" + std::string(arg) + "'");
        } else if (arg.find('=') == std::string_view::npos) {
            const std::optional<Setting> f = FindSetting(arg);
            if (!f) return Usage("unknown setting '" + std::string(arg) + "'");
            shown.push_back(*f);
        } else {
            Assignment a;
            if (std::string problem = ParseAssignment(arg, a); !problem.empty()) return Usage(problem);
            assignments.push_back(std::move(a));
        }
    }
    if (!assignments.empty() && !shown.empty())
        return Usage("config either shows settings or changes them");

    // The engine holds a pointer to the caller's host from here until the reset to nullptr at the
    // end; every path after this line reaches that reset.
    ResetEngineState(&host);
    app::AppState state;
    app::ReadStoredSettings(state);
    // Read before the save below, as it decides whether the first-run question is asked and
    // whether the printed values are called defaults.
    const bool saved = app::SettingsSavedBefore();
    int status = kExitOk;
    if (assignments.empty()) {
        // Plain config, or config with nothing but --yes or --no, shows every setting.
        if (shown.empty()) shown = AllSettings();
        for (const Setting& f : shown)
            std::printf("%.*s=%s\n", int(f.name.size()), f.name.data(), SettingValue(state, f).c_str());
        // Goes to stderr so that stdout holds nothing but NAME=VALUE lines, which a script can
        // read.
        if (!saved) std::fputs("oxtavel-cli: no settings saved yet; these are the defaults\n", stderr);
    } else {
        // Nothing claims a file type before the user said so once.
        if (!saved && !host.askYesNo(kSetupQuestionId, kSetupQuestion)) {
            ExpandOptions& o = state.options;
            o.doZip = o.doStuffIt = o.doBinHex = o.doMacBinary = 0;
        }
        // Applied after the first-run answer, so what was typed wins over a No: "config doZip=1"
        // answered No saves doZip as 1 and the other three as 0. When a name is given twice, the
        // later value stays.
        for (const Assignment& a : assignments) {
            switch (a.setting.update) {
                case UpdateSetting::Server: state.update.server = a.text; break;
                case UpdateSetting::Port: state.update.port = a.number; break;
                case UpdateSetting::PublicKey: state.update.publicKey = a.text; break;
                case UpdateSetting::None:
                    if (a.setting.field->number) state.options.*a.setting.field->number = a.number;
                    else state.options.destinationPath = a.text;
                    break;
            }
        }
        {
            // The inner block ends both batches before the result is checked below. They are
            // destroyed in reverse order, notices first.
            reg::Batch batch;
            app::NoticeBatch notices;
            app::RegisterProgIds(state.executable);
            app::SaveSettings(state);
        }
        if (!app::SettingsSavedBefore()) {
            std::fprintf(stderr, "oxtavel-cli: the settings could not be saved in %s\n",
                         reg::StoreFolder().c_str());
            status = kExitNotice;
        }
    }
    ReportStoreDamage();
    ResetEngineState(nullptr);
    return status;
}

// oxtavel-cli --uninstall [--yes|--no]
int RunUninstall(oxt::cli::TerminalHost& host) {
    using namespace oxt;
    // Takes the answer that main already put in host from --yes or --no. Like RunConfig, it gives
    // the engine this host first and takes it back at the end.
    ResetEngineState(&host);
    app::AppState state;
    app::ReadStoredSettings(state);
    // Asked before anything is saved, since the No branch must know how things stood when the
    // program started.
    const bool saved = app::SettingsSavedBefore();
    int status;
    if (app::AskUninstall()) {
        // SaveSettings reads the request from the state, so the flag has to be set before the
        // call; without it the same call would be an ordinary save.
        state.uninstall = true;
        app::SaveSettings(state);
        std::puts("Oxtavel's file types went back to the programs that had them before, and its "
                  "settings and desktop entries were removed.");
        // An empty note means there is nothing to add, and no blank line is printed.
        if (const std::string note = app::PackageRemovalNote(state.executable); !note.empty())
            std::puts(note.c_str());
        status = kExitOk;
    } else {
        // As at every end of the program the settings are saved, but only
        // settings the user saved before: a No claims nothing new.
        if (saved) app::SaveSettings(state);
        status = kExitNotice;
    }
    ReportStoreDamage();
    ResetEngineState(nullptr);
    return status;
}

// What the flags say for this run, over the saved settings.
struct Overrides {
    // An empty optional leaves the saved value alone, which a plain 0 could not express:
    // --keep-original sets deleteOriginal to 0 and so overrules a saved 1, while no flag at all
    // keeps that 1.
    std::optional<std::int32_t> destinationType;
    std::optional<std::string> destinationPath;
    std::optional<std::int32_t> deleteOriginal, deleteIntermediate, createMacBinary, convertText;
    std::optional<oxt::LineEnd> lineEnd;
};

}  // namespace

// Settles the command first: config has its own parser and leaves at once. The loop then sorts the
// remaining words into files and overrides, uninstall branches off, and each file is run as a job
// of its own under the saved settings with the overrides laid on top. Later flags replace earlier
// ones. Nothing from the overrides is written back to the stored settings.
int main(int argc, char** argv) {
    using namespace oxt;
    cli::TerminalHost host;
    if (const int at = ConfigWord(argc, argv)) return RunConfig(host, argc, argv, at);

    std::vector<std::string> files;
    Overrides over;
    bool optionsEnded = false, uninstall = false, json = false;
    cli::Command command = cli::Command::Expand;
    // Runs before the flags are read, so -l or -t, wherever it stands, replaces the command that
    // the word chose.
    const int commandAt = CommandWord(argc, argv, command);

    for (int i = 1; i < argc; ++i) {
        // commandAt is 0 when no command word was given, and i starts at 1, so in that case
        // nothing is skipped.
        if (i == commandAt) continue;
        std::string_view arg = argv[i];
        // Takes the next word and moves i past it, so that it is not read again as a file or an
        // option. Null means that the command line ended.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) return nullptr;
            return argv[++i];
        };
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("oxtavel-cli %s\n", OXTAVEL_VERSION);
            return kExitOk;
        } else if (arg == "-u" || arg == "-U" || arg == "--uninstall") {
            uninstall = true;
        } else if (arg == "-d" || arg == "--destination" || arg.rfind("--destination=", 0) == 0) {
            // "--destination" has 13 characters, so a longer word is the form with an equals sign
            // and its value starts at index 14. "-d" and the bare long form take the next word.
            // "--destination=" with nothing behind it points at the closing zero and is refused as
            // empty.
            const char* dir = arg.size() > 13 ? argv[i] + 14 : value();
            if (!dir || !*dir) return Usage(std::string(arg.substr(0, 13)) + " needs a folder");
            // Type and path are set together, but --ask or --beside later on changes the type
            // alone. The path then stays behind unused, which is why the folder is made further
            // down only if the type is still 2.
            over.destinationType = 2;
            over.destinationPath = dir;
        } else if (arg == "--ask") {
            over.destinationType = 1;
        } else if (arg == "--beside") {
            over.destinationType = 0;
        } else if (arg == "--delete-original") {
            over.deleteOriginal = 1;
        } else if (arg == "--keep-original") {
            over.deleteOriginal = 0;
        } else if (arg == "--keep-intermediate") {
            over.deleteIntermediate = 0;
        } else if (arg == "--delete-intermediate") {
            over.deleteIntermediate = 1;
        } else if (arg == "--macbinary" || arg.rfind("--macbinary=", 0) == 0) {
            const char* v = arg == "--macbinary" ? value() : argv[i] + 12;
            // A missing value becomes an empty word, which matches none of the names and ends in
            // the usage message.
            std::string_view w = v ? v : "";
            if (w == "never") over.createMacBinary = 0;
            else if (w == "always") over.createMacBinary = 1;
            else if (w == "resource") over.createMacBinary = 2;
            else return Usage("--macbinary takes never, always or resource");
        } else if (arg == "--text" || arg.rfind("--text=", 0) == 0) {
            const char* v = arg == "--text" ? value() : argv[i] + 7;
            std::string_view w = v ? v : "";
            // Choosing a line end also turns conversion on, so "--text crlf" works even if the
            // saved convertText is 0.
            if (w == "lf") { over.convertText = 1; over.lineEnd = LineEnd::LF; }
            else if (w == "crlf") { over.convertText = 1; over.lineEnd = LineEnd::CRLF; }
            else if (w == "off") over.convertText = 0;
            else return Usage("--text takes lf, crlf or off");
        } else if (arg == "-y" || arg == "--yes") {
            host.answer = cli::Answer::Yes;
        } else if (arg == "-n" || arg == "--no") {
            host.answer = cli::Answer::No;
        } else if (arg == "-q" || arg == "--quiet") {
            host.quiet = true;
        } else if (arg == "-l" || arg == "--list") {
            command = cli::Command::List;
        } else if (arg == "-t" || arg == "--test") {
            command = cli::Command::Test;
        } else if (arg == "--json") {
            json = true;
        } else {
            return Usage("unknown option '" + std::string(arg) + "'");
        }
    }
    // Waits until all words are read, so that --yes or --no counts on either side of --uninstall.
    if (uninstall) {
        if (!files.empty()) return Usage("--uninstall takes no FILE");
        return RunUninstall(host);
    }
    if (files.empty())
        return Usage(command == cli::Command::Expand ? "no file to expand"
                                                     : command == cli::Command::List ? "no file to list"
                                                                                     : "no file to test");
    // True for list and test. It keeps the destination folder from being made and the originals
    // from being deleted, whatever the saved settings say.
    const bool dryRun = command != cli::Command::Expand;
    // A test or a listing names every damaged item and goes on.
    if (dryRun) host.testing = true;

    // The saved settings, read only: expanding never claims file types.
    app::AppState stored;
    app::ReadStoredSettings(stored);
    // A pointer, not a copy: stored has to live, unmoved, until the last file is done.
    host.settings = &stored;
    // A reference into host, so the lines below change the options of this run while stored keeps
    // the saved values.
    ExpandOptions& o = host.opts;
    o = stored.options;
    if (over.destinationType) o.destinationType = *over.destinationType;
    if (over.destinationPath) o.destinationPath = *over.destinationPath;
    if (over.deleteOriginal) o.deleteOriginal = *over.deleteOriginal;
    if (over.deleteIntermediate) o.deleteIntermediate = *over.deleteIntermediate;
    if (over.createMacBinary) o.createMacBinary = *over.createMacBinary;
    if (over.convertText) o.convertText = *over.convertText;
    if (over.lineEnd) o.textLineEnd = *over.lineEnd;

    // From here on the engine points at host, so each return below first resets it to nullptr.
    ResetEngineState(&host);
    // The folder that -d names is the user's choice: made when it is missing.
    // A stored destinationPath that went missing is asked for instead.
    // Listing and testing write nothing, not even that folder.
    if (!dryRun && over.destinationType == 2 && over.destinationPath) {
        // A folder that cannot be made ends the run before any file is tried. The parameters are
        // set before ShowAlert because they belong to the message it shows.
        if (const int e = MakeFolderChain(*over.destinationPath); e != 0) {
            SetMessageParams(*over.destinationPath, std::strerror(e));
            ShowAlert(IconId::Caution, msg::kCannotUseFolder, 0);
            ResetEngineState(nullptr);
            ReportStoreDamage();
            return kExitNotice;
        }
    }
    cli::TerminalHost::InstallStopHandler();

    // Goes from kExitOk to kExitNotice and not back, so one bad file among many decides the exit
    // status.
    int status = kExitOk;
    std::vector<cli::FileReport> reports;
    for (const std::string& path : files) {
        // Tested between files, so those not yet begun get no report. The file that was running
        // when the signal came already has one.
        if (cli::TerminalHost::Stopped()) break;
        host.startFile();
        // Taken after startFile and before the job, so that the difference afterwards belongs to
        // this file alone.
        const int before = host.notices + host.questions;
        const int expandedBefore = Engine().expandedCount;
        // The reference and the log pointer below hold for this turn alone: the next emplace_back
        // may move every report in the vector. The log pointer is therefore cleared before the
        // turn ends.
        cli::FileReport& report = reports.emplace_back();
        report.file = path;
        // The record is kept when something shows it.
        Engine().log = json || dryRun ? &report.log : nullptr;
        Engine().mode = command == cli::Command::List   ? JobMode::List
                        : command == cli::Command::Test ? JobMode::Test
                                                        : JobMode::Expand;
        FileSpec spec;
        spec.path = path;
        if (IsFolder(path)) {
            SetMessageParams(path);
            ShowAlert(IconId::Caution, msg::kIsFolder, 0);
        } else {
            // A list of one, so that the counters can be compared for each file. The last argument
            // asks for the original to be deleted, which a listing or a test overrules.
            ExpandFileList(std::span<const FileSpec>(&spec, 1), nullptr, nullptr,
                           !dryRun && host.opts.deleteOriginal != 0);
        }
        Engine().log = nullptr;
        report.destination = report.log.destination;
        const bool done = Engine().expandedCount != expandedBefore;
        const bool quiet = host.notices + host.questions == before;
        // Success is read from the counters. If expandedCount goes from 3 to 4 with no new notice
        // or question, the file is Ok; with one new notice it is Problems. If the count stays at 3
        // it is Failed, as happens for a folder, whatever was said.
        report.outcome = !done ? cli::Outcome::Failed : quiet ? cli::Outcome::Ok : cli::Outcome::Problems;
        if (report.outcome != cli::Outcome::Ok) status = kExitNotice;
        // With --json stdout must hold a single document, so nothing is printed for each file
        // here.
        if (json) continue;
        if (command == cli::Command::List) cli::PrintListing(stdout, report);
        else if (command == cli::Command::Test) cli::PrintTestVerdict(stdout, report);
    }
    // Printed before the stop is looked at, so a run that was stopped still gives a whole document
    // with the files it began.
    if (json) std::fputs(cli::JsonDocument(command, reports).c_str(), stdout);
    ResetEngineState(nullptr);
    ReportStoreDamage();
    // A stop outranks the status of the files: SIGTERM, number 15, gives 143 even if every file so
    // far was fine.
    if (cli::TerminalHost::Stopped()) return kExitSignalBase + cli::TerminalHost::StopSignal();
    return status;
}
