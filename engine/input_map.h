// An input file read in place: its pages are mapped into memory a window at
// a time, so a decoder reads the file's own cached pages instead of a copy
// of them made by read(). No more than two windows of the file are mapped
// at once (memory stays flat in the file's length): the one being read and,
// once the reader streams through the file, the next one, which a helper
// thread maps and fills in ahead of it while the old one is unmapped there
// too, so the decoding thread neither faults pages in nor tears them down.
//
// A mapped file that another program shortens while it is read would raise
// SIGBUS on the first page past its new end. A handler catches that for the
// windows mapped here: the missing pages become zero pages, so the decoder
// goes on safely, and Changed() turns true; the reader checks it before any
// decoded byte can reach an output file and fails the read then, as a read
// that came short would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/files.h"

namespace oxt {

class InputMap {
public:
    InputMap() = default;
    ~InputMap() { Close(); }
    InputMap(const InputMap&) = delete;
    InputMap& operator=(const InputMap&) = delete;

    // Starts reading `handle` in place. False for a file the system will not
    // map (a pipe, a device, the engine's in-memory files, an empty file);
    // the caller then reads it.
    bool Open(FileHandle handle);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // The bytes of the file from `offset`: `want` of them (at most
    // kMaxView), or fewer where the file ends (`got` tells how many; 0 at or
    // past the end). Valid until the next call or Close. False when the
    // system would not map them (its reason kept in errno).
    bool View(std::int64_t offset, std::size_t want, const std::uint8_t*& data, std::size_t& got);
    // The same for a reader that takes what comes: at least one byte (none
    // only at the end) and at most `most`, up to the end of a window.
    bool ViewSome(std::int64_t offset, std::size_t most, const std::uint8_t*& data, std::size_t& got);

    // Maps every page of a view now, in one call, where the system can. For
    // a view handed to the system itself (written to a file): the kernel
    // copies from pages already mapped far faster than it faults them in
    // one at a time during the copy.
    void Populate(const std::uint8_t* data, std::size_t count);

    // The file was shortened under a mapped window: bytes read from it since
    // may be zeros in place of the file's. Cheap enough for every step.
    bool Changed() const;
    // Changed, or the file is now shorter than the bytes handed out: a file
    // cut inside a page that was mapped reads zeros to that page's end
    // without any fault. Asks the system, so it is for the moments that
    // keep what was decoded.
    bool ShorterThanRead() const;

    // Bytes mapped at a time, and how far consecutive windows overlap: a
    // view of up to kMaxView bytes that leaves one window lies whole in the
    // next.
    static constexpr std::size_t kWindow = std::size_t(8) << 20;
    static constexpr std::size_t kMaxView = std::size_t(256) << 10;

    struct Window {
        std::uint8_t* base = nullptr;
        std::size_t mapped = 0;   // bytes mapped (a multiple of the page size)
        std::int64_t start = 0;   // file offset of base
        std::int64_t valid = 0;   // bytes of the window the file held when mapped
        int range = 0;            // its place in the SIGBUS handler's table
    };
    // The helper thread's work for one map: unmap `old`, then map the window
    // at `at` into the map's next window and fill it in.
    struct AheadWork {
        bool pending = false;
        Window old;
        std::int64_t at = -1;   // -1: nothing to map
    };

private:
    bool Inside(const Window& w, std::int64_t offset, std::size_t want) const;
    bool MapCurrent(std::int64_t offset);
    // Hands the helper `old` to unmap and, unless `at` is -1, the window at
    // `at` to map as the next one.
    void Ahead(Window old, std::int64_t at);
    void WaitAhead();
    bool Serve(std::int64_t offset, std::size_t want, bool some, const std::uint8_t*& data,
               std::size_t& got);

    int fd_ = -1;
    int slot_ = -1;   // this map's entry in the SIGBUS handler's table
    Window current_;
    Window next_;
    AheadWork ahead_;      // shared with the helper thread under its lock
    bool queued_ = false;  // the helper has ahead_ (this thread's own record)
    std::int64_t servedEnd_ = 0;  // the end of the farthest view handed out
};

}  // namespace oxt
