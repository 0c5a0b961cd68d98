// Loading and saving the settings, claiming and giving back the extensions,
// the ProgIDs, the uninstall, checked in the files written to the user's
// folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/associations.h"
#include "app/keys.h"
#include "app/settings.h"
#include "engine/state.h"
#include "platform/registry.h"
#include "tests/support/user_folders.h"

namespace oxt::app {
// Has to stand in the namespace of ExtensionRow, since the test library finds it by
// argument-dependent lookup. It prints the extension where the library would otherwise fall back
// to a general form.
void PrintTo(const ExtensionRow& row, std::ostream* os) { *os << row.extension; }
}  // namespace oxt::app

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::UserFolders;

// Stands for a key that exists without the value asked for. Value() gives "<no key>" when the key
// itself is missing, and the tests rely on the difference.
constexpr const char* kAbsent = "<absent>";
constexpr const char* kExe = "/opt/oxtavel/bin/oxtavel";

// Asks for a number first and then for a string, because each query fails on the other type.
// Numbers come back as decimal text, so a number 5 and a string "5" look alike here; tests that
// care about the type look into the file instead.
std::string Value(const reg::Key& root, const std::string& path, const std::string& name = "") {
    reg::Key key;
    std::string v;
    if (reg::OpenKey(root, path, key) != 0) return "<no key>";
    std::uint32_t n;
    if (reg::QueryDword(key, name, n) == 0) return std::to_string(n);
    if (reg::QueryString(key, name, v) != 0) return kAbsent;
    return v;
}
std::string Classes(const std::string& path, const std::string& name = "") {
    return Value(reg::kClassesRoot, path, name);
}
// Previous owners are kept as values named after the extension, such as ".zip", in one shared key.
// "<no key>" therefore means that no owner of any extension has been remembered yet, and
// "<absent>" that this one has not.
std::string OldKey(const std::string& ext) {
    return Value(reg::kCurrentUser, "Software\\Halvenrook\\Oxtavel\\OldKeys", ext);
}
// A failed ASSERT leaves this helper but not the test that called it; the test goes on with the
// class unset.
void SetClass(const std::string& path, const std::string& value) {
    reg::Key key;
    ASSERT_EQ(reg::CreateKey(reg::kClassesRoot, path, key), 0);
    ASSERT_EQ(reg::SetString(key, "", value), 0);
}

// Each test gets its own user folders and an AppState with a fixed executable path. The helpers
// return the text of the store files, so that tests can check what reached the disk and not just
// what the store answers.
class Settings : public ::testing::Test {
protected:
    UserFolders user;
    test::ScriptedHost host;
    app::AppState state;
    void SetUp() override {
        ResetEngineState(&host);
        state.executable = kExe;
    }
    // The engine holds a pointer to `host`, which is destroyed with the fixture, so it is detached
    // first.
    void TearDown() override { ResetEngineState(nullptr); }
    std::string ClassesFile() const { return UserFolders::Text(user.store() / "classes-root.reg"); }
    std::string UserFile() const { return UserFolders::Text(user.store() / "current-user.reg"); }
};

