#include "render/simd_level.h"

#include <cstring>

#include "render/span_lanes.h"

namespace kvr {

namespace {

SimdLevel current = SimdLevel::sse2;

}  // namespace

namespace {

// Whether the processor has all of x86-64-v3 (AVX, AVX2, BMI1 and 2,
// F16C, FMA, LZCNT, MOVBE) and of x86-64-v4 (v3 and AVX-512 F, BW, CD,
// DQ, VL). GCC names the levels; clang (which builds the fuzzing targets)
// names neither the levels nor F16C, LZCNT and MOVBE, and checks the rest.
bool hasLevel3() {
#if defined(__clang__)
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma");
#else
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("x86-64-v3");
#endif
}

bool hasLevel4() {
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512cd");
#if defined(__clang__)
    return avx512 && hasLevel3();
#else
    return avx512 && __builtin_cpu_supports("x86-64-v4");
#endif
}

}  // namespace

SimdLevel widestSimdLevel() {
    // Besides the lanes' instructions, the rasterizer's copies for a level
    // use the whole of x86-64-v4 or x86-64-v3: a level is taken only where
    // the processor has the whole set.
    __builtin_cpu_init();
    if (hasLevel4()) return SimdLevel::avx512;
    if (hasLevel3()) return SimdLevel::avx2;
    return SimdLevel::sse2;
}

SimdLevel chooseSimdLevel(const char* setting) {
    const SimdLevel widest = widestSimdLevel();
    SimdLevel asked = widest;
    if (setting != nullptr) {
        if (std::strcmp(setting, "sse2") == 0)
            asked = SimdLevel::sse2;
        else if (std::strcmp(setting, "avx2") == 0)
            asked = SimdLevel::avx2;
        else if (std::strcmp(setting, "avx512") == 0)
            asked = SimdLevel::avx512;
    }
    return static_cast<int>(asked) <= static_cast<int>(widest) ? asked : widest;
}

void useSimdLevel(SimdLevel level) {
    current = level;
    useSpanLanes(level);
}

SimdLevel simdLevel() { return current; }

const char* simdLevelName(SimdLevel level) {
    switch (level) {
        case SimdLevel::avx2:
            return "avx2";
        case SimdLevel::avx512:
            return "avx512";
        case SimdLevel::sse2:
            break;
    }
    return "sse2";
}

}  // namespace kvr
