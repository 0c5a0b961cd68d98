// oxtavel-cli's settings: config, --uninstall, and the rule that nothing
// claims a file type before the user agreed to it once.
#include <gtest/gtest.h>


#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/cli_run.h"
#include "tests/support/user_folders.h"

namespace oxt {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::StuffIt5Bytes;
using test::UserFolders;

// Runs oxtavel-cli in the test's user folders.
CliRun Cli(const std::vector<std::string>& args, const UserFolders& user) {
    // The arguments leave out the program name, and the second argument is the folder the run
    // works with. One run passes its settings to the next through the files kept in the user
    // folders, so tests make several calls with the same UserFolders.
    return test::RunCli(args, user.dir().path());
}

// The whole output of a bare `config`, in its printed order. It is compared exactly, so adding,
// moving or re-defaulting a setting means changing this text too.
const char kDefaults[] =
    "doZip=1\ndoStuffIt=1\ndoBinHex=1\ndoMacBinary=1\ndestinationType=0\ndestinationPath=\n"
    "deleteOriginal=0\ndeleteIntermediate=1\ncreateMacBinary=0\naddExtension=1\nconvertText=1\n"
    "updateServer=update.halvenrook.example\nupdatePort=80\nupdatePublicKey=\n";
// Expected on the error stream while no settings are saved, which leaves standard output with
// NAME=VALUE lines alone.
const char kNotSaved[] = "oxtavel-cli: no settings saved yet; these are the defaults\n";
// This has no newline at the end because the answer follows on the same line: the tests append "
// [answered Yes]\n" or " [answered No]\n".
const char kSetup[] =
    "Would you like Oxtavel to be the program that opens these file types?\n"
    "  * Zip Archives (.zip)\n"
    "  * StuffIt Archives (.sit, .sea)\n"
    "  * BinHex Encoded Files (.hqx)\n"
    "  * MacBinary Encoded Files (.macbin)\n"
    "You can change this at any time with 'oxtavel-cli config'.";
const char kUninstall[] =
    "Uninstalling Oxtavel will restore your file expansion preferences to their original "
    "settings.\n\nAre you sure you want to uninstall Oxtavel?";

std::string UserStore(const UserFolders& user) {
    return UserFolders::Text(user.store() / "current-user.reg");
}
std::string ClassStore(const UserFolders& user) {
    return UserFolders::Text(user.store() / "classes-root.reg");
}
// Plain substring search. Callers put tabs and newlines into `part` to pin a match to a field or
// line end: "D\tdoZip\t0\n" cannot match a value that merely begins with 0.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CliConfig, HelpDescribesConfigAndUninstall) {
    UserFolders user;
    CliRun help = Cli({"--help"}, user);
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"config NAME=VALUE", "--uninstall", "--keep-original", "--delete-intermediate",
                             "--beside", "doMacBinary", "destinationPath", "createMacBinary", "convertText"})
        EXPECT_TRUE(Has(help.out, word)) << word;
}

TEST(CliConfig, ShowingWritesNothing) {
    UserFolders user;
    CliRun all = Cli({"config"}, user);
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, kDefaults);
    EXPECT_EQ(all.err, kNotSaved);
    // Names match whatever their case, are printed in the setting's own spelling, and come out in
    // the order asked for rather than the order of the full list: DOZIP is second here and prints
    // as doZip.
    CliRun some = Cli({"config", "convertText", "DOZIP"}, user);
    EXPECT_EQ(some.out, "convertText=1\ndoZip=1\n");
    // Even the store folder must be absent, so reading the settings may not create it as a side
    // effect.
    EXPECT_FALSE(fs::exists(user.store()));
    EXPECT_TRUE(fs::is_empty(user.applications()));
    EXPECT_FALSE(fs::exists(user.mimeapps()));
}

