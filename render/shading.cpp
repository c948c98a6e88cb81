/*
 * Works out a polygon's light terms once, into the TriangleState that the per-pixel functions then
 * read.
 */
#include "render/shading.h"

#include <cmath>
#include <cstring>

#include "render/truncate.h"

namespace kvr {

namespace {

// The fade's limits are single-precision constants used widened.
constexpr double kFadeIn = static_cast<double>(0.05f);   // 0.05000000074505806
constexpr double kFadeOut = static_cast<double>(0.95f);  // 0.949999988079071

}  // namespace

// Progress 0.025 gives about 0.5, 0.5 gives 1, and 0.975 gives about 0.5 again.
double fadeFactorFor(double progress) {
    double fade = 1.0;
    if (progress < kFadeIn) fade = progress / kFadeIn;
    if (progress > kFadeOut) fade = 1.0 - (progress - kFadeOut) / kFadeIn;
    return fade;
}

void shadePolygon(const RenderContext& context, TriangleState& triangle, const Point3* cameraPoints) {
    triangle.fadeFactor = fadeFactorFor(context.progress);
    // The fade is set before this return because addHighlight scales by it too; lightAdd is left
    // as it was.
    if (!context.flatLight) return;

    const Point3& p = cameraPoints[0];
    double l[3] = {context.lightPosition[0] - p.x, context.lightPosition[1] - p.y,
                   context.lightPosition[2] - p.z};
    normaliseOrOnes(l);
    const double* n = triangle.faceNormal;
    double d = (l[0] * n[0] + l[1] * n[1] + l[2] * n[2]) * triangle.fadeFactor;
    // Negative d means the normal points away from the light: two-sided light uses its magnitude,
    // otherwise nothing is added.
    if (d < 0.0) d = context.twoSidedLight ? -d : 0.0;
    double k = context.lightFactor * d;
    for (int c = 0; c < 3; ++c) triangle.lightAdd[c] = truncToInt32(context.lightRgb[c] * k);
}

}  // namespace kvr
