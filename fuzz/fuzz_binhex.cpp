// The BinHex decoder through the driver. An input that starts with 0x00 is a
// decoded stream (header, forks, CRCs): the target gives it a correct header
// CRC and encodes it as BinHex text, so that mutations reach the data fork
// and its CRC instead of stopping at the header check. Any other input is
// a whole file as it stands. Each input is expanded on the vector path and on
// the portable one, and its text also goes through the character decoder on
// every path, which must agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crc/crc.h"
#include "engine/cpu_features.h"
#include "macenc/binhex.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/sixbit_paths.h"

namespace {
std::string EncodeStream(std::string stream, std::size_t lineLength) {
    static constexpr char kAlphabet[] =
        "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    if (!stream.empty()) {
        const std::size_t n = std::uint8_t(stream[0]);
        if (stream.size() >= n + 22) {
            const std::uint16_t crc = oxt::UpdateCrc16Xmodem(
                {reinterpret_cast<const std::uint8_t*>(stream.data()), n + 20}, 0);
            stream[n + 20] = char(crc >> 8);
            stream[n + 21] = char(crc & 0xFF);
        }
    }
    std::string out = "(This file must be converted with BinHex 4.0)\r:";
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t column = 1;
    auto put = [&](char c) {
        if (column++ == lineLength) {
            out += '\r';
            column = 1;
        }
        out += c;
    };
    for (unsigned char c : stream) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            put(kAlphabet[(acc >> bits) & 0x3F]);
        }
    }
    if (bits > 0) put(kAlphabet[(acc << (6 - bits)) & 0x3F]);
    return out + ":\r";
}

std::string CoreState(const oxt::BinHexDecoder& d) {
    return std::to_string(d.bits) + ' ' + std::to_string(d.groupPos) + ' ' + std::to_string(d.runPending) +
           ' ' + std::to_string(d.endSeen) + ' ' + std::to_string(d.lastByte);
}

void Expand(std::string_view text, bool convertText) {
    for (bool portable : {false, true}) {
        oxt::ForceScalarForTests(portable);
        oxt::fuzz::ExpandBytes(text, "input.hqx", oxt::fuzz::WithText(convertText));
    }
    oxt::ForceScalarForTests(false);
    oxt::fuzz::CheckPathsAgree({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                               oxt::kBinHexOutputMargin, oxt::DecodeBinHexChars, CoreState);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (size >= 2 && data[0] == 0) {
        // The second byte chooses the line length and text conversion.
        const std::string text = EncodeStream(std::string(bytes.substr(2)), 1 + data[1] % 128);
        Expand(text, data[1] & 0x80);
        return 0;
    }
    Expand(bytes, false);
    return 0;
}
