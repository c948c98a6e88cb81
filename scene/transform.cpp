// Posing an entry's object into camera space. Everything here works in
// place on the point list it is given and allocates nothing.
#include "scene/transform.h"

#include <cmath>

#include "scene/entry_list.h"
#include "scene/frame_geometry.h"
#include "scene/keyframes.h"
#include "scene/point_ops.h"
#include "scene/scene.h"

namespace kvr {
namespace {

// Distance of every posed object from the camera.
constexpr double kCameraDistance = 3.212;

// The grid a translation snaps x and y to, in the order it is applied.
constexpr double kGrid[] = {1.44,           2.16,           kGridStep,       kFrameHalfWidth,
                            kFrameHalfHeight, kFrameHalfWidth, kFrameHalfWidth, kFrameHalfWidth};
constexpr double kGridTolerance = 0.01;
constexpr double kScaleTolerance = 0.01;
constexpr double kEdgeTolerance = 0.001;

// The depth a heading turn snaps z to before it turns, as it snaps x to the
// frame's half width: the edges of objects laid out at that depth turn
// from exactly there.
constexpr double kTurnEdgeDepth = 5.15;

// Turns every point of the list in the plane of its coordinates A and B by
// `degrees`: A' = A cos - B sin, B' = A sin + B cos, after `snap` has
// changed the point. The three rotations about the axes are this turn in
// the planes x-y (about z), y-z (about x) and z-x (about y).
template <double Point3::*A, double Point3::*B, typename Snap>
void turnInPlane(Point3* points, double degrees, Snap snap) {
    const double radians = toRadians(degrees);
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    int n = 0;
    for (; n < kMaxObjectVertices && !isListEnd(points[n]); ++n) {
        Point3& p = points[n];
        snap(p);
        const double a = p.*A;
        const double b = p.*B;
        p.*A = a * c - b * s;
        p.*B = a * s + b * c;
    }
    points[n] = kListEnd;
}

void noSnap(Point3&) {}

// The heading turn's edge snapping: z and x before the turn, y (which the
// turn leaves alone) at the frame's half height.
void snapTurnEdges(Point3& p) {
    p.z = snapTo(p.z, kTurnEdgeDepth, kEdgeTolerance);
    p.x = snapTo(p.x, kFrameHalfWidth, kEdgeTolerance);
    p.y = snapTo(p.y, kFrameHalfHeight, kEdgeTolerance);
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
            ys = snapTo(ys, kHalfGridStep, kScaleTolerance);
            xs = snapTo(xs, kHalfGridStep, kScaleTolerance);
            ys = snapTo(ys, kGridStep, kScaleTolerance);
            xs = snapTo(xs, kGridStep, kScaleTolerance);
            Point3& p = out[n];
            p.x = xs * c - ys * s;
            p.y = xs * s + ys * c;
            p.z = snapTo(v.z * sz, kFrameHalfHeight, kScaleTolerance);
        }
    }
    out[n] = kListEnd;
    return n;
}

void rotateAboutZ(Point3* points, double degrees) {
    turnInPlane<&Point3::x, &Point3::y>(points, degrees, noSnap);
}

void rotateAboutX(Point3* points, double degrees) {
    turnInPlane<&Point3::y, &Point3::z>(points, degrees, noSnap);
}

// z' = z cos - x sin and x' = z sin + x cos: the turn in the z-x plane.
void rotateAboutY(Point3* points, double degrees) {
    turnInPlane<&Point3::z, &Point3::x>(points, degrees, snapTurnEdges);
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

// Poses entry `entry` of `scene` at the scene's time: scale and bank,
// pitch, heading, position, the parent of entry 0's `parent` field, then
// the camera distance. An entry without a model (or outside the scene)
// leaves an empty point list.
void poseEntry(const Scene& scene, int entry, Point3* points) {
    if (points == nullptr) return;
    if (entry < 0 || entry >= kSceneObjects || scene.entries == nullptr || scene.objects == nullptr) {
        points[0] = kListEnd;
        return;
    }

    const double px = evaluateChannel(scene, entry, Channel::positionX);
    const double py = evaluateChannel(scene, entry, Channel::positionY);
    const double pz = evaluateChannel(scene, entry, Channel::positionZ);
    const double heading = evaluateChannel(scene, entry, Channel::heading) * kDegreesPerRadian;
    const double pitch = evaluateChannel(scene, entry, Channel::pitch) * kDegreesPerRadian;
    const double bank = evaluateChannel(scene, entry, Channel::bank) * kDegreesPerRadian;
    const double sx = evaluateChannel(scene, entry, Channel::scaleX);
    const double sy = evaluateChannel(scene, entry, Channel::scaleY);
    const double sz = evaluateChannel(scene, entry, Channel::scaleZ);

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
        const double q0 = evaluateChannelAt(channels[channelIndex(Channel::positionX)], 0.0f);
        const double q1 = evaluateChannelAt(channels[channelIndex(Channel::positionY)], 0.0f);
        const double q2 = evaluateChannelAt(channels[channelIndex(Channel::positionZ)], 0.0f);
        translatePoints(points, -q0, q1, q2);
        // ...then its rotation and position now.
        const double w0 = evaluateChannel(scene, parent, Channel::positionX);
        const double w1 = evaluateChannel(scene, parent, Channel::positionY);
        const double w2 = evaluateChannel(scene, parent, Channel::positionZ);
        const double w3 = evaluateChannel(scene, parent, Channel::heading) * kDegreesPerRadian;
        const double w4 = evaluateChannel(scene, parent, Channel::pitch) * kDegreesPerRadian;
        const double w5 = evaluateChannel(scene, parent, Channel::bank) * kDegreesPerRadian;
        rotateAboutZ(points, w5);
        rotateAboutX(points, w4);
        rotateAboutY(points, w3);
        translatePoints(points, -w0, -w1, -w2);
    }

    translatePoints(points, 0.0, 0.0, kCameraDistance);
}

}  // namespace kvr
