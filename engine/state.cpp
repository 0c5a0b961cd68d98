/*
 * Keeps the single engine state, built on first use and replaced whole on reset.
 */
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

}  // namespace

EngineState& Engine() { return Storage(); }

void ResetEngineState(Host* host) {
    // Must run first: the assignment below drops the table, and blocks still recorded there would
    // leak.
    DisposeTracking();
    Storage() = EngineState{};
    Storage().host = host;
    InitTracking();
}

Host& CurrentHost() {
    static QuietHost silent;
    Host* h = Storage().host;
    return h ? *h : silent;
}

}  // namespace oxt
