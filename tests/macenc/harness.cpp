/*
 * Runs the expansion engine on files in a temporary folder, with a scripted host attached to it.
 * SetUp attaches the host and makes both folders, which Input and the two run methods rely on.
 * Expand goes through the driver, while RunHandler prepares the engine's context itself and calls
 * a single handler.
 */
#include "tests/macenc/harness.h"

#include "engine/files.h"
#include "engine/identify.h"
#include "engine/messages.h"
#include "engine/state.h"

namespace oxt::test {

void MacEncTest::SetUp() {
    ResetEngineState(&host);
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory(Out());
}

void MacEncTest::TearDown() { ResetEngineState(nullptr); }

std::string MacEncTest::Input(const std::string& name, const std::string& bytes) {
    WriteFile(dir / "in" / name, bytes);
    return (dir / "in" / name).string();
}

void MacEncTest::Expand(const std::string& path) {
    FileSpec input, dest;
    input.path = path;
    dest.path = Out().string();
    ExpandFileList(std::span<const FileSpec>(&input, 1), &dest, nullptr, false);
}

int MacEncTest::RunHandler(Handler handler, const std::string& path) {
    FileSpec input, dest;
    input.path = path;
    dest.path = Out().string();
    ExpansionContext ctx;
    auto& e = Engine();
    e.context = &ctx;
    FileHandle handle = 0;
    int result = -1;
    if (AllocateJobBuffers(ctx) == 0 && OpenDataFork(&input, kOpenRead, handle) == 0 &&
        PrepareContext(ctx, input, handle) == 0) {
        ctx.destSpec = dest;
        e.messageState = 1;
        SetMessageParams(input.path);
        try {
            // The buffer must be filled first: IdentifyFormat is given the bytes between inBuffer
            // and inEnd.
            RefillInput(ctx);
            result = handler(input, dest, ctx, IdentifyFormat(input, 0, 0, {ctx.inBuffer, ctx.inEnd}));
        } catch (const ExpandFailure& failure) {
            ReportFailure(failure.messageId, failure.errorCode);
            // A failure thrown without an error code becomes -1, so the caller never sees 0 for
            // it.
            result = failure.errorCode != 0 ? failure.errorCode : -1;
        }
        e.messageState = 0;
    }
    CloseFile(handle);
    FreeJobBuffers(ctx);
    e.context = nullptr;
    return result;
}

}  // namespace oxt::test
