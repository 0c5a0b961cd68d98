#include "engine/input_map.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "engine/background_thread.h"

namespace oxt {
namespace {

// The windows mapped now, for the SIGBUS handler: it may run at any moment
// on any thread, so it reads this table only, through atomics. Each map has
// one slot with a range for each of its two windows. A range is one word,
// the window's page-aligned base with its length in pages in the low bits
// (a window has fewer pages than a page has bytes), so the handler never
// pairs one window's base with another's length; 0 while nothing is mapped.
struct Slot {
    std::atomic<bool> used{false};
    std::atomic<std::uintptr_t> range[2] = {0, 0};
    std::atomic<bool> changed{false};
};
constexpr int kSlots = 16;  // one per input read at once; nested levels are few
Slot gSlots[kSlots];

std::size_t gPageSize = 4096;
struct sigaction gPrevious;
std::once_flag gInstalled;

void OnBusError(int, siginfo_t* info, void*) {
    if (info->si_code <= 0) {
        // Sent by a process, not raised by a fault: what was there before
        // takes it.
        ::sigaction(SIGBUS, &gPrevious, nullptr);
        ::raise(SIGBUS);
        return;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& s : gSlots) {
        for (int r = 0; r < 2; ++r) {
            const std::uintptr_t range = s.range[r].load(std::memory_order_acquire);
            const std::uintptr_t base = range & ~(std::uintptr_t(gPageSize) - 1);
            const std::size_t length = std::size_t(range & (gPageSize - 1)) * gPageSize;
            if (length == 0 || at < base || at >= base + length) continue;
            // The file ends before this page now: zero pages from here to
            // the window's end, so the access that faulted reads zeros.
            const std::uintptr_t page = at & ~(std::uintptr_t(gPageSize) - 1);
            void* zeros = ::mmap(reinterpret_cast<void*>(page), base + length - page, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros != MAP_FAILED) {
                s.changed.store(true, std::memory_order_release);
                return;
            }
            break;
        }
    }
    // Not a window of ours, or not patched: the fault repeats under what was
    // there before.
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

void Unmap(InputMap::Window& w, Slot& slot) {
    if (w.base) {
        slot.range[w.range].store(0, std::memory_order_release);
        ::munmap(w.base, w.mapped);
    }
    w.base = nullptr;
    w.mapped = 0;
    w.start = w.valid = 0;
}

// Maps the window of `fd` that starts at the page of `offset`. `fill` maps
// every page at once (the helper thread's way, ahead of the reader); else
// the pages come as they are read, the system reading ahead of them.
bool MapAt(int fd, std::int64_t offset, InputMap::Window& w, Slot& slot, bool fill) {
    Unmap(w, slot);
    // The length now: the file may have grown or shrunk since the last
    // window, as it may between reads.
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    w.start = offset & ~std::int64_t(gPageSize - 1);
    w.valid = std::clamp<std::int64_t>(std::int64_t(st.st_size) - w.start, 0,
                                       std::int64_t(InputMap::kWindow));
    if (w.valid == 0) return true;  // at or past the end: nothing to map
    const std::size_t mapped = (std::size_t(w.valid) + gPageSize - 1) & ~(gPageSize - 1);
    void* p = ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fd, w.start);
    if (p == MAP_FAILED) {
        w.valid = 0;
        return false;
    }
    w.base = static_cast<std::uint8_t*>(p);
    w.mapped = mapped;
    slot.range[w.range].store(reinterpret_cast<std::uintptr_t>(w.base) | (w.mapped / gPageSize),
                              std::memory_order_release);
    // Not MADV_SEQUENTIAL, whose pages age out of the cache as if never read.
    // A failure to fill in (an older system, pages past a shortened end)
    // only leaves the pages to be faulted in as they are read.
#ifdef MADV_POPULATE_READ
    if (fill && ::madvise(w.base, w.mapped, MADV_POPULATE_READ) == 0) return true;
#else
    (void)fill;
#endif
    ::madvise(w.base, w.mapped, MADV_WILLNEED);
    return true;
}

// The thread that maps windows ahead of their readers and unmaps the ones
// they left. It lives as long as the process (it only ever waits when idle).
struct Task {
    InputMap::AheadWork* ahead;
    InputMap::Window* next;
    Slot* slot;
    int fd;
};

class Helper {
public:
    void Queue(const Task& t) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(t);
        wake_.notify_one();
    }
    void Wait(const InputMap::AheadWork& ahead) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return !ahead.pending; });
    }
    static Helper* Get() {
        // Never destroyed: a map closed while the process exits may still
        // wait for it.
        static Helper* helper = Start();
        return helper;
    }

private:
    static Helper* Start() {
        auto* h = new Helper;
        bool started = true;
        try {
            StartBackgroundThread([h] { h->Run(); }).detach();
        } catch (const std::system_error&) {
            started = false;
        }
        if (!started) {
            delete h;
            return nullptr;
        }
        return h;
    }
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !tasks_.empty(); });
            const Task t = tasks_.front();
            tasks_.pop_front();
            lock.unlock();
            Unmap(t.ahead->old, *t.slot);
            if (t.ahead->at >= 0 && !MapAt(t.fd, t.ahead->at, *t.next, *t.slot, true))
                Unmap(*t.next, *t.slot);
            lock.lock();
            t.ahead->pending = false;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Task> tasks_;
};

}  // namespace

