// Which vector instructions the decoders may use, decided once per process.
// Every fast path has a portable fallback that gives byte-identical results;
// setting OXTAVEL_SIMD=off in the environment (or ForceScalarForTests) makes
// every decoder take the fallback, so both paths can be tested on one machine.
#pragma once

namespace oxt {

struct CpuFeatures {
    bool pclmul = false;      // carry-less multiply (CRC folding)
    bool vpclmul = false;     // carry-less multiply of whole YMM/ZMM registers
                              // (VPCLMULQDQ, with AVX state saved by the system;
                              // at 512 bits only together with avx512bw)
    bool avx2 = false;
    bool avx512bw = false;    // AVX-512 F + BW + VL
    bool avx512vbmi = false;  // AVX-512 VBMI byte permutes (with the above)
    bool avx512vbmi2 = false; // AVX-512 VBMI2 byte compress (with VBMI)
    bool bmi2 = false;
};

// The features of this CPU that the operating system enables, or none at all
// when OXTAVEL_SIMD=off or after ForceScalarForTests(true).
const CpuFeatures& Cpu();

// Tests switch every decoder between its vector path and its fallback. Takes
// effect for choices made after the call (decoders read Cpu() when a job or
// a stream starts, never in their inner loops).
void ForceScalarForTests(bool scalar);

}  // namespace oxt
