#include "engine/driver.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

#include "engine/dry_run.h"
#include "engine/files.h"
#include "engine/host.h"
#include "engine/identify.h"
#include "engine/messages.h"
#include "engine/other_program.h"
#include "engine/output.h"
#include "engine/output_file.h"
#include "engine/state.h"
#include "engine/tracked_alloc.h"

namespace oxt {

ExpansionContext* CurrentContext() { return Engine().context; }

int AllocateJobBuffers(ExpansionContext& ctx) {
    if (!ctx.inStorage) ctx.inStorage = static_cast<std::uint8_t*>(TrackedAlloc(kInBufferSize, alloc::kHeap));
    if (!ctx.outBuffer) ctx.outBuffer = static_cast<std::uint8_t*>(TrackedAlloc(kOutBufferSize, alloc::kHeap));
    ctx.inBuffer = ctx.inStorage;
    if (!ctx.inStorage || !ctx.outBuffer) {
        FreeJobBuffers(ctx);
        return -1;
    }
    ctx.inAllocated = kInBufferSize;
    ctx.outAllocated = kOutBufferSize;
    return 0;
}

void FreeJobBuffers(ExpansionContext& ctx) {
    ctx.inMap.Close();
    ctx.inMapTried = false;
    TrackedFree(ctx.inStorage, alloc::kHeap);
    TrackedFree(ctx.outBuffer, alloc::kHeap);
    ctx.inStorage = ctx.outBuffer = nullptr;
    ctx.inBuffer = nullptr;
    ctx.inAllocated = ctx.outAllocated = 0;
    ctx.convBuffer = nullptr;
    ctx.convCapacity = 0;
}

int ChooseDestination(const FileSpec& input, FileSpec& destination) {
    auto& e = Engine();
    if (!e.askForDestination) {
        const ExpandOptions& o = CurrentHost().options();
        if (o.destinationType == 0) {
            std::string folder(ParentFolder(input.path));
            destination = input;
            destination.path = folder.empty() ? std::string(".") : std::move(folder);
            return 1;
        }
        if (o.destinationType != 1 && !o.destinationPath.empty() && IsFolder(o.destinationPath)) {
            destination = input;
            destination.path = o.destinationPath;
            return 1;
        }
    }
    std::string folder;
    bool chosen = CurrentHost().browseForDestination(folder);
    e.askForDestination = false;
    if (!chosen) return 0;
    destination = input;
    destination.path = folder;
    return 1;
}

int PrepareContext(ExpansionContext& ctx, const FileSpec& input, FileHandle handle) {
    FileInfo info;
    if (int rc = GetFileInfo(input, &info); rc != 0) return rc;
    ctx.inName = info.name;
    ctx.inType = info.type;
    ctx.inCreator = info.creator;
    ctx.inFinderFlags = info.finderFlags;
    ctx.inDataLength = info.dataLength;
    ctx.inResourceLength = info.resourceLength;
    ctx.inMap.Close();
    ctx.inMapTried = false;
    ctx.inBuffer = ctx.inStorage;
    ctx.inEnd = 0;  // nothing read yet: the first refill fills the whole buffer
    ctx.inPos = 0;
    ctx.inConsumed = 0;
    ctx.inHandle = handle;
    ctx.inFileOffset = 0;
    ctx.inLength = ctx.inDataLength;
    ctx.outCapacity = ctx.outAllocated;
    ctx.outFill = 0;
    ctx.outProduced = 0;
    ctx.outHandle = 0;
    ctx.forkWritten = 0;
    ctx.decoderState = nullptr;
    ctx.decodeStep = nullptr;
    ctx.refillStep = nullptr;
    ctx.flushStep = nullptr;
    ctx.itemFlags = 0;
    ctx.convBuffer = nullptr;
    ctx.convCapacity = 0;
    ctx.convLastWasCR = false;
    return 0;
}

namespace {
constexpr const char* kShortenedReason = "the file was shortened while it was read";

[[noreturn]] void FailRead(std::string reason) {
    const std::string file = Engine().messageParams[0];
    SetMessageParams(file, std::move(reason));
    throw ExpandFailure{msg::kReadError, err::kIoError};
}
}  // namespace

void CheckInputUnchanged(const ExpansionContext& ctx) {
    // Bytes read from a window of a file shortened meanwhile may be zeros:
    // none of what was decoded from them may be kept.
    if (ctx.inMap.Changed()) FailRead(kShortenedReason);
}

void CheckInputWhole(const ExpansionContext& ctx) {
    if (ctx.inMap.ShorterThanRead()) FailRead(kShortenedReason);
}

// A refill presents at most one buffer's worth, which a view always gives.
static_assert(kInBufferSize <= InputMap::kMaxView);

int RefillInput(ExpansionContext& ctx) {
    // The file is read in place where the system maps it (a regular file
    // with a descriptor of its own).
    if (!ctx.inMapTried) {
        ctx.inMapTried = true;
        if (ctx.inHandle != 0 && ctx.inStorage && ctx.inEnd == 0) ctx.inMap.Open(ctx.inHandle);
    }
    // Either way the unconsumed bytes come first, so a decoder never sees a
    // gap; `count` is what the refill adds after them.
    const std::size_t kept = ctx.inEnd > ctx.inPos ? ctx.inEnd - ctx.inPos : 0;
    std::int64_t count = std::int64_t(ctx.inAllocated - kept);
    int rc;
    if (ctx.inMap.IsOpen()) {
        CheckInputUnchanged(ctx);
        const std::int64_t at = ctx.inFileOffset + std::int64_t(ctx.inPos);
        const std::uint8_t* data = nullptr;
        std::size_t got = 0;
        if (!ctx.inMap.View(at, ctx.inAllocated, data, got)) FailRead(std::strerror(errno));
        // Bytes the decoder has seen are gone from a file shortened meanwhile.
        if (got < kept) FailRead(kShortenedReason);
        count = std::int64_t(got - kept);
        rc = got < ctx.inAllocated ? err::kEndOfFile : 0;
        ctx.inBuffer = data ? data : ctx.inStorage;
        ctx.inFileOffset = at;
        ctx.inEnd = got;
        ctx.inPos = 0;
    } else {
        if (kept && ctx.inPos) std::memmove(ctx.inStorage, ctx.inStorage + ctx.inPos, kept);
        ctx.inFileOffset += std::int64_t(ctx.inPos);
        rc = ReadBytes(ctx.inHandle, count, ctx.inStorage + kept);
        ctx.inEnd = kept + std::size_t(count);
        ctx.inPos = 0;
        if (rc == -1) FailRead(LastSystemReason());
    }
    if (ctx.inHandle != 0 && CurrentContext() && ctx.inHandle == CurrentContext()->inHandle)
        ProgressAdvance(count);
    if (rc == err::kEndOfFile && ctx.inEnd == 0)
        throw ExpandFailure{msg::kExpandError, err::kEndOfFile};
    return rc;
}

int RunDecodeLoop(int, ExpansionContext& ctx) {
    bool header = true;
    bool createPending = true;
    FormatCode code = 0;
    for (;;) {
        int result = ctx.decodeStep(ctx, header);
        CheckInputUnchanged(ctx);
        if (result == step::kNeedInput) {
            if (ctx.inConsumed < ctx.inLength) {
                // A decoder that needs more bytes than the file has left
                // ends its item here instead of asking again and again.
                const std::size_t before = ctx.inEnd - ctx.inPos;
                const int rc = ctx.refillStep(ctx);
                if (!(rc == err::kEndOfFile && ctx.inEnd == before)) continue;
            }
            result = step::kEndOfItem;
        } else if (result != step::kOutputFull && result != step::kEndOfItem) {
            continue;
        }
        // The item's first decoded bytes tell what it is; a flush that has
        // nothing yet leaves the question to the next one.
        if (createPending && ctx.outFill > 0) {
            code = IdentifyFormat(ctx.outSpec, ctx.itemType, ctx.itemCreator,
                                  {ctx.outBuffer, ctx.outFill}, ctx.itemDataLength);
            // Testing or listing, an archive that is expanded in turn is
            // the one item whose bytes are read back.
            if (fmt::Family(code) == fmt::kFamilyStuffIt && (code & fmt::kExpandHere))
                dry::KeepBytesOfNextFile();
        }
        ctx.flushStep(ctx, createPending);
        if (result == step::kEndOfItem) break;
    }
    // An item still open did not come out whole; its handler tells.
    if (ctx.output.IsOpen()) return 0;

    // One level more: a decoded StuffIt archive is expanded in turn; anything
    // else decoded stays as written.
    if (code == 0 || fmt::Family(code) != fmt::kFamilyStuffIt ||
        !(code & (fmt::kExpandHere | fmt::kOtherProgram)))
        return 0;
    // The decoded item is written: its text conversion must not reach the
    // archive's entries, whose window would overlap the conversion buffer.
    if (ctx.itemFlags & item::kConvertText) SetTextConversion(ctx, false);
    const FileSpec decoded = ctx.outSpec;
    return ExpandDecodedArchive(decoded, code, ctx);
}

int ExpandDecodedArchive(const FileSpec& decoded, FormatCode code, ExpansionContext& ctx) {
    const bool deleteIntermediate = CurrentHost().options().deleteIntermediate != 0;
    // Only a file this item actually wrote goes on.
    if (IsFolder(decoded.path) || !PathExists(decoded.path)) return 0;
    auto& e = Engine();
    const int noticesBefore = e.noticeCount;
    LogFormat(code);
    int rc;
    if (code & fmt::kExpandHere) {
        Handler stuffit = HandlerForFamily(fmt::kFamilyStuffIt);
        if (!stuffit) return 0;
        LogExpandedFurther(decoded.path);
        ctx.inHandle = 0;
        ++e.level;
        struct LevelScope {
            int& level;
            ~LevelScope() { --level; }
        } scope{e.level};
        rc = stuffit(decoded, ctx.destSpec, ctx, code);
    } else if (e.mode != JobMode::Expand) {
        // Another program is never started to test or list: the file is
        // neither tested nor listed whole.
        LogHandedOver();
        rc = err::kFailed;
    } else {
        rc = ExpandWithOtherProgram(decoded, ctx.destSpec, code, false);
    }
    // The archive is an intermediate only when every item of it came out
    // without a notice or a question; else it stays for the user. A test or
    // a listing does the same with the destination it keeps in memory.
    if (rc == 0 && e.noticeCount == noticesBefore && deleteIntermediate)
        DeleteSpecFile(decoded);
    return rc == 0 ? 0 : (rc < 0 ? rc : err::kFailed);
}

int DispatchHandler(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx,
                    FormatCode code) {
    Handler h = HandlerForFamily(fmt::Family(code));
    if (!h) return -1;
    return h(input, destination, ctx, code);
}

namespace {
bool IsExpandable(FormatCode code) {
    if (code & fmt::kExpandHere) return HandlerForFamily(fmt::Family(code)) != nullptr;
    return (code & fmt::kOtherProgram) != 0;
}

// Runs the handler for one identified file with the progress window, tracked
// allocation and the one-message rule around it; 0 when it expanded.
int RunHandler(const FileSpec& input, ExpansionContext& ctx, FormatCode code) {
    auto& e = Engine();
    ProgressBegin(ctx.inDataLength);
    ProgressSetItem(ctx.inName);
    SetTracking(true);
    e.messageState = 1;
    SetMessageParams(input.path);
    int result;
    try {
        result = DispatchHandler(input, ctx.destSpec, ctx, code);
    } catch (const ExpandFailure& failure) {
        FreeAllTracked();
        ReportFailure(failure.messageId, failure.errorCode);
        result = failure.errorCode != 0 ? failure.errorCode : -1;
    } catch (const std::bad_alloc&) {
        FreeAllTracked();
        ReportFailure(msg::kUnknownError, err::kFailed);
        result = -1;
    }
    e.messageState = 0;
    if (result == 0) ProgressFinish();
    SetTracking(false);
    ProgressEnd();
    return result;
}
}  // namespace

void ExpandFileList(std::span<const FileSpec> files, const FileSpec* destination,
                    FileSpec* lastOutput, bool deleteOriginal) {
    auto& e = Engine();
    e.askForDestination = false;
    char cwd[4096];
    const bool haveCwd = ::getcwd(cwd, sizeof cwd) != nullptr;
    if (lastOutput) lastOutput->Reset();

    FileSpec chosen;
    if (files.empty()) {
        std::string path;
        if (!CurrentHost().chooseFileToExpand(path)) return;
        chosen.path = path;
        files = std::span<const FileSpec>(&chosen, 1);
    }

    auto ctx = std::make_unique<ExpansionContext>();
    e.context = ctx.get();

    const bool dryRun = e.mode != JobMode::Expand;
    for (const FileSpec& input : files) {
        ResetUniqueNames();
        FileSpec dest;
        const std::string cache = CurrentHost().internetCacheFolder();
        bool haveDest = destination != nullptr;
        if (haveDest) dest = *destination;
        // Testing or listing, the destination is kept in memory, fresh for
        // each file.
        struct DryScope {
            bool on;
            ~DryScope() {
                if (on) dry::End();
            }
        } dryScope{dryRun};
        if (dryRun) {
            dry::Begin();
            dest.path = std::string(dry::kRoot);
            haveDest = true;
        }
        // Testing or listing never asks for a folder nor looks at one.
        for (; !dryRun;) {
            if (!haveDest || e.askForDestination) {
                haveDest = ChooseDestination(input, dest) == 1;
                if (!haveDest) break;
            }
            if (IsInCacheFolder(dest.path, cache)) {
                ShowAlert(IconId::Caution, msg::kCacheFolder, 0);
                e.askForDestination = true;
                continue;
            }
            if (const int access = FolderAccess(dest); access != 0) {
                // A folder that is there but may not be written is the
                // locked disk; any other reason is told as it is.
                if (access == err::kPermission || access == err::kWriteProtected) {
                    ShowAlert(IconId::Caution, msg::kDestinationLocked, 0);
                } else {
                    SetMessageParams(dest.path, LastSystemReason());
                    ShowAlert(IconId::Caution, msg::kCannotUseFolder, 0);
                }
                e.askForDestination = true;
                continue;
            }
            break;
        }
        if (!haveDest) continue;
        if (e.log) e.log->destination = dest.path;

        bool deleteInput = false;
        FileHandle handle = 0;
        if (AllocateJobBuffers(*ctx) != 0) {
            ShowAlert(IconId::Caution, msg::kDiskError, err::kFailed);
            continue;
        }
        ctx->outSpec.path.clear();

        const int noticesBefore = e.noticeCount;
        if (IsFolder(input.path)) {
            SetMessageParams(input.path);
            ShowAlert(IconId::Caution, msg::kIsFolder, 0);
        } else if (int rc = OpenDataFork(&input, kOpenRead, handle);
                   rc != 0 || (rc = PrepareContext(*ctx, input, handle)) != 0) {
            SetMessageParams(input.path, LastSystemReason());
            ShowAlert(IconId::Caution, msg::kCannotOpen, rc);
        } else if (ctx->inDataLength == 0) {
            SetMessageParams(input.path);
            ShowAlert(IconId::Caution, msg::kEmptyFile, 0);
        } else {
            FormatCode code = 0;
            bool read = true;
            try {
                RefillInput(*ctx);
                code = IdentifyFormat(input, ctx->inType, ctx->inCreator, {ctx->inBuffer, ctx->inEnd},
                                      ctx->inLength);
            } catch (const ExpandFailure& failure) {
                SetMessageParams(input.path, LastSystemReason());
                ReportFailure(failure.messageId, failure.errorCode);
                read = false;
            }
            if (!read) {
                // the failed read was reported above
            } else if (!IsExpandable(code)) {
                SetMessageParams(input.path);
                ShowAlert(IconId::Information, msg::kUnknownFile, 0);
            } else {
                ctx->destSpec = dest;
                LogFormat(code);
                int result;
                if (dryRun && !(code & fmt::kExpandHere)) {
                    // Another program is never started to test or list.
                    LogHandedOver();
                    result = -1;
                } else if (code & fmt::kExpandHere) {
                    result = RunHandler(input, *ctx, code);
                    if (lastOutput) *lastOutput = ctx->outSpec;
                } else {
                    FreeJobBuffers(*ctx);
                    CloseFile(handle);
                    handle = 0;
                    result = ExpandWithOtherProgram(input, dest, code, deleteOriginal);
                }
                // The original goes only when every item of every level
                // came out without a notice or a question.
                const bool whole = result == 0 && e.noticeCount == noticesBefore;
                deleteInput = whole && deleteOriginal && !dryRun && (code & fmt::kExpandHere);
                if (result == 0) ++e.expandedCount;
            }
        }
        FreeJobBuffers(*ctx);
        CloseFile(handle);
        if (deleteInput) DeleteSpecFile(input);
    }

    e.context = nullptr;
    ctx.reset();
    if (haveCwd && ::chdir(cwd) != 0) DeveloperLog("could not restore the working folder");
}

}  // namespace oxt
