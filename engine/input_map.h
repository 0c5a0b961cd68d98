// An input file read in place: its pages are mapped into memory a window at
// a time, so a decoder reads the file's own cached pages instead of a copy
// of them made by read(). The window moves on as the decoder does, so no more
// than one window of the file is ever mapped (memory stays flat in the
// file's length).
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

    // The bytes of the file from `offset`: `want` of them (at most half a
    // window), or fewer where the file ends (`got` tells how many; 0 at or
    // past the end). Valid until the next call or Close. False when the
    // system would not map them (its reason kept in errno).
    bool View(std::int64_t offset, std::size_t want, const std::uint8_t*& data, std::size_t& got);

    // Maps every page of a view now, in one call, where the system can. For
    // a view handed to the system itself (written to a file): the kernel
    // copies from pages already mapped far faster than it faults them in
    // one at a time during the copy.
    void Populate(const std::uint8_t* data, std::size_t count);

    // The file was shortened under a mapped window: bytes read from it since
    // may be zeros in place of the file's.
    bool Changed() const;

    // Bytes mapped at a time. Views never cross the end of a window, so a
    // view near it moves the window on.
    static constexpr std::size_t kWindow = std::size_t(8) << 20;

private:
    bool MapWindow(std::int64_t offset);

    int fd_ = -1;
    int slot_ = -1;              // this map's entry in the SIGBUS handler's table
    std::uint8_t* base_ = nullptr;
    std::size_t mapped_ = 0;     // bytes of the window (a multiple of the page size)
    std::int64_t start_ = 0;     // file offset of base_
    std::int64_t valid_ = 0;     // bytes of the window the file held when mapped
};

}  // namespace oxt
