#include "engine/cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace oxt {
namespace {

CpuFeatures Detect() {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    f.pclmul = __builtin_cpu_supports("pclmul");
    f.avx2 = __builtin_cpu_supports("avx2");
    f.bmi2 = __builtin_cpu_supports("bmi2");
    f.avx512bw = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                 __builtin_cpu_supports("avx512vl");
    f.avx512vbmi = f.avx512bw && __builtin_cpu_supports("avx512vbmi");
    f.avx512vbmi2 = f.avx512vbmi && __builtin_cpu_supports("avx512vbmi2");
    // The compiler's run-time check reports AVX-512 only where XCR0 shows
    // the system saving the ZMM registers and their masks, and VPCLMULQDQ
    // only where it saves the YMM registers.
    f.vpclmul = f.pclmul && f.avx2 && __builtin_cpu_supports("vpclmulqdq");
#endif
    return f;
}

bool ScalarByEnvironment() {
    const char* v = std::getenv("OXTAVEL_SIMD");
    return v != nullptr && (std::strcmp(v, "off") == 0 || std::strcmp(v, "0") == 0);
}

// Function-local, so that a choice made during static initialisation of
// another file still sees the detected features.
bool& ForcedScalar() {
    static bool forced = ScalarByEnvironment();
    return forced;
}

}  // namespace

const CpuFeatures& Cpu() {
    static const CpuFeatures detected = Detect();
    static const CpuFeatures none{};
    return ForcedScalar() ? none : detected;
}

void ForceScalarForTests(bool scalar) { ForcedScalar() = scalar || ScalarByEnvironment(); }

}  // namespace oxt
