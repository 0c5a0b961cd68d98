// The StuffIt reader through the driver: the input is a whole archive file,
// expanded into a folder that is emptied before every run, with a host that
// shows nothing and answers No to every question.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

#include "engine/driver.h"
#include "engine/host.h"
#include "engine/state.h"

namespace {

namespace fs = std::filesystem;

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

// A scratch folder for the whole run whose settings and desktop folders are
// empty, so a file identified for another program never starts one.
const fs::path& Scratch() {
    static const fs::path root = [] {
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "oxtavel-fuzz-stuffit-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        const fs::path p(pattern);
        for (const char* sub : {"home", "data", "sysdata", "config"}) fs::create_directory(p / sub);
        ::setenv("HOME", (p / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (p / "sysdata").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (p / "config").c_str(), 1);
        static const std::string keep = p.string();
        std::atexit([] {
            std::error_code e;
            fs::remove_all(keep, e);
        });
        return p;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& root = Scratch();
    const fs::path out = root / "out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directory(out);
    const fs::path input = root / "input.sit";
    {
        std::ofstream f(input, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    static QuietHost host;
    // The input's length picks the output options, so plain and MacBinary
    // output and text conversion all run without spending input bytes.
    host.opts = oxt::ExpandOptions{};
    host.opts.createMacBinary = int(size % 3);
    host.opts.convertText = int((size / 3) % 2);
    oxt::ResetEngineState(&host);
    oxt::FileSpec in, dest;
    in.path = input.string();
    dest.path = out.string();
    oxt::ExpandFileList(std::span<const oxt::FileSpec>(&in, 1), &dest, nullptr, false);
    oxt::ResetEngineState(nullptr);
    fs::remove_all(out, ec);
    return 0;
}
