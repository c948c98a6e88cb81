// Point lists: the camera-space and screen-space points an object is posed
// and projected into. A list ends with the point (-1, -1, -1).
#ifndef KVR_BASE_POINTS_H
#define KVR_BASE_POINTS_H

namespace kvr {

inline constexpr int kPointListCapacity = 2000;  // points, the end marker included

// Double-precision camera or screen point.
struct Point3 {
    double x, y, z;
};

inline constexpr Point3 kListEnd = {-1.0, -1.0, -1.0};

inline bool isListEnd(const Point3& p) { return p.x == -1.0 && p.y == -1.0 && p.z == -1.0; }

// Number of points before a list's end marker, bounded by the list's room
// for points.
inline int pointsInUse(const Point3* points) {
    int n = 0;
    while (n < kPointListCapacity - 1 && !isListEnd(points[n])) ++n;
    return n;
}

}  // namespace kvr

#endif
