// The host of the terminal front-end: messages on stderr, questions answered
// by flag or at a prompt, a progress bar when stderr is a terminal, Ctrl-C
// (and SIGTERM, SIGHUP, SIGQUIT) as the user's Stop.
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
    // Testing or listing: a question about damage is told and the job goes
    // on, so that every damaged item is named.
    bool testing = false;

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

    // Installs the handlers of the signals that stop a run: SIGINT (Ctrl-C),
    // SIGTERM, SIGHUP and SIGQUIT, each unless the run was started with it
    // ignored. Stopped() tells whether one came, StopSignal() which (0 for
    // none). Ctrl-C at a prompt stops only the file that asked.
    static void InstallStopHandler();
    static bool Stopped();
    static int StopSignal();

    // A new file begins: a Stop given at a prompt of the last one is over.
    void startFile() { fileStopped_ = false; }

private:
    bool barVisible_ = false;
    bool interactive_ = false;  // stdin and stderr are terminals
    bool showBar_ = false;
    bool fileStopped_ = false;  // Ctrl-C at a prompt of the current file
    std::string item_;
    std::int64_t total_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastDraw_;

    void ClearBar();
    bool Prompt(const std::string& question, std::string& line);
};

}  // namespace oxt::cli
