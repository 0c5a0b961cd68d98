// The update check's texts, as pure functions over bytes: the program's own
// version and its form in the server path, and the two small text files the
// update server answers with (the version answer and the updater
// description). Every server file is hostile: nothing here reads past the
// bytes it is given, and a line that does not fit is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oxt::net {

// Of a server file, at most this many bytes are read...
constexpr std::size_t kMaxUpdateFileLength = 4096;
// ...and no line of it may be longer than this (line end not counted).
constexpr std::size_t kMaxUpdateLineLength = 255;
// The result of a server file that is not what it should be: a wrong first
// line, a line longer than 255 characters, a server path that would not fit
// a request line.
constexpr int kUpdateFileRefused = -1;

// The version resource text of the running program: the four numbers of the
// build's version, "1, 0, 0, 0" for 1.0.0.
std::string ProgramVersionResourceText();

// A version resource text in the form the update server names its files by:
// spaces removed, "," made "."; then, when the text has at least 7
// characters, a "0" at index 6 goes with the character before it, and then
// a "0" at index 4 with the character before it ("1, 0, 2, 0" is 1.0.2,
// "1, 0, 0, 0" is 1.0, "1, 0, 0, 1" is 1.0.1).
std::string NormaliseVersionText(std::string_view resourceText);

// The running program's version, normalised ("1.0" for 1.0.0).
std::string GetFileVersionText();

// The updater program is kept in the user's own data folder,
// $XDG_DATA_HOME/oxtavel (~/.local/share/oxtavel without it), under this name;
// the version it was fetched as is recorded beside it, in a file named as it
// with ".version" appended, and its signature with ".sig".
constexpr std::string_view kUpdaterFileName = "oxtavel-updater";
std::string UpdaterFolder();
std::string UpdaterLocalPath();
// The version recorded beside `programPath` (its first line, normalised), or
// empty when there is none or it is not a short line of text.
std::string RecordedVersionText(const std::string& programPath);
// Records `version` beside `programPath`; false when it could not be written.
bool RecordVersionText(const std::string& programPath, std::string_view version);

// The version in a server path: " " becomes "+", "/" becomes "%2F".
std::string EncodeVersionForPath(std::string_view version);

// "oxtavelversions/PC/OXTAVEL_" + the encoded version + ".TXT".
std::string VersionAnswerPath(std::string_view version);
// Where the server describes the current updater program.
constexpr std::string_view kUpdaterDescriptionPath = "oxtavelversions/PC/UPDATER_VERSION.TXT";

struct VersionAnswer {
    bool current = false;  // the second line's first field is "TRUE"
    std::string message;   // line 3, a blank line, line 4 (just line 4 without line 3)
    std::string dataPath;  // everything after line 4: the update data's server path
};
// 0, or kUpdateFileRefused when the first line is not exactly "OXTAVEL" or a
// line does not fit.
int ParseVersionAnswer(std::string_view bytes, VersionAnswer& answer);

struct UpdaterDescription {
    std::string version;      // line 2, in the normalised form
    std::string programPath;  // everything after line 2: the updater's server path
};
// 0, or kUpdateFileRefused when the first line is not exactly "UPDATERSTUB"
// or a line does not fit.
int ParseUpdaterDescription(std::string_view bytes, UpdaterDescription& description);

// The updater's public key (Ed25519) as the settings hold it: exactly 64
// hexadecimal digits, either case. False, leaving `key` alone, otherwise.
constexpr std::size_t kPublicKeyBytes = 32;
bool DecodePublicKeyText(std::string_view text, std::array<std::uint8_t, kPublicKeyBytes>& key);

// A host name or address the update check can ask for: 1 to 255 letters,
// digits, "." and "-".
bool ValidUpdateServer(std::string_view host);

}  // namespace oxt::net
