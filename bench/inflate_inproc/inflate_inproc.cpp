// In-process inflate speed: the program's inflater beside libdeflate and
// zlib on raw deflate streams held in memory. Every file named is compressed
// here (zlib, level 6, raw deflate), then decoded by each again and again;
// the best time of each gives its rate in MB/s of output.
//
// The program's inflater reads through its usual buffers (the sizes of the
// expansion context's input and output buffers) from a file that holds the
// stream (in the page cache, on /dev/shm when it exists) and keeps the
// CRC-32 of what it produces, as gzip and Zip need; so the other decoders
// are timed both alone and followed by their CRC-32 of the output, and the
// ratio that counts is the one against that. "portable" is the inflater with
// its processor-specific fast loop turned off (as OXTAVEL_SIMD=off does).
//
//   inflate_inproc [--runs N] [--ours-only] FILE...
//
// --ours-only times the program's inflater alone (for profiling it).
//
// Built and run by bench/inflate_inproc/run.sh; libdeflate and zlib are
// linked into this program only.
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/cpu_features.h"
#include "engine/files.h"
#include "engine/state.h"
#include "zip/inflate.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& data) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::exit(2);
    std::vector<std::uint8_t> out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::exit(2);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

double Seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The best time of each decoder over `runs` rounds, the decoders taking
// turns within a round, so that a spell of a busy machine slows them alike.
std::vector<double> BestInTurns(int runs, const std::vector<std::function<void()>>& decoders) {
    std::vector<double> best(decoders.size(), 1e30);
    for (int i = 0; i < runs; ++i)
        for (std::size_t k = 0; k < decoders.size(); ++k) best[k] = std::min(best[k], Seconds(decoders[k]));
    return best;
}

// The stream in a scratch file, opened through the engine's file layer.
struct Scratch {
    std::string path;
    oxt::FileHandle handle = 0;
    explicit Scratch(const std::vector<std::uint8_t>& bytes) {
        const std::filesystem::path dir =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        path = (dir / ("oxtavel-inproc-" + std::to_string(::getpid()))).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        oxt::FileSpec spec;
        spec.path = path;
        if (oxt::OpenDataFork(&spec, oxt::kOpenRead, handle) != 0) std::exit(2);
    }
    ~Scratch() {
        oxt::CloseFile(handle);
        std::filesystem::remove(path);
    }
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    bool oursOnly = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ours-only") == 0) {
            oursOnly = true;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: inflate_inproc [--runs N] [--ours-only] FILE...\n");
        return 2;
    }
    oxt::ResetEngineState(nullptr);
    oxt::InflateRequest open;
    open.operation = oxt::inflate_op::kOpen;
    if (oxt::Inflate(open) != 0) return 2;

    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    std::vector<std::uint8_t> inBuffer(oxt::kInBufferSize);
    std::vector<std::uint8_t> window(oxt::kOutBufferSize);
    bool allSame = true;

    std::printf("%-12s %9s %9s | %9s %9s %9s %9s %9s %9s | %9s %9s\n", "file", "MiB", "deflated", "ours",
                "portable", "libdefl", "+crc32", "zlib", "+crc32", "ours/ld", "ours/ld+c");
    for (const std::string& name : files) {
        const std::vector<std::uint8_t> data = ReadAll(name);
        const std::vector<std::uint8_t> packed = Deflate(data);
        const std::uint32_t crc = std::uint32_t(crc32(0, data.data(), uInt(data.size())));
        std::vector<std::uint8_t> out(data.size());
        Scratch scratch(packed);

        bool same = true;
        const auto runOurs = [&] {
            oxt::SeekFile(scratch.handle, 0, 0);
            oxt::InflateRequest r;
            r.operation = oxt::inflate_op::kStream;
            r.inputLimit = std::int64_t(packed.size());
            r.input = scratch.handle;
            r.output = 0;  // decoded and checked, not written
            r.inputBuffer = inBuffer;
            r.window = window;
            if (oxt::Inflate(r) != oxt::inflate_result::kOk || r.bytesWritten != std::int64_t(data.size()) ||
                oxt::InflateCrc32() != crc)
                same = false;
        };
        // The inflater picks its fast loop by the processor's features at
        // each stream; the portable one is timed too.
        const auto runPortable = [&] {
            oxt::ForceScalarForTests(true);
            runOurs();
            oxt::ForceScalarForTests(false);
        };
        if (oursOnly) {
            const std::vector<double> t = BestInTurns(runs, {runOurs, runPortable});
            const double ours = t[0], portable = t[1];
            std::printf("%-12s ours %.0f MB/s, portable %.0f MB/s%s\n", name.c_str(),
                        double(data.size()) / 1e6 / ours, double(data.size()) / 1e6 / portable,
                        same ? "" : " (other bytes than the original!)");
            allSame = allSame && same;
            continue;
        }
        std::uint32_t sink = 0;
        const auto libdeflate = [&] {
            std::size_t got = 0;
            if (libdeflate_deflate_decompress(ld, packed.data(), packed.size(), out.data(), out.size(),
                                              &got) != LIBDEFLATE_SUCCESS ||
                got != data.size())
                same = false;
        };
        const auto zlib = [&] {
            z_stream z{};
            inflateInit2(&z, -15);
            z.next_in = const_cast<Bytef*>(packed.data());
            z.avail_in = uInt(packed.size());
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != data.size()) same = false;
            inflateEnd(&z);
        };
        const std::vector<double> t = BestInTurns(
            runs, {runOurs, runPortable, libdeflate,
                   [&] {
                       libdeflate();
                       sink ^= libdeflate_crc32(0, out.data(), out.size());
                   },
                   zlib,
                   [&] {
                       zlib();
                       sink ^= std::uint32_t(crc32(0, out.data(), uInt(out.size())));
                   }});
        const double ours = t[0], portable = t[1], tLd = t[2], tLdCrc = t[3], tZ = t[4], tZCrc = t[5];
        if (std::memcmp(out.data(), data.data(), data.size()) != 0) same = false;
        if (!same) {
            std::printf("!! %s: a decoder gave other bytes than the original\n", name.c_str());
            allSame = false;
        }
        const double mb = double(data.size()) / 1e6;
        const std::string leaf = std::filesystem::path(name).filename().string();
        std::printf("%-12s %9.1f %9.1f | %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f | %9.2f %9.2f%s\n",
                    leaf.c_str(), double(data.size()) / 1048576.0, double(packed.size()) / 1048576.0,
                    mb / ours, mb / portable, mb / tLd, mb / tLdCrc, mb / tZ, mb / tZCrc, tLd / ours, tLdCrc / ours,
                    sink == 0x12345678 ? " " : "");
    }
    std::printf("(MB/s of output; ours/ld: libdeflate's time over ours, above 1 means ours is faster)\n");
    libdeflate_free_decompressor(ld);
    oxt::InflateRequest close;
    close.operation = oxt::inflate_op::kClose;
    oxt::Inflate(close);
    return allSame ? 0 : 1;
}
