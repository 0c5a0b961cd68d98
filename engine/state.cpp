#include "engine/state.h"

#include <cstdlib>

#include "engine/host.h"
#include "engine/tracked_alloc.h"

namespace oxt {

namespace {
EngineState& Storage() {
    static EngineState state;
    return state;
}

// Used until a front-end installs its own: answers No, shows nothing.
class SilentHost : public Host {
public:
    const ExpandOptions& options() const override { return opts_; }
    void showAlert(IconId, int, std::string_view) override {}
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

private:
    ExpandOptions opts_;
};
}  // namespace

EngineState& Engine() { return Storage(); }

void ResetEngineState(Host* host) {
    DisposeTracking();
    Storage() = EngineState{};
    Storage().host = host;
    InitTracking();
}

Host& CurrentHost() {
    static SilentHost silent;
    Host* h = Storage().host;
    return h ? *h : silent;
}

}  // namespace oxt
