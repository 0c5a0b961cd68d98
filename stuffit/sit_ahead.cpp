/*
 * Decodes archive entries on worker threads ahead of the reader. The reader queues plans with Add,
 * moves to the entry it needs with Claim, takes its windows and fork ends in order from Next, and
 * lets it go with FinishClaimed. Workers take the oldest unstarted job and copy each decoded
 * window into a reusable block. mutex_ guards the jobs, their items and the free blocks; work_
 * wakes workers for a job, room_ those held back by the memory limit, and ready_ the reader.
 */
#include "stuffit/sit_ahead.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "engine/background_thread.h"
#include "engine/files.h"

namespace oxt::sit {

namespace {
std::atomic<std::uint64_t> gMinimumBytes{kAheadMinimumBytes};
// A negative value means no override, here and in gWindowsForTests; 0 is a real setting.
std::atomic<int> gThreads{-1};
std::atomic<std::size_t> gHeldBytes{kAheadBytes};
std::atomic<int> gWindowsForTests{-1};

// How long the reader waits for a worker before it looks at Stop again.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
}  // namespace

// Discarded forks still have to be decoded but give the reader nothing, so they do not count
// towards the minimum size.
std::uint64_t EntryPlan::OutputBytes() const {
    std::uint64_t n = 0;
    for (int i = 0; i < forkCount; ++i)
        if (!forks[i].discard) n += forks[i].length;
    return n;
}

// The test override comes first, then the environment variable, then the processor count less one
// for the reader: 1 processor gives 0 workers, 3 give 2 if the maximum allows. A variable that is
// negative or has trailing characters is ignored.
int DecodeAheadThreads() {
    if (const int n = gThreads.load(); n >= 0) return std::min(n, kMaxAheadWorkers);
    if (const char* v = std::getenv("OXTAVEL_DECODE_THREADS"); v && *v) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (end && *end == '\0' && n >= 0) return int(std::min<long>(n, kMaxAheadWorkers));
    }
    // Counts the processors this process may run on, which can be fewer than the machine has.
    cpu_set_t set;
    int cpus = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
    if (cpus <= 0) cpus = int(std::thread::hardware_concurrency());
    return std::clamp(cpus - 1, 0, kMaxAheadWorkers);
}

void FailWindowsForTests(int windows) { gWindowsForTests = windows; }

void SetDecodeAheadForTests(int threads, std::uint64_t minimumBytes, std::size_t heldBytes) {
    gThreads = threads;
    gMinimumBytes = minimumBytes;
    gHeldBytes = heldBytes;
}

DecodeAhead::~DecodeAhead() { Stop(); }

// The lock is released before the joins because workers need it to see closing_ or their job's
// cancel flag. Clearing jobs_ is harmless to a running worker, which shares ownership of its job.
// A decoder is freed only once its thread has ended.
void DecodeAhead::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        for (auto& job : jobs_) DropLocked(*job);
        jobs_.clear();
    }
    work_.notify_all();
    room_.notify_all();
    for (auto& w : workers_) {
        if (w->thread.joinable()) w->thread.join();
        FreeStuffItDecoder(w->decoder);
    }
    workers_.clear();
    workerCount_ = 0;
}

void DecodeAhead::Enable(int fd, int workers, std::size_t inputCapacity, std::size_t windowCapacity) {
    fd_ = fd;
    workerCount_ = fd >= 0 && windowCapacity >= kMinWindowSize ? std::clamp(workers, 0, kMaxAheadWorkers) : 0;
    inputCapacity_ = inputCapacity;
    windowCapacity_ = windowCapacity;
    heldBytes_ = gHeldBytes.load();
}

// Allows one job more than there are workers, since the claimed job stays in the queue while it is
// read: with 3 workers, up to 4 jobs.
bool DecodeAhead::HasRoom() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !closing_ && jobs_.size() < std::size_t(workerCount_) + 1;
}

bool DecodeAhead::WouldTake(const EntryPlan& plan) const {
    return Enabled() && plan.windowSize <= windowCapacity_ && plan.OutputBytes() >= gMinimumBytes.load() &&
           HasRoom();
}

// The caller holds mutex_. Jobs are appended at the back, so the first match is the oldest.
std::shared_ptr<DecodeAhead::Job> DecodeAhead::UnstartedLocked() const {
    for (const auto& j : jobs_)
        if (!j->started) return j;
    return nullptr;
}

