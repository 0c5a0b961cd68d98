// Writing behind the decoder: once an output file has taken its first
// kSynchronousBytes, WriteBytes copies what it is given into one of a few
// chunks and a writer thread of the process passes the full chunks to the
// system in order, so that decoding and the system's write overlap. Small
// files never leave the calling thread.
//
// Only one handle has writes outstanding at a time (the engine writes one
// output file at a time): a write to another handle first waits for them.
// Every other primitive of files.cpp that uses a handle waits for that
// handle's writes first (Drain), and those that look at files by path wait
// for all (DrainAll), so nothing can see a file without its bytes. A write
// that fails on the writer thread is kept for its handle, and the next write
// to it, or FinishWrites, or its close, reports it as the failed write
// would have been reported.
//
// Called by the engine's one thread (the one running the job) only; the
// writer thread is this file's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/files.h"

namespace oxt::write_behind {

// The bytes of a handle written on the calling thread before writing goes
// behind, and the size of a chunk; kChunks chunks at most are allocated,
// once, and kept.
constexpr std::int64_t kSynchronousBytes = std::int64_t(1) << 20;
constexpr std::size_t kChunkBytes = std::size_t(1) << 20;
constexpr int kChunks = 4;

// Writes `want` bytes to descriptor `fd`, again after a short write or an
// interruption: 0 when all were stored; else err::kDiskFull (no space, the
// quota, or a write that stores nothing) or -1, with `put` the bytes stored
// and `error` the system's error number (0 for a write that stored nothing).
int WriteAll(int fd, const void* data, std::int64_t want, std::int64_t& put, int& error);

// WriteBytes for a handle of a descriptor: 0, or the code of a failure with
// `error` its errno (0 when there is none to keep). `count` is the bytes
// stored: all of them when they are taken to be written behind, none when
// the failure reported is that of an earlier write.
int Write(FileHandle handle, int fd, std::int64_t& count, const void* data, int& error);

// Waits until the system has every byte taken for `handle` (nothing to wait
// for unless it is the handle writing behind). A failure is kept.
void Drain(FileHandle handle);
void DrainAll();

// Drain, and then hands over the failure kept for `handle`: 0, or its code
// with `error` its errno; it is reported only once.
int Finish(FileHandle handle, int& error);
// Finish, for a handle about to be closed: nothing is kept for it after.
int Forget(FileHandle handle, int& error);
// Drops the bytes taken for `handle` that the writer has not started on,
// and waits for the one it is writing.
void Drop(FileHandle handle);

}  // namespace oxt::write_behind
