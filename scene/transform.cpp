// Posing an entry's object into camera space and projecting it to pixels.
// Everything here works in place on the render context's two point lists
// and allocates nothing.
#include "scene/transform.h"

#include <cmath>

#include "render/context.h"
#include "scene/entry_list.h"
#include "scene/keyframes.h"
#include "scene/point_ops.h"
#include "scene/scene.h"

namespace kvr {
namespace {

constexpr Point3 kListEnd = {-1.0, -1.0, -1.0};

// Distance of every posed object from the camera.
constexpr double kCameraDistance = 3.212;
// Perspective factor of the projection.
constexpr double kPerspective = 1.4007;
// Nearest depth a point is projected at: the single-precision value of 0.01.
constexpr double kMinDepth = 0.009999999776482582;
// Coordinates this close to 0 are set to 0 before projecting.
constexpr double kZeroSnap = 0.01;

// The grid a translation snaps x and y to, in the order it is applied.
constexpr double kGrid[] = {1.44, 2.16, 0.72, 3.6, 2.88, 3.6, 3.6, 3.6};
constexpr double kGridTolerance = 0.01;
constexpr double kScaleTolerance = 0.01;
constexpr double kEdgeTolerance = 0.001;

// Number of points before the end marker, bounded by the list's room.
int pointsInUse(const Point3* points) {
    int n = 0;
    while (n < kMaxObjectVertices && !isListEnd(points[n])) ++n;
    return n;
}

}  // namespace

int scaleAndBank(const Vertex* vertices, Point3* out, double sx, double sy, double sz,
                 double bankDegrees) {
    const double radians = toRadians(bankDegrees);
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    int n = 0;
    if (vertices != nullptr) {
        // Objects of more vertices than the lists hold are cut at the limit.
        for (; n < kMaxObjectVertices && !isListEnd(vertices[n]); ++n) {
            const Vertex& v = vertices[n];
            double xs = v.x * sx;
            double ys = v.y * sy;
            ys = snapTo(ys, 0.36, kScaleTolerance);
            xs = snapTo(xs, 0.36, kScaleTolerance);
            ys = snapTo(ys, 0.72, kScaleTolerance);
            xs = snapTo(xs, 0.72, kScaleTolerance);
            Point3& p = out[n];
            p.x = xs * c - ys * s;
            p.y = xs * s + ys * c;
            p.z = snapTo(v.z * sz, 2.88, kScaleTolerance);
        }
    }
    out[n] = kListEnd;
    return n;
}

void rotateAboutZ(Point3* points, double degrees) {
    const double radians = toRadians(degrees);
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    int n = 0;
    for (; n < kMaxObjectVertices && !isListEnd(points[n]); ++n) {
        Point3& p = points[n];
        const double x = p.x;
        const double y = p.y;
        p.x = x * c - y * s;
        p.y = x * s + y * c;
    }
    points[n] = kListEnd;
}

void rotateAboutX(Point3* points, double degrees) {
    const double radians = toRadians(degrees);
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    int n = 0;
    for (; n < kMaxObjectVertices && !isListEnd(points[n]); ++n) {
        Point3& p = points[n];
        const double y = p.y;
        const double z = p.z;
        p.y = y * c - z * s;
        p.z = y * s + z * c;
    }
    points[n] = kListEnd;
}

void rotateAboutY(Point3* points, double degrees) {
    const double radians = toRadians(degrees);
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    int n = 0;
    for (; n < kMaxObjectVertices && !isListEnd(points[n]); ++n) {
        Point3& p = points[n];
        const double z = snapTo(p.z, 5.15, kEdgeTolerance);
        const double x = snapTo(p.x, 3.6, kEdgeTolerance);
        p.x = z * s + x * c;
        p.z = z * c - x * s;
        p.y = snapTo(p.y, 2.88, kEdgeTolerance);
    }
    points[n] = kListEnd;
}

void translatePoints(Point3* points, double dx, double dy, double dz) {
    int n = 0;
    for (; n < kMaxObjectVertices && !isListEnd(points[n]); ++n) {
        Point3& p = points[n];
        p.x += dx;
        p.y += dy;
        p.z += dz;
        for (double g : kGrid) {
            p.y = snapTo(p.y, g, kGridTolerance);
            p.x = snapTo(p.x, g, kGridTolerance);
        }
    }
    points[n] = kListEnd;
}

// Poses entry `entry` of slot `slot` at the slot's time: scale and bank,
// pitch, heading, position, the parent of entry 0's `parent` field, then
// the camera distance. An entry without a model (or outside the slot)
// leaves an empty camera point list.
void transformObject(int slot, int entry) {
    Point3* points = renderContext.cameraPoints;
    if (points == nullptr) return;
    if (slot < 0 || slot >= kSceneSlotCount || entry < 0 || entry >= kSceneObjects) {
        points[0] = kListEnd;
        return;
    }
    const Scene& scene = scenes[slot];
    if (scene.entries == nullptr || scene.objects == nullptr) {
        points[0] = kListEnd;
        return;
    }

    const double px = evaluateChannel(slot, entry, 0);
    const double py = evaluateChannel(slot, entry, 1);
    const double pz = evaluateChannel(slot, entry, 2);
    const double heading = evaluateChannel(slot, entry, 3) * kDegreesPerRadian;
    const double pitch = evaluateChannel(slot, entry, 4) * kDegreesPerRadian;
    const double bank = evaluateChannel(slot, entry, 5) * kDegreesPerRadian;
    const double sx = evaluateChannel(slot, entry, 6);
    const double sy = evaluateChannel(slot, entry, 7);
    const double sz = evaluateChannel(slot, entry, 8);

    scaleAndBank(scene.objects[entry].points, points, sx, sy, sz, bank);
    rotateAboutX(points, pitch);
    rotateAboutY(points, heading);
    translatePoints(points, -px, -py, -pz);

    // Only entry 0's parent field counts, for every entry. A value that
    // names no entry of the scene (not -1 and outside 0..count-1) is taken
    // as no parent. A "NULL" entry or one whose object failed to load is a
    // valid parent: only its channels are read.
    const int parent = scene.entries[0].parent;
    if (parent >= 0 && parent < sceneEntryCount(scene)) {
        const AnimChannel* channels = scene.entries[parent].channels;
        // Its position at the scene's start, with x negated...
        const double q0 = evaluateChannelAt(channels[0], 0.0f);
        const double q1 = evaluateChannelAt(channels[1], 0.0f);
        const double q2 = evaluateChannelAt(channels[2], 0.0f);
        translatePoints(points, -q0, q1, q2);
        // ...then its rotation and position now.
        const double w0 = evaluateChannel(slot, parent, 0);
        const double w1 = evaluateChannel(slot, parent, 1);
        const double w2 = evaluateChannel(slot, parent, 2);
        const double w3 = evaluateChannel(slot, parent, 3) * kDegreesPerRadian;
        const double w4 = evaluateChannel(slot, parent, 4) * kDegreesPerRadian;
        const double w5 = evaluateChannel(slot, parent, 5) * kDegreesPerRadian;
        rotateAboutZ(points, w5);
        rotateAboutX(points, w4);
        rotateAboutY(points, w3);
        translatePoints(points, -w0, -w1, -w2);
    }

    translatePoints(points, 0.0, 0.0, kCameraDistance);
}

// Projects the camera points into the screen points with the context's
// scales and centre; a mirror flag negates its scale for this call only.
// Coordinates within 0.01 of 0 are set to 0 in the camera points too.
void projectPoints() {
    const RenderContext& rc = renderContext;
    Point3* camera = rc.cameraPoints;
    Point3* screen = rc.screenPoints;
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
