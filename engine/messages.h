// The message catalogue, the "^0".."^3" parameters, the one-message-per-file
// rule, failure reporting and the progress calls, all through the host.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/host.h"

namespace oxt {

namespace msg {
constexpr int kDiskError = 61210;
constexpr int kDamaged = 61213;
constexpr int kUnsupportedStuffIt = 61214;
constexpr int kDamagedContinue = 61215;
constexpr int kExpandError = 61216;
constexpr int kEmptyFile = 61218;
constexpr int kUninstallQuestion = 61219;
constexpr int kResourceForkUnverified = 61221;
constexpr int kDataForkUnverified = 61222;
constexpr int kStuffItEncrypted = 61223;
constexpr int kZipUnsupportedMethod = 61224;
constexpr int kUnknownError = 61225;
constexpr int kZipEncrypted = 61226;
constexpr int kDataForkDamaged = 61227;
constexpr int kUnknownFile = 61229;
constexpr int kDestinationLocked = 61230;
constexpr int kIncomplete = 61231;
constexpr int kEmptyDataFork = 61232;
constexpr int kCacheFolder = 61233;
constexpr int kIsFolder = 61234;
constexpr int kDiskFull = 61235;
// ^0 the file, ^1 the system's reason.
constexpr int kCannotOpen = 61237;
// ^0 the file handed over, ^1 how the other program ended.
constexpr int kOtherProgramFailed = 61238;
// ^0 the file, ^1 the program, ^2 the system's reason.
constexpr int kOtherProgramNotStarted = 61239;
// ^0 the folder, ^1 the system's reason.
constexpr int kCannotUseFolder = 61240;
// ^0 the archive, ^1 the entry, ^2 the method number.
constexpr int kZipItemUnsupportedMethod = 61241;
// ^0 the file, ^1 the system's reason.
constexpr int kReadError = 61242;
}  // namespace msg

// The catalogue text of an id; empty for an id the catalogue lacks.
std::string_view MessageText(int id);
// Every id of the catalogue, in ascending order.
std::span<const int> MessageIds();

void SetMessageParams(std::string_view p0 = {}, std::string_view p1 = {},
                      std::string_view p2 = {}, std::string_view p3 = {});
// The catalogue text with the first "^0".."^3" filled and, for a non-zero
// code, "\n\nError = %d" appended.
std::string FormatMessage(int id, int errorCode);

void ShowAlert(IconId icon, int id, int errorCode);
// 1 for Yes, 2 for No. Shown whatever the message state.
int AskYesNo(int id);
// Reports a caught failure: removes the open output file (see OutputFile),
// then shows the message unless the user stopped.
void ReportFailure(int id, int errorCode);


// Progress calls; each does nothing while no progress window is open.
void ProgressBegin(std::int64_t total);
void ProgressEnd();
void ProgressSetItem(std::string_view text);
// Adds count to the position and throws the user's stop {61225, -11} when the
// user asked to stop.
void ProgressAdvance(std::int64_t count);
void ProgressRestart(std::int64_t total);
bool ProgressCheckStop();
// Fills a bar that stopped short of its total and keeps it for a moment.
void ProgressFinish();

// Writes a developer diagnostic to stderr when OXTAVEL_DEBUG is set; the
// user never sees these.
void DeveloperLog(std::string_view text);

}  // namespace oxt
