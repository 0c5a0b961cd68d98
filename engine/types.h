// Records shared by the driver, the format handlers and the front-ends.
#pragma once

#include <cstdint>
#include <string>

namespace oxt {

// A four-character Macintosh type or creator, first character in the high byte;
// 0 for files that have none.
using OSType = std::uint32_t;

constexpr OSType MakeOSType(char a, char b, char c, char d) {
    return (OSType(std::uint8_t(a)) << 24) | (OSType(std::uint8_t(b)) << 16) |
           (OSType(std::uint8_t(c)) << 8) | OSType(std::uint8_t(d));
}
constexpr OSType operator""_os(const char* s, std::size_t n) {
    return n == 4 ? MakeOSType(s[0], s[1], s[2], s[3]) : 0;
}

// Seconds since 1904-01-01 00:00 local time, as Macintosh archives store dates;
// 0 means that no time is given.
using MacTime = std::uint32_t;

// Names a file or folder. Only `path` is meaningful; the other two fields are
// kept for the record's shape and are always 0.
struct FileSpec {
    std::int16_t volume = 0;
    std::int32_t parentId = 0;
    std::string path;

    void Reset() {
        volume = 0;
        parentId = 0;
        path.clear();
    }
};

// The identification result: family in 0x3f0, 0x400 expanded here, 0x800 by
// another program, 0x00f the variant, 0 unknown.
using FormatCode = std::uint16_t;

namespace fmt {
constexpr FormatCode kFamilyMask = 0x3f0;
constexpr FormatCode kExpandHere = 0x400;
constexpr FormatCode kOtherProgram = 0x800;

constexpr FormatCode kFamilyStuffIt = 0x010;
constexpr FormatCode kFamilyZip = 0x020;
constexpr FormatCode kFamilyMacBinary = 0x030;
constexpr FormatCode kFamilyBinHex = 0x040;
constexpr FormatCode kFamilyMime = 0x050;

constexpr FormatCode kStuffIt = 0x413;         // "SIT!" version 2, methods 0 and 13 only
constexpr FormatCode kStuffItV1 = 0x811;       // version 1, or type SIT! without a header
constexpr FormatCode kStuffItMethods = 0x812;  // an entry uses a method from 1 to 12
constexpr FormatCode kStuffIt5 = 0x814;
constexpr FormatCode kStuffItVersion = 0x815;  // a version other than 1 or 2
constexpr FormatCode kStuffItEncrypted = 0x816;
constexpr FormatCode kStuffItSegment = 0x817;
constexpr FormatCode kZip = 0x421;
constexpr FormatCode kGzip = 0x422;
constexpr FormatCode kGzipOtherMethod = 0x023;
constexpr FormatCode kZipNoSignature = 0x024;
constexpr FormatCode kMacBinary1 = 0x431;
constexpr FormatCode kMacBinary2 = 0x432;
constexpr FormatCode kMacBinary3 = 0x433;
constexpr FormatCode kBinHex = 0x441;
constexpr FormatCode kMime = 0x451;

constexpr FormatCode Family(FormatCode c) { return c & kFamilyMask; }
}  // namespace fmt

// Thrown to abandon the current file; only the driver catches it.
struct ExpandFailure {
    std::int32_t messageId;
    std::int32_t errorCode;
};

// Result codes of the engine, in the Macintosh style of the formats it reads.
namespace err {
constexpr int kOk = 0;
constexpr int kFailed = -1;
constexpr int kStopped = -11;     // the user pressed Stop
constexpr int kBadEntryData = -12;
constexpr int kBadMethod = -13;
constexpr int kDiskFull = -34;
constexpr int kIoError = -36;         // the device failed a read or a write
constexpr int kBadName = -37;         // a name or path the file system refuses
constexpr int kEndOfFile = -39;       // a read returned fewer bytes than asked
constexpr int kTooManyOpen = -42;
constexpr int kNotFound = -43;        // no such file or folder
constexpr int kWriteProtected = -44;  // a read-only file system
constexpr int kDuplicateName = -48;   // the name is taken
constexpr int kPermission = -54;      // the user may not do this
// Result codes of the formats are positive and never meet these.
}  // namespace err

enum class LineEnd { LF, CRLF };

// The user's options, read by the engine through the host at the moment it
// needs them.
struct ExpandOptions {
    std::int32_t doZip = 1;
    std::int32_t doStuffIt = 1;
    std::int32_t doBinHex = 1;
    std::int32_t doMacBinary = 1;
    std::int32_t destinationType = 0;  // 0 input's folder, 1 ask, other: destinationPath
    std::string destinationPath;
    std::int32_t deleteOriginal = 0;
    std::int32_t deleteIntermediate = 1;
    std::int32_t createMacBinary = 0;  // 0 never, 1 always, 2 items with a resource fork
    std::int32_t addExtension = 1;
    std::int32_t convertText = 1;
    LineEnd textLineEnd = LineEnd::LF;  // what converted text ends its lines with
};

}  // namespace oxt
