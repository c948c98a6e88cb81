// The host's abort poll, counted so tests can see the rasterizer call it.
// The executable's definition is the one the renderer binds to.
#include <cstdint>

#include "render_fixture.h"

namespace kvrtest {
int chkAbortCalls = 0;
}

extern "C" int32_t opChkAbort(void) {
    ++kvrtest::chkAbortCalls;
    return 0;
}