TEST(CliConfig, TheFirstSaveAsksAndNoClaimsNoFileType) {
    UserFolders user;
    // With neither --yes nor --no given, the question is answered No, yet the command succeeds
    // because the requested change is still saved.
    CliRun run = Cli({"config", "deleteOriginal=1"}, user);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(kSetup) + " [answered No]\n");
    const std::string store = UserStore(user);
    // The refusal is stored as 0 for all four file types, although their defaults are 1. FirstTime
    // at 0 is saved with them, and a later change no longer brings up the question.
    for (const char* line : {"D\tdoZip\t0\n", "D\tdoStuffIt\t0\n", "D\tdoBinHex\t0\n", "D\tdoMacBinary\t0\n",
                             "D\tdeleteOriginal\t1\n", "D\tFirstTime\t0\n"})
        EXPECT_TRUE(Has(store, line)) << line;
    // No extension points at us, on the desktop or in the class root.
    for (const char* ext : {"K\t.zip\n", "K\t.sit\n", "K\t.sea\n", "K\t.hqx\n", "K\t.macbin\n"})
        EXPECT_FALSE(Has(ClassStore(user), ext)) << ext;
    EXPECT_FALSE(Has(UserFolders::Text(user.mimeapps()), "oxtavel"));
    // The MimeType key is what makes a desktop entry offer itself for a type, so an entry carrying
    // it would be a claim even without a line in mimeapps.list.
    EXPECT_FALSE(Has(UserFolders::Text(user.applications() / "oxtavel-sit.desktop"), "MimeType"));

    // Saved once, the next change asks nothing.
    CliRun again = Cli({"config", "createMacBinary=2"}, user);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    // doZip still reads 0 here. The earlier No has to survive an unrelated save and must not slip
    // back to the default of 1.
    EXPECT_EQ(Cli({"config", "createMacBinary", "doZip"}, user).out, "createMacBinary=2\ndoZip=0\n");
}

TEST(CliConfig, YesClaimsTheFileTypes) {
    UserFolders user;
    // StuffIt archives belong to another program beforehand, so the claim has an owner to displace
    // and remember. The other types start with no owner.
    test::WriteFile(user.mimeapps(), "[Default Applications]\napplication/x-stuffit=other.desktop;\n");
    CliRun run = Cli({"config", "--yes", "convertText=0"}, user);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, std::string(kSetup) + " [answered Yes]\n");
    const std::string list = UserFolders::Text(user.mimeapps());
    for (const char* line : {"application/x-stuffit=oxtavel-sit.desktop;\n", "application/zip=oxtavel-zip.desktop;\n",
                             "application/mac-binhex40=oxtavel-binhex.desktop;\n",
                             "application/x-macbinary=oxtavel-macbinary.desktop;\n"})
        EXPECT_TRUE(Has(list, line)) << line;
    // The text spans two lines, so .sea must be the first value right under the OldKeys key. The
    // .sit and .sea extensions share one MIME type, and the owner recorded here is the desktop
    // entry that held that type before the claim.
    EXPECT_TRUE(Has(UserStore(user), "K\tSoftware\tHalvenrook\tOxtavel\tOldKeys\nS\t.sea\tother.desktop;\n"));
    CliRun shown = Cli({"config"}, user);
    EXPECT_EQ(shown.err, "");
    // The leading newline ties the match to a whole line; it works because convertText is not the
    // first setting printed.
    EXPECT_TRUE(Has(shown.out, "\nconvertText=0\n"));

    // Turning one off gives it back to the program that had it.
    EXPECT_EQ(Cli({"config", "doStuffIt=0"}, user).status, 0);
    // The owner comes from what was remembered at the claim. Without that record there would be
    // nothing to put back once oxtavel-sit.desktop is withdrawn.
    EXPECT_TRUE(Has(UserFolders::Text(user.mimeapps()), "application/x-stuffit=other.desktop;\n"));
}

