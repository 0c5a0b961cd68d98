// Everything the engine asks of the person in front of it. The desktop
// program, the terminal front-end and the tests each implement this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace oxt {

enum class IconId : std::int16_t {
    Information = 145,
    Caution = 146,
};

class Host {
public:
    virtual ~Host() = default;

    // Read at the moment of use, so a change of the options shows at once.
    virtual const ExpandOptions& options() const = 0;

    // A notice with one button; `messageId` names the catalogue entry the
    // text came from.
    virtual void showAlert(IconId icon, int messageId, std::string_view text) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool askYesNo(int messageId, std::string_view text) = 0;

    virtual bool chooseFileToExpand(std::string& path) = 0;
    virtual bool browseForDestination(std::string& folder) = 0;

    virtual void progressBegin(std::int64_t total) = 0;
    virtual void progressSetItem(std::string_view name) = 0;
    virtual void progressSetPosition(std::int64_t position, std::int64_t total) = 0;
    // Handles pending events once and tells whether the user asked to stop.
    virtual bool checkStop() = 0;
    // A bar that was filled to its end by the engine; a window keeps it in
    // view for a second so the user sees the job finish.
    virtual void progressFinish() = 0;
    virtual void progressEnd() = 0;

    // A cache folder of the host's own that nothing may be expanded into,
    // besides the web browsers' folders, which the engine refuses always;
    // empty when there is none.
    virtual std::string internetCacheFolder() const = 0;

    // Another program expanded a file and has ended; it may have taken our
    // file types over while it ran, so a front-end that owns them claims
    // them back here.
    virtual void afterOtherProgram() {}
};

// A host that shows nothing, answers No and is never stopped: the engine's
// own until a front-end installs one, and the fuzz targets'.
class QuietHost : public Host {
public:
    ExpandOptions opts;
    const ExpandOptions& options() const override { return opts; }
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
};

}  // namespace oxt
