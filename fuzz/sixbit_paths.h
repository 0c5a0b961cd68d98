// What the BinHex and MIME targets add: the character decoder run on every
// path this CPU offers, over the same input in pieces and with output room
// both taken from the input's bytes; a path that takes, gives or keeps
// anything different from the portable one stops the run. Header-only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "engine/cpu_features.h"
#include "macenc/sixbit.h"

namespace oxt::fuzz {

// Everything the decoder gave and every call's counts, then its state as
// `state` tells it.
template <class Decoder, class Step, class State>
std::string DecodeInPieces(sixbit::Path path, std::span<const std::uint8_t> data, std::size_t minRoom,
                           Step (*decode)(Decoder&, std::span<const std::uint8_t>, std::span<std::uint8_t>),
                           State state) {
    Decoder d;
    d.path = path;
    std::string log;
    std::vector<std::uint8_t> out(minRoom + 4096);
    std::size_t at = 0, call = 0;
    while (at < data.size() && !d.endSeen && call < 100000) {
        const unsigned knob = data[(call++ * 7919) % data.size()];
        const std::size_t piece = knob < 128 ? data.size() : 1 + knob * 41 % 6000;
        const std::size_t room = minRoom + (knob & 1 ? knob * 13 : 4095);
        const Step r = decode(d, data.subspan(at, std::min(piece, data.size() - at)),
                              {out.data(), std::min(room, out.size())});
        log.append(reinterpret_cast<const char*>(out.data()), r.produced);
        log += '|' + std::to_string(r.consumed) + ',' + std::to_string(r.produced) + '|';
        at += r.consumed;
        if (r.consumed == 0 && r.produced == 0) break;
    }
    return log + state(d);
}

template <class Decoder, class Step, class State>
void CheckPathsAgree(std::span<const std::uint8_t> data, std::size_t minRoom,
                     Step (*decode)(Decoder&, std::span<const std::uint8_t>, std::span<std::uint8_t>),
                     State state) {
    if (data.empty()) return;
    const std::string want = DecodeInPieces(sixbit::Path::kPortable, data, minRoom, decode, state);
    for (sixbit::Path p : {sixbit::Path::kAvx2, sixbit::Path::kAvx512, sixbit::Path::kAvx512Vbmi2})
        if (sixbit::PathRuns(p) && DecodeInPieces(p, data, minRoom, decode, state) != want) std::abort();
}

}  // namespace oxt::fuzz
