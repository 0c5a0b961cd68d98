// The picture decoder: the input is a whole JPEG file, decoded into a packed
// DIB. libjpeg is not built with the sanitizers, so the input is copied to
// the end of its own pages with an inaccessible page right after it: a read
// past the input faults even inside the library. Every DIB that comes back is
// checked against its own header.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gui/jpeg_decode.h"

namespace {

// The input's bytes, read-only, ending where a PROT_NONE page begins.
class GuardedCopy {
public:
    GuardedCopy(const std::uint8_t* data, std::size_t size) {
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        const std::size_t dataBytes = (size + page - 1) / page * page;
        total_ = dataBytes + 2 * page;  // a guard page before and after
        void* base = ::mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) std::abort();
        base_ = static_cast<std::uint8_t*>(base);
        start_ = base_ + page + dataBytes - size;
        if (dataBytes != 0) {
            if (::mprotect(base_ + page, dataBytes, PROT_READ | PROT_WRITE) != 0) std::abort();
            std::memcpy(start_, data, size);
            if (::mprotect(base_ + page, dataBytes, PROT_READ) != 0) std::abort();
        }
    }
    ~GuardedCopy() { ::munmap(base_, total_); }
    GuardedCopy(const GuardedCopy&) = delete;
    GuardedCopy& operator=(const GuardedCopy&) = delete;
    const std::uint8_t* data() const { return start_; }

private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* start_ = nullptr;
    std::size_t total_ = 0;
};

void Check(bool ok) {
    if (!ok) std::abort();
}

// What a DIB from the decoder always is: bottom-up rows that exactly fill the
// block after the palette, indexes inside the palette, zero padding.
void CheckDib(const oxt::gui::PackedDib& dib) {
    const auto layout = oxt::gui::ReadDibLayout(dib);
    Check(layout.has_value());
    Check(layout->bottomUp);
    Check(layout->colors >= 1 && layout->colors <= oxt::gui::kDibMaxColors);
    Check(std::uint64_t(layout->width) * std::uint64_t(layout->height) <= oxt::gui::kMaxJpegPixels);
    Check(dib.size() == layout->pixelOffset + layout->rowLength * std::size_t(layout->height));
    for (std::uint32_t i = 0; i < layout->colors; ++i)
        Check(dib[layout->paletteOffset + oxt::gui::kDibPaletteEntrySize * i + 3] == 0);
    for (std::int32_t y = 0; y < layout->height; ++y) {
        const std::uint8_t* row = dib.data() + layout->pixelOffset + std::size_t(y) * layout->rowLength;
        for (std::int32_t x = 0; x < layout->width; ++x) Check(row[x] < layout->colors);
        for (std::size_t x = std::size_t(layout->width); x < layout->rowLength; ++x) Check(row[x] == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const GuardedCopy input(data, size);
    const oxt::gui::PackedDib dib = oxt::gui::DecodeJpeg(input.data(), size);
    if (!dib.empty()) CheckDib(dib);
    return 0;
}
