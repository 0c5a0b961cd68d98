#include "engine/write_behind.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/background_thread.h"
#include "engine/types.h"

namespace oxt::write_behind {

int WriteAll(int fd, const void* data, std::int64_t want, std::int64_t& put, int& error) {
    auto* p = static_cast<const char*>(data);
    put = 0;
    error = 0;
    while (put < want) {
        const ssize_t n = ::write(fd, p + put, std::size_t(want - put));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return (error == ENOSPC || error == EDQUOT) ? err::kDiskFull : -1;
        }
        // A write that stores nothing more is a full disk: the file would be
        // incomplete while looking complete.
        if (n == 0) return err::kDiskFull;
        put += n;
    }
    return 0;
}

namespace {

// Copies into a chunk that another thread (the writer's) read last. Stores
// that bypass the cache do not first fetch each line from that thread's
// cache; the writer reads the chunk from memory once, in the system's copy.
void CopyIntoChunk(char* to, const char* from, std::size_t n) {
#if defined(__x86_64__)
    const std::size_t head = std::min(n, (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16);
    std::memcpy(to, from, head);
    std::size_t i = head;
    for (; i + 64 <= n; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
    }
    std::memcpy(to + i, from + i, n - i);
    // Those stores are ordered before the hand-over to the writer.
    _mm_sfence();
#else
    std::memcpy(to, from, n);
#endif
}

struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t fill = 0;
    int fd = -1;
};

// The writer thread and the chunks it shares with the engine's thread. A
// chunk belongs to one side at a time: the engine's while it fills it, the
// queue's and then the writer's until written, and then the free list's;
// it changes hands under the lock only.
class Writer {
public:
    Writer() {
        for (Chunk& c : chunks_) {
            c.bytes.reset(new char[kChunkBytes]);
            free_.push_back(&c);
        }
        thread_ = StartBackgroundThread([this] { Run(); });
    }
    // Writes what is queued, then ends the thread.
    ~Writer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_one();
        thread_.join();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // A free chunk, waiting for one when every chunk is queued or written.
    Chunk* Acquire() {
        std::unique_lock<std::mutex> lock(mutex_);
        settled_.wait(lock, [this] { return !free_.empty(); });
        Chunk* c = free_.back();
        free_.pop_back();
        return c;
    }
    // A chunk given back unwritten.
    void Release(Chunk* c) {
        std::lock_guard<std::mutex> lock(mutex_);
        c->fill = 0;
        free_.push_back(c);
    }
    void Queue(Chunk* c) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_[(head_ + queued_) % kChunks] = c;
            ++queued_;
        }
        work_.notify_one();
    }
    // True when a write has failed since the last WaitIdle or DropQueued.
    bool Failed() const { return failed_.load(std::memory_order_acquire); }
    // Waits until every queued chunk is written (or, after a failure,
    // passed over); true with the failure's code and errno when a write
    // failed, which is then forgotten here.
    bool WaitIdle(int& code, int& error) {
        std::unique_lock<std::mutex> lock(mutex_);
        settled_.wait(lock, [this] { return queued_ == 0 && !writing_; });
        return TakeFailure(code, error);
    }
    // Gives the queued chunks back unwritten and waits for the one being
    // written; the failure as WaitIdle.
    bool DropQueued(int& code, int& error) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (; queued_ > 0; --queued_, head_ = (head_ + 1) % kChunks) {
            queue_[head_]->fill = 0;
            free_.push_back(queue_[head_]);
        }
        settled_.wait(lock, [this] { return !writing_; });
        return TakeFailure(code, error);
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return queued_ > 0 || stop_; });
            if (queued_ == 0) return;
            Chunk* c = queue_[head_];
            head_ = (head_ + 1) % kChunks;
            --queued_;
            writing_ = true;
            // After a failure nothing more of the file is written, as a
            // write on the engine's thread would have ended it there.
            const bool skip = failCode_ != 0;
            lock.unlock();
            int code = 0, error = 0;
            if (!skip) {
                std::int64_t put = 0;
                code = WriteAll(c->fd, c->bytes.get(), std::int64_t(c->fill), put, error);
            }
            lock.lock();
            if (code != 0) {
                failCode_ = code;
                failErrno_ = error;
                failed_.store(true, std::memory_order_release);
            }
            c->fill = 0;
            free_.push_back(c);
            writing_ = false;
            settled_.notify_one();
        }
    }
    bool TakeFailure(int& code, int& error) {
        if (failCode_ == 0) return false;
        code = failCode_;
        error = failErrno_;
        failCode_ = failErrno_ = 0;
        failed_.store(false, std::memory_order_relaxed);
        return true;
    }

    std::mutex mutex_;
    std::condition_variable work_;     // a chunk queued, or the end
    std::condition_variable settled_;  // a chunk written or passed over
    Chunk chunks_[kChunks];
    std::vector<Chunk*> free_;
    Chunk* queue_[kChunks] = {};
    int head_ = 0, queued_ = 0;
    bool writing_ = false;
    bool stop_ = false;
    int failCode_ = 0, failErrno_ = 0;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// What follows is the engine thread's own.

// The handle written last: the only one that can be writing behind.
struct Tracked {
    FileHandle handle = 0;
    int fd = -1;
    std::int64_t written = 0;  // bytes taken for it since it became the tracked one
    int regular = -1;          // a regular file: 1, 0, or -1 not asked yet
    bool behind = false;
    Chunk* filling = nullptr;
};
Tracked gTracked;

