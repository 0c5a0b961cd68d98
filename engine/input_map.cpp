#include "engine/input_map.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oxt {
namespace {

// The windows mapped now, for the SIGBUS handler: it may run at any moment
// on any thread, so it reads this table only, through atomics.
struct Slot {
    std::atomic<bool> used{false};
    std::atomic<std::uintptr_t> base{0};
    std::atomic<std::size_t> length{0};  // 0 while nothing is mapped
    std::atomic<bool> changed{false};
};
constexpr int kSlots = 16;  // one per input read at once; nested levels are few
Slot gSlots[kSlots];

std::size_t gPageSize = 4096;
struct sigaction gPrevious;
std::once_flag gInstalled;

void OnBusError(int, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& s : gSlots) {
        const std::uintptr_t base = s.base.load(std::memory_order_acquire);
        const std::size_t length = s.length.load(std::memory_order_acquire);
        if (length == 0 || at < base || at >= base + length) continue;
        // The file ends before this page now: zero pages from here to the
        // window's end, so the access that faulted reads zeros.
        const std::uintptr_t page = at & ~(std::uintptr_t(gPageSize) - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(page), base + length - page, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            s.changed.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    // Not a window of ours: the fault repeats under what was there before.
    ::sigaction(SIGBUS, &gPrevious, nullptr);
}

void InstallHandler() {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) gPageSize = std::size_t(page);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &gPrevious);
}

int ClaimSlot() {
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (gSlots[i].used.compare_exchange_strong(expected, true)) {
            gSlots[i].changed.store(false);
            return i;
        }
    }
    return -1;
}

}  // namespace

bool InputMap::Open(FileHandle handle) {
    Close();
    const int fd = SystemDescriptor(handle);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    std::call_once(gInstalled, InstallHandler);
    slot_ = ClaimSlot();
    if (slot_ < 0) return false;
    fd_ = fd;
    if (!MapWindow(0) || base_ == nullptr) {
        Close();
        return false;
    }
    return true;
}

void InputMap::Close() {
    if (slot_ >= 0) {
        gSlots[slot_].length.store(0, std::memory_order_release);
        gSlots[slot_].base.store(0, std::memory_order_release);
    }
    if (base_) ::munmap(base_, mapped_);
    if (slot_ >= 0) {
        gSlots[slot_].changed.store(false);
        gSlots[slot_].used.store(false, std::memory_order_release);
    }
    base_ = nullptr;
    mapped_ = 0;
    start_ = valid_ = 0;
    slot_ = -1;
    fd_ = -1;
}

bool InputMap::Changed() const {
    return slot_ >= 0 && gSlots[slot_].changed.load(std::memory_order_acquire);
}

bool InputMap::MapWindow(std::int64_t offset) {
    Slot& slot = gSlots[slot_];
    slot.length.store(0, std::memory_order_release);
    if (base_) ::munmap(base_, mapped_);
    base_ = nullptr;
    mapped_ = 0;
    // The length now: the file may have grown or shrunk since the last
    // window, as it may between reads.
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    start_ = offset & ~std::int64_t(gPageSize - 1);
    valid_ = std::clamp<std::int64_t>(std::int64_t(st.st_size) - start_, 0, std::int64_t(kWindow));
    if (valid_ == 0) return true;  // at or past the end: nothing to map
    mapped_ = (std::size_t(valid_) + gPageSize - 1) & ~(gPageSize - 1);
    void* p = ::mmap(nullptr, mapped_, PROT_READ, MAP_SHARED, fd_, start_);
    if (p == MAP_FAILED) {
        mapped_ = 0;
        valid_ = 0;
        return false;
    }
    base_ = static_cast<std::uint8_t*>(p);
    // The decoder reads the window from start to end: a file not yet cached
    // is read ahead a window at a time. (Not MADV_SEQUENTIAL, whose pages age
    // out of the cache as if never read.)
    ::madvise(base_, mapped_, MADV_WILLNEED);
    slot.base.store(reinterpret_cast<std::uintptr_t>(base_), std::memory_order_release);
    slot.length.store(mapped_, std::memory_order_release);
    return true;
}

void InputMap::Populate(const std::uint8_t* data, std::size_t count) {
#ifdef MADV_POPULATE_READ
    if (!base_ || count == 0 || data < base_ || data + count > base_ + mapped_) return;
    const auto at = reinterpret_cast<std::uintptr_t>(data) & ~(std::uintptr_t(gPageSize) - 1);
    const std::size_t length = reinterpret_cast<std::uintptr_t>(data) + count - at;
    // A failure (an older system, a page past a shortened end) only leaves
    // the pages to be faulted in as they are read.
    ::madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_READ);
#else
    (void)data;
    (void)count;
#endif
}

bool InputMap::View(std::int64_t offset, std::size_t want, const std::uint8_t*& data, std::size_t& got) {
    data = nullptr;
    got = 0;
    if (!IsOpen() || offset < 0) return false;
    // A view never needs more than half a window, so one that does not fit
    // fits once the window starts at its page.
    want = std::min(want, kWindow / 2);
    // A window cut short by the file's end is mapped again when a view
    // reaches that end: the file may have grown since.
    const bool inside = base_ && offset >= start_ && offset + std::int64_t(want) <= start_ + valid_;
    if (!inside && !MapWindow(offset)) return false;
    if (offset < start_ + valid_) {
        data = base_ + (offset - start_);
        got = std::size_t(std::min<std::int64_t>(std::int64_t(want), start_ + valid_ - offset));
    }
    return true;
}

}  // namespace oxt
