// Choosing the fast back end's instruction set at run time.
#include "platform/raster/raster_fast.h"

namespace platform {
namespace {

bool HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    // Both are required because the AVX2 kernels are compiled with FMA too; the static asks the
    // processor once.
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
#else
    return false;
#endif
}

}  // namespace

const RasterBackend* RasterFastBackendFor(RasterFastIsa isa) {
    switch (isa) {
        case RasterFastIsa::Avx2:
            return HasAvx2() ? &fast_avx2::Backend() : nullptr;
        case RasterFastIsa::Sse2:
        // Values outside the enum also get SSE2, so only an Avx2 request can return null.
        default:
            return &fast_sse2::Backend();
    }
}

const RasterBackend& RasterFastBackend() {
    return HasAvx2() ? fast_avx2::Backend() : fast_sse2::Backend();
}

bool RasterFastIsSpecialised(const RasterState& state, const RasterTarget& target) {
    // Branches on the same test as RasterFastBackend, so the answer concerns the kernels that
    // would draw.
    return HasAvx2() ? fast_avx2::IsSpecialised(state, target)
                     : fast_sse2::IsSpecialised(state, target);
}

}  // namespace platform
