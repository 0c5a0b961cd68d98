#include "stuffit/stuffit_reader.h"

#include <unistd.h>

#include <algorithm>

#include "crc/crc.h"
#include "engine/bytes.h"
#include "engine/files.h"
#include "engine/host.h"
#include "engine/job.h"
#include "engine/messages.h"
#include "engine/names.h"
#include "engine/output.h"
#include "engine/output_file.h"
#include "engine/state.h"
#include "macenc/macbinary.h"

namespace oxt {
namespace sit {
namespace {

[[noreturn]] void Fail(const StuffItArchive& ar, int id, int code) {
    SetMessageParams(ar.spec.path);
    throw ExpandFailure{id, code};
}

// Reads `count` bytes at `offset`; 0, or kIncomplete when the file ends
// first. A read error abandons the archive.
int ReadAt(StuffItArchive& ar, std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
    if (SeekFile(ar.handle, 0, offset) != 0) Fail(ar, msg::kDiskError, err::kFailed);
    std::int64_t n = std::int64_t(count);
    const int rc = ReadBytes(ar.handle, n, buffer);
    if (rc == -1) Fail(ar, msg::kDiskError, err::kFailed);
    ar.decoder.filePosition = offset + n;
    return n == std::int64_t(count) ? result::kOk : result::kIncomplete;
}

// Checks the header CRCs and takes the fields of an entry whose 112 bytes
// were read at e.offset.
int PrepareEntry(const StuffItArchive& ar, Entry& e) {
    const std::uint8_t* raw = e.raw.data();
    e.resourceMethod = raw[field::kResourceMethod];
    e.dataMethod = raw[field::kDataMethod];
    // The name field holds 31 characters; a longer length is cut to them.
    const std::size_t nameLength = std::min<std::size_t>(raw[field::kNameLength], field::kMaxName);
    e.macName.assign(reinterpret_cast<const char*>(raw + field::kName), nameLength);

    // A stored CRC of 0 means none was recorded.
    const std::uint16_t nameCrc = ReadBE16(raw + field::kNameCrc);
    if (!e.IsFolder() && nameCrc != 0 &&
        nameCrc != UpdateCrc16Arc(0, {raw + field::kNameLength, 32}))
        return result::kDamaged;
    const std::uint16_t headerCrc = ReadBE16(raw + field::kHeaderCrc);
    if (headerCrc != 0 && headerCrc != UpdateCrc16Arc(0, {raw, field::kHeaderCrc}))
        return result::kDamaged;
    if (e.EndsList()) return result::kEndOfList;

    e.next = ReadBE32(raw + field::kNext);
    if (e.IsFolder()) {
        e.firstEntry = ReadBE32(raw + field::kFirstEntry);
        return result::kOk;
    }
    e.iconV = ReadBE16(raw + field::kIconV);
    e.iconH = ReadBE16(raw + field::kIconH);
    e.type = ReadBE32(raw + field::kType);
    e.creator = ReadBE32(raw + field::kCreator);
    e.finderFlags = ReadBE16(raw + field::kFinderFlags);
    e.created = ReadBE32(raw + field::kCreated);
    e.modified = ReadBE32(raw + field::kModified);
    e.resourceLength = ReadBE32(raw + field::kResourceLength);
    e.dataLength = ReadBE32(raw + field::kDataLength);
    e.resourceCompressed = ReadBE32(raw + field::kResourceCompressed);
    e.dataCompressed = ReadBE32(raw + field::kDataCompressed);
    e.resourceCrc = ReadBE16(raw + field::kResourceCrc);
    e.dataCrc = ReadBE16(raw + field::kDataCrc);
    if (e.End() > ar.length) return result::kIncomplete;
    return result::kOk;
}

int ReadEntryAt(StuffItArchive& ar, std::int64_t offset, Entry& e) {
    // An offset that points back into what was read already would let a
    // damaged archive loop or revisit entries without end.
    if (offset < ar.frontier) return result::kDamaged;
    if (offset + std::int64_t(kEntryHeaderSize) > ar.length) return result::kIncomplete;
    e = Entry{};
    e.offset = offset;
    if (int rc = ReadAt(ar, offset, e.raw.data(), kEntryHeaderSize); rc != result::kOk) return rc;
    const int rc = PrepareEntry(ar, e);
    if (rc == result::kOk || rc == result::kEndOfList) ar.frontier = e.End();
    return rc;
}

bool WantsMacBinary(const Entry& e, const ExpandOptions& o) {
    return o.createMacBinary == 1 || (o.createMacBinary == 2 && e.resourceLength != 0);
}

// Whether a fork can be read, by its method byte: kOk for a fork with no
// bytes to give, a stored fork or a method 13 fork; a stored fork whose
// compressed length is not its length is damage, any other method one this
// reader does not know.
int CheckFork(std::uint8_t method, std::uint32_t length, std::uint32_t compressed) {
    if (length == 0 || method == kMethod13) return result::kOk;
    if (method == kMethodStored) return compressed == length ? result::kOk : result::kDamaged;
    return result::kOtherMethod;
}

// Where the decoder's window goes: the output file, converting line ends
// when the fork writer is told to. A text choice left open is made on the
// item's first bytes.
struct OutputSink {
    ExpansionContext* ctx = nullptr;
    FileHandle handle = 0;
    bool decideText = false;
    bool discard = false;  // a fork decoded only to be checked
    std::size_t skipWindows = 0;  // windows written already, not to be written again
    std::string name;
    OSType type = 0;
};

void WriteToOutput(void* context, const std::uint8_t* data, std::size_t count) {
    auto& s = *static_cast<OutputSink*>(context);
    if (s.skipWindows) {
        --s.skipWindows;
        return;
    }
    if (s.discard) return;
    if (s.decideText) {
        s.decideText = false;
        SetTextConversion(*s.ctx, IsTextItem(s.name, s.type, {data, count}, 0) == 1);
    }
    std::int64_t n = std::int64_t(count);
    if (int rc = WriteDecoderOutput(s.handle, n, data); rc != 0) FailWrite(rc);
}

// How an entry is expanded, found from its header and the options alone,
// so that the walk and the entries looked at ahead of it agree.
struct EntryLayout {
    std::string name;  // the output's name, before it is made unique
    bool macBinary = false;
    // By name and type: 1 text, 0 not, -1 decided on the data fork's first
    // bytes; 0 too when the output buffer cannot lend half to the conversion.
    int text = 0;
    // A test checks the resource fork that a plain file leaves out, when
    // its method is one this reader knows.
    bool checkResource = false;
    EntryPlan plan;
};

// 0, or the result that stops the entry before anything is made for it.
int LayOutEntry(const StuffItArchive& ar, const Entry& e, EntryLayout& lay) {
    const ExpandOptions& o = CurrentHost().options();
    const ExpansionContext& ctx = *ar.ctx;
    if (e.IsEncrypted()) return result::kEncrypted;
    lay.macBinary = WantsMacBinary(e, o);
    // The resource fork of a plain output is never read.
    if (int rc = lay.macBinary ? CheckFork(e.resourceMethod, e.resourceLength, e.resourceCompressed)
                               : result::kOk;
        rc != result::kOk)
        return rc;
    if (int rc = CheckFork(e.dataMethod, e.dataLength, e.dataCompressed); rc != result::kOk) return rc;

    lay.name = EntryFileName(e);
    if (lay.macBinary) {
        lay.name += kMacBinarySuffix;
    } else if (o.addExtension) {
        AddExtension(lay.name, e.type, e.creator);
    }
    if (!lay.macBinary && o.convertText && ctx.outAllocated / 2 >= kMinWindowSize)
        lay.text = IsTextItem(lay.name, e.type, {}, -1);
    lay.checkResource = !lay.macBinary && CurrentJobMode() == JobMode::Test && e.resourceLength != 0 &&
                        CheckFork(e.resourceMethod, e.resourceLength, e.resourceCompressed) == result::kOk;

    // The text conversion takes the second half of the output buffer, so
    // the window of a text item is the first half.
    EntryPlan& p = lay.plan;
    const std::int64_t forks = e.offset + std::int64_t(kEntryHeaderSize);
    p.offset = e.offset;
    p.start = lay.macBinary || lay.checkResource ? forks : forks + e.resourceCompressed;
    p.end = e.End();
    p.windowSize = lay.text != 0 ? ctx.outAllocated / 2 : ctx.outAllocated;
    if (lay.checkResource || lay.macBinary)
        p.forks[p.forkCount++] = {e.resourceMethod, e.resourceLength, e.resourceCompressed, lay.checkResource};
    p.forks[p.forkCount++] = {e.dataMethod, e.dataLength, e.dataCompressed, false};
    return result::kOk;
}

// Reads the entries ahead of the walk, in its order and by its checks, and
// gives each one worth decoding ahead to the workers while they have room.
// Any entry the walk would refuse ends the look ahead; the walk then finds
// it for itself. Reads headers at offsets: the archive's position and the
// walk's own frontier stay as they are.
void ScoutAhead(StuffItArchive& ar) {
    auto& sc = ar.scout;
    // A bound on the headers read in one call, so that a long run of small
    // entries is looked at a part at a time, as the walk comes to them.
    int budget = 64;
    const int fd = SystemDescriptor(ar.handle);
    while (!sc.done && budget-- > 0 && ar.ahead.HasRoom()) {
        if (sc.cursor == 0) {
            if (sc.resume.empty()) {
                sc.done = true;
                break;
            }
            sc.cursor = sc.resume.back();
            sc.resume.pop_back();
            continue;
        }
        Entry e;
        e.offset = sc.cursor;
        if (sc.cursor < sc.frontier || sc.cursor + std::int64_t(kEntryHeaderSize) > ar.length ||
            ::pread(fd, e.raw.data(), kEntryHeaderSize, off_t(sc.cursor)) != ssize_t(kEntryHeaderSize)) {
            sc.done = true;
            break;
        }
        const int rc = PrepareEntry(ar, e);
        if (rc == result::kEndOfList) {
            sc.frontier = e.End();
            sc.cursor = 0;
            continue;
        }
        if (rc != result::kOk) {
            sc.done = true;
            break;
        }
        sc.frontier = e.End();
        if (e.IsFolder()) {
            if (sc.resume.size() >= std::size_t(kMaxFolderDepth) || e.firstEntry == 0) {
                sc.done = true;
                break;
            }
            sc.resume.push_back(e.next);
            sc.cursor = e.firstEntry;
            continue;
        }
        sc.cursor = e.next;
        // An entry the walk cannot expand (encrypted, another method) ends it.
        EntryLayout lay;
        if (LayOutEntry(ar, e, lay) != result::kOk) {
            sc.done = true;
            break;
        }
        ar.ahead.Add(lay.plan);  // an entry too small, or with no room, is decoded by the walk
    }
}

void PollStop(void*) { ProgressAdvance(0); }

// A fork decoded ahead, written as the entry's own decoding would write it;
// `taken` counts the windows written (DecodeAheadLost passes through).
ForkResult TakeAheadFork(StuffItArchive& ar, OutputSink& sink, std::size_t& taken) {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::int64_t at = 0;
    ForkResult r;
    while (ar.ahead.Next(data, size, at, r, PollStop, nullptr)) {
        WriteToOutput(&sink, data, size);
        ++taken;
        ReportInputProgressTo(ar.decoder, at);
    }
    return r;
}

// The name of a fork's method in listings.
const char* MethodName(std::uint8_t method) {
    switch (method & 0x0F) {
    case kMethodStored: return "stored";
    case kMethod13: return "method 13";
    default: return "other";
    }
}

bool ForkFailed(const ForkResult& r, std::uint32_t length, std::uint16_t crc) {
    return length != 0 && (r.damaged || r.produced != length || r.crc != crc);
}

// Turns text conversion off whichever way the entry ends.
struct TextConversionScope {
    ExpansionContext& ctx;
    ~TextConversionScope() { SetTextConversion(ctx, false); }
};

// Closes the archive when the reader opened it, however the reader ends.
struct ArchiveScope {
    StuffItArchive& ar;
    bool owned;
    ~ArchiveScope() {
        ar.ahead.Stop();
        if (owned && ar.handle != 0) CloseFile(ar.handle);
        FreeStuffItDecoder(ar.decoder);
    }
};

void ReportResult(const StuffItArchive& ar, int rc) {
    int id = 0;
    switch (rc) {
    case result::kEncrypted: id = msg::kStuffItEncrypted; break;
    case result::kDamaged: id = msg::kDamaged; break;
    case result::kIncomplete: id = msg::kIncomplete; break;
    case result::kOtherMethod: id = kMessageOtherMethod; break;
    case err::kDiskFull: id = msg::kDiskFull; break;
    default: return;
    }
    SetMessageParams(ar.spec.path);
    ShowAlert(IconId::Caution, id, 0);
}

}  // namespace

std::int64_t Entry::End() const {
    std::int64_t end = offset + std::int64_t(kEntryHeaderSize);
    if (!IsFolder() && !EndsList()) end += std::int64_t(resourceCompressed) + dataCompressed;
    return end;
}

std::string EntryFileName(const Entry& e) {
    std::string name = ContainedRelativePath(SanitizeName(MacRomanToUtf8(e.macName), false));
    return name.empty() ? std::string("_") : name;
}

int ReadArchiveHeader(StuffItArchive& ar) {
    std::uint8_t h[kArchiveHeaderSize];
    if (int rc = ReadAt(ar, 0, h, sizeof h); rc != result::kOk) return rc;
    ar.header.signature = ReadBE32(h);
    ar.header.entries = ReadBE16(h + 4);
    ar.header.length = ReadBE32(h + 6);
    ar.header.signature2 = ReadBE32(h + 10);
    ar.header.version = h[14];
    ar.header.firstEntry = ReadBE32(h + 16);
    if (ar.header.signature != "SIT!"_os || ar.header.signature2 != "rLau"_os ||
        ar.header.version != 2)
        return result::kDamaged;
    ar.frontier = std::int64_t(kArchiveHeaderSize);
    return result::kOk;
}

int ReadFirstEntry(StuffItArchive& ar, const Entry* parent, Entry& entry) {
    return ReadEntryAt(ar, parent ? parent->firstEntry : ar.header.firstEntry, entry);
}

int ReadNextEntry(StuffItArchive& ar, const Entry& current, Entry& next) {
    if (current.next == 0) return result::kEndOfList;
    return ReadEntryAt(ar, current.next, next);
}

int WalkEntryList(StuffItArchive& ar, const Entry* parent, const FileSpec& folder, int depth) {
    Entry e;
    int rc = ReadFirstEntry(ar, parent, e);
    while (rc == result::kOk) {
        if (e.IsFolder()) {
            if (depth >= kMaxFolderDepth) return result::kDamaged;
            FileSpec sub;
            if (CreateUniqueFolder(folder, sub, EntryFileName(e)) != 0)
                Fail(ar, msg::kExpandError, err::kFailed);
            rc = WalkEntryList(ar, &e, sub, depth + 1);
            if (rc != result::kOk) return rc;
        } else {
            const ExpandOptions& o = CurrentHost().options();
            const std::uint64_t needed =
                WantsMacBinary(e, o) ? std::uint64_t(MacBinaryFileLength(e.dataLength, e.resourceLength))
                                     : e.dataLength;
            if (!HasFreeSpace(folder, needed)) return err::kDiskFull;
            ScoutAhead(ar);
            FileSpec output;
            rc = ExtractFileEntry(ar, e, folder, output);
            if (rc == result::kOk || rc == result::kResourceCrc || rc == result::kDataCrc)
                ar.ctx->outSpec = output;
            if (rc == result::kResourceCrc || rc == result::kDataCrc) {
                SetMessageParams(EntryFileName(e));
                const int answer = AskYesNo(rc == result::kResourceCrc ? msg::kResourceForkUnverified
                                                                       : msg::kDataForkUnverified);
                SetMessageParams(ar.spec.path);
                if (answer != 1) {
                    // The user saw what went wrong; nothing more is said.
                    Engine().messageState = 2;
                    return err::kStopped;
                }
                rc = result::kOk;
            }
            if (rc != result::kOk) return rc;
        }
        Entry next;
        rc = ReadNextEntry(ar, e, next);
        if (rc == result::kOk) {
            ++ar.entryCount;
            e = std::move(next);
        }
    }
    return rc == result::kEndOfList ? result::kOk : rc;
}

int ExtractFileEntry(StuffItArchive& ar, const Entry& e, const FileSpec& folder, FileSpec& output) {
    ExpansionContext& ctx = *ar.ctx;
    StuffItDecoder& d = ar.decoder;
    const ExpandOptions& o = CurrentHost().options();
    // Found before anything is created, so an entry that cannot be expanded
    // leaves no empty file behind.
    EntryLayout lay;
    if (int rc = LayOutEntry(ar, e, lay); rc != result::kOk) return rc;
    const bool macBinary = lay.macBinary;
    const std::string& name = lay.name;
    output = folder;
    output.path = JoinPath(folder.path, name);
    ProgressSetItem(name);
    // From its creation a failure or the user's Stop removes the partly
    // written file.
    OutputFile file;
    if (int rc = file.Create(output); rc != 0) Fail(ar, msg::kExpandError, rc);
    file.Describe({e.dataLength, e.resourceLength, e.dataCompressed, e.resourceCompressed,
                   MethodName(e.dataLength != 0 || e.resourceLength == 0 ? e.dataMethod : e.resourceMethod),
                   e.modified, e.type, e.creator});
    if (Listing()) {
        // The headers tell all a listing shows; only line ends made CR LF
        // change a text file's size, and which files are text the data tells.
        const bool sizeKnown = macBinary || !o.convertText || o.textLineEnd != LineEnd::CRLF ||
                               IsTextItem(name, e.type, {}, -1) == 0;
        file.KeepListed(macBinary ? MacBinaryFileLength(e.dataLength, e.resourceLength)
                                  : sizeKnown ? std::int64_t(e.dataLength) : -1);
        return result::kOk;
    }
    const FileHandle out = file.Handle();
    if (macBinary) {
        if (int rc = WriteMacBinaryHeader(out, e.macName, e.type, e.creator, e.finderFlags, e.iconV,
                                          e.iconH, e.dataLength, e.resourceLength, e.created,
                                          e.modified);
            rc != 0)
            FailWrite(rc);
        if (SetFileLength(out, MacBinaryFileLength(e.dataLength, e.resourceLength)) != 0)
            FailWrite(err::kFailed);
    }

    // Text: decided now by name and type when they tell, else on the data
    // fork's first bytes.
    TextConversionScope textScope{ctx};
    OutputSink sink;
    sink.ctx = &ctx;
    sink.handle = out;
    sink.name = name;
    sink.type = e.type;
    d.windowSize = lay.plan.windowSize;
    d.writeContext = &sink;

    // The forks come from the workers when they decoded this entry ahead,
    // else from the reader's own decoder, in the plan's order either way.
    bool ahead = ar.ahead.Claim(lay.plan);
    if (!ahead) StartEntryInput(d, ar.handle, lay.plan.start, lay.plan.end);
    d.reportedOffset = e.offset;
    const auto decodeHere = [&](const ForkPlan& f) { return DecodeFork(d, f.method, f.length, f.compressed); };
    int next = 0;
    const auto fork = [&]() -> ForkResult {
        const int index = next++;
        const ForkPlan& f = lay.plan.forks[index];
        if (ahead) {
            std::size_t taken = 0;
            try {
                return TakeAheadFork(ar, sink, taken);
            } catch (const DecodeAheadLost&) {
            }
            // The worker could not have the memory for this entry's output:
            // the reader decodes the entry itself, writing only the windows
            // that were not written yet (its own windows are the same).
            ar.ahead.FinishClaimed();
            ahead = false;
            const std::int64_t reported = d.reportedOffset;
            StartEntryInput(d, ar.handle, lay.plan.start, lay.plan.end);
            d.reportedOffset = reported;
            const bool discard = sink.discard;
            sink.discard = true;
            for (int i = 0; i < index; ++i) decodeHere(lay.plan.forks[i]);
            sink.discard = discard;
            sink.skipWindows = taken;
        }
        return decodeHere(f);
    };

    bool resourceFailed = false;
    if (lay.checkResource) {
        sink.discard = true;
        resourceFailed = ForkFailed(fork(), e.resourceLength, e.resourceCrc);
        sink.discard = false;
    }
    if (macBinary) {
        if (SeekFile(out, 0, MacBinaryResourceOffset(e.dataLength)) != 0) FailWrite(err::kFailed);
        resourceFailed = ForkFailed(fork(), e.resourceLength, e.resourceCrc);
        if (SeekFile(out, 0, kMacBinaryHeaderSize) != 0) FailWrite(err::kFailed);
    }
    if (lay.text == 1) SetTextConversion(ctx, true);
    sink.decideText = lay.text == -1;
    const bool dataFailed = ForkFailed(fork(), e.dataLength, e.dataCrc);
    if (ahead) {
        ReportInputProgressTo(d, ar.ahead.FinishClaimed());
    } else {
        ReportInputProgress(d);
    }

    // Only the times are kept by this file system; the entry's flag byte
    // never makes the file read-only.
    if (file.SetInfo(e.modified, 0) != 0) DeveloperLog("could not set the times of " + output.path);
    if (int rc = file.Keep(); rc != 0) FailWrite(rc);
    if (dataFailed) return result::kDataCrc;
    if (resourceFailed) return result::kResourceCrc;
    return result::kOk;
}

}  // namespace sit

int ExpandStuffIt(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx,
                  FormatCode) {
    using namespace sit;
    StuffItArchive ar;
    ar.spec = input;
    ar.ctx = &ctx;
    const bool owned = ctx.inHandle == 0;
    ArchiveScope scope{ar, owned};
    if (!ctx.inStorage || !ctx.outBuffer ||
        CreateStuffItDecoder(ar.decoder, {ctx.inStorage, ctx.inAllocated},
                             {ctx.outBuffer, ctx.outAllocated}, WriteToOutput, nullptr) != 0)
        Fail(ar, msg::kExpandError, err::kFailed);
    if (owned) {
        if (OpenDataFork(&input, kOpenRead, ar.handle) != 0) Fail(ar, msg::kDiskError, err::kFailed);
    } else {
        ar.handle = ctx.inHandle;
    }
    if (GetFileLength(ar.handle, ar.length) != 0) Fail(ar, msg::kDiskError, err::kFailed);

    int rc = ReadArchiveHeader(ar);
    if (rc == result::kOk && !Listing() && IsRegularFile(ar.handle)) {
        ar.ahead.Enable(SystemDescriptor(ar.handle), DecodeAheadThreads(), ctx.inAllocated, ctx.outAllocated);
        if (ar.ahead.Enabled()) {
            ar.scout.cursor = ar.header.firstEntry;
            ar.scout.frontier = ar.frontier;
            ar.scout.done = false;
        }
    }
    if (rc == result::kOk) {
        ProgressRestart(ar.length);
        FileSpec top = destination;
        MadeFolder made;
        if (ar.header.entries > 1) {
            // Several entries go into a folder named after the archive.
            const std::string_view leaf = LeafName(input.path);
            const std::string base(leaf.substr(0, leaf.size() - ExtensionOf(leaf).size()));
            if (CreateUniqueFolder(destination, top, base + " Folder") != 0)
                Fail(ar, msg::kExpandError, err::kFailed);
            made.Set(top.path);
        }
        ar.entryCount = 1;
        rc = WalkEntryList(ar, nullptr, top, 0);
        if (rc == result::kOk) made.Succeeded();
        if (ar.entryCount > 1) ctx.outSpec.path.clear();
    }
    ReportResult(ar, rc);
    return rc;
}

}  // namespace oxt
