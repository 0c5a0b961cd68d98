// The expansion driver: destinations, the per-file job, handler dispatch, the
// engine's refill step and the decoding loop of the single-stream decoders.
#pragma once

#include <cstdint>
#include <span>

#include "engine/context.h"
#include "engine/types.h"

namespace oxt {

// Expands each file in turn; every outcome is reported through the host.
// With `files` empty the host is asked for one file first.
void ExpandFileList(std::span<const FileSpec> files, const FileSpec* destination,
                    FileSpec* lastOutput, bool deleteOriginal);

int ChooseDestination(const FileSpec& input, FileSpec& destination);

using Handler = int (*)(const FileSpec& input, const FileSpec& destination,
                        ExpansionContext& ctx, FormatCode code);
// The handler of a family, or null while this build has none.
Handler HandlerForFamily(FormatCode family);

int DispatchHandler(const FileSpec& input, const FileSpec& destination, ExpansionContext& ctx,
                    FormatCode code);
int PrepareContext(ExpansionContext& ctx, const FileSpec& input, FileHandle handle);
int RefillInput(ExpansionContext& ctx);
// Fails the read (61242) when the input was shortened under its mapping
// since it was opened; the decoding loops check it before writing what they
// decoded.
void CheckInputUnchanged(const ExpansionContext& ctx);
// The same, and also when the input is now shorter than what was read of it
// (a file cut inside a mapped page reads zeros without a fault); for the
// moment an item is kept.
void CheckInputWhole(const ExpansionContext& ctx);
// Runs the installed steps to the end of the item, then expands a decoded
// StuffIt archive one level further; the result of that level, 0 when there
// was none or it expanded whole.
int RunDecodeLoop(int mode, ExpansionContext& ctx);
// Expands `decoded`, a StuffIt archive (`code`) that a decoder wrote into
// the job's destination, one level further: by the StuffIt reader, or by
// another program when expanding (never when testing or listing). The
// archive goes afterwards when it came out whole and deleteIntermediate is
// on. 0, or the level's failure.
int ExpandDecodedArchive(const FileSpec& decoded, FormatCode code, ExpansionContext& ctx);

int AllocateJobBuffers(ExpansionContext& ctx);
void FreeJobBuffers(ExpansionContext& ctx);

}  // namespace oxt
