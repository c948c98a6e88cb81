// The point operations that pose an object: each works in place on a point
// list (2000 points, the end marker included), walks
// it up to the first (-1, -1, -1) point and writes that end marker again.
// Angles are in degrees; each operation converts to radians once per call.
#ifndef KVR_SCENE_POINT_OPS_H
#define KVR_SCENE_POINT_OPS_H

#include "base/points.h"
#include "scene/object_model.h"

namespace kvr {

// Single-precision 180/pi and pi, as the angle conversions use them.
inline constexpr double kDegreesPerRadian = 57.2957763671875;
inline constexpr double kPi = 3.1415927410125732;

// Radians of `degrees`: the product with pi first, then the division.
inline double toRadians(double degrees) { return degrees * kPi / 180.0; }

// v becomes -c or c (keeping its sign) when |v| lies within `tolerance` of c.
inline double snapTo(double v, double c, double tolerance) {
    double off = (v < 0.0 ? -v : v) - c;
    if (off < 0.0) off = -off;
    if (off < tolerance) return v < 0.0 ? -c : c;
    return v;
}

// Scales the model's vertices into `out` and rotates them about z by the
// bank angle, with the 0.36/0.72 snaps of x and y and the 2.88 snap of z.
// Takes at most kMaxObjectVertices vertices; `vertices` may be null (an
// empty list results). Returns the number of points written.
int scaleAndBank(const Vertex* vertices, Point3* out, double sx, double sy, double sz,
                 double bankDegrees);

// Rotation about z (no snapping).
void rotateAboutZ(Point3* points, double degrees);

// Rotation about x (no snapping).
void rotateAboutX(Point3* points, double degrees);

// Rotation about y with edge snapping: z to 5.15 and x to 3.6 before the
// rotation, y to 2.88 (all within 0.001).
void rotateAboutY(Point3* points, double degrees);

// Translation with grid snapping of x and y onto multiples of 0.72 from
// 0.72 to 3.6 (within 0.01); z is not snapped.
void translatePoints(Point3* points, double dx, double dy, double dz);

}  // namespace kvr

#endif