// Failures of writes behind, not reported yet, by handle.
struct Failure {
    FileHandle handle;
    int code;
    int error;
};
std::vector<Failure> gFailures;

// Made on the first write behind and kept to the end of the process.
Writer* gWriter = nullptr;
bool gUnavailable = false;  // no thread could be had, or the process is ending
pid_t gWriterProcess = 0;

bool HaveWriter() {
    if (gWriter) return true;
    if (gUnavailable) return false;
    try {
        gWriter = new Writer;
        gWriterProcess = ::getpid();
    } catch (...) {
        gUnavailable = true;  // no thread or no memory: every write stays on this thread
        return false;
    }
    return true;
}

int TakeFailure(FileHandle handle, int& error) {
    const auto f = std::find_if(gFailures.begin(), gFailures.end(),
                                [handle](const Failure& x) { return x.handle == handle; });
    if (f == gFailures.end()) return 0;
    const int code = f->code;
    error = f->error;
    gFailures.erase(f);
    return code;
}

void KeepFailure(FileHandle handle, int code, int error) {
    gFailures.push_back({handle, code, error});
}

// At the end of the process the bytes taken are written and the thread
// ended. A child of fork has no writer thread: it leaves the writer be.
struct EndOfProcess {
    ~EndOfProcess() {
        if (!gWriter) return;
        gUnavailable = true;
        if (::getpid() != gWriterProcess) return;
        DrainAll();
        if (gTracked.filling) gWriter->Release(gTracked.filling);
        gTracked = Tracked{};
        delete gWriter;
        gWriter = nullptr;
    }
};
EndOfProcess gEndOfProcess;

}  // namespace

void Drain(FileHandle handle) {
    Tracked& t = gTracked;
    if (handle == 0 || handle != t.handle || !t.behind) return;
    if (t.filling && t.filling->fill > 0) {
        t.filling->fd = t.fd;
        gWriter->Queue(t.filling);
        t.filling = nullptr;
    }
    int code = 0, error = 0;
    if (gWriter->WaitIdle(code, error)) KeepFailure(handle, code, error);
}

void DrainAll() { Drain(gTracked.handle); }

int Finish(FileHandle handle, int& error) {
    Drain(handle);
    return gFailures.empty() ? 0 : TakeFailure(handle, error);
}

int Forget(FileHandle handle, int& error) {
    const int rc = Finish(handle, error);
    if (handle == gTracked.handle) {
        if (gTracked.filling) gWriter->Release(gTracked.filling);
        gTracked = Tracked{};
    }
    return rc;
}

void Drop(FileHandle handle) {
    Tracked& t = gTracked;
    if (handle == 0 || handle != t.handle || !t.behind) return;
    if (t.filling) t.filling->fill = 0;
    int code = 0, error = 0;
    if (gWriter->DropQueued(code, error)) KeepFailure(handle, code, error);
}

int Write(FileHandle handle, int fd, std::int64_t& count, const void* data, int& error) {
    error = 0;
    if (!gFailures.empty()) {
        if (const int code = TakeFailure(handle, error); code != 0) {
            count = 0;
            return code;
        }
    }
    if (gTracked.handle != handle) {
        DrainAll();
        if (gTracked.filling) gWriter->Release(gTracked.filling);
        gTracked = Tracked{};
        gTracked.handle = handle;
        gTracked.fd = fd;
    }
    Tracked& t = gTracked;
    if (t.behind && gWriter->Failed()) {
        // An earlier write failed behind: that failure is this write's.
        Drain(handle);
        if (const int code = TakeFailure(handle, error); code != 0) {
            count = 0;
            return code;
        }
    }
    if (!t.behind && t.written >= kSynchronousBytes) {
        if (t.regular < 0) {
            struct stat st;
            t.regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
        }
        // Pipes, terminals and devices are written as they are given.
        t.behind = t.regular == 1 && HaveWriter();
    }
    // A chunk or more at once gains nothing from a copy into chunks: once
    // what was taken before it is written, it goes to the system as given
    // (a data fork written straight from the mapped input, for one).
    if (t.behind && count >= std::int64_t(kChunkBytes)) {
        Drain(handle);
        if (const int code = TakeFailure(handle, error); code != 0) {
            count = 0;
            return code;
        }
        std::int64_t put = 0;
        const int rc = WriteAll(fd, data, count, put, error);
        count = put;
        t.written += put;
        return rc;
    }
    if (!t.behind) {
        std::int64_t put = 0;
        const int rc = WriteAll(fd, data, count, put, error);
        count = put;
        t.written += put;
        return rc;
    }
    auto* p = static_cast<const char*>(data);
    for (std::int64_t left = count; left > 0;) {
        if (!t.filling) t.filling = gWriter->Acquire();
        Chunk& c = *t.filling;
        const std::size_t n = std::min(std::size_t(left), kChunkBytes - c.fill);
        CopyIntoChunk(c.bytes.get() + c.fill, p, n);
        c.fill += n;
        p += n;
        left -= std::int64_t(n);
        if (c.fill == kChunkBytes) {
            c.fd = fd;
            gWriter->Queue(t.filling);
            t.filling = nullptr;
        }
    }
    t.written += count;
    return 0;
}

}  // namespace oxt::write_behind