TEST_F(Settings, AbsentStoreGivesEveryDefaultAndClaimsAllFiveExtensions) {
    // Loading does more than read: it also claims the extensions whose options are on and writes
    // the ProgIDs, which is why the class file can be checked without a save.
    app::LoadSettings(state);
    const ExpandOptions& o = state.options;
    EXPECT_EQ(o.doZip, 1);
    EXPECT_EQ(o.doStuffIt, 1);
    EXPECT_EQ(o.doBinHex, 1);
    EXPECT_EQ(o.doMacBinary, 1);
    EXPECT_EQ(o.destinationType, 0);
    EXPECT_EQ(o.destinationPath, "");
    EXPECT_EQ(o.deleteOriginal, 0);
    EXPECT_EQ(o.deleteIntermediate, 1);
    EXPECT_EQ(o.createMacBinary, 0);
    EXPECT_EQ(o.addExtension, 1);
    EXPECT_EQ(o.convertText, 1);
    EXPECT_EQ(state.firstRun, 1);
    EXPECT_FALSE(app::SettingsSavedBefore());

    // Claimed at once, in the file: new keys, so no Content Type and no
    // previous owner.
    const std::string classes = ClassesFile();
    // In "S\t\tOxtavelZip" the empty field between the tabs is the name of the default value. The
    // K that ends the pattern is the start of the next key, which shows that the extension holds
    // no second value.
    for (const char* line : {"K\t.zip\nS\t\tOxtavelZip\nK", "K\t.sit\nS\t\tOxtavelSit\nK",
                             "K\t.sea\nS\t\tOxtavelSit\nK", "K\t.hqx\nS\t\tOxtavelBinHex\nK",
                             "K\t.macbin\nS\t\tOxtavelMacBinary\nK"})
        EXPECT_NE(classes.find(line), std::string::npos) << line;
    EXPECT_EQ(classes.find("Content Type"), std::string::npos);
    // No extension had an owner, so not even the key for previous owners is made.
    EXPECT_EQ(UserFile().find("OldKeys"), std::string::npos);

    // The five ProgIDs with their five keys.
    for (const app::ProgIdRow& row : app::kProgIds) {
        const std::string p(row.progId);
        EXPECT_EQ(Classes(p), row.description);
        EXPECT_EQ(Classes(p + "\\DefaultIcon"), std::string(kExe) + std::string(row.iconSuffix));
        EXPECT_EQ(Classes(p + "\\shell"), kAbsent);  // created, with no default
        EXPECT_EQ(Classes(p + "\\shell\\open"), "&Expand with Oxtavel");
        EXPECT_EQ(Classes(p + "\\shell\\open\\command"), "\"/opt/oxtavel/bin/oxtavel\" \"%1\"");
    }
    // Loading writes no settings of its own.
    EXPECT_EQ(UserFile().find("Options"), std::string::npos);
}