TEST(CliConfig, WrongSettingsAreRefusedBeforeAnythingIsAsked) {
    UserFolders user;
    const std::string kBadServer = "updateServer takes a host name or address (letters, digits, '.' and '-')";
    const std::string kBadKey = "updatePublicKey takes 64 hexadecimal digits, or nothing";
    struct Case {
        std::vector<std::string> args;
        // Just the middle of the message; the loop adds the program name before it and the --help
        // hint after it.
        std::string problem;
    } cases[] = {
        {{"config", "bogus=1"}, "unknown setting 'bogus'"},
        {{"config", "bogus"}, "unknown setting 'bogus'"},
        {{"config", "doZip=7"}, "doZip takes 0 or 1"},
        {{"config", "doZip="}, "doZip takes 0 or 1"},
        {{"config", "destinationType=-1"}, "destinationType takes 0, 1 or 2"},
        {{"config", "createMacBinary=x"}, "createMacBinary takes 0, 1 or 2"},
        {{"config", "addExtension=0"}, "addExtension is always 1"},
        {{"config", "updatePort=0"}, "updatePort takes 1 to 65535"},
        {{"config", "updatePort=65536"}, "updatePort takes 1 to 65535"},
        {{"config", "updatePort=8o"}, "updatePort takes 1 to 65535"},
        {{"config", "updatePort="}, "updatePort takes 1 to 65535"},
        {{"config", "updateServer="}, kBadServer},
        {{"config", "updateServer=host name"}, kBadServer},
        {{"config", "updateServer=h/path"}, kBadServer},
        {{"config", "updateServer=" + std::string(256, 'h')}, kBadServer},
        {{"config", "updatePublicKey=" + std::string(63, 'a')}, kBadKey},
        {{"config", "updatePublicKey=" + std::string(65, 'a')}, kBadKey},
        {{"config", "updatePublicKey=" + std::string(63, 'a') + "g"}, kBadKey},
        {{"config", "updatePublicKey= " + std::string(63, 'a')}, kBadKey},
        {{"config", "--quiet"}, "config takes --yes, --no, NAME or NAME=VALUE, not '--quiet'"},
        {{"-q", "config"}, "config takes --yes, --no, NAME or NAME=VALUE, not '-q'"},
        {{"--text", "lf", "config", "doZip"}, "config takes --yes, --no, NAME or NAME=VALUE, not '--text'"},
        {{"config", "doZip=1", "doZip"}, "config either shows settings or changes them"},
        {{"--uninstall", "file.sit"}, "--uninstall takes no FILE"},
    };
    // The cases sit on both sides of the limits: port 0 and 65536 around 1 to 65535, and keys of
    // 63 and 65 digits around 64. Two further keys are 64 characters long but hold a "g" or a
    // leading space, so a length check alone would let them through. The exact comparison of the
    // error text also shows that the file type question was not printed.
    for (const Case& c : cases) {
        CliRun run = Cli(c.args, user);
        EXPECT_EQ(run.status, 2) << c.problem;
        EXPECT_EQ(run.err, "oxtavel-cli: " + c.problem + "\nTry 'oxtavel-cli --help' for more information.\n");
    }
    // The cases share one set of user folders, so this single check covers them all: a save by any
    // one of them would have left a store behind.
    EXPECT_FALSE(fs::exists(user.store()));
}

