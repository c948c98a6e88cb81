// Not built yet: every channel reads 0.
#include "scene/keyframes.h"

namespace kvr {

double evaluateChannel(int, int, int) { return 0.0; }
double evaluateChannelAt(const AnimChannel&, float) { return 0.0; }

}  // namespace kvr
