// Not built yet: nothing is posed.
#include "scene/transform.h"

namespace kvr {

void transformObject(int, int) {}
void projectPoints() {}

}  // namespace kvr
