// The engine's allocator: while a handler runs it records every block, so that
// a failure that abandons the handler frees them all at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxt {

namespace alloc {
constexpr std::uint16_t kHeap = 0x1;  // a heap block (every caller sets it)
constexpr std::uint16_t kZero = 0x2;  // zero-filled
}  // namespace alloc

void InitTracking();
void DisposeTracking();
void SetTracking(bool on);
bool TrackingOn();

void* TrackedAlloc(std::size_t size, std::uint16_t flags);
void TrackedFree(void* block, std::uint16_t flags);
void FreeAllTracked();
std::size_t BlockSize(const void* block);

std::int16_t TrackedCount();
std::int16_t TrackedHighWater();

// A block that frees itself when the handler returns or unwinds; a block that
// a failure already freed through FreeAllTracked is not freed twice, because
// unwinding runs before the driver's handler for the failure.
class TrackedBuffer {
public:
    TrackedBuffer() = default;
    explicit TrackedBuffer(std::size_t size, bool zero = false)
        : block_(TrackedAlloc(size, alloc::kHeap | (zero ? alloc::kZero : 0))), size_(block_ ? size : 0) {}
    ~TrackedBuffer() { reset(); }
    TrackedBuffer(const TrackedBuffer&) = delete;
    TrackedBuffer& operator=(const TrackedBuffer&) = delete;
    TrackedBuffer(TrackedBuffer&& o) noexcept : block_(o.block_), size_(o.size_) {
        o.block_ = nullptr;
        o.size_ = 0;
    }
    TrackedBuffer& operator=(TrackedBuffer&& o) noexcept {
        if (this != &o) {
            reset();
            block_ = o.block_;
            size_ = o.size_;
            o.block_ = nullptr;
            o.size_ = 0;
        }
        return *this;
    }
    void reset() {
        if (block_) TrackedFree(block_, alloc::kHeap);
        block_ = nullptr;
        size_ = 0;
    }
    std::uint8_t* data() const { return static_cast<std::uint8_t*>(block_); }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return block_ != nullptr; }

private:
    void* block_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace oxt
