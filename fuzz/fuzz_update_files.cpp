// The update check's readers of the two server files, the version answer and
// the updater description, on hostile bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/update_files.h"

namespace {

// A server path goes into a request line: it must fit one and hold no line
// break, space or other control character.
void CheckPath(std::string_view path) {
    if (path.size() > oxt::net::kMaxUpdateLineLength) std::abort();
    for (const char c : path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    oxt::net::VersionAnswer answer;
    const int answerResult = oxt::net::ParseVersionAnswer(bytes, answer);
    if (answerResult != 0 && answerResult != oxt::net::kUpdateFileRefused) std::abort();
    if (answerResult == 0) {
        if (bytes.substr(0, 7) != "OXTAVEL") std::abort();
        // Two lines and the blank line between them.
        if (answer.message.size() > 2 * oxt::net::kMaxUpdateLineLength + 2) std::abort();
        CheckPath(answer.dataPath);
    }
    oxt::net::UpdaterDescription description;
    const int descriptionResult = oxt::net::ParseUpdaterDescription(bytes, description);
    if (descriptionResult != 0 && descriptionResult != oxt::net::kUpdateFileRefused) std::abort();
    if (descriptionResult == 0) {
        if (bytes.substr(0, 11) != "UPDATERSTUB") std::abort();
        if (description.version.size() > oxt::net::kMaxUpdateLineLength) std::abort();
        CheckPath(description.programPath);
    }
    // The version and its path form take any text.
    const std::string normalised = oxt::net::NormaliseVersionText(bytes.substr(0, 64));
    if (normalised.size() > 64) std::abort();
    (void)oxt::net::VersionAnswerPath(normalised);
    return 0;
}
