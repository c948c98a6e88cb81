// Keyframed channels: segment choice and the curve of each key shape.
//
// Key fields are single precision. Sums and differences of two key fields,
// the products of the tension/continuity/bias factors, the time ratios and
// the Bezier handle product are formed in float (each named `float` below);
// everything else, the segment parameter and the curve sums included, is
// double.
#include "scene/keyframes.h"

#include <cmath>

namespace kvr {
namespace {

// Upper bound of the Bezier bisection. After 64 halvings the bracket is
// below the spacing of doubles in [0, 1], so further steps cannot move s;
// a search that has not come within the tolerance by then never will.
constexpr int kMaxBisectionSteps = 64;
constexpr double kBisectionTolerance = 0.0001;
constexpr float kHandleEpsilon = 0.00001f;

enum Shape : int32_t { tcb = 0, tangents1 = 1, tangents2 = 2, linear = 3, step = 4, bezier = 5 };

// The tangent leaving k0 towards k1; kp is the key before k0 or null.
double outgoingTangent(const Keyframe& k0, const Keyframe& k1, const Keyframe* kp) {
    const float d = k1.value - k0.value;
    float r = 0.0f;
    if (kp != nullptr) {
        const float num = k1.time - k0.time;
        const float den = k1.time - kp->time;
        r = num / den;
    }
    switch (k0.shape) {
        case tcb: {
            const float oneMinusTension = 1.0f - k0.param[0];
            const float a = (1.0f + k0.param[1]) * oneMinusTension * (1.0f + k0.param[2]);
            const float b = (1.0f - k0.param[1]) * oneMinusTension * (1.0f - k0.param[2]);
            if (kp == nullptr) return static_cast<double>(b) * d;
            const float back = k0.value - kp->value;
            return static_cast<double>(r) * (static_cast<double>(a) * back + static_cast<double>(b) * d);
        }
        case tangents1:
        case tangents2:
            if (kp == nullptr) return k0.param[4];
            return static_cast<double>(r) * k0.param[4];
        case linear: {
            if (kp == nullptr) return d;
            const float back = k0.value - kp->value;
            return static_cast<double>(r) * (static_cast<double>(back) + d);
        }
        case bezier: {
            const float handle = k0.param[3] * (k1.time - k0.time);
            if (std::fabs(k0.param[2]) > kHandleEpsilon) return static_cast<double>(handle) / k0.param[2];
            return static_cast<double>(handle) * 100000.0;
        }
        default:  // step and unknown shapes leave flat
            return 0.0;
    }
}

// The tangent arriving at k1 from k0; kn is the key after k1 or null.
// Only asked for when k1 has a Hermite shape.
double incomingTangent(const Keyframe& k0, const Keyframe& k1, const Keyframe* kn) {
    float q = 0.0f;
    if (kn != nullptr) {
        const float num = k1.time - k0.time;
        const float den = kn->time - k0.time;
        q = num / den;
    }
    if (k1.shape == tcb) {
        const float d = k1.value - k0.value;
        const float oneMinusTension = 1.0f - k1.param[0];
        const float a = (1.0f - k1.param[1]) * oneMinusTension * (1.0f + k1.param[2]);
        const float b = (1.0f + k1.param[1]) * oneMinusTension * (1.0f - k1.param[2]);
        if (kn == nullptr) return static_cast<double>(a) * d;
        const float ahead = kn->value - k1.value;
        return static_cast<double>(q) * (static_cast<double>(b) * ahead + static_cast<double>(a) * d);
    }
    if (kn == nullptr) return k1.param[3];
    return static_cast<double>(q) * k1.param[3];
}

// Cubic Bezier coordinate w(s) through control values w0..w3.
struct Cubic {
    double a, b, c, w0;
};

Cubic cubicFor(double w0, double w1, double w2, double w3) {
    Cubic k;
    k.c = 3.0 * (w1 - w0);
    k.b = 3.0 * (w2 - w1) - k.c;
    k.a = w3 - w0 - k.c - k.b;
    k.w0 = w0;
    return k;
}

double evalCubic(const Cubic& k, double s) {
    const double s2 = s * s;
    const double s3 = s2 * s;
    return k.a * s3 + k.b * s2 + k.c * s + k.w0;
}

// The segment k0 -> k1 where k1 has shape 5: the curve through the points
// (time, value), its parameter found by bisection on the time coordinate.
double bezierSegment(const Keyframe& k0, const Keyframe& k1, double time) {
    double x1;
    double y1;
    if (k0.shape == bezier) {
        const float hx = k0.time + k0.param[2];
        const float hy = k0.value + k0.param[3];
        x1 = hx;
        y1 = hy;
    } else {
        const float span = k1.time - k0.time;
        x1 = static_cast<double>(k0.time) + static_cast<double>(span) / 3.0;
        const float hy = k0.value + k0.param[1];
        y1 = hy;
    }
    const float x2 = k1.time + k1.param[0];
    const float y2 = k1.value + k1.param[1];
    const Cubic xs = cubicFor(k0.time, x1, x2, k1.time);
    const Cubic ys = cubicFor(k0.value, y1, y2, k1.value);

    // When the time lies outside the curve's time range or the handles fold
    // the curve back, the search runs out of steps; the value is then taken
    // at the parameter the bisection has closed in on (the nearer end of the
    // segment when the time lies outside it).
    double lo = 0.0;
    double hi = 1.0;
    double s = 0.5;
    for (int step = 0; step < kMaxBisectionSteps; ++step) {
        const double x = evalCubic(xs, s);
        if (std::fabs(time - x) <= kBisectionTolerance) break;
        if (x > time) {
            hi = s;
        } else {
            lo = s;
        }
        s = lo + (hi - lo) * 0.5;
    }
    return evalCubic(ys, s);
}

}  // namespace

// The channel's value at `time`: picks the segment around the time and
// evaluates it by the shape of its end key.
double evaluateChannelAt(const AnimChannel& channel, float time) {
    // The loader bounds the key count as well; a count outside 0..50 is
    // clamped here so that no key slot beyond the record is read.
    int n = channel.keyCount;
    if (n < 0) n = 0;
    if (n > kMaxKeys) n = kMaxKeys;
    const Keyframe* keys = channel.keys;
    if (n <= 1) return keys[0].value;

    int i = 0;
    while (i < n && keys[i].time <= time) ++i;
    if (i == n) return keys[n - 1].value;

    const Keyframe* kp = nullptr;
    const Keyframe* kn = nullptr;
    int first = 0;
    if (i > 0) {
        first = i - 1;
        if (i >= 2) kp = &keys[i - 2];
        if (i + 1 < n) kn = &keys[i + 1];
    }
    const Keyframe& k0 = keys[first];
    const Keyframe& k1 = keys[first + 1];

    const float span = k1.time - k0.time;
    // Only possible before the first key: keys 0 and 1 share one time. The
    // first segment then has no extent to extend backwards, and the channel
    // holds key 0's value there, whatever the shape.
    if (span == 0.0f) return k0.value;
    const double t = (static_cast<double>(time) - k0.time) / static_cast<double>(span);

    switch (k1.shape) {
        case tcb:
        case tangents1:
        case tangents2: {
            const double out = outgoingTangent(k0, k1, kp);
            const double in = incomingTangent(k0, k1, kn);
            const double t2 = t * t;
            const double t3 = t2 * t;
            const double h2 = 3.0 * t2 - 2.0 * t3;
            const double h1 = 1.0 - h2;
            const double h3 = t3 - 2.0 * t2 + t;
            const double h4 = t3 - t2;
            return h1 * k0.value + h2 * k1.value + h3 * out + h4 * in;
        }
        case linear: {
            const float d = k1.value - k0.value;
            return k0.value + static_cast<double>(d) * t;
        }
        case step:
            return k0.value;
        case bezier:
            return bezierSegment(k0, k1, time);
        default:
            return 0.0;
    }
}

// Channel `channel` of entry `entry` of scene slot `slot` at the slot's
// time. Out-of-range arguments or an unloaded slot read as 0.
double evaluateChannel(const SceneSlots& scenes, int slot, int entry, Channel channel) {
    if (slot < 0 || slot >= kSceneSlotCount) return 0.0;
    return evaluateChannel(scenes[slot], entry, channel);
}

double evaluateChannel(const Scene& scene, int entry, Channel channel) {
    if (scene.entries == nullptr || entry < 0 || entry >= kSceneEntryRecords) return 0.0;
    const int index = channelIndex(channel);
    if (index < 0 || index >= kChannelCount) return 0.0;
    return evaluateChannelAt(scene.entries[entry].channels[index], scene.time);
}

}  // namespace kvr
