// Files that this program recognises but another installed program expands.
#pragma once

#include "engine/types.h"

namespace oxt {

// Hands the file to the StuffIt program registered on the machine (the open
// command stored under "StuffItArchive" in the class root, else the first
// other desktop entry that takes the StuffIt type) and waits for it to end,
// then tells the host; 0 when it ran, -1 otherwise (61214 when none is
// registered).
int ExpandWithOtherProgram(const FileSpec& file, const FileSpec& destination, FormatCode code,
                           bool deleteOriginal);

}  // namespace oxt
