// Building object meshes from the description's shapes: quads, grids of
// quads and box faces, each made of triangle polygons that face the viewer
// from their visible side.
#ifndef KVR_AUTHORING_DESCRIPTION_MESH_H
#define KVR_AUTHORING_DESCRIPTION_MESH_H

#include <array>
#include <vector>

#include "authoring/description.h"

namespace kvrauthor {

// Texture coordinates of a shape: one (u, v) per corner, or the full-frame
// mapping u = (3.6 - x) / 7.2, v = (2.88 - y) / 5.76 of each vertex
// (a picture of 7.2 x 5.76 units, larger x on the left of the screen).
// Neither given: all zero.
struct UvSpec {
    bool frame = false;
    std::vector<std::array<float, 2>> pairs;
};

// Adds a quad from corners given top-left, top-right, bottom-right,
// bottom-left as seen from its visible side: two triangles (0, 1, 2) and
// (0, 2, 3), four vertices of their own.
void addQuad(ObjectDescription& object, const DescVertex corners[4], int32_t kind, const UvSpec& uv);

// Adds columns x rows quads spanning the four corners (ordered as for a
// quad), each cell with its own four vertices and texture coordinates
// interpolated from the corners' (or the full-frame mapping).
void addGrid(ObjectDescription& object, const DescVertex corners[4], int columns, int rows,
             int32_t kind, const UvSpec& uv);

inline constexpr int kBoxFaceCount = 6;
// front: the face at min z (towards the camera); back: max z; left: max x
// (on the left of the screen); right: min x; top: max y; bottom: min y.
extern const char* const kBoxFaceNames[kBoxFaceCount];

struct BoxFace {
    bool present = false;
    int32_t kind = 0;
    UvSpec uv;
    bool inside = false;  // wound to be seen from inside the box
};

// The four corners of box face `face` in quad order as seen from outside
// the box (sides upright, top and bottom with the far edge up).
void boxFaceCorners(const DescVertex& lo, const DescVertex& hi, int face, DescVertex corners[4]);

// Adds one face of the box lo..hi as a quad.
void addBoxFace(ObjectDescription& object, const DescVertex& lo, const DescVertex& hi, int face,
                const BoxFace& spec);

}  // namespace kvrauthor

#endif