TEST(CliConfig, UpdateSettingsAreSavedAndShown) {
    UserFolders user;
    // 64 digits with the first half in upper case and the second in lower case. The key is shown
    // in lower case throughout, whichever way it was typed.
    const std::string key = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
    // UPDATEPORT is typed in upper case but must be stored under updatePort, or later lookups
    // would find two different settings.
    CliRun run = Cli({"--no", "config", "updateServer=10.0.0.7", "UPDATEPORT=8080", "updatePublicKey=" + key}, user);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string store = UserStore(user);
    // The server is kept as an S record and the port as a D record. The key is checked only
    // through what `config` shows.
    for (const std::string line : {"S\tupdateServer\t10.0.0.7\n", "D\tupdatePort\t8080\n"})
        EXPECT_TRUE(Has(store, line)) << line << store;
    CliRun shown = Cli({"config", "updateServer", "updatePort", "updatePublicKey"}, user);
    EXPECT_EQ(shown.out, "updateServer=10.0.0.7\nupdatePort=8080\nupdatePublicKey="
                         "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n");
    // Another save keeps them; an empty key takes the key away again.
    EXPECT_EQ(Cli({"config", "doZip=1"}, user).status, 0);
    EXPECT_EQ(Cli({"config", "updatePort"}, user).out, "updatePort=8080\n");
    // An empty value is valid for the key alone among the update settings; an empty server or port
    // is refused as a wrong setting.
    EXPECT_EQ(Cli({"config", "updatePublicKey="}, user).status, 0);
    EXPECT_EQ(Cli({"config", "updatePublicKey", "updateServer"}, user).out,
              "updatePublicKey=\nupdateServer=10.0.0.7\n");
}

TEST(CliConfig, TheAnswerMayComeBeforeTheWord) {
    const std::string yes = std::string(kSetup) + " [answered Yes]\n", no = std::string(kSetup) + " [answered No]\n";
    struct Case {
        std::vector<std::string> args;
        // Declining the file types still gives 0 because the setting is saved anyway, while
        // declining the uninstall gives 1 because nothing was done.
        int status;
        std::string err;
    } cases[] = {
        {{"--yes", "config", "convertText=0"}, 0, yes},
        {{"-y", "config", "convertText=0"}, 0, yes},
        {{"-n", "config", "convertText=0"}, 0, no},
        {{"--no", "config", "--yes", "convertText=0"}, 0, yes},  // the last one counts
        {{"--yes", "--uninstall"}, 0, std::string(kUninstall) + " [answered Yes]\n"},
        {{"-n", "-u"}, 1, std::string(kUninstall) + " [answered No]\n"},
    };
    for (const Case& c : cases) {
        UserFolders user;  // a first save each time
        CliRun run = Cli(c.args, user);
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(run.err, c.err) << c.args[0] << " " << c.args[1];
        // Picks out the rows that save a setting; the uninstall rows have --uninstall or -u in
        // this place and leave nothing to read back.
        if (c.args[1] == "config") {
            // convertText is saved as 0 whichever answer was given, while doZip follows the
            // answer. For "--no config --yes" the later Yes counts, so doZip reads 1.
            EXPECT_EQ(Cli({"config", "convertText", "doZip"}, user).out,
                      "convertText=0\ndoZip=" + std::string(c.err == yes ? "1" : "0") + "\n");
        }
    }
}

TEST(CliConfig, AFileNamedConfigIsExpandedWhereTheWordIsNoCommand) {
    UserFolders user;
    const fs::path here = fs::current_path(), work = user.dir() / "work";
    fs::create_directory(work);
    // The cases use relative names, so the working folder must be the one holding the files. It
    // belongs to the whole test process and has to be put back before the next test.
    fs::current_path(work);
    test::WriteFile(work / "config", "just words");
    test::WriteFile(work / "notes", "just words");
    auto unknown = [](const std::string& name) {
        return "Oxtavel does not know what to do with the file \"" + name + "\". Sorry.\n";
    };
    // Three ways for the word to be a FILE: after "--", written with a path, and after another
    // FILE. The last case also shows that a failure on the first file does not stop the second.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-q", "--", "config"}, unknown("config")},
        {{"-q", "./config"}, unknown("./config")},
        {{"-q", "notes", "config"}, unknown("notes") + unknown("config")},
    };
    // The checks in this loop are EXPECT and not ASSERT, so a failed one still reaches the line
    // that restores the working folder.
    for (const Case& c : cases) {
        CliRun run = Cli(c.args, user);
        EXPECT_EQ(run.status, 1) << c.args[1];
        EXPECT_EQ(run.err, c.err) << c.args[1];
    }
    fs::current_path(here);
    EXPECT_FALSE(fs::exists(user.store()));
}

