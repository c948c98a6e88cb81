// Planar texture coordinates for the source polygons of a scene: the
// polygons of a surface kind are posed at a scene time, boxed in camera x
// and y, and each vertex gets its place in that box.
#include "scene/texcoords.h"

#include "deliverables/active.h"
#include "scene/entry_list.h"
#include "scene/scene.h"
#include "scene/transform.h"

namespace kvr {
namespace {

// The scene time at which the second pass poses the scene: the end of a
// transition, the single-precision 16.666666 (bits 0x41855555).
constexpr float kEndTime = 16.666666f;

// The surface kinds a pass covers (one kind, or two for the shared box).
struct KindSet {
    int32_t first;
    int32_t second;
    bool has(int32_t kind) const { return kind == first || kind == second; }
};

struct Box {
    double min[3];
    double max[3];
};

// True when a polygon's vertex index addresses a posed point. Indices the
// object file got wrong address nothing: such a vertex neither widens the
// box nor receives a coordinate.
bool addressesPoint(int32_t index, int count) { return index >= 0 && index < count; }

// Poses every entry with an object into `points` and calls `visit` with
// each of the first three vertices of its polygons of the given kinds that
// addresses a posed point: the polygon, the vertex's place (0 to 2) and
// the posed point.
template <typename Polygon, typename Visit>
void forEachKindVertex(const Scene& scene, KindSet kinds, Point3* points, Visit&& visit) {
    const int entries = sceneEntryCount(scene);
    for (int i = 0; i < entries; ++i) {
        if (!entryCanBePosed(scene, i)) continue;
        poseEntry(scene, i, points);
        const int count = pointsInUse(points);
        for (Polygon* poly = scene.objects[i].polygons; poly->vertexIndex[0] != -1; ++poly) {
            if (!kinds.has(poly->surfaceKind)) continue;
            for (int k = 0; k < 3; ++k) {
                const int32_t index = poly->vertexIndex[k];
                if (addressesPoint(index, count)) visit(*poly, k, points[index]);
            }
        }
    }
}

// The box of the first three vertices of the polygons of the given kinds,
// every entry posed. The box starts at 1000 for the minima and at 0 (not
// -1000) for the maxima.
Box boxPolygons(const Scene& scene, KindSet kinds, Point3* points) {
    Box box = {{1000.0, 1000.0, 1000.0}, {0.0, 0.0, 0.0}};
    forEachKindVertex<const PolygonRecord>(scene, kinds, points,
                                           [&](const PolygonRecord&, int, const Point3& p) {
        const double coords[3] = {p.x, p.y, p.z};
        for (int axis = 0; axis < 3; ++axis) {
            if (coords[axis] < box.min[axis]) box.min[axis] = coords[axis];
            if (coords[axis] > box.max[axis]) box.max[axis] = coords[axis];
        }
    });
    return box;
}

// Place of `value` in [lo, hi], falling from 1 at lo to 0 at hi. A box of
// no extent along the axis (every vertex at one coordinate) would divide
// by zero; the coordinate is then the middle of the texture, 0.5.
double boxCoordinate(double value, double lo, double hi) {
    const double extent = hi - lo;
    if (extent == 0.0) return 0.5;
    return 1.0 - (value - lo) / extent;
}

// Poses every entry again and gives the first three vertices of its
// polygons of the given kinds their coordinates in the box.
void mapPolygons(const Scene& scene, KindSet kinds, const Box& box, Point3* points) {
    forEachKindVertex<PolygonRecord>(scene, kinds, points, [&](PolygonRecord& poly, int k, const Point3& p) {
        poly.texCoord[2 * k] = static_cast<float>(boxCoordinate(p.x, box.min[0], box.max[0]));
        poly.texCoord[2 * k + 1] = static_cast<float>(boxCoordinate(p.y, box.min[1], box.max[1]));
    });
}

// One pass over `scene` at `time`: the box of the `boxKinds` polygons gives
// the `mapKinds` polygons their coordinates, posing into `points`.
void runPass(Scene& scene, KindSet boxKinds, KindSet mapKinds, float time, Point3* points) {
    scene.time = time;
    if (scene.entries == nullptr || scene.objects == nullptr) return;
    if (points == nullptr) return;
    const Box box = boxPolygons(scene, boxKinds, points);
    mapPolygons(scene, mapKinds, box, points);
}

}  // namespace

void assignTextureCoordinates(Scene& scene, int32_t kind, float time, Point3* points) {
    runPass(scene, KindSet{kind, kind}, KindSet{kind, kind}, time, points);
}

void runTextureCoordinatePasses(Scene& scene, const TexturePasses& passes) {
    Point3* points = passes.points;
    if constexpr (P.texCoordPasses == TexCoordPasses::twoPasses) {
        assignTextureCoordinates(scene, 1, 0.0f, points);
        assignTextureCoordinates(scene, 2, kEndTime, points);
    } else if constexpr (P.texCoordPasses == TexCoordPasses::byKindArguments) {
        if (passes.firstKind != -1) assignTextureCoordinates(scene, passes.firstKind, 0.0f, points);
        if (passes.secondKind != -1) assignTextureCoordinates(scene, passes.secondKind, kEndTime, points);
    } else if constexpr (P.texCoordPasses == TexCoordPasses::oneBox) {
        runPass(scene, KindSet{1, 1}, KindSet{1, 2}, 0.0f, points);
    }
    // TexCoordPasses::none: the coordinates stay as the object files hold them.
    (void)points;
}

}  // namespace kvr
