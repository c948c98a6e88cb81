// A loaded object file: vertices, polygon records, header and frame sets.
#ifndef KVR_SCENE_OBJECT_MODEL_H
#define KVR_SCENE_OBJECT_MODEL_H

#include <cstdint>

#include "base/points.h"

namespace kvr {

// (x, y, z) single-precision triples ended by (-1, -1, -1).
struct Vertex {
    float x, y, z;
};
using VertexList = Vertex*;

inline bool isListEnd(const Vertex& v) { return v.x == -1.0f && v.y == -1.0f && v.z == -1.0f; }

inline constexpr int kMaxPolygonRecordSize = 480;
inline constexpr int kMaxObjectVertices = 1999;  // the point lists hold 2000 with the end
static_assert(kMaxObjectVertices == kPointListCapacity - 1);
// The most polygons one object may hold: its polygon array is then never
// larger than the largest data file (kMaxDataFileBytes / 480). Small
// records could otherwise make a file expand 480-fold in memory; an object
// with more polygons fails to load.
inline constexpr int32_t kMaxObjectPolygons = 139810;
inline constexpr int kFrameSetCount = 600;
inline constexpr int kHeaderWords = 61;

// One polygon as stored (converted to native order); bytes beyond the
// file's record size are zero. Drawing uses the triangle of the first three
// vertex indices; a first index of -1 ends the array.
struct PolygonRecord {
    int32_t vertexIndex[4];
    int32_t unused16;
    int32_t surfaceKind;
    uint8_t unused24[108];
    float texCoord[6];  // u, v of vertex 0, 1 and 2
    uint8_t unused156[kMaxPolygonRecordSize - 156];
};
static_assert(sizeof(PolygonRecord) == kMaxPolygonRecordSize);

struct ObjectModel {
    VertexList points = nullptr;
    PolygonRecord* polygons = nullptr;
    int32_t header[kHeaderWords] = {};
    VertexList framePoints[kFrameSetCount] = {};
    int32_t frameWords[2] = {};
    // The number of vertices before the end of `points`; polygon vertex
    // indices at or above it address no vertex and draw nothing.
    int32_t pointCount = 0;
};

// Loads the object file at `path` (its end may be rewritten for the ".clw"
// fallback). The part of `path` from `entryOffset` on is the scene entry's
// own part: it is lower-cased in place and its '\' become '/'; the part
// before it (the objects directory) keeps its case. Offset 0 converts the
// whole path. Returns 1 when loaded, 0 otherwise.
int32_t loadObject(char* path, ObjectModel* model, int32_t entryOffset = 0);

// Releases everything the model holds and zeroes it; safe on an empty model.
void clearObject(ObjectModel* model);

// True when the model holds a vertex list and polygons (a loaded object).
inline bool isLoaded(const ObjectModel& model) {
    return model.points != nullptr && model.polygons != nullptr;
}

}  // namespace kvr

#endif