int DecodeAhead::StartWorker() {
    // Room for the worker is made before its thread starts: a thread that
    // runs must never be left without its owner.
    std::unique_ptr<Worker> w;
    try {
        workers_.reserve(workers_.size() + 1);
        w = std::make_unique<Worker>();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    w->owner = this;
    w->input.reset(new (std::nothrow) std::uint8_t[inputCapacity_]);
    w->window.reset(new (std::nothrow) std::uint8_t[windowCapacity_]);
    if (!w->input || !w->window ||
        CreateStuffItDecoder(w->decoder, {w->input.get(), inputCapacity_},
                             {w->window.get(), windowCapacity_}, WriteWindow, w.get()) != 0) {
        FreeStuffItDecoder(w->decoder);
        return -1;
    }
    // The thread keeps this reference; it stays valid when the pointer moves into workers_, as the
    // Worker itself does not move.
    Worker& worker = *w;
    try {
        w->thread = StartBackgroundThread([this, &worker] { Run(worker); });
    } catch (const std::system_error&) {
        FreeStuffItDecoder(w->decoder);
        return -1;
    }
    workers_.push_back(std::move(w));
    return 0;
}

int DecodeAhead::Add(const EntryPlan& plan) {
    if (!WouldTake(plan)) return -1;
    std::shared_ptr<Job> job;
    std::size_t waiting = 0;
    int idle = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Without the memory for the job the reader decodes the entry itself.
        try {
            job = std::make_shared<Job>();
            jobs_.push_back(job);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        job->plan = plan;
        for (const auto& j : jobs_) waiting += j->started ? 0 : 1;
        idle = idle_;
    }
    // A woken worker that has not yet run still counts as idle, but its job still counts as
    // waiting, so the two balance. With 1 idle and 2 waiting, another thread is started. A failed
    // start matters only when there are no workers at all; otherwise an existing one gets to the
    // job later.
    if (std::size_t(idle) < waiting && workers_.size() < std::size_t(workerCount_) && StartWorker() != 0 &&
        workers_.empty()) {
        // No thread to decode it: the reader decodes it itself.
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.pop_back();
        return -1;
    }
    work_.notify_one();
    return 0;
}

// Relies on jobs being queued in rising offset order. With jobs at 100, 500 and 900, claiming 500
// drops 100 and leaves 500 in front; claiming 700 drops both, keeps 900 and gives false.
bool DecodeAhead::Claim(const EntryPlan& plan) {
    bool claimed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!jobs_.empty() && jobs_.front()->plan.offset <= plan.offset) {
            if (jobs_.front()->plan == plan) {
                claimed = true;
                break;
            }
            DropLocked(*jobs_.front());
            jobs_.pop_front();
        }
    }
    room_.notify_all();
    return claimed;
}

// Needs a claimed job at the front. True lends a window that is valid until the following Next or
// FinishClaimed; false marks the end of a fork and fills `result`.
bool DecodeAhead::Next(const std::uint8_t*& data, std::size_t& size, std::int64_t& inputAt,
                       ForkResult& result, void (*poll)(void*), void* pollContext) {
    std::unique_lock<std::mutex> lock(mutex_);
    Job& job = *jobs_.front();
    if (lent_) {
        freeBlocks_.push_back(lent_);
        lent_ = nullptr;
    }
    while (job.items.empty() && !job.finished) {
        if (!ready_.wait_for(lock, kPollInterval, [&] { return !job.items.empty() || job.finished; })) {
            // Polling happens without the lock, so workers can go on adding items meanwhile.
            lock.unlock();
            poll(pollContext);
            lock.lock();
        }
    }
    // Reached only when the queue is drained, so everything decoded before a failure is delivered
    // first.
    if (job.items.empty()) {
        // The worker ended before the forks did.
        if (job.lost || !job.failure) throw DecodeAheadLost{};
        if (job.readErrno) KeepSystemError(job.readErrno);
        std::rethrow_exception(job.failure);
    }
    Item item = std::move(job.items.front());
    job.items.pop_front();
    if (item.block) {
        job.held -= item.block->size;
        lent_ = item.block;
    }
    lock.unlock();
    room_.notify_all();

    inputAt = item.inputAt;
    if (!item.block) {
        result = item.result;
        job.endOffset = item.inputAt;
        return false;
    }
    data = item.block->bytes.get();
    size = item.block->size;
    return true;
}

std::int64_t DecodeAhead::FinishClaimed() {
    std::int64_t end = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lent_) {
            freeBlocks_.push_back(lent_);
            lent_ = nullptr;
        }
        Job& job = *jobs_.front();
        end = job.endOffset;
        // Also covers a reader that stops early: the worker is cancelled and unread blocks are
        // reclaimed.
        DropLocked(job);
        jobs_.pop_front();
    }
    room_.notify_all();
    return end;
}