TEST_F(Settings, StoredValuesAreReadAndAddExtensionIsAlwaysOne) {
    reg::Key options;
    ASSERT_EQ(reg::CreateKey(reg::kCurrentUser, "Software\\Halvenrook\\Oxtavel\\Options", options), 0);
    // The results of these writes are not checked; the expectations below fail if one did not
    // arrive.
    reg::SetDword(options, "destinationType", 2);
    reg::SetString(options, "destinationPath", "/srv/out");
    reg::SetDword(options, "createMacBinary", 7);  // out of range: kept, the engine reads it as 0
    reg::SetDword(options, "addExtension", 0);
    reg::SetDword(options, "deleteOriginal", 1);
    reg::SetString(options, "convertText", "0");  // the wrong type reads as absent
    reg::SetDword(options, "doBinHex", 0);
    // Reads without claiming anything, unlike LoadSettings, so the claims checked at the end come
    // from the save.
    app::ReadStoredSettings(state);
    EXPECT_EQ(state.options.destinationType, 2);
    EXPECT_EQ(state.options.destinationPath, "/srv/out");
    EXPECT_EQ(state.options.createMacBinary, 7);
    EXPECT_EQ(state.options.addExtension, 1);
    EXPECT_EQ(state.options.deleteOriginal, 1);
    EXPECT_EQ(state.options.convertText, 1);
    EXPECT_EQ(state.options.doBinHex, 0);

    // Saving writes the values as they were read, not as they were stored: addExtension goes from
    // 0 to 1 and convertText from a string to the number 1, while createMacBinary stays 7.
    app::SaveSettings(state);
    const std::string file = UserFile();
    for (const char* line : {"D\taddExtension\t1\n", "D\tconvertText\t1\n", "D\tcreateMacBinary\t7\n",
                             "S\tdestinationPath\t/srv/out\n", "D\tdoBinHex\t0\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line;
    EXPECT_NE(file.find("K\tSoftware\tHalvenrook\tOxtavel\tFirstRun\nD\tFirstTime\t0\n"), std::string::npos);
    // The save clears the flag in memory as well as in the store, so the running program stops
    // counting as a first run.
    EXPECT_EQ(state.firstRun, 0);
    EXPECT_TRUE(app::SettingsSavedBefore());
    EXPECT_EQ(Value(reg::kLocalMachine, std::string(app::kUninstallKey), "DisplayName"), "Oxtavel");
    EXPECT_EQ(Value(reg::kLocalMachine, std::string(app::kUninstallKey), "UninstallString"),
              "\"/opt/oxtavel/bin/oxtavel\" \"-u\"");
    // doBinHex 0: ".hqx" was never claimed, so no key was made for it.
    EXPECT_EQ(Classes(".hqx"), "<no key>");
    EXPECT_EQ(Classes(".zip"), "OxtavelZip");
}

TEST_F(Settings, UpdateSettingsFallBackToTheirDefaults) {
    const struct {
        const char* server;  // null: absent
        // Wider than the 32 bits stored, so that -1 can mean "absent" while 0xffffffff is still a
        // value to store.
        std::int64_t port;   // negative: absent
        const char* key;
        std::string wantServer;
        std::int32_t wantPort;
        std::string wantKey;
    } cases[] = {
        {nullptr, -1, nullptr, "update.halvenrook.example", 80, ""},
        {"10.1.2.3", 8080, "ab", "10.1.2.3", 8080, "ab"},
        {"", 0, "", "update.halvenrook.example", 80, ""},
        {"h", 65535, nullptr, "h", 65535, ""},
        {"h", 65536, nullptr, "h", 80, ""},
        {"h", 0xffffffff, nullptr, "h", 80, ""},
    };
    // Ports from 1 to 65535 are taken as they are. With 65535 stored the result is 65535; with
    // 65536, 0 or 0xffffffff it is 80. An empty server name counts as absent, and a bad port does
    // not affect the server: "h" is kept beside the default port.
    for (const auto& c : cases) {
        reg::Key options;
        ASSERT_EQ(reg::CreateKey(reg::kCurrentUser, "Software\\Halvenrook\\Oxtavel\\Options", options), 0);
        // The store lasts from case to case, so values of the case before must go first. In the
        // first case there is nothing to delete, and the result is ignored.
        reg::DeleteValue(options, "updateServer");
        reg::DeleteValue(options, "updatePort");
        reg::DeleteValue(options, "updatePublicKey");
        if (c.server) reg::SetString(options, "updateServer", c.server);
        if (c.port >= 0) reg::SetDword(options, "updatePort", static_cast<std::uint32_t>(c.port));
        if (c.key) reg::SetString(options, "updatePublicKey", c.key);
        // A new state for each case, so that a value read earlier cannot pass for a default.
        app::AppState read;
        app::ReadStoredSettings(read);
        EXPECT_EQ(read.update.server, c.wantServer) << c.wantServer;
        EXPECT_EQ(read.update.port, c.wantPort) << c.port;
        EXPECT_EQ(read.update.publicKey, c.wantKey);
    }
    // What is saved comes back.
    state.update = {"u.example", 81, std::string(64, 'f')};
    app::SaveSettings(state);
    // Reading into a second state shows that the values come from the store and not from the
    // `state` that was saved.
    app::AppState read;
    app::ReadStoredSettings(read);
    EXPECT_EQ(read.update.server, "u.example");
    EXPECT_EQ(read.update.port, 81);
    EXPECT_EQ(read.update.publicKey, std::string(64, 'f'));
}

// One extension at a time, against a previous owner of the Windows kind.
class Takeover : public Settings, public ::testing::WithParamInterface<app::ExtensionRow> {};

TEST_P(Takeover, PreviousOwnerIsKeptAndGivenBack) {
    const app::ExtensionRow row = GetParam();
    const std::string ext(row.extension);
    // The extension key exists before the claim. This decides whether a Content Type is written:
    // here it is, while a key made by the claim itself gets none.
    SetClass(ext, "OtherProgram.File");
    ExpandOptions& o = state.options;
    o.doZip = o.doStuffIt = o.doBinHex = o.doMacBinary = 0;

    // Off: another program's extension is left alone.
    app::SetAssociation(row.progId, row.extension, row.contentType, false);
    // Releasing acts only on an extension that is ours. Without that check, switching an option
    // off would take the extension from a program that owns it.
    EXPECT_EQ(Classes(ext), "OtherProgram.File");
    EXPECT_EQ(OldKey(ext), "<no key>");

    app::SetAssociation(row.progId, row.extension, row.contentType, true);
    EXPECT_EQ(Classes(ext), row.progId);
    EXPECT_EQ(Classes(ext, "Content Type"), row.contentType);
    EXPECT_EQ(OldKey(ext), "OtherProgram.File");
    // A second claim must not remember the present owner, which is now our own ProgID; giving back
    // would then hand the extension to ourselves.
    app::SetAssociation(row.progId, row.extension, row.contentType, true);  // already ours
    EXPECT_EQ(OldKey(ext), "OtherProgram.File");

    app::SetAssociation(row.progId, row.extension, row.contentType, false);
    EXPECT_EQ(Classes(ext), "OtherProgram.File");
    EXPECT_EQ(Classes(ext, "Content Type"), row.contentType);  // not restored
    EXPECT_EQ(OldKey(ext), "OtherProgram.File");               // left in place
}

INSTANTIATE_TEST_SUITE_P(Extensions, Takeover, ::testing::ValuesIn(app::kExtensions),
                         [](const ::testing::TestParamInfo<app::ExtensionRow>& info) {
                             // Drops the dot, since test names may hold only letters, digits and
                             // underscores: ".zip" becomes "zip".
                             return std::string(info.param.extension.substr(1));
                         });

TEST_F(Settings, AnAbsentExtensionIsCreatedAndReleasedToNobody) {
    app::SetAssociation("OxtavelZip", ".zip", "application/x-zip-compressed", true);
    EXPECT_EQ(Classes(".zip"), "OxtavelZip");
    EXPECT_EQ(Classes(".zip", "Content Type"), kAbsent);
    // With no owner remembered, releasing deletes the default value, so the extension does not go
    // on naming our ProgID.
    app::SetAssociation("OxtavelZip", ".zip", "application/x-zip-compressed", false);
    EXPECT_EQ(Classes(".zip"), kAbsent);
    EXPECT_NE(ClassesFile().find("K\t.zip\n"), std::string::npos);  // the key stays
    // An unreadable default (longer than the buffer) is taken over without
    // remembering it.
    SetClass(".zip", std::string(300, 'x'));
    // The 300 characters do not fit the buffer for the old owner, so there is nothing whole to
    // remember. A cut name would later be given back as an owner that does not exist.
    app::SetAssociation("OxtavelZip", ".zip", "application/x-zip-compressed", true);
    EXPECT_EQ(Classes(".zip"), "OxtavelZip");
    EXPECT_EQ(OldKey(".zip"), "<no key>");
}

TEST_F(Settings, SitAndSeaMoveTogether) {
    // Two different owners under one option: both extensions change hands together, yet each must
    // get its own owner back.
    SetClass(".sit", "Other.Sit");
    SetClass(".sea", "Other.Sea");
    app::LoadSettings(state);
    EXPECT_EQ(Classes(".sit"), "OxtavelSit");
    EXPECT_EQ(Classes(".sea"), "OxtavelSit");
    EXPECT_EQ(OldKey(".sit"), "Other.Sit");
    EXPECT_EQ(OldKey(".sea"), "Other.Sea");
    state.options.doStuffIt = 0;
    // Saving with the option off is what releases the extensions; changing the field in `state`
    // alone has no effect on the store.
    app::SaveSettings(state);
    EXPECT_EQ(Classes(".sit"), "Other.Sit");
    EXPECT_EQ(Classes(".sea"), "Other.Sea");
    EXPECT_EQ(Classes(".zip"), "OxtavelZip");
    EXPECT_NE(UserFile().find("D\tdoStuffIt\t0\n"), std::string::npos);
}

TEST_F(Settings, ADesktopDefaultIsTakenOverAndGivenBack) {
    // The StuffIt type has a default made of two entries, while zip has an added association but
    // no default. The two must be treated differently when they are given back.
    test::WriteFile(user.mimeapps(), "[Added Associations]\napplication/zip=a.desktop;\n\n"
                                     "[Default Applications]\napplication/x-stuffit=other.desktop;more.desktop;\n"
                                     "text/plain=editor.desktop\n");
    app::LoadSettings(state);
    // The whole list with its semicolons is remembered, not just its first entry. Both extensions
    // get the same text because they share one MIME type.
    EXPECT_EQ(OldKey(".sit"), "other.desktop;more.desktop;");
    EXPECT_EQ(OldKey(".sea"), "other.desktop;more.desktop;");
    std::string list = UserFolders::Text(user.mimeapps());
    EXPECT_NE(list.find("application/x-stuffit=oxtavel-sit.desktop;\n"), std::string::npos);
    EXPECT_NE(list.find("application/zip=oxtavel-zip.desktop;\n"), std::string::npos);
    EXPECT_NE(list.find("text/plain=editor.desktop\n"), std::string::npos);
    // The line for zip in the other section stays: claims change the section of defaults, and the
    // same type name elsewhere is not ours to touch.
    EXPECT_NE(list.find("[Added Associations]\napplication/zip=a.desktop;\n"), std::string::npos);

    state.options.doStuffIt = 0;
    state.options.doZip = 0;
    app::SaveSettings(state);
    list = UserFolders::Text(user.mimeapps());
    // Giving back restores the list in its order. Zip had no default before, so its line is
    // removed and no empty one is left.
    EXPECT_NE(list.find("application/x-stuffit=other.desktop;more.desktop;\n"), std::string::npos);
    EXPECT_EQ(list.find("oxtavel-zip"), std::string::npos);
}

TEST_F(Settings, ALinkedMimeappsListIsWrittenWhereItLives) {
    const fs::path real = user.dir() / "dotfiles" / "mimeapps.list";
    fs::create_directories(real.parent_path());
    test::WriteFile(real, "[Default Applications]\ntext/plain=ed.desktop\n");
    // The user's list is a link to a file kept in another folder.
    fs::create_symlink(real, user.mimeapps());
    app::LoadSettings(state);
    // Renaming a new file over the link would replace it with a regular file and leave the real
    // list unchanged. The link must still be there and the new text must be in its target.
    EXPECT_TRUE(fs::is_symlink(user.mimeapps()));
    EXPECT_NE(UserFolders::Text(real).find("application/zip=oxtavel-zip.desktop;\n"), std::string::npos);
}

TEST_F(Settings, AProgramThatTookATypeOverOnTheDesktopLosesItAtTheNextLoad) {
    app::LoadSettings(state);
    app::SaveSettings(state);
    // Another program makes itself the default while we are not running.
    std::string list = UserFolders::Text(user.mimeapps());
    // The line is expected to be there: replace() throws if find() does not find it, so the test
    // cannot go on with an unchanged list.
    const std::string ours = "application/x-stuffit=oxtavel-sit.desktop;";
    list.replace(list.find(ours), ours.size(), "application/x-stuffit=intruder.desktop;");
    test::WriteFile(user.mimeapps(), list);
    // The class root still names our ProgID for ".sit", so the loss can be seen in the desktop
    // list alone. Loading must compare both places before it takes an extension for claimed.
    app::LoadSettings(state);
    // The newcomer counts as a previous owner and is what a later release would give back.
    EXPECT_EQ(OldKey(".sit"), "intruder.desktop;");
    EXPECT_NE(UserFolders::Text(user.mimeapps()).find(ours), std::string::npos);
}

TEST_F(Settings, UninstallLeavesNothingOfOursAndGivesEveryExtensionBack) {
    // Previous owners come from both sources: ".zip" has one in the class root and the StuffIt
    // type has one in the desktop list.
    SetClass(".zip", "OtherZip");
    test::WriteFile(user.mimeapps(), "[Default Applications]\napplication/x-stuffit=other.desktop;\n");
    app::LoadSettings(state);
    app::SaveSettings(state);
    // Makes sure there is an entry to remove; otherwise the search for leftovers below would pass
    // without proving anything.
    ASSERT_TRUE(fs::exists(user.applications() / "oxtavel-sit.desktop"));
    reg::Key window;
    // The window key is a further subkey under the product key, so the uninstall has to delete a
    // whole tree and not just the keys that saving the settings wrote.
    ASSERT_EQ(reg::CreateKey(reg::kCurrentUser, "Software\\Halvenrook\\Oxtavel\\Window", window), 0);
    reg::SetDword(window, "length", 44);

    // With this flag set, SaveSettings gives back and deletes in place of storing the options.
    state.uninstall = true;
    app::SaveSettings(state);
    EXPECT_EQ(Classes(".zip"), "OtherZip");
    // The remembered text came from the desktop list, but it is also written as the class default,
    // so ".sit" ends with an owner it did not have in the class root before.
    EXPECT_EQ(Classes(".sit"), "other.desktop;");
    EXPECT_EQ(Classes(".sea"), "other.desktop;");
    // Nobody owned these two, so their default is removed while the key remains, as after an
    // ordinary release.
    EXPECT_EQ(Classes(".hqx"), kAbsent);
    EXPECT_EQ(Classes(".macbin"), kAbsent);
    for (const app::ProgIdRow& row : app::kProgIds) EXPECT_EQ(Classes(std::string(row.progId)), "<no key>");
    EXPECT_EQ(Value(reg::kLocalMachine, std::string(app::kUninstallKey), "DisplayName"), "<no key>");
    EXPECT_EQ(Value(reg::kCurrentUser, "Software\\Halvenrook\\Oxtavel"), "<no key>");
    // In the files: the maker key stays, the product key has gone.
    EXPECT_EQ(UserFile(), "oxtavel-store 1\nK\nK\tSoftware\nK\tSoftware\tHalvenrook\nE\n");
    EXPECT_EQ(ClassesFile().find("Oxtavel"), std::string::npos);
    EXPECT_EQ(UserFolders::Text(user.store() / "local-machine.reg").find("Oxtavel"), std::string::npos);
    // On the desktop: no entry of ours, no MIME package, the old default.
    for (const auto& e : fs::directory_iterator(user.applications()))
        EXPECT_NE(e.path().filename().string().rfind("oxtavel", 0), 0u) << e.path();
    EXPECT_FALSE(fs::exists(user.data() / "mime/packages/oxtavel.xml"));
    // The list must equal the one written at the start, byte for byte, without empty lines for the
    // other types that were claimed.
    EXPECT_EQ(UserFolders::Text(user.mimeapps()),
              "[Default Applications]\napplication/x-stuffit=other.desktop;\n");
    // The next start is a first run with every default.
    app::AppState next;
    // Only reads. LoadSettings would claim the extensions again and undo what the uninstall has
    // just done.
    app::ReadStoredSettings(next);
    EXPECT_EQ(next.firstRun, 1);
    EXPECT_EQ(next.options.doZip, 1);
}

TEST_F(Settings, AMovedExecutableRewritesOnlyTheIconAndCommandKeys) {
    app::LoadSettings(state);
    app::SaveSettings(state);
    // Taken after a full load and save, so that the count covers just what the new path causes.
    const std::uint64_t before = reg::ChangeCount();
    state.executable = "/home/someone/new place/oxtavel";
    app::LoadSettings(state);
    EXPECT_EQ(reg::ChangeCount() - before, 10u);  // two keys of each of five ProgIDs
    for (const app::ProgIdRow& row : app::kProgIds) {
        const std::string p(row.progId);
        EXPECT_EQ(Classes(p + "\\DefaultIcon"), state.executable + std::string(row.iconSuffix));
        EXPECT_EQ(Classes(p + "\\shell\\open\\command"), "\"/home/someone/new place/oxtavel\" \"%1\"");
        EXPECT_EQ(Classes(p), row.description);
    }
    EXPECT_EQ(Classes(".zip"), "OxtavelZip");
    // The desktop entry follows, quoting the path with its blank.
    EXPECT_NE(UserFolders::Text(user.applications() / "oxtavel-zip.desktop")
                  .find("\nExec=\"/home/someone/new place/oxtavel\" %f\n"),
              std::string::npos);
    // Nothing differs at the next start, so nothing is written.
    const std::uint64_t settled = reg::ChangeCount();
    // A start with the same path must compare before it writes; the unchanged count shows that not
    // one value was set again.
    app::LoadSettings(state);
    EXPECT_EQ(reg::ChangeCount(), settled);
}

TEST_F(Settings, SetClassKeyDefaultWritesOnlyWhatDiffers) {
    const std::uint64_t start = reg::ChangeCount();
    // Making "K\empty" also makes "K", and both count as one change. The second call changes
    // nothing, the first "v" is the second change and its repeat changes nothing, which gives 2.
    app::SetClassKeyDefault("K\\empty", "");  // created, no value
    EXPECT_EQ(Classes("K\\empty"), kAbsent);
    app::SetClassKeyDefault("K\\empty", "");
    app::SetClassKeyDefault("K", "v");
    app::SetClassKeyDefault("K", "v");
    EXPECT_EQ(reg::ChangeCount() - start, 2u);  // the new key and the one value
    // An empty default is skipped where no value exists, but it does replace "v". The result is an
    // empty value, not an absent one.
    app::SetClassKeyDefault("K", "");  // an existing value is replaced by the empty one
    EXPECT_EQ(Classes("K"), "");
}

TEST_F(Settings, DeleteKeyTree) {
    // An empty path would name the root itself, so it is refused before anything is deleted.
    EXPECT_EQ(app::DeleteKeyTree(reg::kClassesRoot, ""), 1010);
    EXPECT_EQ(app::DeleteKeyTree(reg::kClassesRoot, "Nothing"), reg::kFileNotFound);
    reg::Key key;
    // "T" has branches of different depth. DeleteKey refuses a key with subkeys, so the tree has
    // to go from its leaves upwards. "Keep" stands beside it to show that the deletion stays
    // inside "T".
    for (const char* path : {"T\\a\\b\\c", "T\\a\\d", "T\\e", "Keep\\x"})
        ASSERT_EQ(reg::CreateKey(reg::kClassesRoot, path, key), 0);
    EXPECT_EQ(app::DeleteKeyTree(reg::kClassesRoot, "T"), 0);
    EXPECT_EQ(reg::OpenKey(reg::kClassesRoot, "T", key), reg::kFileNotFound);
    EXPECT_EQ(reg::OpenKey(reg::kClassesRoot, "Keep\\x", key), 0);
}

TEST_F(Settings, AskUninstallAsksTheUninstallQuestion) {
    // The host gives these answers in turn, the first to the first question.
    host.answers = {true, false};
    EXPECT_TRUE(app::AskUninstall());
    EXPECT_FALSE(app::AskUninstall());
    ASSERT_EQ(host.ids(), (std::vector<int>{61219, 61219}));
    EXPECT_NE(host.shown[0].text.find("Are you sure you want to uninstall Oxtavel?"), std::string::npos);
}

TEST_F(Settings, WindowPlacementRoundTrip) {
    app::WindowSettings w;
    // A value that is not the default, so that a read which reset the structure would be noticed.
    w.flags = 3;
    EXPECT_FALSE(app::ReadWindowSettings(w));  // nothing stored: nothing changes
    EXPECT_EQ(w.flags, 3);
    app::WindowSettings stored;
    stored.length = 44;
    stored.flags = 2;
    stored.showCmd = 1;
    // Negative coordinates must survive being stored as text.
    stored.ptMinPosition = {-1, -32000};
    stored.ptMaxPosition = {-8, -8};
    stored.rcNormalPosition = {10, 20, 300, 400};
    stored.showStatusbar = false;
    app::WriteWindowSettings(stored);
    // Points and rectangles are stored as one string of decimal numbers with single blanks between
    // them.
    EXPECT_NE(UserFile().find("S\trcNormalPosition\t10 20 300 400\n"), std::string::npos);
    app::WindowSettings back;
    ASSERT_TRUE(app::ReadWindowSettings(back));
    EXPECT_EQ(back.length, 44);
    EXPECT_EQ(back.ptMinPosition.y, -32000);
    EXPECT_EQ(back.rcNormalPosition.right, 300);
    // Was left at its default when stored, while the status bar was switched off, so the two flags
    // must not be mixed up on the way.
    EXPECT_TRUE(back.showToolbar);
    EXPECT_FALSE(back.showStatusbar);

    // A string that does not parse keeps the current value.
    reg::Key key;
    ASSERT_EQ(reg::OpenKey(reg::kCurrentUser, "Software\\Halvenrook\\Oxtavel\\Window", key), 0);
    // The first two numbers parse and the third does not. Nothing may be taken over in part, so
    // `left` must stay 1 and not become 10.
    reg::SetString(key, "rcNormalPosition", "10 20 x 400");
    // Does not fit into 32 bits; it counts as unreadable and is not cut down to some other
    // coordinate.
    reg::SetString(key, "ptMaxPosition", "99999999999 1");
    app::WindowSettings current;
    current.rcNormalPosition = {1, 2, 3, 4};
    current.ptMaxPosition = {5, 6};
    // Still true with two unreadable strings: the result tells that something is stored, not that
    // each field was good.
    ASSERT_TRUE(app::ReadWindowSettings(current));
    EXPECT_EQ(current.rcNormalPosition.left, 1);
    EXPECT_EQ(current.rcNormalPosition.bottom, 4);
    EXPECT_EQ(current.ptMaxPosition.x, 5);
}

TEST_F(Settings, ADamagedStoreFileIsMovedAsideAndDefaultsUsed) {
    fs::create_directories(user.store());
    // Damaged twice over: the same value appears two times and the trailer is missing. The stored
    // doZip is 0 and the default is 1, so the check below shows whether anything was taken from
    // the damaged text.
    test::WriteFile(user.store() / "current-user.reg",
                    "oxtavel-store 1\nK\tSoftware\tHalvenrook\tOxtavel\tOptions\nD\tdoZip\t0\nD\tdoZip\t0\n");
    // Clears reports of earlier tests, so that the size of 1 below counts this file alone.
    reg::TakeDamageReports();
    app::LoadSettings(state);
    EXPECT_EQ(state.options.doZip, 1);
    EXPECT_EQ(state.firstRun, 1);
    EXPECT_EQ(Classes(".zip"), "OxtavelZip");
    EXPECT_EQ(reg::TakeDamageReports().size(), 1u);
    int copies = 0;
    for (const auto& e : fs::directory_iterator(user.store()))
        copies += e.path().filename().string().rfind("current-user.reg.damaged-", 0) == 0;
    EXPECT_EQ(copies, 1);
    // The save goes to a new file under the old name, which shows that the store remains usable
    // after the damage.
    app::SaveSettings(state);
    EXPECT_NE(UserFile().find("D\tdoZip\t1\n"), std::string::npos);
}

}  // namespace
}  // namespace oxt

