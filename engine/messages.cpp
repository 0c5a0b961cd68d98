/*
 * Looks up catalogue texts, fills in their parameters and passes alerts, questions and progress to
 * the host. A caller sets the parameters first and then reports, since FormatMessage reads them
 * from the engine state. That state also holds the progress position and the alert state, which
 * decides whether a further alert is shown.
 */
#include "engine/messages.h"

#include "engine/job.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "engine/files.h"
#include "engine/job.h"
#include "engine/output_file.h"
#include "engine/state.h"

#ifndef OXTAVEL_SUPPORT_EMAIL
#define OXTAVEL_SUPPORT_EMAIL "support@halvenrook.example"
#endif

namespace oxt {

namespace {
struct CatalogueRow {
    int id;
    std::string_view text;
};

#define SUPPORT OXTAVEL_SUPPORT_EMAIL
// The macro ends in a comma, so each included row becomes one initializer of the array.
#define MESSAGE(id, text) CatalogueRow{id, text},
constexpr CatalogueRow kCatalogue[] = {
#include "resources/strings.inc"
};
#undef MESSAGE
#undef SUPPORT

constexpr auto MakeIds() {
    std::array<int, std::size(kCatalogue)> ids{};
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = kCatalogue[i].id;
    return ids;
}
constexpr auto kIds = MakeIds();
// MessageText searches by halves, which finds ids only in a table in ascending order.
static_assert(std::is_sorted(kIds.begin(), kIds.end()), "the string table is kept in id order");
}  // namespace

std::string_view MessageText(int id) {
    auto it = std::lower_bound(std::begin(kCatalogue), std::end(kCatalogue), id,
                               [](const CatalogueRow& r, int v) { return r.id < v; });
    // The search stops at the first id not below the one wanted, which may be a different id or
    // the end.
    if (it == std::end(kCatalogue) || it->id != id) return {};
    return it->text;
}

std::span<const int> MessageIds() { return kIds; }

void SetMessageParams(std::string_view p0, std::string_view p1, std::string_view p2,
                      std::string_view p3) {
    // All four are replaced on each call, so parameters the caller leaves out become empty instead
    // of keeping an earlier message's values.
    auto& params = Engine().messageParams;
    params[0] = p0;
    params[1] = p1;
    params[2] = p2;
    params[3] = p3;
}

std::string FormatMessage(int id, int errorCode) {
    const std::string_view text = MessageText(id);
    const auto& params = Engine().messageParams;
    // The first "^0".."^3" of the catalogue text each take their parameter;
    // the places are found in the text itself, so a parameter that holds
    // "^1" (a file name, say) is never filled in turn.
    std::size_t first[4];
    for (int i = 0; i < 4; ++i) {
        const char placeholder[] = {'^', char('0' + i), 0};
        // A placeholder the text lacks gives npos, which no position in the loop below can equal.
        // With "^0: ^1" and the parameters "a^1" and "bad", the places are 0 and 4 and the result
        // is "a^1: bad".
        first[i] = text.find(placeholder);
    }
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        int which = -1;
        for (int i = 0; i < 4; ++i)
            if (first[i] == at) which = i;
        if (which < 0) {
            out += text[at++];
            continue;
        }
        out += params[std::size_t(which)];
        at += 2;
    }
    if (errorCode != 0) out += "\n\nError = " + std::to_string(errorCode);
    return out;
}

// In state 0 every alert is shown. State 1 lets one through and becomes 2, after which alerts are
// neither shown nor logged, though noticeCount still counts them.
void ShowAlert(IconId icon, int id, int errorCode) {
    ++Engine().noticeCount;
    auto& state = Engine().messageState;
    if (state > 1) return;
    if (state == 1) state = 2;
    const std::string text = FormatMessage(id, errorCode);
    LogMessage(id, text, false);
    CurrentHost().showAlert(icon, id, text);
}

int AskYesNo(int id) {
    ++Engine().noticeCount;
    const std::string text = FormatMessage(id, 0);
    LogMessage(id, text, true);
    return CurrentHost().askYesNo(id, text) ? 1 : 2;
}

// The output is discarded before the stop is checked, so a job the user stopped leaves no open
// output behind either.
void ReportFailure(int id, int errorCode) {
    DiscardOpenOutput();
    if (errorCode == err::kStopped) return;
    ShowAlert(IconId::Caution, id, errorCode);
}


void ProgressBegin(std::int64_t total) {
    auto& e = Engine();
    e.progressOpen = true;
    e.progressPosition = 0;
    e.progressTotal = total;
    CurrentHost().progressBegin(total);
}

void ProgressEnd() {
    auto& e = Engine();
    if (!e.progressOpen) return;
    // Cleared before the host is called, so a second ProgressEnd does nothing.
    e.progressOpen = false;
    CurrentHost().progressEnd();
}

void ProgressSetItem(std::string_view text) {
    if (Engine().progressOpen) CurrentHost().progressSetItem(text);
}

void ProgressAdvance(std::int64_t count) {
    auto& e = Engine();
    if (!e.progressOpen) return;
    e.progressPosition += count;
    CurrentHost().progressSetPosition(e.progressPosition, e.progressTotal);
    // The exception unwinds the decoder from inside its progress call. Its message id is not
    // shown, because ReportFailure returns early on kStopped.
    if (ProgressCheckStop()) throw ExpandFailure{msg::kUnknownError, err::kStopped};
}

void ProgressRestart(std::int64_t total) {
    auto& e = Engine();
    if (!e.progressOpen) return;
    e.progressPosition = 0;
    e.progressTotal = total;
    CurrentHost().progressSetPosition(0, total);
}

bool ProgressCheckStop() {
    if (!Engine().progressOpen) return false;
    return CurrentHost().checkStop();
}

void ProgressFinish() {
    auto& e = Engine();
    // A bar at 60 of 100 is set to 100 and then held by the host; one already at 100 is left
    // alone, without the hold.
    if (!e.progressOpen || e.progressPosition >= e.progressTotal) return;
    e.progressPosition = e.progressTotal;
    CurrentHost().progressSetPosition(e.progressPosition, e.progressTotal);
    CurrentHost().progressFinish();
}

void DeveloperLog(std::string_view text) {
    if (std::getenv("OXTAVEL_DEBUG") == nullptr) return;
    // A string_view need not end in a NUL, so the length is passed as the precision.
    std::fprintf(stderr, "oxtavel: %.*s\n", int(text.size()), text.data());
}

}  // namespace oxt
