// Planar texture coordinates for the source polygons of scene slot 0: the
// polygons of a surface kind are posed at a scene time, boxed in camera x
// and y, and each vertex gets its place in that box.
#include "scene/texcoords.h"

#include "deliverables/active.h"
#include "render/context.h"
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

// Number of posed points before the end marker written by the transform.
int posedPointCount(const Point3* points) {
    int n = 0;
    while (n < kPointListCapacity - 1 && !isListEnd(points[n])) ++n;
    return n;
}

// True when a polygon's vertex index addresses a posed point. Indices the
// object file got wrong address nothing: such a vertex neither widens the
// box nor receives a coordinate.
bool addressesPoint(int32_t index, int count) { return index >= 0 && index < count; }

// Steps 2 and 3: poses every entry with an object and boxes the first three
// vertices of its polygons of the given kinds. The box starts at 1000 for
// the minima and at 0 (not -1000) for the maxima.
Box boxPolygons(const Scene& scene, KindSet kinds) {
    Box box = {{1000.0, 1000.0, 1000.0}, {0.0, 0.0, 0.0}};
    const Point3* points = renderContext.cameraPoints;
    const int entries = sceneEntryCount(scene);
    for (int i = 0; i < entries; ++i) {
        if (!entryCanBePosed(scene, i)) continue;
        transformObject(0, i);
        const int count = posedPointCount(points);
        for (const PolygonRecord* poly = scene.objects[i].polygons; poly->vertexIndex[0] != -1; ++poly) {
            if (!kinds.has(poly->surfaceKind)) continue;
            for (int k = 0; k < 3; ++k) {
                const int32_t index = poly->vertexIndex[k];
                if (!addressesPoint(index, count)) continue;
                const double coords[3] = {points[index].x, points[index].y, points[index].z};
                for (int axis = 0; axis < 3; ++axis) {
                    if (coords[axis] < box.min[axis]) box.min[axis] = coords[axis];
                    if (coords[axis] > box.max[axis]) box.max[axis] = coords[axis];
                }
            }
        }
    }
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

// Step 4: poses every entry again and gives the first three vertices of its
// polygons of the given kinds their coordinates in the box.
void mapPolygons(const Scene& scene, KindSet kinds, const Box& box) {
    const Point3* points = renderContext.cameraPoints;
    const int entries = sceneEntryCount(scene);
    for (int i = 0; i < entries; ++i) {
        if (!entryCanBePosed(scene, i)) continue;
        transformObject(0, i);
        const int count = posedPointCount(points);
        for (PolygonRecord* poly = scene.objects[i].polygons; poly->vertexIndex[0] != -1; ++poly) {
            if (!kinds.has(poly->surfaceKind)) continue;
            for (int k = 0; k < 3; ++k) {
                const int32_t index = poly->vertexIndex[k];
                if (!addressesPoint(index, count)) continue;
                poly->texCoord[2 * k] = static_cast<float>(boxCoordinate(points[index].x, box.min[0], box.max[0]));
                poly->texCoord[2 * k + 1] = static_cast<float>(boxCoordinate(points[index].y, box.min[1], box.max[1]));
            }
        }
    }
}

// One pass over slot 0 at `time`: the box of the `boxKinds` polygons gives
// the `mapKinds` polygons their coordinates. Needs a loaded slot 0 and the
// render context's camera points.
void runPass(KindSet boxKinds, KindSet mapKinds, float time) {
    Scene& scene = scenes[0];
    scene.time = time;
    if (scene.entries == nullptr || scene.objects == nullptr) return;
    if (renderContext.cameraPoints == nullptr) return;
    const Box box = boxPolygons(scene, boxKinds);
    mapPolygons(scene, mapKinds, box);
}

}  // namespace

void assignTextureCoordinates(int32_t kind, float time) {
    runPass(KindSet{kind, kind}, KindSet{kind, kind}, time);
}

void runTextureCoordinatePasses(int32_t firstKind, int32_t secondKind) {
    if constexpr (P.texCoordPasses == TexCoordPasses::twoPasses) {
        assignTextureCoordinates(1, 0.0f);
        assignTextureCoordinates(2, kEndTime);
    } else if constexpr (P.texCoordPasses == TexCoordPasses::byKindArguments) {
        if (firstKind != -1) assignTextureCoordinates(firstKind, 0.0f);
        if (secondKind != -1) assignTextureCoordinates(secondKind, kEndTime);
    } else if constexpr (P.texCoordPasses == TexCoordPasses::oneBox) {
        runPass(KindSet{1, 1}, KindSet{1, 2}, 0.0f);
    }
    // TexCoordPasses::none: the coordinates stay as the object files hold them.
    (void)firstKind;
    (void)secondKind;
}

}  // namespace kvr
