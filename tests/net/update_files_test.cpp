// The update check's texts: the program's version and its server path, and
// the two server files, as pure functions over bytes.
#include <gtest/gtest.h>

#include <string>

#include "net/update_files.h"

namespace oxt::net {
namespace {

// Checks the texts of the update check with tables of input and expected result, without any
// network. A raw version such as "1, 0, 0, 0" is shortened to "1.0" and then placed in the path
// asked of the server. The parsers of the two server files take the whole file as bytes and return
// 0 or -1. The line-by-line tests put a marker into one field first, to show that a refused file
// leaves it as it was.
TEST(UpdateVersion, ProgramVersionHasFourNumbersAndIsNormalised) {
    EXPECT_EQ(ProgramVersionResourceText(), "1, 0, 0, 0");
    EXPECT_EQ(GetFileVersionText(), "1.0");
    EXPECT_EQ(VersionAnswerPath(GetFileVersionText()), "oxtavelversions/PC/OXTAVEL_1.0.TXT");
}

TEST(UpdateVersion, NormalisedByItsNumbers) {
    // A zero in the third or fourth place is left out, each on its own, while the first two
    // numbers stay: "1, 0, 2, 0" gives "1.0.2" and "1, 0, 0, 1" gives "1.0.1". With its spaces
    // gone "1,0,0,0" has exactly 7 characters, the shortest text that is shortened. Where nothing
    // is dropped, the commas still become dots, as in "1.0.x.0".
    const struct {
        const char *resource, *normalised;
    } cases[] = {
        {"1, 0, 0, 0", "1.0"},   {"1, 0, 2, 0", "1.0.2"}, {"1, 0, 0, 1", "1.0.1"},
        {"1, 2, 3, 0", "1.2.3"}, {"2, 0, 1, 4", "2.0.1.4"}, {"1,0,0,0", "1.0"},
        {" 1 , 0 ,0, 0 ", "1.0"},
        // Shorter than 7 characters after the spaces are gone: left alone.
        {"1, 0, 0", "1.0.0"},    {"1.0.0", "1.0.0"}, {"", ""},
        // By number, so parts of two digits come out whole.
        {"1, 0, 10, 0", "1.0.10"}, {"10, 20, 0, 0", "10.20"}, {"1, 10, 0, 0", "1.10"},
        {"1, 0, 00, 0", "1.0"},
        // Anything but four numbers is left as it reads.
        {"1.0.0.0.5", "1.0.0.0.5"}, {"ab0d0f0", "ab0d0f0"}, {"1, 0, x, 0", "1.0.x.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormaliseVersionText(c.resource), c.normalised) << c.resource;
}

TEST(UpdateVersion, PathEncodesSpacesAndSlashes) {
    // A space becomes a plus and each slash becomes %2F, while a percent sign or plus already
    // there passes through. In "%++%2F" the first plus is the original one and the second stands
    // for the space.
    const struct {
        const char *version, *path;
    } cases[] = {
        {"1.0.2", "oxtavelversions/PC/OXTAVEL_1.0.2.TXT"},
        {"", "oxtavelversions/PC/OXTAVEL_.TXT"},
        {"1 beta", "oxtavelversions/PC/OXTAVEL_1+beta.TXT"},
        {"a/b//c", "oxtavelversions/PC/OXTAVEL_a%2Fb%2F%2Fc.TXT"},
        {"%+ /", "oxtavelversions/PC/OXTAVEL_%++%2F.TXT"},
    };
    for (const auto& c : cases) EXPECT_EQ(VersionAnswerPath(c.version), c.path) << c.version;
    EXPECT_EQ(EncodeVersionForPath("1.0"), "1.0");
}

// The lines are the name, the flag, two lines of message and the data path. A file may end after
// any of them and still give 0, with the rest left empty.
TEST(VersionAnswerFile, ReadLineByLine) {
    const struct {
        // A std::string can hold a zero byte: the row with an explicit length of 9 would otherwise
        // end right after the name and be accepted.
        std::string bytes;
        int result;
        // True only when the flag line reads exactly TRUE up to its end or its first tab, so
        // "TRUE" followed by a tab and more counts, but "true", "TRUEX" and a leading tab do not.
        bool current;
        // A message line that is not empty is followed by two line feeds even when no second one
        // comes, so "m" alone gives "m\n\n", while an empty one adds nothing. One CR before the
        // line feed belongs to the line ending; a second one stays in the line, which is why a
        // name with two is refused.
        std::string message, dataPath;
    } cases[] = {
        {"OXTAVEL\nFALSE\nA new version.\nGet it now.\nupdates/data.bin", 0, false,
         "A new version.\n\nGet it now.", "updates/data.bin"},
        {"OXTAVEL\r\nTRUE\tx\ty\r\nUp to date.\r\nThanks.\r\n", 0, true, "Up to date.\n\nThanks.", ""},
        {"OXTAVEL\nTRUE\n\nOnly four.\nd/p\n", 0, true, "Only four.", "d/p"},
        {"OXTAVEL\nTRUE", 0, true, "", ""},
        {"OXTAVEL\n", 0, false, "", ""},
        {"OXTAVEL", 0, false, "", ""},
        {"OXTAVEL\ntrue\nm\n", 0, false, "m\n\n", ""},
        {"OXTAVEL\nTRUEX\tTRUE\n", 0, false, "", ""},
        {"OXTAVEL\n\tTRUE\n", 0, false, "", ""},
        {"OXTAVEL\nTRUE\r\n", 0, true, "", ""},
        // A CR elsewhere stays in its line.
        {"OXTAVEL\nTRUE\nm\rx\nn\n", 0, true, "m\rx\n\nn", ""},
        {"OXTAVEL\nFALSE\nm\nn\nd/p\r\n", 0, false, "m\n\nn", "d/p"},
        // The first line must be exactly the name.
        {"oxtavel\nTRUE\n", -1, false, "", ""},
        {"OXTAVEL \nTRUE\n", -1, false, "", ""},
        {"OXTAVEL\r\r\nTRUE\n", -1, false, "", ""},
        {"\nOXTAVEL\n", -1, false, "", ""},
        {"", -1, false, "", ""},
        {std::string("OXTAVEL\0\n", 9), -1, false, "", ""},
        // A path that cannot go into a request line.
        {"OXTAVEL\nFALSE\nm\nn\nd/p\nmore\n", -1, false, "", ""},
        {"OXTAVEL\nFALSE\nm\nn\nd p\n", -1, false, "", ""},
        {"OXTAVEL\nFALSE\nm\nn\nd\rp", -1, false, "", ""},
    };
    for (const auto& c : cases) {
        VersionAnswer answer;
        answer.message = "untouched";
        // A wrong result ends the test here, because the checks below make sense only for the
        // expected outcome.
        ASSERT_EQ(ParseVersionAnswer(c.bytes, answer), c.result) << c.bytes;
        if (c.result != 0) {
            EXPECT_EQ(answer.message, "untouched") << c.bytes;
            continue;
        }
        EXPECT_EQ(answer.current, c.current) << c.bytes;
        EXPECT_EQ(answer.message, c.message) << c.bytes;
        EXPECT_EQ(answer.dataPath, c.dataPath) << c.bytes;
    }
}

TEST(VersionAnswerFile, LinesOfAtMost255CharactersInTheFirst4096Bytes) {
    const std::string head = "OXTAVEL\nFALSE\n";
    // The limit counts a line without its ending: 255 characters with CR and LF pass, 256 fail,
    // and the flag line is held to it too. The length 255 + 3 is the first message line, two line
    // feeds and the "n"; the 4 is "m", two line feeds and "n".
    const struct {
        std::string bytes;
        int result;
        std::size_t messageLength, pathLength;
    } cases[] = {
        {head + std::string(255, 'm') + "\r\nn\n", 0, 255 + 3, 0},
        {head + std::string(256, 'm') + "\nn\n", -1, 0, 0},
        {head + "m\n" + std::string(256, 'n'), -1, 0, 0},
        {head + "m\nn\n" + std::string(255, 'p') + "\r\n", 0, 4, 255},
        {head + "m\nn\n" + std::string(256, 'p'), -1, 0, 0},
        {"OXTAVEL\n" + std::string(300, 'T') + "\n", -1, 0, 0},
    };
    for (const auto& c : cases) {
        VersionAnswer answer;
        ASSERT_EQ(ParseVersionAnswer(c.bytes, answer), c.result) << c.bytes.size();
        if (c.result != 0) continue;
        EXPECT_EQ(answer.message.size(), c.messageLength);
        EXPECT_EQ(answer.dataPath.size(), c.pathLength);
    }
    // Four lines and a path fit well inside 4096 bytes: a longer file has
    // more after them than a path can be, however it ends.
    VersionAnswer answer;
    // The added line feeds alone fill kMaxUpdateFileLength, so the text as a whole runs past it.
    // The next call has a single line feed in their place and is accepted.
    EXPECT_EQ(ParseVersionAnswer(head + "m\nn\nd/p" + std::string(kMaxUpdateFileLength, '\n'), answer), -1);
    EXPECT_EQ(ParseVersionAnswer(head + "m\nn\nd/p\n", answer), 0);
    EXPECT_EQ(answer.dataPath, "d/p");
}

TEST(UpdaterDescriptionFile, ReadLineByLine) {
    // Three lines here: the name, the version and the program's path. Line endings, the limit of
    // 255 characters and missing lines work as in the version answer, and a fourth line is
    // refused. The name must match in full, so other capitals or a trailing "2" fail.
    const struct {
        std::string bytes;
        int result;
        std::string version, programPath;
    } cases[] = {
        {"UPDATERSTUB\n1.0.2\nupd/UpdaterStub.bin\n", 0, "1.0.2", "upd/UpdaterStub.bin"},
        {"UPDATERSTUB\r\n1.1\r\nu\r\n", 0, "1.1", "u"},
        {"UPDATERSTUB\n1.1", 0, "1.1", ""},
        {"UPDATERSTUB", 0, "", ""},
        {"UPDATERSTUB\n\nu", 0, "", "u"},
        {"UPDATERSTUB\n" + std::string(255, '9') + "\nu", 0, std::string(255, '9'), "u"},
        {"UPDATERSTUB\n" + std::string(256, '9') + "\nu", -1, "", ""},
        {"UPDATERSTUB\n1\n" + std::string(256, 'u'), -1, "", ""},
        {"UPDATERSTUB\n1\nu\nv", -1, "", ""},
        {"UpdaterStub\n1\nu", -1, "", ""},
        {"OXTAVEL\n1\nu", -1, "", ""},
        {"UPDATERSTUB2\n1\nu", -1, "", ""},
        {"", -1, "", ""},
    };
    for (const auto& c : cases) {
        UpdaterDescription description;
        description.version = "untouched";
        ASSERT_EQ(ParseUpdaterDescription(c.bytes, description), c.result) << c.bytes;
        if (c.result != 0) {
            // Only the marker is checked after a refusal, as the row's empty texts are not
            // results.
            EXPECT_EQ(description.version, "untouched") << c.bytes;
            continue;
        }
        EXPECT_EQ(description.version, c.version) << c.bytes;
        EXPECT_EQ(description.programPath, c.programPath) << c.bytes;
    }
}

}  // namespace
}  // namespace oxt::net
