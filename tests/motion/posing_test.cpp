// Posing entries into camera space (point operations, snapping, angle
// conversions, the parent rule) and projecting them to pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/context.h"
#include "render/projection.h"
#include "scene/point_ops.h"
#include "scene/transform.h"
#include "scene_fixture.h"

namespace kvr {
namespace {

using test::key;
using test::SceneFixture;
using test::setKeys;

// Ends every point list in these tests; model vertex lists end with the same three values.
constexpr Point3 kEnd = {-1, -1, -1};

// A one-point list in a full-size buffer, as the operations see it.
struct OnePoint {
    // The slots after the point are zero, not end markers, so only the marker set in the
    // constructor stops an operation.
    std::vector<Point3> list = std::vector<Point3>(kPointListCapacity, Point3{0, 0, 0});
    explicit OnePoint(Point3 p) {
        list[0] = p;
        list[1] = kEnd;
    }
    Point3& p() { return list[0]; }
};

// Compares exactly, without a tolerance, so an expected value has to be formed by the same double
// operations as the code's, such as 3.0 + 0.589 rather than 3.589.
void expectPoint(const Point3& got, const Point3& want, const std::string& what) {
    EXPECT_EQ(got.x, want.x) << what;
    EXPECT_EQ(got.y, want.y) << what;
    EXPECT_EQ(got.z, want.z) << what;
}

// The x and y values that snap here land on multiples of 0.72 when the sum comes within about
// 0.01: 3.0 + 0.595 = 3.595 becomes 3.6, while 3.589 is 0.011 away and is kept. The last two rows
// bracket the reach, with 0.0099 pulled back to 2.88 and 0.0101 left alone.
TEST(PointOps, TranslationSnapsXAndYToTheGridButNeverZ) {
    struct Row {
        const char* name;
        Point3 start, delta, want;
    };
    const Row rows[] = {
        {"x reaches 3.595", {3.0, 0.25, 1}, {0.595, 0, 0}, {3.6, 0.25, 1}},
        {"x at 3.589 stays", {3.0, 0.25, 1}, {0.589, 0, 0}, {3.0 + 0.589, 0.25, 1}},
        {"y at -2.875", {0.25, -2.0, 1}, {0, -0.875, 0}, {0.25, -2.88, 1}},
        {"z at 3.595 stays", {0.25, 0.25, 3.0}, {0, 0, 0.595}, {0.25, 0.25, 3.0 + 0.595}},
        {"x -0.715, y 1.435", {0, 0, 0}, {-0.715, 1.435, 0}, {-0.72, 1.44, 0}},
        {"x 2.165, y -2.155", {0, 0, 0}, {2.165, -2.155, 0}, {2.16, -2.16, 0}},
        {"x 2.88 + 0.0099", {2.88, 0, 0}, {0.0099, 0, 0}, {2.88, 0, 0}},
        {"x 2.88 + 0.0101 stays", {2.88, 0, 0}, {0.0101, 0, 0}, {2.88 + 0.0101, 0, 0}},
    };
    for (const Row& r : rows) {
        OnePoint list(r.start);
        translatePoints(list.list.data(), r.delta.x, r.delta.y, r.delta.z);
        expectPoint(list.p(), r.want, r.name);
        // The marker must not be moved with the points, or the next operation would run past the
        // end of the list.
        expectPoint(list.list[1], kEnd, r.name);
    }
}

// The reach here is a tenth of the one for translation: 3.6005 is pulled to 3.6 but 3.602 is kept.
// Unlike translation, this step snaps z too, as 5.1505 becoming 5.15 shows.
TEST(PointOps, HeadingRotationSnapsEdgesWithinAThousandth) {
    struct Row {
        const char* name;
        Point3 start, want;
    };
    // Angle 0: the rotation itself leaves the snapped values as they are.
    const Row rows[] = {
        {"x 0.0005 above 3.6", {3.6005, 0.25, 1}, {3.6, 0.25, 1}},
        {"x 0.002 above 3.6", {3.602, 0.25, 1}, {3.602, 0.25, 1}},
        {"x -3.5995", {-3.5995, 0.25, 1}, {-3.6, 0.25, 1}},
        {"z 5.1505", {0.25, 0.25, 5.1505}, {0.25, 0.25, 5.15}},
        {"y 2.8795", {0.25, 2.8795, 1}, {0.25, 2.88, 1}},
        {"y 2.882 stays", {0.25, 2.882, 1}, {0.25, 2.882, 1}},
    };
    for (const Row& r : rows) {
        OnePoint list(r.start);
        rotateAboutY(list.list.data(), 0.0);
        expectPoint(list.p(), r.want, r.name);
    }
    // The snap comes before the rotation: a quarter turn carries the snapped
    // x into z.
    OnePoint list({3.6005, 0, 0});
    rotateAboutY(list.list.data(), 90.0);
    // With z = 0 the turned z is just minus x times the sine, so an x that had not been snapped
    // would show up as about -3.6005.
    EXPECT_EQ(list.p().z, -3.6 * std::sin(toRadians(90.0)));
}

TEST(PointOps, ScaleSnapsBeforeTheBankAndZAfterScaling) {
    struct Row {
        const char* name;
        Vertex v;
        double sx, sy, sz;
        Point3 want;
    };
    // The snap looks at the scaled value: 0.3 is far from 0.36, but 0.3 x 1.2 reaches it. 0.345 is
    // 0.015 away and stays, as the float widened to double. In the last row 1.4375 x 2 = 2.875,
    // which becomes 2.88.
    const Row rows[] = {
        {"x x sx = 0.355", {0.355f, 0.25f, 1}, 1, 1, 1, {0.36, 0.25, 1}},
        {"x 0.3 scaled by 1.2", {0.3f, 0.25f, 1}, 1.2, 1, 1, {0.36, 0.25, 1}},
        {"x at 0.345 stays", {0.345f, 0.25f, 1}, 1, 1, 1, {static_cast<double>(0.345f), 0.25, 1}},
        {"y -0.715, x 0.725", {0.725f, -0.715f, 1}, 1, 1, 1, {0.72, -0.72, 1}},
        {"z 2.875", {0.25f, 0.25f, 2.875f}, 1, 1, 1, {0.25, 0.25, 2.88}},
        {"z 1.44 doubled", {0.25f, 0.25f, 1.4375f}, 1, 1, 2, {0.25, 0.25, 2.88}},
    };
    for (const Row& r : rows) {
        const Vertex model[] = {r.v, {-1, -1, -1}};
        OnePoint list({0, 0, 0});
        // A bank of 0 turns nothing, so the result shows scaling and snapping alone. The list
        // starts at zero, so what is compared comes from the model.
        EXPECT_EQ(scaleAndBank(model, list.list.data(), r.sx, r.sy, r.sz, 0.0), 1) << r.name;
        expectPoint(list.p(), r.want, r.name);
        expectPoint(list.list[1], kEnd, r.name);
    }
    // Snapped to 0.36 first, then turned a quarter onto y.
    const Vertex model[] = {{0.355f, 0, 0}, {-1, -1, -1}};
    OnePoint list({0, 0, 0});
    scaleAndBank(model, list.list.data(), 1, 1, 1, 90.0);
    // With y = 0 the banked y is x times the sine; 0.36 rather than 0.355 in the product proves
    // the order.
    EXPECT_EQ(list.p().y, 0.36 * std::sin(toRadians(90.0)));
}

TEST(PointOps, AWalkStopsAtTheFirstEndMarker) {
    std::vector<Point3> list(kPointListCapacity, Point3{0, 0, 0});
    list[0] = {0.25, 0.25, 0.25};
    list[1] = kEnd;
    // The same point again, behind the marker: it would become 0.75 as well if the walk went on.
    list[2] = {0.25, 0.25, 0.25};
    translatePoints(list.data(), 0.5, 0, 0);
    EXPECT_EQ(list[0].x, 0.75);
    expectPoint(list[1], kEnd, "end");
    EXPECT_EQ(list[2].x, 0.25);
}

// Poses entry `e` of the fixture's slot 0 at the slot's time.
std::vector<Point3> pose(SceneFixture& f, int e) {
    poseEntry(f.scene(), e, f.context().cameraPoints);
    std::vector<Point3> out;
    // Copies the points out up to the marker, since the next pose writes over the same camera
    // list.
    for (int i = 0; !isListEnd(f.camera()[i]); ++i) out.push_back(f.camera()[i]);
    return out;
}

// No coordinate lies within reach of a snapping value, so an entry at rest must keep them exactly.
const std::vector<Vertex> kShape = {{0.125f, 0.2f, 0.3f}, {-1.3f, 0.9f, -0.4f}, {0.5f, -1.1f, 1.5f}};

TEST(PoseEntry, AnEntryAtRestMovesOnlyByTheCameraDistance) {
    SceneFixture f;
    const int e = f.addObject(kShape, {test::triangle(0, 1, 2, 1)});
    const std::vector<Point3> got = pose(f, e);
    ASSERT_EQ(got.size(), kShape.size());
    for (size_t i = 0; i < kShape.size(); ++i) {
        // The float z is widened before the camera distance 3.212 is added in double; adding in
        // float would round differently.
        expectPoint(got[i], {kShape[i].x, kShape[i].y, static_cast<double>(kShape[i].z) + 3.212},
                    "vertex " + std::to_string(i));
    }
}

TEST(PoseEntry, PositionChannelsMoveTheOtherWay) {
    SceneFixture f;
    const int e = f.addObject({{0.125f, 0.25f, 0.5f}}, {});
    setKeys(f.channel(e, 0), {key(0.5f, 0)});
    setKeys(f.channel(e, 1), {key(-0.25f, 0)});
    setKeys(f.channel(e, 2), {key(1.0f, 0)});
    const std::vector<Point3> got = pose(f, e);
    ASSERT_EQ(got.size(), 1u);
    // Each channel is subtracted from its axis: 0.125 - 0.5, 0.25 + 0.25 and 0.5 - 1.0, the last
    // then pushed back by the camera distance.
    expectPoint(got[0], {-0.375, 0.5, -0.5 + 3.212}, "moved");
}

TEST(PoseEntry, AnglesUseTheSinglePrecisionConstants) {
    SceneFixture f;
    const int e = f.addObject({{1.0f, 0.0f, 0.0f}}, {});
    setKeys(f.channel(e, 3), {key(1.0f, 0)});  // heading 1 radian
    const std::vector<Point3> got = pose(f, e);
    ASSERT_EQ(got.size(), 1u);
    // The angle goes from radians to degrees and back, both times with a float constant widened to
    // double, so 1 radian does not come back as exactly 1.
    const double angle = 1.0 * 57.2957763671875 * 3.1415927410125732 / 180.0;
    EXPECT_EQ(got[0].x, std::cos(angle));
    EXPECT_EQ(got[0].z, -std::sin(angle) + 3.212);
    // Either exact constant in its place gives another value.
    EXPECT_NE(got[0].x, std::cos(1.0));
    EXPECT_NE(got[0].x, std::cos(1.0 * (180.0 / M_PI) * 3.1415927410125732 / 180.0));
    EXPECT_NE(got[0].x, std::cos(1.0 * 57.2957763671875 * M_PI / 180.0));
}

TEST(PoseEntry, PitchAndBankRotateAboutXAndZ) {
    SceneFixture f;
    const int e = f.addObject({{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}, {});
    setKeys(f.channel(e, 4), {key(1.0f, 0)});  // pitch carries y towards z
    std::vector<Point3> got = pose(f, e);
    const double angle = 57.2957763671875 * 3.1415927410125732 / 180.0;
    EXPECT_EQ(got[0].y, std::cos(angle));
    EXPECT_EQ(got[0].z, std::sin(angle) + 3.212);
    // Pitch goes back to zero so that the second pose shows the bank alone; it is read from the
    // second vertex, which lies on the x axis.
    setKeys(f.channel(e, 4), {key(0.0f, 0)});
    setKeys(f.channel(e, 5), {key(1.0f, 0)});  // bank carries x towards y
    got = pose(f, e);
    EXPECT_EQ(got[1].x, std::cos(angle));
    EXPECT_EQ(got[1].y, std::sin(angle));
}

// Four objects of one vertex; entry 3 sits at (0.5, 0.25, 1).
struct ParentScene {
    SceneFixture f;
    ParentScene(bool nullParent = false) {
        for (int i = 0; i < 3; ++i) f.addObject({{0.125f, 0.25f, 0.5f}}, {});
        // Either way the parent is entry 3, so the channels below and the tests can use one index.
        // The NULL entry is given no vertices, which is why the tests pose entry 3 only when it is
        // an object.
        if (nullParent) {
            f.addEntry("NULL");
        } else {
            f.addObject({{0.125f, 0.25f, 0.5f}}, {});
        }
        setKeys(f.channel(3, 0), {key(0.5f, 0)});
        setKeys(f.channel(3, 1), {key(0.25f, 0)});
        setKeys(f.channel(3, 2), {key(1.0f, 0)});
    }
};

// Where the shared vertex ends up when neither its own channels nor a parent move it.
const Point3 kAtRest = {0.125, 0.25, 0.5 + 3.212};

// Entry 1 names entry 3 and entry 3 names entry 1, yet neither is carried: entry 3 shows only its
// own move, 0.125 - 0.5 in x, 0.25 - 0.25 in y and 0.5 - 1.0 in z.
TEST(PoseEntry, OnlyEntryZerosParentFieldCounts) {
    ParentScene s;
    s.f.entry(1).parent = 3;
    s.f.entry(2).parent = 0;
    s.f.entry(3).parent = 1;
    for (int e = 0; e < 3; ++e) expectPoint(pose(s.f, e)[0], kAtRest, "entry " + std::to_string(e));
    expectPoint(pose(s.f, 3)[0], {-0.375, 0.0, -0.5 + 3.212}, "entry 3");
}

// The parent's x counts twice, once for its start and once for the current time: -0.5 - 0.5 =
// -1.0. Its y of 0.25 and z of 1 leave no net shift.
TEST(PoseEntry, AConstantParentCarriesEveryEntryByMinusTwoX) {
    for (bool nullParent : {false, true}) {
        ParentScene s(nullParent);
        s.f.entry(0).parent = 3;
        const std::string what = nullParent ? "NULL parent, entry " : "parent, entry ";
        for (int e = 0; e < 3; ++e) {
            expectPoint(pose(s.f, e)[0], {0.125 - 1.0, 0.25, 0.5 + 3.212}, what + std::to_string(e));
        }
        if (!nullParent) {
            // The parent carries itself too: its own move, then the parent's.
            expectPoint(pose(s.f, 3)[0], {0.125 - 1.5, 0.0, -0.5 + 3.212}, what + "3");
        }
    }
}

TEST(PoseEntry, TheParentsStartPositionIsTakenAtTimeZero) {
    ParentScene s(true);
    s.f.entry(0).parent = 3;
    // The x channel climbs linearly from 0 to 1 over ten time units, so at time 5 it reads 0.5.
    // Taking the start at the current time instead would shift the entry by -1.0.
    setKeys(s.f.channel(3, 0), {key(0, 0), key(1, 10, 3)});
    s.f.scene().time = 5.0f;
    // -q0 at time 0 is 0, -w0 at time 5 is -0.5.
    expectPoint(pose(s.f, 0)[0], {0.125 - 0.5, 0.25, 0.5 + 3.212}, "moving parent");
    // Posing must leave the scene's time as it was, because later evaluations read it.
    EXPECT_EQ(s.f.scene().time, 5.0f);
}

TEST(PoseEntry, TheParentsRotationTurnsTheEntry) {
    ParentScene s(true);
    s.f.entry(0).parent = 3;
    // Clears the parent's position, so that only its rotation acts and (0.125, 0.25) turns into
    // (-0.25, 0.125).
    for (int c = 0; c < 3; ++c) setKeys(s.f.channel(3, c), {key(0, 0)});
    setKeys(s.f.channel(3, 5), {key(static_cast<float>(M_PI / 2), 0)});  // a quarter bank
    const Point3 got = pose(s.f, 0)[0];
    // A quarter turn about z, off by the single-precision constants only.
    EXPECT_NEAR(got.x, -0.25, 1e-6);
    EXPECT_NEAR(got.y, 0.125, 1e-6);
}

TEST(PoseEntry, AParentNamingNoEntryIsIgnored) {
    // The scene has entries 0 to 3, so 4 is the first index past the end; 32767 and -32768 are the
    // limits of the 16-bit field.
    for (int parent : {4, 7, 39, 40, 99, 32767, -2, -32768}) {
        ParentScene s;
        s.f.entry(0).parent = static_cast<int16_t>(parent);
        expectPoint(pose(s.f, 0)[0], kAtRest, "parent " + std::to_string(parent));
    }
}

TEST(PoseEntry, LargeAndEmptyModels) {
    // More vertices than the lists hold: 1999 are posed and the end marker
    // is the list's last point (the sanitizer build checks nothing beyond).
    SceneFixture f;
    std::vector<Vertex> many(2500, Vertex{0.125f, 0.25f, 0.5f});
    const int big = f.addObject(many, {});
    poseEntry(f.scene(), big, f.context().cameraPoints);
    EXPECT_FALSE(isListEnd(f.camera()[1998]));
    expectPoint(f.camera()[1999], kEnd, "end of a large object");
    // Projection has to keep to the same limit: 1999 points, then the marker in the last slot.
    projectPoints(f.context(), f.context().cameraPoints, f.context().screenPoints);
    EXPECT_FALSE(isListEnd(f.screen()[1998]));
    expectPoint(f.screen()[1999], kEnd, "end of its projection");

    // An entry whose object failed to load poses to an empty list.
    const int missing = f.addEntry("missing.cob");
    // The camera list still holds the large object's points here, so the marker must be written at
    // index 0 or they would be taken for this entry's.
    poseEntry(f.scene(), missing, f.context().cameraPoints);
    expectPoint(f.camera()[0], kEnd, "empty model");
}

// Projects one camera point in a 720 x 576 field.
Point3 project(SceneFixture& f, Point3 p) {
    f.camera()[0] = p;
    f.camera()[1] = kEnd;
    projectPoints(f.context(), f.context().cameraPoints, f.context().screenPoints);
    return f.screen()[0];
}

TEST(ProjectPoints, DepthIsClampedToTheSinglePrecisionHundredth) {
    SceneFixture f;
    const double minDepth = 0.009999999776482582;
    struct Row {
        double z, depth;
    };
    // 0.0099999998 lies between the float 0.01 and 0.01 itself: kept.
    const Row rows[] = {{0.0, minDepth}, {-2.0, minDepth}, {0.0099999997, minDepth},
                        {0.0099999998, 0.0099999998}, {0.5, 0.5}};
    for (const Row& r : rows) {
        const Point3 s = project(f, {1.0, 0.5, r.z});
        // The screen point's z carries the depth after clamping, not the camera z.
        EXPECT_EQ(s.z, r.depth) << r.z;
        // Both axes scale by the field height 576, and only the centre differs. For z = 0.5, x is
        // -576 x 2.8014 + 360, about -1253.6. The grouping matters because the comparison is
        // exact.
        EXPECT_EQ(s.x, -(576.0 * 1.0) * (1.4007 / r.depth) + 360.0) << r.z;
        EXPECT_EQ(s.y, -(576.0 * 0.5) * (1.4007 / r.depth) + 288.0) << r.z;
    }
    EXPECT_NE(project(f, {1.0, 0.5, 0.0}).x, -(576.0 * 1.0) * (1.4007 / 0.01) + 360.0);
}

TEST(ProjectPoints, CoordinatesNearZeroLandOnTheCentre) {
    SceneFixture f;
    const Point3 s = project(f, {0.004, -0.009, 2.0});
    EXPECT_EQ(s.x, 360.0);
    EXPECT_EQ(s.y, 288.0);
    // The zeroing is written back into the camera list, so projection changes its input; z is left
    // alone.
    EXPECT_EQ(f.camera()[0].x, 0.0);
    EXPECT_EQ(f.camera()[0].y, 0.0);
    EXPECT_EQ(f.camera()[0].z, 2.0);
    // The limit itself is outside the zeroed range: 0.01 and -0.01 are both kept.
    const Point3 edge = project(f, {0.01, -0.01, 2.0});
    EXPECT_EQ(f.camera()[0].x, 0.01);
    EXPECT_NE(edge.x, 360.0);
    EXPECT_NE(edge.y, 288.0);
}

TEST(ProjectPoints, MirrorFlagsTurnTheImage) {
    SceneFixture f;
    // The offset from the centre is 576 x 0.5 x 1.4007 / 2, about 201.7 pixels, towards smaller x
    // and y when nothing is mirrored.
    const Point3 plain = project(f, {0.5, 0.5, 2.0});
    EXPECT_LT(plain.x, 360.0);
    EXPECT_LT(plain.y, 288.0);
    f.context().mirrorX = 1;
    const Point3 mx = project(f, {0.5, 0.5, 2.0});
    EXPECT_GT(mx.x, 360.0);
    // Equal offsets on either side, up to the rounding of sums that fall in
    // different binades.
    EXPECT_NEAR(mx.x - 360.0, 360.0 - plain.x, 1e-9);
    EXPECT_EQ(mx.y, plain.y);
    f.context().mirrorX = 0;
    f.context().mirrorY = 1;
    const Point3 my = project(f, {0.5, 0.5, 2.0});
    EXPECT_EQ(my.x, plain.x);
    EXPECT_GT(my.y, 288.0);
    // The stored scales are still positive after the mirrored projections, so a flag's sign does
    // not carry over into the next call.
    EXPECT_EQ(f.context().projScaleX, 576.0f);
    EXPECT_EQ(f.context().projScaleY, 576.0f);
}

TEST(ProjectPoints, EndsTheScreenListAfterTheLastPoint) {
    SceneFixture f;
    f.camera()[0] = {0.5, 0.5, 2.0};
    f.camera()[1] = {-0.5, 0.5, 3.0};
    f.camera()[2] = kEnd;
    // A value that is not the marker, so finding the marker in this slot proves that projection
    // wrote it.
    f.screen()[2] = {7, 7, 7};
    projectPoints(f.context(), f.context().cameraPoints, f.context().screenPoints);
    EXPECT_FALSE(isListEnd(f.screen()[1]));
    expectPoint(f.screen()[2], kEnd, "end");
}

}  // namespace
}  // namespace kvr