// The caller holds mutex_ and must notify room_ afterwards, or a worker waiting for room would not
// see the cancellation. A lent block has already left items, so it is not freed twice.
void DecodeAhead::DropLocked(Job& job) {
    job.cancel = true;
    for (Item& item : job.items)
        if (item.block) freeBlocks_.push_back(item.block);
    job.items.clear();
    job.held = 0;
}

DecodeAhead::Block* DecodeAhead::TakeBlockLocked() {
    // With a limit of 2, the third request fails as if memory had run out.
    if (const int most = gWindowsForTests.load(); most >= 0 && windowsTaken_++ >= most) return nullptr;
    if (!freeBlocks_.empty()) {
        Block* b = freeBlocks_.back();
        freeBlocks_.pop_back();
        return b;
    }
    try {
        blocks_.reserve(blocks_.size() + 1);
        auto b = std::make_unique<Block>();
        // Blocks have the full window capacity, so a free one can serve a job of another window
        // size.
        b->bytes.reset(new std::uint8_t[windowCapacity_]);
        blocks_.push_back(std::move(b));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return blocks_.back().get();
}

void DecodeAhead::Run(Worker& w) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::shared_ptr<Job> job;
        ++idle_;
        work_.wait(lock, [&] { return closing_ || (job = UnstartedLocked()); });
        --idle_;
        // Checked before the job, so closing wins even if one was found.
        if (closing_) return;
        job->started = true;
        w.job = job;
        lock.unlock();
        std::exception_ptr failure;
        bool lost = false;
        try {
            Decode(w, *job);
        } catch (const DecodeCancelled&) {
        } catch (const std::bad_alloc&) {
            // Running out of memory here is not an error of the archive; Next reports it as
            // DecodeAheadLost instead of rethrowing it.
            lost = true;
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        // Set under the same lock as `finished`, so the reader never sees the end without its
        // cause.
        job->failure = failure;
        job->readErrno = failure ? w.decoder.readErrno : 0;
        job->lost = lost;
        job->finished = true;
        w.job.reset();
        ready_.notify_one();
    }
}

void DecodeAhead::Decode(Worker& w, Job& job) {
    StuffItDecoder& d = w.decoder;
    d.windowSize = job.plan.windowSize;
    d.archiveFd = fd_;
    d.cancel = &job.cancel;
    d.readErrno = 0;
    StartEntryInput(d, 0, job.plan.start, job.plan.end);
    for (int i = 0; i < job.plan.forkCount; ++i) {
        const ForkPlan& f = job.plan.forks[i];
        w.discard = f.discard;
        Item end;
        end.result = DecodeFork(d, f.method, f.length, f.compressed);
        end.inputAt = d.bufferOffset + std::int64_t(d.inputPos);
        std::lock_guard<std::mutex> lock(mutex_);
        if (job.cancel) throw DecodeCancelled{};
        // An item without a block is the fork's end marker, queued behind all of its windows.
        job.items.push_back(std::move(end));
        ready_.notify_one();
    }
}

void DecodeAhead::WriteWindow(void* context, const std::uint8_t* data, std::size_t count) {
    Worker& w = *static_cast<Worker*>(context);
    Job& job = *w.job;
    if (w.discard) {
        // A discarded fork never waits for room, so this is where it notices a cancellation before
        // its end.
        if (job.cancel.load(std::memory_order_relaxed)) throw DecodeCancelled{};
        return;
    }
    DecodeAhead& a = *w.owner;
    std::unique_lock<std::mutex> lock(a.mutex_);
    // The limit is per job. With a limit of 1000 and windows of 400, the third waits, as 800 + 400
    // is too much. A job holding nothing may always add one, or a window above the limit would
    // wait forever.
    a.room_.wait(lock, [&] { return job.cancel || job.held == 0 || job.held + count <= a.heldBytes_; });
    if (job.cancel) throw DecodeCancelled{};
    Block* b = a.TakeBlockLocked();
    if (!b) throw std::bad_alloc{};
    lock.unlock();
    // Copied without the lock, while the block is in neither the free list nor the job's items.
    std::memcpy(b->bytes.get(), data, count);
    b->size = count;
    Item item;
    item.block = b;
    item.inputAt = w.decoder.bufferOffset + std::int64_t(w.decoder.inputPos);
    lock.lock();
    // The job may have been dropped during the copy; DropLocked could not see this block, so it is
    // returned here.
    if (job.cancel) {
        a.freeBlocks_.push_back(b);
        throw DecodeCancelled{};
    }
    job.items.push_back(std::move(item));
    job.held += count;
    lock.unlock();
    a.ready_.notify_one();
}

}  // namespace oxt::sit