TEST(CliConfig, ExpandingUsesTheSavedSettingsAndFlagsWinForOneRun) {
    UserFolders user;
    const std::string text = (user.dir() / "notes.txt").string();
    test::WriteFile(text, "just words");
    const std::string unknown =
        "Oxtavel does not know what to do with the file \"" + text + "\". Sorry.\n";
    // Before anything is saved, expanding writes no settings.
    EXPECT_EQ(Cli({"-q", text}, user).err, unknown);
    EXPECT_FALSE(fs::exists(user.store()));

    ASSERT_EQ(Cli({"config", "--no", "destinationType=1"}, user).status, 0);
    // Kept to compare with the store after the runs below, which must leave it byte for byte the
    // same.
    const std::string saved = UserStore(user);
    CliRun asked = Cli({"-q", text}, user);
    EXPECT_EQ(asked.status, 1);
    // With destinationType at 1 the run asks for a folder before it gets to the file. No terminal
    // is there to answer, so it stops with this message and never reports the file as unknown.
    EXPECT_EQ(asked.err, "Select directory to expand files to: (no terminal to ask on)\n");
    CliRun beside = Cli({"-q", "--beside", text}, user);
    // --beside settles the destination without asking, so the run gets as far as the file and
    // fails on its contents instead.
    EXPECT_EQ(beside.err, unknown);
    EXPECT_EQ(UserStore(user), saved);  // the flag was for that run only
    EXPECT_TRUE(Has(Cli({"config", "destinationType"}, user).out, "destinationType=1"));
}

TEST(CliConfig, ADamagedSettingsFileIsMovedAside) {
    UserFolders user;
    fs::create_directories(user.store());
    // A sound store begins with the line "oxtavel-store 1", which this text lacks.
    test::WriteFile(user.store() / "current-user.reg", "scrambled\n");
    CliRun run = Cli({"config"}, user);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kDefaults);
    const std::string file = (user.store() / "current-user.reg").string();
    // rfind with position 0 tests for a prefix. The end of the new file name, after ".damaged-",
    // is left open because it is not fixed.
    EXPECT_EQ(run.err.rfind(std::string(kNotSaved) + "oxtavel-cli: the settings file " + file +
                                " could not be read; it was moved to " + file + ".damaged-",
                            0),
              0u)
        << run.err;
    EXPECT_FALSE(fs::exists(file));
}

TEST(CliUninstall, NoKeepsTheSettingsAndYesRemovesThem) {
    UserFolders user;
    test::WriteFile(user.mimeapps(), "[Default Applications]\napplication/x-stuffit=other.desktop;\n");
    // An ASSERT, since the rest of the test needs settings and claims that were really saved.
    // Answering Yes also puts something in place for the uninstall to undo.
    ASSERT_EQ(Cli({"config", "--yes", "deleteOriginal=1"}, user).status, 0);

    CliRun no = Cli({"--uninstall"}, user);
    EXPECT_EQ(no.status, 1);
    EXPECT_EQ(no.err, std::string(kUninstall) + " [answered No]\n");
    EXPECT_TRUE(Has(UserStore(user), "D\tdeleteOriginal\t1\n"));
    EXPECT_TRUE(Has(UserFolders::Text(user.store() / "local-machine.reg"), "UninstallString"));

    CliRun yes = Cli({"--uninstall", "--yes"}, user);
    EXPECT_EQ(yes.status, 0);
    EXPECT_EQ(yes.err, std::string(kUninstall) + " [answered Yes]\n");
    // The whole file is compared. The Oxtavel key is gone with all its values, while the emptied
    // keys above it, Software and Halvenrook, stay.
    EXPECT_EQ(UserStore(user), "oxtavel-store 1\nK\nK\tSoftware\nK\tSoftware\tHalvenrook\nE\n");
    EXPECT_FALSE(Has(ClassStore(user), "Oxtavel"));
    EXPECT_FALSE(Has(UserFolders::Text(user.store() / "local-machine.reg"), "Oxtavel"));
    // Exact again: the StuffIt default is back with its former owner, and the lines the claim
    // added for the other types are gone.
    EXPECT_EQ(UserFolders::Text(user.mimeapps()), "[Default Applications]\napplication/x-stuffit=other.desktop;\n");
    for (const auto& e : fs::directory_iterator(user.applications()))
        EXPECT_NE(e.path().filename().string().rfind("oxtavel", 0), 0u) << e.path();
    // Afterwards the settings are the defaults of a first run again.
    EXPECT_EQ(Cli({"config"}, user).err, kNotSaved);
}

