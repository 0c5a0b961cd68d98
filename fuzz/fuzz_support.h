// What the fuzz targets share: a host that shows nothing and answers No, and
// one run of the driver on an input written to a file, with the output going
// to a folder that is emptied before and after every run. Header-only, so the
// fuzz targets need nothing but the engine.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "engine/driver.h"
#include "engine/host.h"
#include "engine/state.h"

namespace oxt::fuzz {

// The process's scratch folder, made on first use and removed at exit. Its
// desktop and settings folders are empty, so no other program is ever found
// and started for a decoded archive.
inline const std::filesystem::path& ScratchFolder() {
    static const std::filesystem::path root = [] {
        // A memory file system where there is one: every run writes files.
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "oxtavel-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        const std::filesystem::path p(pattern);
        for (const char* sub : {"home", "data", "sysdata", "config"})
            std::filesystem::create_directory(p / sub);
        ::setenv("HOME", (p / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (p / "sysdata").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (p / "config").c_str(), 1);
        static const std::string keep = p.string();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return p;
    }();
    return root;
}

// Expands `bytes`, saved under `fileName`, into an empty output folder with
// the given options; or tests or lists them, the destination then kept in
// memory.
inline void ExpandBytes(std::string_view bytes, const char* fileName, const ExpandOptions& options,
                        JobMode mode = JobMode::Expand) {
    const std::filesystem::path& root = ScratchFolder();
    const std::filesystem::path out = root / "out";
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    std::filesystem::create_directory(out);
    const std::filesystem::path input = root / fileName;
    {
        std::ofstream f(input, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }
    static QuietHost host;
    host.opts = options;
    ResetEngineState(&host);
    Engine().mode = mode;
    JobLog log;
    Engine().log = &log;
    FileSpec in, dest;
    in.path = input.string();
    dest.path = out.string();
    ExpandFileList(std::span<const FileSpec>(&in, 1), &dest, nullptr, false);
    ResetEngineState(nullptr);
    std::filesystem::remove_all(out, ec);
}

// The options of a run with text conversion on or off.
inline ExpandOptions WithText(bool convertText) {
    ExpandOptions o;
    o.convertText = convertText ? 1 : 0;
    return o;
}

}  // namespace oxt::fuzz
