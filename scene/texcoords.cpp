// Not built yet: no deliverable assigns texture coordinates.
#include "scene/texcoords.h"

namespace kvr {

void assignTextureCoordinates(int32_t, float) {}
void runTextureCoordinatePasses(int32_t, int32_t) {}

}  // namespace kvr
