// Quads, grids and boxes as triangle polygons.
#include "authoring/description_mesh.h"

#include <utility>

#include "scene/frame_geometry.h"

namespace kvrauthor {

const char* const kBoxFaceNames[kBoxFaceCount] = {"front", "back", "left", "right", "top", "bottom"};

namespace {

// The picture plane's half sizes in single precision, like the vertices.
constexpr float kHalfWidth = static_cast<float>(kvr::kFrameHalfWidth);
constexpr float kHalfHeight = static_cast<float>(kvr::kFrameHalfHeight);

std::array<float, 2> frameUv(const DescVertex& p) {
    // The frame's corners map exactly onto 0 and 1.
    float u = (kHalfWidth - p.x) / (2.0f * kHalfWidth);
    float v = (kHalfHeight - p.y) / (2.0f * kHalfHeight);
    return {u, v};
}

DescVertex lerp(const DescVertex& a, const DescVertex& b, double t) {
    return {static_cast<float>(a.x + (static_cast<double>(b.x) - a.x) * t),
            static_cast<float>(a.y + (static_cast<double>(b.y) - a.y) * t),
            static_cast<float>(a.z + (static_cast<double>(b.z) - a.z) * t)};
}

// Bilinear point of the corner quad: s runs left to right, t top to bottom.
DescVertex cornerPoint(const DescVertex c[4], double s, double t) {
    return lerp(lerp(c[0], c[1], s), lerp(c[3], c[2], s), t);
}

std::array<float, 2> cornerUv(const std::vector<std::array<float, 2>>& uv, double s, double t) {
    auto mix = [](float a, float b, double w) { return a + (static_cast<double>(b) - a) * w; };
    double top0 = mix(uv[0][0], uv[1][0], s), top1 = mix(uv[0][1], uv[1][1], s);
    double bot0 = mix(uv[3][0], uv[2][0], s), bot1 = mix(uv[3][1], uv[2][1], s);
    return {static_cast<float>(top0 + (bot0 - top0) * t), static_cast<float>(top1 + (bot1 - top1) * t)};
}

void pushQuad(ObjectDescription& object, const DescVertex p[4], int32_t kind,
              const std::array<float, 2> uv[4]) {
    int32_t base = static_cast<int32_t>(object.points.size());
    for (int i = 0; i < 4; ++i) object.points.push_back(p[i]);
    static const int tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& t : tri) {
        DescPolygon polygon;
        for (int k = 0; k < 3; ++k) {
            polygon.vertexIndex[k] = base + t[k];
            polygon.texCoord[2 * k] = uv[t[k]][0];
            polygon.texCoord[2 * k + 1] = uv[t[k]][1];
        }
        polygon.vertexIndex[3] = -1;
        polygon.surfaceKind = kind;
        object.polygons.push_back(polygon);
    }
}

}  // namespace

void addQuad(ObjectDescription& object, const DescVertex corners[4], int32_t kind, const UvSpec& uv) {
    std::array<float, 2> pairs[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (uv.frame) pairs[i] = frameUv(corners[i]);
        else if (uv.pairs.size() == 4) pairs[i] = uv.pairs[i];
    }
    pushQuad(object, corners, kind, pairs);
}

void addGrid(ObjectDescription& object, const DescVertex corners[4], int columns, int rows,
             int32_t kind, const UvSpec& uv) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            double s0 = static_cast<double>(c) / columns, s1 = static_cast<double>(c + 1) / columns;
            double t0 = static_cast<double>(r) / rows, t1 = static_cast<double>(r + 1) / rows;
            const double st[4][2] = {{s0, t0}, {s1, t0}, {s1, t1}, {s0, t1}};
            DescVertex p[4];
            std::array<float, 2> pairs[4] = {};
            for (int i = 0; i < 4; ++i) {
                p[i] = cornerPoint(corners, st[i][0], st[i][1]);
                if (uv.frame) pairs[i] = frameUv(p[i]);
                else if (uv.pairs.size() == 4) pairs[i] = cornerUv(uv.pairs, st[i][0], st[i][1]);
            }
            pushQuad(object, p, kind, pairs);
        }
    }
}

void boxFaceCorners(const DescVertex& lo, const DescVertex& hi, int face, DescVertex c[4]) {
    // Seen from outside: the viewer's right is (view direction) x (up).
    switch (face) {
        case 0:  // front, z = min, seen from the camera: right is -x
            c[0] = {hi.x, hi.y, lo.z}; c[1] = {lo.x, hi.y, lo.z};
            c[2] = {lo.x, lo.y, lo.z}; c[3] = {hi.x, lo.y, lo.z};
            break;
        case 1:  // back, z = max, seen from behind: right is +x
            c[0] = {lo.x, hi.y, hi.z}; c[1] = {hi.x, hi.y, hi.z};
            c[2] = {hi.x, lo.y, hi.z}; c[3] = {lo.x, lo.y, hi.z};
            break;
        case 2:  // left, x = max: right is -z
            c[0] = {hi.x, hi.y, hi.z}; c[1] = {hi.x, hi.y, lo.z};
            c[2] = {hi.x, lo.y, lo.z}; c[3] = {hi.x, lo.y, hi.z};
            break;
        case 3:  // right, x = min: right is +z
            c[0] = {lo.x, hi.y, lo.z}; c[1] = {lo.x, hi.y, hi.z};
            c[2] = {lo.x, lo.y, hi.z}; c[3] = {lo.x, lo.y, lo.z};
            break;
        case 4:  // top, y = max, far edge up: right is -x
            c[0] = {hi.x, hi.y, hi.z}; c[1] = {lo.x, hi.y, hi.z};
            c[2] = {lo.x, hi.y, lo.z}; c[3] = {hi.x, hi.y, lo.z};
            break;
        default:  // bottom, y = min, far edge up: right is +x
            c[0] = {lo.x, lo.y, hi.z}; c[1] = {hi.x, lo.y, hi.z};
            c[2] = {hi.x, lo.y, lo.z}; c[3] = {lo.x, lo.y, lo.z};
            break;
    }
}

void addBoxFace(ObjectDescription& object, const DescVertex& lo, const DescVertex& hi, int face,
                const BoxFace& spec) {
    DescVertex corners[4];
    boxFaceCorners(lo, hi, face, corners);
    if (spec.inside) std::swap(corners[1], corners[3]);
    addQuad(object, corners, spec.kind, spec.uv);
}

}  // namespace kvrauthor
