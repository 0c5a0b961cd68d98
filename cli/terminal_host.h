// The host of the terminal front-end: messages on stderr, questions answered
// by flag or at a prompt, a progress bar when stderr is a terminal, Ctrl-C as
// the user's Stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/settings.h"
#include "engine/host.h"

namespace oxt::cli {

enum class Answer { Ask, Yes, No };

class TerminalHost : public Host {
public:
    ExpandOptions opts;
    Answer answer = Answer::Ask;
    bool quiet = false;

    // The stored settings; after another program ran they are saved again
    // (which claims our file types back), but only when the user saved
    // them before: the terminal never claims file types on its own.
    app::AppState* settings = nullptr;

    // What the run showed, for the exit status.
    int notices = 0;
    int questions = 0;

    TerminalHost();

    const ExpandOptions& options() const override { return opts; }
    void showAlert(IconId icon, int messageId, std::string_view text) override;
    bool askYesNo(int messageId, std::string_view text) override;
    bool chooseFileToExpand(std::string& path) override;
    bool browseForDestination(std::string& folder) override;
    void progressBegin(std::int64_t total) override;
    void progressSetItem(std::string_view name) override;
    void progressSetPosition(std::int64_t position, std::int64_t total) override;
    bool checkStop() override;
    void progressFinish() override {}
    void progressEnd() override;
    std::string internetCacheFolder() const override;
    void afterOtherProgram() override;

    // Installs the Ctrl-C handler; Stopped() tells whether it was pressed.
    static void InstallStopHandler();
    static bool Stopped();

private:
    bool barVisible_ = false;
    bool interactive_ = false;  // stdin and stderr are terminals
    bool showBar_ = false;
    std::string item_;
    std::int64_t total_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastDraw_;

    void ClearBar();
    bool Prompt(const std::string& question, std::string& line);
};

}  // namespace oxt::cli
