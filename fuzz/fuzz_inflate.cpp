// The inflater alone. The first input byte chooses how the stream is read
// (bit 7: through a full 128 KiB buffer; else through a buffer of 9 to 72
// bytes, so that refills land everywhere) and whether the input limit cuts
// the stream short (bit 6); the rest is the raw deflate stream. Buffers are
// allocated to their exact sizes so that any overrun is caught.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/files.h"
#include "engine/state.h"
#include "zip/inflate.h"

namespace {

oxt::FileHandle ScratchInput() {
    static const oxt::FileHandle handle = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "oxtavel-inflate-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) std::abort();
        ::close(fd);
        oxt::FileSpec spec;
        spec.path = pattern;
        oxt::FileHandle h = 0;
        if (oxt::OpenDataFork(&spec, oxt::kOpenReadWrite, h) != 0) std::abort();
        ::unlink(pattern.c_str());  // open, it stays until the process ends
        oxt::InflateRequest open;
        open.operation = oxt::inflate_op::kOpen;
        if (oxt::Inflate(open) != 0) std::abort();
        return h;
    }();
    return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const oxt::FileHandle in = ScratchInput();
    const std::uint8_t mode = data[0];
    std::int64_t count = std::int64_t(size - 1);
    oxt::SetFileLength(in, 0);
    oxt::SeekFile(in, 0, 0);
    oxt::WriteBytes(in, count, data + 1);
    oxt::SeekFile(in, 0, 0);

    std::vector<std::uint8_t> buffer((mode & 0x80) ? 131072 : 9 + (mode & 0x3F));
    std::vector<std::uint8_t> window(oxt::kInflateMinWindow);
    oxt::InflateRequest req;
    req.operation = oxt::inflate_op::kStream;
    const std::int64_t length = std::int64_t(size - 1);
    req.inputLimit = (mode & 0x40) ? length / 2 : length;
    const std::int64_t limit = req.inputLimit;
    req.input = in;
    req.output = 0;
    req.inputBuffer = buffer;
    req.window = window;
    const int result = oxt::Inflate(req);
    // What the stream reports must be possible.
    if (req.inputLimit < 0 || req.inputLimit > limit || req.bytesWritten < 0) std::abort();
    if (result == 0)
        for (int i = 0; i < 8; ++i) oxt::InflateNextByte();
    return 0;
}
