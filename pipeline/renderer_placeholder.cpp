// Stand-ins for the renderer's entry points until render/ provides them;
// the renderer's own definitions take precedence.
#include <cstdint>

namespace kvr {

__attribute__((weak)) void renderScene(int32_t, int32_t, int32_t) {}
__attribute__((weak)) void supersampleEdges() {}

}  // namespace kvr
