// The Zip and gzip reader through the driver, with a host that shows nothing
// and answers No. Inputs that identification would not give to the reader
// (no local header or gzip magic at the start) are passed over, so the
// fuzzer spends its time inside the reader. The last byte's low bit turns
// text conversion on. Each run writes into an output folder emptied first.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "engine/driver.h"
#include "engine/host.h"
#include "engine/state.h"

namespace {

class QuietHost : public oxt::Host {
public:
    oxt::ExpandOptions opts;
    const oxt::ExpandOptions& options() const override { return opts; }
    void showAlert(oxt::IconId, int, std::string_view) override {}
    bool askYesNo(int, std::string_view) override { return false; }
    bool chooseFileToExpand(std::string&) override { return false; }
    bool browseForDestination(std::string&) override { return false; }
    void progressBegin(std::int64_t) override {}
    void progressSetItem(std::string_view) override {}
    void progressSetPosition(std::int64_t, std::int64_t) override {}
    bool checkStop() override { return false; }
    void progressFinish() override {}
    void progressEnd() override {}
    std::string internetCacheFolder() const override { return {}; }
};

// The process's scratch folder, removed at exit; its settings folders are
// empty, so no other program is ever found and started.
const std::filesystem::path& Scratch() {
    static const std::filesystem::path root = [] {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "oxtavel-fuzz-zip-XXXXXX").string();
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
            std::error_code e;
            std::filesystem::remove_all(keep, e);
        });
        return p;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool zip = size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0;
    const bool gzip = size >= 3 && data[0] == 0x1F && data[1] == 0x8B && data[2] == 8;
    if (!zip && !gzip) return 0;

    const std::filesystem::path& root = Scratch();
    const std::filesystem::path out = root / "out";
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    std::filesystem::create_directory(out);
    const std::filesystem::path input = root / (zip ? "input.zip" : "input.gz");
    {
        std::ofstream f(input, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    static QuietHost host;
    host.opts.convertText = data[size - 1] & 1;
    oxt::ResetEngineState(&host);
    oxt::FileSpec in, dest;
    in.path = input.string();
    dest.path = out.string();
    oxt::ExpandFileList(std::span<const oxt::FileSpec>(&in, 1), &dest, nullptr, false);
    oxt::ResetEngineState(nullptr);
    return 0;
}