bool InputMap::Open(FileHandle handle) {
    Close();
    const int fd = SystemDescriptor(handle);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    std::call_once(gInstalled, InstallHandler);
    // The handler's table keeps a window's pages below a page's bytes.
    if (kWindow / gPageSize >= gPageSize) return false;
    slot_ = ClaimSlot();
    if (slot_ < 0) return false;
    fd_ = fd;
    current_ = Window{};
    current_.range = 0;
    next_ = Window{};
    next_.range = 1;
    if (!MapAt(fd_, 0, current_, gSlots[slot_], false) || current_.base == nullptr) {
        Close();
        return false;
    }
    return true;
}

void InputMap::Close() {
    if (slot_ < 0) return;
    WaitAhead();
    Unmap(current_, gSlots[slot_]);
    Unmap(next_, gSlots[slot_]);
    gSlots[slot_].changed.store(false);
    gSlots[slot_].used.store(false, std::memory_order_release);
    slot_ = -1;
    fd_ = -1;
    servedEnd_ = 0;
}

bool InputMap::Changed() const {
    return slot_ >= 0 && gSlots[slot_].changed.load(std::memory_order_acquire);
}

bool InputMap::ShorterThanRead() const {
    if (Changed()) return true;
    struct stat st;
    return IsOpen() && ::fstat(fd_, &st) == 0 && std::int64_t(st.st_size) < servedEnd_;
}

void InputMap::WaitAhead() {
    if (!queued_) return;
    Helper::Get()->Wait(ahead_);
    queued_ = false;
}

void InputMap::Ahead(Window old, std::int64_t at) {
    ahead_.old = old;
    ahead_.at = at;
    Helper* helper = Helper::Get();
    if (!helper) {
        // No thread to be had: the old window goes now, and windows are
        // mapped as they are needed.
        Unmap(ahead_.old, gSlots[slot_]);
        return;
    }
    ahead_.pending = true;
    queued_ = true;
    helper->Queue({&ahead_, &next_, &gSlots[slot_], fd_});
}

bool InputMap::Inside(const Window& w, std::int64_t offset, std::size_t want) const {
    return w.base && offset >= w.start && offset + std::int64_t(want) <= w.start + w.valid;
}

bool InputMap::MapCurrent(std::int64_t offset) {
    WaitAhead();
    Unmap(next_, gSlots[slot_]);
    return MapAt(fd_, offset, current_, gSlots[slot_], false);
}

bool InputMap::Serve(std::int64_t offset, std::size_t want, bool some, const std::uint8_t*& data,
                     std::size_t& got) {
    data = nullptr;
    got = 0;
    if (!IsOpen() || offset < 0) return false;
    const std::size_t need = some ? 1 : want;
    if (!Inside(current_, offset, need)) {
        WaitAhead();
        if (Inside(next_, offset, need)) {
            // Streaming on: the next window becomes the one read, and the
            // helper unmaps the old one and maps the one after.
            std::swap(current_, next_);
            const Window old = next_;
            next_ = Window{};
            next_.range = old.range;
            const bool more = current_.valid == std::int64_t(kWindow);
            Ahead(old, more ? current_.start + std::int64_t(kWindow - kMaxView) : -1);
        } else if (!MapCurrent(offset)) {
            // A window cut short by the file's end is mapped again when a
            // view reaches that end (the file may have grown since), and any
            // other view outside the windows gets one of its own.
            return false;
        }
    }
    if (offset < current_.start + current_.valid) {
        data = current_.base + (offset - current_.start);
        got = std::size_t(std::min<std::int64_t>(std::int64_t(want), current_.start + current_.valid - offset));
        servedEnd_ = std::max(servedEnd_, offset + std::int64_t(got));
    }
    // Past half the window of a file that goes on, the reader streams: the
    // next window is mapped ahead of it.
    if (!queued_ && next_.base == nullptr && current_.valid == std::int64_t(kWindow) &&
        offset - current_.start >= std::int64_t(kWindow / 2))
        Ahead(Window{}, current_.start + std::int64_t(kWindow - kMaxView));
    return true;
}

bool InputMap::View(std::int64_t offset, std::size_t want, const std::uint8_t*& data, std::size_t& got) {
    return Serve(offset, std::min(want, kMaxView), false, data, got);
}

bool InputMap::ViewSome(std::int64_t offset, std::size_t most, const std::uint8_t*& data,
                        std::size_t& got) {
    return Serve(offset, most, true, data, got);
}

void InputMap::Populate(const std::uint8_t* data, std::size_t count) {
#ifdef MADV_POPULATE_READ
    if (!current_.base || count == 0 || data < current_.base ||
        data + count > current_.base + current_.mapped)
        return;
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

}  // namespace oxt
