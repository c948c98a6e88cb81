#include "render/edge_marking.h"

#include "render/truncate.h"

namespace kvr {

namespace {

enum class Side { ab, bc, ac };

double distance(const Point3& p, const Point3& q) {
    double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The x of the screen line through (x1, y1) and (x2, y2) at height y; a
// vertical line gives x1. Callers never ask a horizontal line.
double lineXAt(double x1, double y1, double x2, double y2, double y) {
    if (x1 == x2) return x1;
    double m = (y2 - y1) / (x2 - x1);
    return (y - (y1 - m * x1)) / m;
}

}  // namespace

void setupEdgeMarking(const SortedTriangle& s, TriangleState& triangle) {
    double dAB = distance(s.pA, s.pB);
    double dBC = distance(s.pC, s.pB);
    double dAC = distance(s.pA, s.pC);

    // Only a strictly longest side is chosen; every tie falls to BC.
    Side longest = Side::bc;
    if (dAB > dBC && dAB > dAC)
        longest = Side::ab;
    else if (dAC > dBC && dAC > dAB)
        longest = Side::ac;

    bool leftIsOuter = false;
    switch (longest) {
        case Side::ab:
            leftIsOuter = s.xB > lineXAt(s.xA, s.yA, s.xC, s.yC, s.yB);
            break;
        case Side::ac:
            leftIsOuter = lineXAt(s.xA, s.yA, s.xC, s.yC, s.yB) > s.xB;
            break;
        case Side::bc:
            // With B and C on one row the lower half is empty and the flag
            // is never read; it stays clear rather than dividing by a zero
            // slope.
            if (s.yB != s.yC) leftIsOuter = lineXAt(s.xB, s.yB, s.xC, s.yC, s.yA) > s.xA;
            break;
    }
    InnerSide inner = leftIsOuter ? InnerSide::right : InnerSide::left;
    triangle.leftIsOuter = leftIsOuter;
    triangle.upperInner = (longest == Side::ab || longest == Side::ac) ? inner : InnerSide::none;
    triangle.lowerInner = (longest == Side::ac || longest == Side::bc) ? inner : InnerSide::none;

    // The tolerance for the last row of each half; sBC is 0 when B and C
    // share one y (that slope is then undefined). Saturating truncation: a
    // nearly horizontal side marks the whole last row.
    triangle.edgeSlack = 0;
    if (s.iyA < s.iyB) {
        double fB = 1.0 - (s.yB - s.iyB);
        if (!s.bOnLeft) {
            triangle.edgeSlack = truncToInt32(std::fabs(fB * s.sBC) + 1.0);
        } else {
            double fA = 1.0 - (s.yA - s.iyA);
            double xL = s.xA + fA * s.sAB + static_cast<double>(s.iyB - s.iyA - 1) * s.sAB;
            triangle.edgeSlack = truncToInt32(std::fabs(xL - (s.xB + fB * s.sBC)) + 1.0);
        }
    }
}

}  // namespace kvr
