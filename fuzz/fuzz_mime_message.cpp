// The mail message reader's byte layer, without files: the input is fed in
// pieces whose sizes its first byte chooses, and the events must pair up.
// The header value parsers get slices of the input too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "macenc/mime_message.h"

namespace {

class CheckingSink final : public oxt::mail::PartSink {
public:
    void BeginPart(const oxt::mail::PartInfo& part) override {
        if (open_ || part.index != ++parts_) std::abort();
        open_ = true;
    }
    void PartBytes(std::span<const std::uint8_t> bytes) override {
        if (!open_) std::abort();
        for (std::uint8_t b : bytes) sum_ += b;  // every byte is readable
    }
    void EndPart(bool) override {
        if (!open_) std::abort();
        open_ = false;
    }
    void MessageDamaged() override {}
    bool Open() const { return open_; }

private:
    bool open_ = false;
    int parts_ = 0;
    unsigned sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = std::size_t(data[0]) * 37 + 1;
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    (void)oxt::mail::LooksLikeMessage(input);
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    const std::string_view slice = text.substr(0, 2048);
    (void)oxt::mail::ParseContentField(slice);
    (void)oxt::mail::DecodeEncodedWords(slice);

    CheckingSink sink;
    oxt::mail::MessageParser parser(sink);
    for (std::size_t at = 0; at < input.size(); at += step)
        parser.Feed(input.subspan(at, std::min(step, input.size() - at)));
    parser.Finish();
    if (sink.Open()) std::abort();
    return 0;
}
