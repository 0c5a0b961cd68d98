// Decoding ahead: while the archive reader writes one entry, worker threads
// decode the forks of the entries after it (and of that entry itself) into
// memory, so that an archive of several large items is decoded on several
// processors.
//
// The reader stays in charge of everything a user or the file system sees:
// it walks the entries in order, makes and names every file, writes every
// byte, converts text, reports progress, asks the questions and takes the
// user's Stop, exactly as when it decodes an entry itself. A worker only
// reads the archive (at offsets, through its own decoder) and hands over
// each window of output as the reader's own decoder would have written it,
// window for window, with each fork's result at its end. Work on an entry
// the reader never reaches (an earlier one failed, or the user stopped) is
// dropped. The workers never call the host or the engine's file layer.
//
// Memory stays bounded: each entry decoded ahead holds at most
// kAheadBytes of output that the reader has not taken yet, and at most
// workers + 1 entries are in hand at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "stuffit/sit_decoder.h"

namespace oxt::sit {

// Output of one entry held for the reader at most.
constexpr std::size_t kAheadBytes = std::size_t(8) << 20;
// An entry whose forks give fewer bytes than this is decoded by the reader
// itself: handing it over would cost more than it saves.
constexpr std::uint64_t kAheadMinimumBytes = 64 * 1024;
constexpr int kMaxAheadWorkers = 4;

// One fork as the reader decodes it.
struct ForkPlan {
    std::uint8_t method = 0;
    std::uint32_t length = 0;
    std::uint32_t compressed = 0;
    bool discard = false;  // decoded to be checked only; its bytes are not written
    bool operator==(const ForkPlan&) const = default;
};

// Everything the decoding of an entry's forks depends on: the reader makes
// the plan of the entry it is at, and the entries looked at ahead of it, with
// the same function, and takes work done ahead only for an equal plan.
struct EntryPlan {
    std::int64_t offset = 0;  // archive offset of the entry's header
    std::int64_t start = 0;   // the archive bytes [start, end) hold the forks read
    std::int64_t end = 0;
    std::size_t windowSize = 0;
    int forkCount = 0;
    ForkPlan forks[2];
    bool operator==(const EntryPlan&) const = default;
    // The bytes the forks give that are written.
    std::uint64_t OutputBytes() const;
};

// The decoding threads to use: OXTAVEL_DECODE_THREADS when it is set (0
// decodes on the job's thread alone), else one fewer than the processors
// this process may run on, at most kMaxAheadWorkers.
int DecodeAheadThreads();
// Tests choose the threads (-1: as above), the least output of an entry
// decoded ahead (0: every entry) and the output held for one entry.
void SetDecodeAheadForTests(int threads, std::uint64_t minimumBytes = kAheadMinimumBytes,
                            std::size_t heldBytes = kAheadBytes);

// Tests let the workers hold only their first `windows` windows of output
// in all, as if memory ran out then (-1: no end).
void FailWindowsForTests(int windows);

// Thrown by DecodeAhead::Next when the memory for the claimed entry's
// output could not be had.
struct DecodeAheadLost {};

class DecodeAhead {
public:
    DecodeAhead() = default;
    // Stop, when it was not called.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // Decodes ahead from the archive's descriptor `fd` with `workers`
    // threads, input buffers of `inputCapacity` bytes and windows of up to
    // `windowCapacity`; nothing is started until an entry is added.
    void Enable(int fd, int workers, std::size_t inputCapacity, std::size_t windowCapacity);
    bool Enabled() const { return workerCount_ > 0; }
    // Drops every job and waits for the workers to end; nothing is decoded
    // ahead after it. Called before the archive's descriptor is closed.
    void Stop();
    // Whether another entry would be taken now.
    bool HasRoom() const;
    // Starts decoding the entry; 0, or -1 when it is not taken: too small,
    // no room, or no memory or thread for it (the reader then decodes it
    // itself).
    int Add(const EntryPlan& plan);

    // Takes the work on the entry of `plan` for the reader: true when it is
    // the next one added (work on entries added before it, which the reader
    // passed by, is dropped).
    bool Claim(const EntryPlan& plan);
    // The claimed entry's next window of output, its forks in the order of
    // the plan: true with `data` and `size` set, valid until the next call,
    // and `inputAt` the archive offset the worker's input had reached; false
    // at the end of a fork, with its result. A failure of the worker (a
    // read error) is thrown here, at the place the reader's own decoding
    // would have thrown it. While it waits, `poll` is called now and then
    // (the reader's check for Stop, which may throw).
    bool Next(const std::uint8_t*& data, std::size_t& size, std::int64_t& inputAt,
              ForkResult& result, void (*poll)(void*), void* pollContext);
    // Ends the claimed entry, whose forks were all taken; the archive offset
    // where its decoding ended.
    std::int64_t FinishClaimed();

private:
    struct Block {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
    };
    // A window of output, or (with no block) the end of a fork.
    struct Item {
        Block* block = nullptr;
        std::int64_t inputAt = 0;
        ForkResult result;
    };
    struct Job {
        EntryPlan plan;
        // How the worker's decoding ended, after the items: set with `finished`.
        std::exception_ptr failure;
        int readErrno = 0;
        bool lost = false;  // the memory for a window could not be had
        std::deque<Item> items;
        std::size_t held = 0;     // bytes of the blocks in `items`
        bool started = false;
        bool finished = false;    // the worker is done with it
        std::atomic<bool> cancel{false};
        std::int64_t endOffset = 0;
    };
    struct Worker {
        DecodeAhead* owner = nullptr;
        std::unique_ptr<std::uint8_t[]> input;
        std::unique_ptr<std::uint8_t[]> window;
        StuffItDecoder decoder;
        std::shared_ptr<Job> job;   // the job it decodes
        bool discard = false;       // the fork it decodes is only checked
        std::thread thread;
    };

    bool WouldTake(const EntryPlan& plan) const;
    // The first job no worker has started, or null.
    std::shared_ptr<Job> UnstartedLocked() const;
    int StartWorker();
    void Run(Worker& w);
    void Decode(Worker& w, Job& job);
    static void WriteWindow(void* context, const std::uint8_t* data, std::size_t count);
    void DropLocked(Job& job);
    // A free block, or nullptr when no memory for one could be had.
    Block* TakeBlockLocked();

    int fd_ = -1;
    int workerCount_ = 0;
    std::size_t inputCapacity_ = 0;
    std::size_t windowCapacity_ = 0;
    std::size_t heldBytes_ = kAheadBytes;

    mutable std::mutex mutex_;
    std::condition_variable work_;   // workers: a job to start, or the end
    std::condition_variable ready_;  // the reader: an item of the claimed job
    std::condition_variable room_;   // workers: room in their job, or its cancel
    bool closing_ = false;
    int idle_ = 0;                           // workers waiting for a job
    std::deque<std::shared_ptr<Job>> jobs_;  // in the reader's order; the claimed one first
    Block* lent_ = nullptr;                  // the block Next gave the reader last
    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<Block*> freeBlocks_;
    int windowsTaken_ = 0;  // for FailWindowsForTests
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace oxt::sit