TEST(CliUninstall, OnAStoreNeverSavedNoWritesNothing) {
    UserFolders user;
    EXPECT_EQ(Cli({"-u", "--no"}, user).status, 1);
    EXPECT_FALSE(fs::exists(user.store()));
    // Uninstalling with nothing saved still succeeds. Unlike the No above, it is not required to
    // leave the store folder absent, only to leave nothing named Oxtavel in it.
    EXPECT_EQ(Cli({"-U", "--yes"}, user).status, 0);
    EXPECT_FALSE(Has(ClassStore(user), "Oxtavel"));
    EXPECT_FALSE(Has(UserStore(user), "Oxtavel"));
}

TEST(CliHandOver, TheFileTypesAreClaimedBackOnlyAfterConsent) {
    UserFolders user;
    // A stand-in StuffIt program that makes itself the desktop's default for
    // StuffIt archives while it runs, as installers of such programs do.
    const fs::path script = user.dir() / "stand in";
    // The script writes its arguments, one to a line, to a file named after itself plus ".args",
    // then overwrites mimeapps.list completely. Any claim made before it runs is therefore lost.
    test::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"
                            "printf '[Default Applications]\\napplication/x-stuffit=standin.desktop;\\n'"
                            " > \"$XDG_CONFIG_HOME/mimeapps.list\"\n");
    fs::permissions(script, fs::perms::owner_all);
    reg::Key key;
    ASSERT_EQ(reg::CreateKey(reg::kClassesRoot, "StuffItArchive\\Shell\\open\\command", key), 0);
    // The script's name contains a space, so the command needs quotes around it; %1 is the place
    // for the archive's path.
    ASSERT_EQ(reg::SetString(key, "", "\"" + script.string() + "\" \"%1\""), 0);
    const std::string input = (user.dir() / "new.sit").string();
    test::WriteFile(input, StuffIt5Bytes());

    // Never saved: the program runs and nothing is claimed back.
    CliRun first = Cli({"-q", input}, user);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, "");
    // One line equal to the path shows that %1 was filled in and that the path arrived as a single
    // argument.
    EXPECT_EQ(UserFolders::Text(script.string() + ".args"), input + "\n");
    EXPECT_TRUE(Has(UserFolders::Text(user.mimeapps()), "application/x-stuffit=standin.desktop;"));
    // Checks this one file rather than the whole store folder, because the test itself has already
    // registered a class.
    EXPECT_FALSE(fs::exists(user.store() / "current-user.reg"));

    // With the user's consent saved, the types come back after the run and
    // the stand-in is remembered as the previous owner.
    ASSERT_EQ(Cli({"config", "--yes", "convertText=1"}, user).status, 0);
    CliRun second = Cli({"-q", input}, user);
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(Has(UserFolders::Text(user.mimeapps()), "application/x-stuffit=oxtavel-sit.desktop;"));
    EXPECT_TRUE(Has(UserStore(user), "S\t.sit\tstandin.desktop;\n"));
    // deleteOriginal is at its default of 0, so the archive must outlive the hand-over.
    EXPECT_TRUE(fs::exists(input));
}

}  // namespace
}  // namespace oxt
