// The desktop's view of the associations: desktop entries, mimeapps.list,
// our MIME package, and what the desktop's own tools make of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/desktop_mirror.h"
#include "app/keys.h"
#include "app/settings.h"
#include "engine/state.h"
#include "platform/command_line.h"
#include "tests/support/cli_run.h"
#include "tests/support/user_folders.h"

// Checks the association code by the text it leaves behind: the tests call the app functions, then
// read the desktop entries, mimeapps.list and MIME package back from a throwaway user folder.
// Tables cover the pure text functions first. The Mirror fixture then drives LoadSettings,
// SaveSettings and NotifyAssociationsChanged through a shared `state`, where the executable must
// be set before the first load because the written entries depend on it. Desktop tools are a
// second opinion, asked where they are installed. The last part builds an installed program under
// a prefix and checks that its system entry takes the place of the user's own entries.
extern char** environ;

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::RunTool;
using test::UserFolders;

// Looks in three fixed folders and not in PATH, so a tool kept elsewhere counts as absent and its
// checks are left out instead of failing.
bool Installed(const std::string& tool) {
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"})
        if (::access((std::string(dir) + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

// Two layers of escaping are at work: the quoting of an Exec argument, then the string escaping of
// the entry file. One backslash becomes two in the first layer and four in the second; a percent
// sign is doubled and needs no quotes.
TEST(DesktopExec, WordsAreQuotedWhereTheyMustBe) {
    struct Case {
        // `exec` is the text as it stands in the file, after both layers. An empty result means
        // the word is refused, which differs from the empty word, whose result is a pair of
        // quotes.
        std::string word, exec;
    } cases[] = {
        {"/usr/bin/oxtavel", "/usr/bin/oxtavel"},
        {"/opt/my apps/oxtavel", "\"/opt/my apps/oxtavel\""},
        {"/opt/a\"b", "\"/opt/a\\\\\"b\""},       // \" inside quotes, its \ escaped again
        {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},     // four backslashes for one
        {"/opt/$HOME/`x`", "\"/opt/\\\\$HOME/\\\\`x\\\\`\""},
        {"/opt/100%", "/opt/100%%"},
        {"/opt/it's", "\"/opt/it's\""},
        {"/opt/a\nb", "\"/opt/a\\nb\""},
        {"", "\"\""},
        {"/opt/bell\x07", ""},  // cannot be carried by an entry
    };
    for (const Case& c : cases) EXPECT_EQ(app::DesktopExecWord(c.word), c.exec) << c.word;
}

// A backslash escapes a quote but stays as it is before other characters, so Windows paths
// survive. Quoted and bare parts that touch form one word: "b \" c"d gives `b " cd`. An empty pair
// of quotes still counts as a word.
TEST(StoredCommands, SplitAndQuoteAgree) {
    struct Case {
        std::string command;
        std::vector<std::string> words;
    } cases[] = {
        {"\"/opt/stuff it/expander\" \"%1\"", {"/opt/stuff it/expander", "%1"}},
        {"/usr/bin/unstuff -x %1", {"/usr/bin/unstuff", "-x", "%1"}},
        {"\"C:\\Program Files\\Expander\\expand.exe\" \"%1\"",
         {"C:\\Program Files\\Expander\\expand.exe", "%1"}},
        {"  a\t\"b \\\" c\"d  ", {"a", "b \" cd"}},
        {"\"\"", {""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        ASSERT_TRUE(SplitCommand(c.command, words)) << c.command;
        EXPECT_EQ(words, c.words) << c.command;
    }
    std::vector<std::string> words;
    // A quote left open makes the split fail as a whole.
    EXPECT_FALSE(SplitCommand("\"unterminated %1", words));
    // Round trip: each word is quoted, followed by "%1" and split again. The trailing backslash is
    // the hard case, since unescaped it would swallow the closing quote; the empty word must not
    // vanish.
    for (const std::string w : {"/x/it's \"quoted\"", "/x/back\\slash\\", "plain", ""}) {
        ASSERT_TRUE(SplitCommand(QuoteCommandWord(w) + " \"%1\"", words));
        // `words` is reused from call to call, so equality also demands that SplitCommand drop
        // what an earlier call left there.
        EXPECT_EQ(words, (std::vector<std::string>{w, "%1"}));
    }
}

// Compares the whole file text, so a change to a comment, a blank line or another group shows up.
// An empty `value` asks for the line's removal. A new line goes after the last line of its group,
// before the blank line that parts it from the next, and a last line without a newline gains one.
TEST(MimeApps, OnlyOurLineChanges) {
    struct Case {
        const char* what;
        std::string before, type, value, after;
    } cases[] = {
        {"AddToGroup", "[Default Applications]\ntext/plain=ed.desktop\n\n[Added Associations]\nx/y=z;\n",
         "application/zip", "oxtavel-zip.desktop;",
         "[Default Applications]\ntext/plain=ed.desktop\napplication/zip=oxtavel-zip.desktop;\n\n"
         "[Added Associations]\nx/y=z;\n"},
        {"Replace", "# mine\n[Default Applications]\napplication/zip = a.desktop;b.desktop\n",
         "application/zip", "oxtavel-zip.desktop;",
         "# mine\n[Default Applications]\napplication/zip=oxtavel-zip.desktop;\n"},
        {"Remove", "[Default Applications]\napplication/zip=oxtavel-zip.desktop;\ntext/plain=ed.desktop",
         "application/zip", "", "[Default Applications]\ntext/plain=ed.desktop\n"},
        {"NewGroup", "[Added Associations]\napplication/zip=a.desktop;\n", "application/zip", "o.desktop;",
         "[Added Associations]\napplication/zip=a.desktop;\n\n[Default Applications]\napplication/zip=o.desktop;\n"},
        {"NewFile", "", "application/zip", "o.desktop;", "[Default Applications]\napplication/zip=o.desktop;\n"},
        {"OtherGroupsLineIsNotOurs", "[Added Associations]\napplication/zip=a.desktop;\n", "application/zip",
         "", "[Added Associations]\napplication/zip=a.desktop;\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::WithDefaultApplication(c.before, c.type, c.value), c.after) << c.what;
        // Reading the result back must give the value just set, or an empty string after a
        // removal, even where another group has a line for the same type.
        EXPECT_EQ(app::DefaultApplication(c.after, c.type), c.value) << c.what;
    }
    // Blanks around the key and at both ends of the value are trimmed; the one inside the value
    // stays, giving "x.desktop ;".
    EXPECT_EQ(app::DefaultApplication("[Default Applications]\n a/b = x.desktop ; \n", "a/b"), "x.desktop ;");
}

// The line written here gives just the x-old pair, so the zip and StuffIt answers do not depend on
// it. A name that is no alias comes back unchanged.
TEST(MimeTypes, CanonicalNamesComeFromTheAliases) {
    UserFolders user;
    test::WriteFile(user.dir() / "sys/mime/aliases", "application/x-old application/x-new\n");
    EXPECT_EQ(app::CanonicalMimeType("application/x-old"), "application/x-new");
    EXPECT_EQ(app::CanonicalMimeType("application/x-zip-compressed"), "application/zip");
    EXPECT_EQ(app::CanonicalMimeType("application/x-sit"), "application/x-stuffit");
    EXPECT_EQ(app::CanonicalMimeType("application/mac-binhex40"), "application/mac-binhex40");
    // The canonical name comes first, then its aliases; the MimeType line of an entry shows the
    // same order.
    EXPECT_EQ(app::TypeAndAliases("application/x-stuffit"),
              (std::vector<std::string>{"application/x-stuffit", "application/x-sit", "application/stuffit"}));
}

// Fixture for tests that write to the user's folders. `user` is declared first and so destroyed
// last, after the host and the state that were used with it.
class Mirror : public ::testing::Test {
protected:
    UserFolders user;
    test::ScriptedHost host;
    app::AppState state;
    void SetUp() override {
        // The engine is given a pointer to `host`, a member of the fixture.
        ResetEngineState(&host);
        // The desktop tools look at the session; none here.
        for (const char* v : {"XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                              "DESKTOP_SESSION", "KDE_SESSION_VERSION", "MATE_DESKTOP_SESSION_ID"})
            user.Unset(v);
    }
    // Detaches the host while it still exists; members are destroyed after TearDown.
    void TearDown() override { ResetEngineState(nullptr); }
    std::string Entry(const std::string& id) { return UserFolders::Text(user.applications() / id); }
};

TEST_F(Mirror, EntriesListOwnedTypesWithTheirAliases) {
    state.executable = "/opt/ox/oxtavel";
    app::LoadSettings(state);
    // Giving up one type between load and save shows that the save rewrites the entry: the BinHex
    // file stays but loses its MimeType line.
    state.options.doBinHex = 0;
    app::SaveSettings(state);
    const std::string sit = Entry("oxtavel-sit.desktop");
    // The full text is compared, so the order of the keys and the aliases counts too.
    EXPECT_EQ(sit,
              "[Desktop Entry]\nType=Application\nName=Expand with Oxtavel\nComment=Oxtavel SIT File\n"
              "Exec=/opt/ox/oxtavel %f\nIcon=package-x-generic\nTerminal=false\nNoDisplay=true\n"
              "MimeType=application/x-stuffit;application/x-sit;application/stuffit;\n"
              "X-Oxtavel-ProgID=OxtavelSit\n");
    EXPECT_NE(Entry("oxtavel-zip.desktop").find("\nMimeType=application/zip;application/x-zip-compressed;"),
              std::string::npos);
    // Not claimed, so the desktop does not offer us for it.
    EXPECT_EQ(Entry("oxtavel-binhex.desktop").find("MimeType"), std::string::npos);
    // The general archive entry claims no type, whatever the options say about single formats.
    EXPECT_EQ(Entry("oxtavel-archive.desktop").find("MimeType"), std::string::npos);
    EXPECT_NE(Entry("oxtavel.desktop").find("Actions=Uninstall;\n\n[Desktop Action Uninstall]\n"
                                            "Name=Uninstall Oxtavel\nExec=/opt/ox/oxtavel -u\n"),
              std::string::npos);

    // The MIME package: the two globs the shared database lacks, never *.bin.
    const std::string package = UserFolders::Text(user.data() / "mime/packages/oxtavel.xml");
    EXPECT_NE(package.find("<glob pattern=\"*.hqx\"/>"), std::string::npos);
    EXPECT_NE(package.find("<glob pattern=\"*.macbin\"/>"), std::string::npos);
    // The search text starts at the asterisk, so "*.macbin" does not match it.
    EXPECT_EQ(package.find("*.bin\""), std::string::npos);
    // The tool compiles the package into globs2, whose lines read weight:type:glob. Starting the
    // search at the first colon leaves the weight open.
    if (Installed("update-mime-database")) {
        const std::string globs = UserFolders::Text(user.data() / "mime/globs2");
        EXPECT_NE(globs.find(":application/mac-binhex40:*.hqx"), std::string::npos);
        EXPECT_NE(globs.find(":application/x-macbinary:*.macbin"), std::string::npos);
    }
    // mimeinfo.cache is the index this tool builds from the entries, so finding our line there
    // shows that the MimeType list was understood.
    if (Installed("update-desktop-database")) {
        EXPECT_NE(UserFolders::Text(user.applications() / "mimeinfo.cache")
                      .find("application/x-stuffit=oxtavel-sit.desktop;"),
                  std::string::npos);
    }
    // The validator prints its complaints, so empty output is the pass.
    if (Installed("desktop-file-validate")) {
        for (const char* id : {"oxtavel.desktop", "oxtavel-sit.desktop", "oxtavel-archive.desktop"})
            EXPECT_EQ(RunTool({"desktop-file-validate", (user.applications() / id).string()},
                              user.dir().path()),
                      "")
                << id;
    }
}

// Follows links and keeps just the permission bits. A missing file gives 0, which matches none of
// the modes tested, so it fails the comparison.
mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
}

// Each round puts back a file holding another program's line, has the associations written again
// and checks the text, the mode, the link and the lock file.
TEST_F(Mirror, MimeAppsKeepsItsModeAndTheLinesOfOthers) {
    state.executable = "/opt/ox/oxtavel";
    // Makes the claims once up front, so that the notifications in the loop have types to write.
    app::LoadSettings(state);
    const std::string before = "[Default Applications]\ntext/plain=ed.desktop;\n";
    struct Case {
        const char* what;
        mode_t mode;
        bool throughLink;
    } cases[] = {{"Private", 0600, false}, {"GroupReadable", 0640, false}, {"KeptInADotfilesFolder", 0600, true}};
    for (const Case& c : cases) {
        const fs::path real = c.throughLink ? user.dir() / "dotfiles" / "mimeapps.list" : user.mimeapps();
        // Removes the link itself where the path is one, not the file it points to.
        fs::remove(user.mimeapps());
        fs::create_directories(real.parent_path());
        test::WriteFile(real, before);
        // Set explicitly because the mode of a newly created file depends on the umask.
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        if (c.throughLink) fs::create_symlink(real, user.mimeapps());
        app::NotifyAssociationsChanged();
        const std::string after = UserFolders::Text(real);
        // A search from position 0 that must succeed at 0 is a "starts with" test: our lines may
        // come only after the existing text.
        EXPECT_EQ(after.rfind(before, 0), 0u) << c.what << ": " << after;
        EXPECT_NE(after.find("\napplication/zip=oxtavel-zip.desktop;\n"), std::string::npos) << c.what;
        EXPECT_EQ(ModeOf(real), c.mode) << c.what;
        // A save that renamed a new file over the path would turn the link into a plain file and
        // leave the one in the dotfiles folder unchanged.
        EXPECT_EQ(fs::is_symlink(user.mimeapps()), c.throughLink) << c.what;
        EXPECT_FALSE(fs::exists(user.mimeapps().string() + ".lock")) << c.what;
    }
}

// The order is the point: take the lock, watch it, start the save, wait until it looks at the
// lock, change the list, then let go. The result must hold both writers' lines.
TEST_F(Mirror, AChangeMadeUnderTheDesktopsLockIsKept) {
    state.executable = "/opt/ox/oxtavel";
    const fs::path list = user.mimeapps();
    test::WriteFile(list, "[Default Applications]\ntext/plain=ed.desktop;\n");
    // Another writer of the desktop holds the lock beside the file.
    const std::string lockPath = list.string() + ".lock";
    // Zeroed and filled to one less than its size, so the name stays terminated even if it is cut
    // short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // The lock file holds a process id, a program name and a host name, one to a line. The id is
    // that of this running process and the host is this machine, so the lock does not look
    // abandoned.
    test::WriteFile(lockPath, std::to_string(::getpid()) + "\nother\n" + host + "\n");
    const int lockFd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lockFd, 0);
    // An flock belongs to the open file, not to the process, so the saver thread meets a conflict
    // when it opens the lock file itself.
    ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    // Told when the save looks at the lock to see who holds it.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // Added after the test's own open of the lock file, which would otherwise raise the event
    // being waited for.
    ASSERT_GE(::inotify_add_watch(watch, lockPath.c_str(), IN_OPEN), 0);

    std::atomic<bool> done{false};
    // The thread works on `state` by reference, so the test must leave it alone until the join.
    std::thread saver([&] {
        app::LoadSettings(state);  // the first start claims our types
        done = true;
    });
    bool looked = false;
    // Waits at most 1500 times 20 ms, 30 seconds, and stops early if the save finishes, which is
    // the failure the next check reports.
    for (int i = 0; i < 1500 && !looked && !done; ++i) {
        pollfd p{watch, POLLIN, 0};
        looked = ::poll(&p, 1, 20) > 0;
    }
    EXPECT_FALSE(done) << "the save did not wait for the lock";
    EXPECT_TRUE(looked);
    // The other writer changes the file as the desktop does, then lets go.
    const std::string theirs = UserFolders::Text(list) + "text/html=web.desktop;\n";
    // Written beside the list and renamed over it, so the path now names a different file. A save
    // that kept text or a descriptor from before the lock would lose the text/html line.
    test::WriteFile(list.string() + ".new", theirs);
    fs::rename(list.string() + ".new", list);
    ::unlink(lockPath.c_str());
    ::close(lockFd);
    // The list is read after the join, when the save is complete.
    saver.join();
    ::close(watch);

    const std::string after = UserFolders::Text(list);
    for (const char* line : {"text/plain=ed.desktop;\n", "text/html=web.desktop;\n",
                             "application/zip=oxtavel-zip.desktop;\n", "application/x-stuffit=oxtavel-sit.desktop;\n"})
        EXPECT_NE(after.find(line), std::string::npos) << line << " in\n" << after;
    // The saver must also have cleared away any lock file it made for itself.
    EXPECT_FALSE(fs::exists(lockPath));
}

TEST_F(Mirror, AnExecutableWhosePathNeedsQuotesStillStarts) {
    if (!Installed("gio")) GTEST_SKIP() << "gio is not installed: nothing here launches desktop entries";
    // A stand-in for the program, in a folder whose name needs every kind
    // of quoting; it records its arguments, under their final name only
    // once they are all written (the test reads them as soon as it sees it).
    const fs::path folder = user.dir() / "my \"odd\" $place\\here";
    fs::create_directories(folder);
    const fs::path exe = folder / "oxtavel";
    test::WriteFile(exe, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.part\" &&"
                         " mv \"$0.part\" \"$0.args\"\n");
    fs::permissions(exe, fs::perms::owner_all);
    state.executable = exe.string();
    app::LoadSettings(state);
    // The archive's name has quotes and blanks too, and must arrive through %f as a single
    // argument.
    const std::string file = (user.dir() / "it's a \"new\" archive.sit").string();
    RunTool({"gio", "launch", (user.applications() / "oxtavel-sit.desktop").string(), file}, user.dir().path());
    // gio does not wait for what it starts.
    const fs::path args = exe.string() + ".args";
    // Up to 250 waits of 20 ms, 5 seconds in all.
    for (int i = 0; i < 250 && !fs::exists(args); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The script prints one line per argument, so this also proves that exactly one was passed.
    EXPECT_EQ(UserFolders::Text(args), file + "\n");
}

// Asks xdg-mime itself who handles a type at each stage: before the claim, after it, after giving
// two types back, after claiming one again and after uninstalling.
TEST_F(Mirror, XdgMimeNamesUsWhileWeOwnEachType) {
    if (!Installed("xdg-mime")) GTEST_SKIP() << "xdg-mime is not installed (package xdg-utils)";
    // A real program of ours (xdg-mime checks that the entry's program
    // exists) and another program that had the StuffIt type before.
    state.executable = app::CurrentExecutable();
    test::WriteFile(user.applications() / "other.desktop",
                    "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\n"
                    "MimeType=application/x-stuffit;\n");
    test::WriteFile(user.mimeapps(), "[Default Applications]\napplication/x-stuffit=other.desktop;\n");
    auto query = [&](const char* type) {
        return RunTool({"xdg-mime", "query", "default", type}, user.dir().path());
    };
    const char* types[] = {"application/x-stuffit", "application/zip", "application/mac-binhex40",
                           "application/x-macbinary"};
    const char* ours[] = {"oxtavel-sit.desktop", "oxtavel-zip.desktop", "oxtavel-binhex.desktop",
                          "oxtavel-macbinary.desktop"};
    // The starting point: without it, the later return to other.desktop would prove nothing.
    ASSERT_EQ(query(types[0]), "other.desktop");
    // Starts at 1 because type 0 belongs to the other program. An empty answer means that no
    // default is set.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(query(types[i]), "") << types[i];

    app::LoadSettings(state);  // the first start claims all of them
    for (int i = 0; i < 4; ++i) EXPECT_EQ(query(types[i]), ours[i]) << types[i];

    state.options.doStuffIt = 0;
    state.options.doZip = 0;
    app::SaveSettings(state);  // given back
    // Giving back is not mere removal: StuffIt returns to its earlier program, while zip, which
    // had none, ends up without a default.
    EXPECT_EQ(query(types[0]), "other.desktop");
    EXPECT_EQ(query(types[1]), "");
    EXPECT_EQ(query(types[2]), ours[2]);

    state.options.doStuffIt = 1;
    app::SaveSettings(state);
    EXPECT_EQ(query(types[0]), ours[0]);

    // After a second claim the earlier program must still be known, so uninstalling hands StuffIt
    // back once more and clears the other three.
    state.uninstall = true;
    app::SaveSettings(state);
    EXPECT_EQ(query(types[0]), "other.desktop");
    for (int i = 1; i < 4; ++i) EXPECT_EQ(query(types[i]), "") << types[i];
}

}  // namespace
}  // namespace oxt

namespace oxt {
namespace {

// An installation below a prefix in the test's folder: PREFIX/bin/oxtavel
// (a stand-in that does nothing) and the system entry and MIME package that
// the package installs, from packaging/.
void Put(const fs::path& p, const std::string& text) {
    // Creates the parent folders first, so callers can name a path at any depth.
    fs::create_directories(p.parent_path());
    test::WriteFile(p, text);
}

// The other paths are derived from `prefix`, which is why it is initialized before the
// constructor's body writes the files.
struct Installation {
    fs::path prefix;
    fs::path executable() const { return prefix / "bin/oxtavel"; }
    fs::path entry() const { return prefix / "share/applications/oxtavel.desktop"; }
    explicit Installation(fs::path where) : prefix(std::move(where)) {
        Put(executable(), "#!/bin/sh\nexit 0\n");
        fs::permissions(executable(), fs::perms::owner_all);
        // Copied from the source tree, so the tests see the packaged files and not a copy of their
        // text that could drift.
        Put(entry(), test::ReadFile(fs::path(OXTAVEL_SOURCE_DIR) / "packaging/oxtavel.desktop"));
        Put(prefix / "share/mime/packages/oxtavel.xml",
                        test::ReadFile(fs::path(OXTAVEL_SOURCE_DIR) / "packaging/oxtavel.xml"));
    }
};

// Three things must hold together: the program has one of our names in a folder called bin, its
// prefix has the entry, and that prefix's share folder is among XDG_DATA_DIRS. Each case with an
// empty result breaks one of them. The path decides and not the file: bin/oxtavel-cli is not
// created here, yet its entry is found.
TEST(SystemEntry, FoundOnlyBesideAnInstalledProgramInTheDesktopsDataFolders) {
    UserFolders user;
    const Installation usr(user.dir() / "usr");
    const fs::path elsewhere = user.dir() / "opt";
    // A program without an entry. Its case also lists the share folder of `usr`, which does have
    // one, to show that another prefix's entry is not taken.
    Put(elsewhere / "bin/oxtavel", "");
    const std::string sys = (user.dir() / "sys").string(), share = (usr.prefix / "share").string();
    const std::string entry = usr.entry().string();
    struct Case {
        const char* what;
        std::string executable, dataDirs, found;
    } cases[] = {
        {"DesktopProgram", usr.executable().string(), sys + ":" + share, entry},
        {"TerminalProgram", (usr.prefix / "bin/oxtavel-cli").string(), share, entry},
        {"DataFolderWithSlash", usr.executable().string(), share + "/", entry},
        {"NotInTheDataFolders", usr.executable().string(), sys, ""},
        {"AnotherProgram", (usr.prefix / "bin/app_tests").string(), share, ""},
        {"NotInABinFolder", (usr.prefix / "lib/oxtavel").string(), share, ""},
        {"BuildFolder", (usr.prefix / "build/gui/oxtavel").string(), share, ""},
        {"NoEntryBesideIt", (elsewhere / "bin/oxtavel").string(),
         share + ":" + (elsewhere / "share").string(), ""},
        {"RelativeName", "oxtavel", share, ""},
        {"Nothing", "", share, ""},
    };
    for (const Case& c : cases) {
        // Set anew for each case, so the lookup must read the variable at each call.
        user.Set("XDG_DATA_DIRS", c.dataDirs);
        EXPECT_EQ(app::SystemDesktopEntry(c.executable), c.found) << c.what;
    }
}

TEST(SystemEntry, ThePackagesFilesAgreeWithTheProgram) {
    const fs::path packaging = fs::path(OXTAVEL_SOURCE_DIR) / "packaging";
    const std::string entry = test::ReadFile(packaging / "oxtavel.desktop");
    // Every type that the associations claim, with its aliases.
    const std::size_t at = entry.find("\nMimeType=");
    ASSERT_NE(at, std::string::npos);
    // The search text is 10 characters long with its newline. With `at` at 100 and the line ending
    // at 150, this takes 40 characters from 110. Searching from at + 1 steps over the leading
    // newline.
    const std::string mimeTypes = entry.substr(at + 10, entry.find('\n', at + 1) - at - 10);
    // Types are looked up between semicolons, with one put in front of the list for its first
    // item, so a type that is just part of a longer name does not count.
    for (const app::ExtensionRow& row : app::kExtensions)
        for (const std::string& type : app::TypeAndAliases(app::CanonicalMimeType(row.contentType)))
            EXPECT_NE((";" + mimeTypes).find(";" + type + ";"), std::string::npos) << type;
    // The open verb's words and the uninstall switch.
    EXPECT_NE(entry.find("\n[Desktop Action Expand]\nName=Expand with Oxtavel\nExec=oxtavel %f\n"),
              std::string::npos);
    EXPECT_NE(entry.find("\nExec=oxtavel -u\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=oxtavel\n"), std::string::npos);
    if (Installed("desktop-file-validate")) {
        test::TempDir scratch;
        EXPECT_EQ(RunTool({"desktop-file-validate", (packaging / "oxtavel.desktop").string()}, scratch.path()),
                  "");
    }

    // The MIME package is the one a program run from its build folder
    // writes for the user.
    UserFolders user;
    test::ScriptedHost host;
    // This test has no fixture, so it attaches the host itself and must detach it before the host
    // goes out of scope.
    ResetEngineState(&host);
    app::AppState state;
    state.executable = "/opt/ox/oxtavel";
    app::LoadSettings(state);
    // Compared byte for byte: a change to the package text in the program needs the same change in
    // packaging/, and the other way round.
    EXPECT_EQ(UserFolders::Text(user.data() / "mime/packages/oxtavel.xml"),
              test::ReadFile(packaging / "oxtavel.xml"));
    ResetEngineState(nullptr);
}

// One state goes through the whole life of an installation: build folder, installed, one type
// given back, uninstalled. The home must end up without files of ours.
TEST_F(Mirror, AnInstalledProgramsAssociationsNameItsSystemEntry) {
    const Installation usr(user.dir() / "usr");
    user.Set("XDG_DATA_DIRS", (user.dir() / "sys").string() + ":" + (usr.prefix / "share").string());
    const char* path = std::getenv("PATH");
    // The packaged entry says "Exec=oxtavel" without a folder, so a tool that checks for the
    // program has to find it through PATH.
    user.Set("PATH", (usr.prefix / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    const char* types[] = {"application/zip", "application/x-stuffit", "application/mac-binhex40",
                           "application/x-macbinary"};
    // One line per type in the order of `types`, with nothing after the equals sign where no
    // default is set, so a single comparison covers all four.
    auto defaults = [&] {
        std::string out;
        for (const char* t : types) out += std::string(t) + "=" + app::DefaultApplication(
                                               UserFolders::Text(user.mimeapps()), t) + "\n";
        return out;
    };
    // Collects what we left in the home: entries whose names start with "oxtavel", and the MIME
    // package. The iterator gives no fixed order, so callers compare the count or an empty list.
    // It throws if the applications folder itself is gone.
    auto ourFilesInTheHome = [&] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(user.applications()))
            if (e.path().filename().string().rfind("oxtavel", 0) == 0) found.push_back(e.path().filename());
        if (fs::exists(user.data() / "mime/packages/oxtavel.xml")) found.push_back("mime/packages/oxtavel.xml");
        return found;
    };

    // Run from a build folder before, the program wrote its own entries.
    state.executable = "/opt/ox/oxtavel";
    app::LoadSettings(state);
    app::SaveSettings(state);
    // Six entries (the main one, sit, zip, binhex, macbinary and archive) and the MIME package.
    ASSERT_EQ(ourFilesInTheHome().size(), 7u);

    // Installed, it names the system's entry and takes its copies away.
    state.executable = usr.executable().string();
    app::LoadSettings(state);
    app::SaveSettings(state);
    EXPECT_EQ(defaults(), "application/zip=oxtavel.desktop;\napplication/x-stuffit=oxtavel.desktop;\n"
                          "application/mac-binhex40=oxtavel.desktop;\napplication/x-macbinary=oxtavel.desktop;\n");
    EXPECT_EQ(ourFilesInTheHome(), std::vector<std::string>{});
    if (Installed("xdg-mime")) {
        EXPECT_EQ(RunTool({"xdg-mime", "query", "default", "application/x-stuffit"}, user.dir().path()),
                  "oxtavel.desktop");
    }

    // A type given back leaves the desktop's defaults; the others stay.
    state.options.doBinHex = 0;
    app::SaveSettings(state);
    EXPECT_EQ(defaults(), "application/zip=oxtavel.desktop;\napplication/x-stuffit=oxtavel.desktop;\n"
                          "application/mac-binhex40=\napplication/x-macbinary=oxtavel.desktop;\n");

    state.uninstall = true;
    app::SaveSettings(state);
    EXPECT_EQ(defaults(), "application/zip=\napplication/x-stuffit=\napplication/mac-binhex40=\n"
                          "application/x-macbinary=\n");
    EXPECT_EQ(ourFilesInTheHome(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(usr.entry()));  // the system's files are not ours to remove
}

}  // namespace
}  // namespace oxt
