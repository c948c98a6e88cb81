#include "render/projection.h"

#include <cmath>

namespace kvr {
namespace {

// Perspective factor of the projection.
constexpr double kPerspective = 1.4007;
// Nearest depth a point is projected at: the single-precision value of 0.01.
constexpr double kMinDepth = 0.009999999776482582;
// Coordinates this close to 0 are set to 0 before projecting.
constexpr double kZeroSnap = 0.01;

}  // namespace

void projectPoints(const RenderContext& rc, Point3* camera, Point3* screen) {
    if (camera == nullptr || screen == nullptr) return;
    const float scaleX = rc.mirrorX ? -rc.projScaleX : rc.projScaleX;
    const float scaleY = rc.mirrorY ? -rc.projScaleY : rc.projScaleY;
    const int n = pointsInUse(camera);
    for (int i = 0; i < n; ++i) {
        Point3& c = camera[i];
        const double z = c.z > kMinDepth ? c.z : kMinDepth;
        const double o = kPerspective / z;
        if (std::fabs(c.y) < kZeroSnap) c.y = 0.0;
        if (std::fabs(c.x) < kZeroSnap) c.x = 0.0;
        Point3& s = screen[i];
        s.x = -(scaleX * c.x) * o + rc.centreX;
        s.y = -(scaleY * c.y) * o + rc.centreY;
        s.z = z;
    }
    // The end marker in full (x, y and z), so the screen list is a proper
    // point list like the camera list.
    screen[n] = kListEnd;
}

}  // namespace kvr