namespace oxt {
namespace {

TEST(Package, InstalledByPackageReadsDpkgsFileList) {
    // Stands in for the folder in which dpkg keeps its file lists.
    test::TempDir info;
    struct Case {
        const char* what;
        // Optional, because a missing list and an empty one are different situations.
        std::optional<std::string> list;  // none: no file list of ours
        std::string executable;
        bool installed;
    } cases[] = {
        {"Listed", "/.\n/usr\n/usr/bin\n/usr/bin/oxtavel\n/usr/bin/oxtavel-cli\n", "/usr/bin/oxtavel", true},
        {"LastLineWithoutNewline", "/usr/bin\n/usr/bin/oxtavel", "/usr/bin/oxtavel", true},
        {"OnlyAFolderOfIt", "/usr/bin\n/usr/bin/oxtavel-cli\n", "/usr/bin/oxtavel", false},
        {"APrefixOfALine", "/usr/bin/oxtavel-cli\n", "/usr/bin/oxtavel", false},
        {"ElsewhereInstalled", "/usr/bin/oxtavel\n", "/usr/local/bin/oxtavel", false},
        {"NoExecutable", "/usr/bin/oxtavel\n\n", "", false},
        {"NoFileList", std::nullopt, "/usr/bin/oxtavel", false},
    };
    for (const Case& c : cases) {
        // Removes the list of the case before, or the case without a list would find it. Removing
        // a file that is not there is no error.
        fs::remove(info.path() / "oxtavel.list");
        if (c.list) test::WriteFile(info.path() / "oxtavel.list", *c.list);
        // A whole line has to match: "/usr/bin/oxtavel" is not found in "/usr/bin/oxtavel-cli",
        // though it is a prefix of it. The last line counts without its newline too. The list with
        // a blank line checks that an empty executable path does not match that line.
        EXPECT_EQ(app::InstalledByPackage(c.executable, info.str()), c.installed) << c.what;
    }
    // A program run from its build folder adds nothing to the uninstall.
    EXPECT_EQ(app::PackageRemovalNote(app::CurrentExecutable()), "");
}

}  // namespace
}  // namespace oxt
