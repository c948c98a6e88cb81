// The JSON scene description: its errors, its shapes and the round trip
// description -> files -> description -> files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "authoring/description.h"
#include "authoring/description_mesh.h"
#include "authoring/object_file.h"
#include "authoring/scene_file.h"

using namespace kvrauthor;

namespace {

// The stream buffer is copied whole, so line breaks and spaces come through. A file that cannot be
// opened gives an empty string here, not an error.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One object as a bare JSON value, so the tests can put it in an "objects" array or after
// "object". The corners start at the larger x and the larger y and go round by way of the smaller
// x; the winding and mapping checks below depend on that order.
const char* kQuadObject = R"({"file": "q.cob", "parts": [{"quad": {"corners":
    [[3.6, 2.88, 0], [-3.6, 2.88, 0], [-3.6, -2.88, 0], [3.6, -2.88, 0]], "kind": 1, "uv": "frame"}}]})";

// Both arguments are pasted in as raw JSON. `extra` lands in front of "objects" and must bring its
// own trailing comma, as in "format": "old", followed by a space. `entry` lands inside the array
// brackets, so it is one entry or several separated by commas.
std::string sceneWith(const std::string& entry, const std::string& extra = "") {
    return std::string(R"({)") + extra + R"("objects": [)" + kQuadObject + R"(], "entries": [)" + entry + "]}";
}

// (P2 - P1) x (P1 - P0) of a polygon.
std::array<double, 3> faceNormal(const ObjectDescription& o, const DescPolygon& p) {
    // Only the first three vertices are read, and the result is not scaled to length 1, so callers
    // may rely on its sign but not on its size.
    const DescVertex& a = o.points[p.vertexIndex[0]];
    const DescVertex& b = o.points[p.vertexIndex[1]];
    const DescVertex& c = o.points[p.vertexIndex[2]];
    double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, v[3] = {c.x - b.x, c.y - b.y, c.z - b.z};
    // This is v x u, not u x v; swapping them would flip every sign tested below. For (3.6, 2.88),
    // (-3.6, 2.88), (-3.6, -2.88) at z 0, u is (-7.2, 0, 0) and v is (0, -5.76, 0), so z is 0 -
    // (-5.76)(-7.2) = -41.472, towards the camera.
    return {v[1] * u[2] - v[2] * u[1], v[2] * u[0] - v[0] * u[2], v[0] * u[1] - v[1] * u[0]};
}

}  // namespace

// Each case is meant to break one rule, and the error has to say where: the path is a JSON
// pointer, with array positions counted from 0. To add a rule, add a row; the loop at the end
// needs no change.
TEST(Description, ErrorsNameFilePathAndExpectation) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;  // a part of the error message
    };
    // An entry with nothing wrong in it, for the case where the fault lies elsewhere in the text.
    // In a raw string the two backslashes reach the parser as a JSON escape for one, so the name
    // is \q.cob and has the directory separator that names need.
    const std::string ok = R"({"object": "\\q.cob", "positionZ": -4.856032})";
    // The first three rows also pin the file name in front of the path; the others start at the
    // path. In the first row the text is 13 characters long, so the error at column 14 is just
    // past its end.
    const Case cases[] = {
        {"not JSON", "{\"entries\": [", "s.json: line 1, column 14: not valid JSON"},
        {"unknown top field", R"({"entries": [], "colour": 1})", "s.json: /colour: unknown field \"colour\""},
        {"no entries", R"({"objects": []})", "s.json: /: missing required field \"entries\""},
        {"empty entries", R"({"entries": []})", "/entries: expected at least one entry"},
        {"unknown entry field", sceneWith(R"({"object": "\\q.cob", "speed": 1})"),
         "/entries/0/speed: unknown field \"speed\""},
        {"wrong channel type", sceneWith(R"({"object": "\\q.cob", "heading": "fast"})"),
         "/entries/0/heading: expected a number or an array of keys, found a string"},
        {"missing key time", sceneWith(R"({"object": "\\q.cob", "heading": [{"value": 1}]})"),
         "/entries/0/heading/0: missing required field \"time\""},
        {"bad shape name", sceneWith(R"({"object": "\\q.cob", "heading": [{"time": 0, "value": 1, "shape": "cubic"}]})"),
         "/entries/0/heading/0/shape: unknown shape \"cubic\""},
        {"parameter of another shape",
         sceneWith(R"({"object": "\\q.cob", "bank": [{"time": 0, "value": 1, "shape": "linear", "tension": 1}]})"),
         "/entries/0/bank/0/tension: unknown field \"tension\""},
        {"named and raw parameters",
         sceneWith(R"({"object": "\\q.cob", "bank": [{"time": 0, "value": 1, "shape": "tcb", "bias": 1, "params": [0,0,0,0,0,0]}]})"),
         "/entries/0/bank/0/bias: \"bias\" cannot be combined with \"params\""},
        {"keys out of order",
         sceneWith(R"({"object": "\\q.cob", "pitch": [{"time": 2, "value": 1}, {"time": 2, "value": 0}]})"),
         "/entries/0/pitch/1/time: expected a time greater than the previous key's"},
        {"too many keys, current", sceneWith([] {
             std::string keys;
             // Times 0 to 50 rise strictly, so the 51 keys keep the order rule and break only the
             // limit of 50. The comma goes before every key but the first.
             for (int i = 0; i < 51; ++i) keys += (i ? "," : "") + std::string("{\"time\": ") + std::to_string(i) + ", \"value\": 0}";
             return R"({"object": "\\q.cob", "pitch": [)" + keys + "]}";
         }()),
         "/entries/0/pitch: too many keys: 51, at most 50"},
        {"too many keys, old", sceneWith([] {
             std::string keys;
             // 31 keys are one too many for the old format, though the current one, with its limit
             // of 50, has room for them. The "format" field passed as `extra` below is what
             // selects the lower limit.
             for (int i = 0; i < 31; ++i) keys += (i ? "," : "") + std::string("{\"time\": ") + std::to_string(i) + ", \"value\": 0}";
             return R"({"object": "\\q.cob", "pitch": [)" + keys + "]}";
         }(), R"("format": "old", )"),
         "/entries/0/pitch: too many keys: 31, at most 30"},
        {"old format has no scale z", sceneWith(R"({"object": "\\q.cob", "scaleZ": 1})", R"("format": "old", )"),
         "/entries/0/scaleZ: unknown field \"scaleZ\""},
        {"old format has no parent", sceneWith(R"({"object": "\\q.cob", "parent": 0})", R"("format": "old", )"),
         "/entries/0/parent: unknown field \"parent\""},
        {"bad format", sceneWith(ok, R"("format": "new", )"), "/format: expected \"current\" or \"old\""},
        {"parent out of range", sceneWith(R"({"object": "\\q.cob", "parent": 1})"),
         "/entries/0/parent: expected an integer from -1 to 0, found 1"},
        {"parent not an integer", sceneWith(R"({"object": "\\q.cob", "parent": 0.5})"),
         "/entries/0/parent: expected an integer, found a number"},
        {"name without separator", sceneWith(R"({"object": "q.cob"})"),
         "/entries/0/object: expected \"NULL\" or a name with a directory separator"},
        {"object file with a path", R"({"object": {"file": "../q.cob", "parts": []}})",
         "/object/file: expected a lower-case file name"},
        {"object without polygons", R"({"object": {"file": "q.cob", "parts": []}})",
         "/object/parts: expected parts giving at least one point and one polygon"},
        {"two shapes in one part",
         R"({"object": {"file": "q.cob", "parts": [{"quad": {}, "box": {}}]}})",
         "/object/parts/0: expected exactly one of quad, grid, box or mesh"},
        {"quad with three corners",
         R"({"object": {"file": "q.cob", "parts": [{"quad": {"corners": [[0,0,0],[1,0,0],[1,1,0]], "kind": 1}}]}})",
         "/object/parts/0/quad/corners: expected an array of 4 corners, found an array"},
        {"surface kind out of range",
         R"({"object": {"file": "q.cob", "parts": [{"quad": {"corners": [[0,0,0],[1,0,0],[1,1,0],[0,1,0]], "kind": 10}}]}})",
         "/object/parts/0/quad/kind: expected an integer from -1 to 9, found 10"},
        {"vertex index outside the mesh",
         R"({"object": {"file": "q.cob", "parts": [{"mesh": {"points": [[0,0,0],[1,0,0],[1,1,0]], "polygons": [{"vertices": [0, 1, 3], "kind": 1}]}}]}})",
         "/object/parts/0/mesh/polygons/0/vertices/2: expected an integer from 0 to 2, found 3"},
        {"the end-of-list point",
         R"({"object": {"file": "q.cob", "parts": [{"mesh": {"points": [[0,0,0],[-1,-1,-1],[1,1,0]], "polygons": [{"vertices": [0, 1, 2], "kind": 1}]}}]}})",
         "/object/parts/0/mesh/points/1: the point (-1, -1, -1) ends a vertex list"},
        {"box with max below min",
         R"({"object": {"file": "q.cob", "parts": [{"box": {"min": [0,0,0], "max": [1,0,1], "faces": {}}}]}})",
         "/object/parts/0/box/max: expected max > min on every axis"},
        {"unknown box face",
         R"({"object": {"file": "q.cob", "parts": [{"box": {"min": [0,0,0], "max": [1,1,1], "faces": {"lid": {"kind": 0}}}}]}})",
         "/object/parts/0/box/faces/lid: unknown field \"lid\""},
        {"number too large for single precision", sceneWith(R"({"object": "\\q.cob", "bank": 1e39})"),
         "/entries/0/bank: number out of the single-precision range"},
        {"object defined twice", std::string(R"({"objects": [)") + kQuadObject + "," + kQuadObject +
                                     R"(], "entries": [{"object": "NULL"}]})",
         "/objects/1/file: object file defined twice"},
    };
    for (const Case& c : cases) {
        try {
            parseDescription(c.text, "s.json");
            // Reached only if parsing did not throw. It records the failure and lets the loop go
            // on, so one accepted text does not hide the results of the later cases.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const DescriptionError& e) {
            // A substring match, so a row may leave out the file name or the end of the message.
            // An exception of another type is not caught here and fails the test.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": got \"" << e.what() << "\"";
        }
    }
    // 41 entries exceed the scene's object slots.
    std::string many;
    // Null entries need no object definition, so the number of entries is the only thing wrong
    // with this text.
    for (int i = 0; i < 41; ++i) many += std::string(i ? "," : "") + R"({"object": "NULL"})";
    EXPECT_THROW(parseDescription(R"({"entries": [)" + many + "]}", "s.json"), DescriptionError);
}

// The five heading keys cover the named shapes, a named parameter outside the shape's usual set
// and a numeric shape with raw parameters. Key times must rise, hence 0, 2, 3, 4, 5.
TEST(Description, KeysTakeTheirShapesNamedParametersAndShorthand) {
    Description d = parseDescription(sceneWith(R"({"object": "objects\\q.cob", "parent": -1,
        "positionZ": -4.5,
        "heading": [{"time": 0, "value": 0, "shape": "tcb", "tension": 0.5, "continuity": -0.25, "bias": 1},
                    {"time": 2, "value": 1, "shape": "hermite", "inTangent": 3, "outTangent": 4},
                    {"time": 3, "value": 2, "shape": "bezier", "handleIn": [-0.5, 0.25], "handleOut": [0.5, -0.25]},
                    {"time": 4, "value": 3, "shape": "linear", "bezierOut": 7},
                    {"time": 5, "value": 4, "shape": 9, "params": [1, 2, 3, 4, 5, 6]}]})"),
                                     "s.json");
    // Channels are found by index: positionZ is 2 and heading is 3.
    const DescEntry& e = d.scene.entries.at(0);
    ASSERT_EQ(e.channels[2].size(), 1u);  // a number is one linear key at time 0
    EXPECT_EQ(e.channels[2][0].value, -4.5f);
    EXPECT_EQ(e.channels[2][0].shape, 3);
    const auto& h = e.channels[3];
    // Stops the test on a wrong count, since the loop below indexes five keys.
    ASSERT_EQ(h.size(), 5u);
    // One row per key, showing which of the six slots each name fills: tension, continuity and
    // bias take 0 to 2; the hermite tangents take 3 and 4; handleIn takes 0 and 1 and handleOut 2
    // and 3; bezierOut on a linear key takes 1. Slots not named stay 0.
    const float expected[5][6] = {{0.5f, -0.25f, 1, 0, 0, 0}, {0, 0, 0, 3, 4, 0}, {-0.5f, 0.25f, 0.5f, -0.25f, 0, 0},
                                  {0, 7, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}};
    // The numbers behind tcb, hermite, bezier and linear, in the order of the keys. The last key
    // gives its shape as the number 9, which is kept as it is.
    const int shapes[5] = {0, 1, 5, 3, 9};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(h[k].shape, shapes[k]) << k;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(h[k].param[i], expected[k][i]) << k << " " << i;
    }
    EXPECT_TRUE(e.channels[6].empty());  // a channel not given has no keys
}

TEST(Description, ShapesAreWoundToBeSeenFromTheirVisibleSide) {
    // A quad in the picture plane faces the camera (normal towards -z), so
    // facing = view . normal <= 0 for a camera looking along +z.
    ObjectDescription q = parseDescription(std::string(R"({"object": )") + kQuadObject + "}", "q.json").object;
    // The four corners become two triangles, and both must face the same way or half of the quad
    // would vanish from view.
    ASSERT_EQ(q.polygons.size(), 2u);
    for (const DescPolygon& p : q.polygons) EXPECT_LT(faceNormal(q, p)[2], 0.0);
    // The full-frame mapping puts the left of the screen (larger x) at u 0.
    EXPECT_EQ(q.polygons[0].texCoord[0], 0.0f);
    EXPECT_EQ(q.polygons[0].texCoord[1], 0.0f);
    // Coordinates are stored as u, v pairs per vertex, so 4 and 5 belong to the third vertex,
    // which is at the opposite corner of the picture from the first.
    EXPECT_EQ(q.polygons[0].texCoord[4], 1.0f);
    EXPECT_EQ(q.polygons[0].texCoord[5], 1.0f);

    // Every box face points outwards, or inwards for an inside box.
    const std::array<double, 3> outward[6] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    // Each pass starts with an empty box, so polygon numbers count from 0 for both windings.
    for (bool inside : {false, true}) {
        ObjectDescription box;
        // Faces are added in index order, two triangles each. That is what lets i / 2 below find
        // the face of polygon i: polygons 6 and 7 belong to face 3, whose outward direction is -x.
        for (int f = 0; f < kBoxFaceCount; ++f) {
            BoxFace spec;
            spec.present = true;
            spec.inside = inside;
            addBoxFace(box, {-1, -2, -3}, {1, 2, 3}, f, spec);
        }
        // Six faces of two triangles. A larger count would index past the six rows of `outward`,
        // so the test stops here.
        ASSERT_EQ(box.polygons.size(), 12u);
        for (size_t i = 0; i < box.polygons.size(); ++i) {
            auto n = faceNormal(box, box.polygons[i]);
            const auto& o = outward[i / 2];
            // The faces lie square to the axes, so the sign of the dot product alone tells
            // outwards from inwards.
            double dot = n[0] * o[0] + n[1] * o[1] + n[2] * o[2];
            if (inside) EXPECT_LT(dot, 0.0) << kBoxFaceNames[i / 2];
            else EXPECT_GT(dot, 0.0) << kBoxFaceNames[i / 2];
        }
    }

    // A grid gives every cell its own four vertices and interpolated coordinates.
    ObjectDescription grid = parseDescription(R"({"object": {"file": "g.cob", "parts": [{"grid": {"corners":
        [[3.6, 2.88, 0], [-3.6, 2.88, 0], [-3.6, -2.88, 0], [3.6, -2.88, 0]], "columns": 2, "rows": 2, "kind": 2,
        "uv": [[0, 0], [1, 0], [1, 1], [0, 1]]}}]}})", "g.json").object;
    // Four cells of four vertices; sharing vertices between cells would give only 9. With two
    // triangles a cell there are 8 polygons, and the last cell's pair is 6 and 7.
    ASSERT_EQ(grid.points.size(), 16u);
    ASSERT_EQ(grid.polygons.size(), 8u);
    // Cell (1, 1), the bottom right: its first vertex is the centre.
    const DescPolygon& last = grid.polygons[6];
    // Halfway between 3.6 and -3.6 is exactly 0, and the coordinates there are exactly 0.5, so
    // plain equality is enough.
    EXPECT_EQ(grid.points[last.vertexIndex[0]].x, 0.0f);
    EXPECT_EQ(last.texCoord[0], 0.5f);
    EXPECT_EQ(last.texCoord[1], 0.5f);
    EXPECT_EQ(last.texCoord[4], 1.0f);
    EXPECT_EQ(last.surfaceKind, 2);
}

TEST(Description, ObjectFileOfFollowsTheLoadersPathRule) {
    // The directory is dropped and the rest is put in lower case. The next line mixes both
    // separators: whichever comes last ends the directory.
    EXPECT_EQ(objectFileOf("objects\\Card.COB"), "card.cob");
    EXPECT_EQ(objectFileOf("a\\b/c.cob"), "c.cob");
    EXPECT_EQ(objectFileOf("\\card.cob"), "card.cob");  // the first character is not searched
    EXPECT_EQ(objectFileOf("NULL"), "");
}

TEST(Description, DumpReadsBackToTheSameBytesForOddValues) {
    // Values that print badly: -0, subnormals, the largest float, values
    // whose shortest text could round twice; unknown shapes and raw params.
    SceneDescription s;
    DescEntry e;
    // By the path rule this names odd.cob, the file given to the object further down.
    e.object = "x\\odd.cob";
    // With a single entry, 0 is the highest parent index the parser accepts.
    e.parent = 0;
    const float odd[] = {-0.0f, 1e-45f, 3.4028235e38f, 0.1f, 16.666666f, -4.856032f, 1.0000001f, 5e-39f};
    float t = 0;
    for (float v : odd) {
        DescKey k;
        k.time = t;
        t += 1.0f;
        k.value = v;
        // t has already moved on, so it runs from 1 to 8 here: the shapes are 1 to 7 and then 0,
        // and each key goes to a channel of its own, 1 to 8. The value is repeated in every third
        // parameter slot; the third key, for example, is linear with the largest float in slots 0
        // and 3, which its named parameters do not all cover.
        k.shape = static_cast<int32_t>(t) % 8;
        for (int i = 0; i < 6; ++i) k.param[i] = (i + static_cast<int>(t)) % 3 ? 0.0f : v;
        e.channels[static_cast<size_t>(t) % 9].push_back(k);
    }
    s.entries.push_back(e);
    ObjectDescription o;
    o.file = "odd.cob";
    o.points = {{-0.0f, 1e-45f, 0.3f}, {1, 2, 3}, {4, 5, 6}};
    DescPolygon p;
    p.vertexIndex[0] = 0, p.vertexIndex[1] = 1, p.vertexIndex[2] = 2, p.vertexIndex[3] = 1;
    p.surfaceKind = -1;
    p.texCoord[3] = 0.7f;
    o.polygons = {p};
    o.header = {1, -2, 3};
    o.frames = {DescFrame{7, {8, 9}, {{1, 1, 1}}}};
    s.objects.push_back(o);

    Description d;
    d.scene = s;
    Description back = parseDescription(dumpDescription(d), "dump.json");
    // Bytes are compared because -0 and 0 are equal as floats, so a lost sign would pass a
    // comparison of values.
    EXPECT_EQ(encodeScene(back.scene), encodeScene(s));
    ASSERT_EQ(back.scene.objects.size(), 1u);
    EXPECT_EQ(encodeObject(back.scene.objects[0]), encodeObject(o));
}

TEST(Description, DecodeRejectsWhatTheFormatCannotHold) {
    // An object file the writers can make but a description cannot name:
    // polygons without their terminator record.
    Mesh mesh;
    mesh.addPoint(0, 0, 0);
    mesh.addPoint(1, 0, 0);
    mesh.addPoint(1, 1, 0);
    mesh.addTriangle(0, 1, 2, 1);
    ObjectFile file = mesh.toFile();
    // toFile puts the polygons in the second chunk; std::get throws if another kind of chunk is
    // there.
    std::get<PolygonsChunk>(file.chunks[1]).terminator = false;
    EXPECT_THROW(decodeObject(encodeObject(file), "o.cob"), DescriptionError);
    // Without polygons the loader refuses the object.
    ObjectFile pointsOnly;
    // The same three points as the mesh above, but put together without toFile, so no polygons
    // chunk is added.
    pointsOnly.chunks.push_back(PointsChunk{mesh.points});
    pointsOnly.formSize = 200;
    EXPECT_THROW(decodeObject(encodeObject(pointsOnly), "o.cob"), DescriptionError);
    // A scene key count beyond the key slots.
    SceneFile scene;
    // Only the count is changed and no keys are added: 51 is one more than the current format
    // holds.
    scene.addEntry("x\\a.cob").channels[0].keyCount = 51;
    EXPECT_THROW(decodeScene(encodeScene(scene), SceneFormat::current, "s.sce"), DescriptionError);
}

// Every sample: compile, dump, compile again gives the same bytes, for the
// scene file and each of its object files.
TEST(SampleLibrary, EveryDescriptionRoundTripsToTheSameBytes) {
    int scenes = 0;
    for (const auto& item : std::filesystem::directory_iterator(KVR_TEST_SAMPLES_DIR)) {
        if (item.path().extension() != ".json") continue;
        SCOPED_TRACE(item.path().filename().string());
        Description first = parseDescription(readText(item.path()), item.path().string());
        // A sample has to describe a scene; one that describes a lone object ends the test here.
        ASSERT_FALSE(first.isObject);
        std::vector<uint8_t> sceneBytes = encodeScene(first.scene);

        Description dumped;
        // This assignment replaces the whole scene, objects included, so it must come before the
        // loop that adds the decoded objects. The format is passed in from the description that
        // produced the bytes.
        dumped.scene = decodeScene(sceneBytes, first.scene.format, "scene");
        for (const ObjectDescription& o : first.scene.objects) {
            ObjectDescription back = decodeObject(encodeObject(o), o.file);
            // The dumped text must define each object under the name its entries refer to.
            back.file = o.file;
            dumped.scene.objects.push_back(back);
        }
        Description second = parseDescription(dumpDescription(dumped), "dumped.json");
        EXPECT_EQ(encodeScene(second.scene), sceneBytes);
        // Objects are compared by position, so the counts must agree before indexing, and the
        // order has to survive the trip too.
        ASSERT_EQ(second.scene.objects.size(), first.scene.objects.size());
        for (size_t i = 0; i < first.scene.objects.size(); ++i)
            EXPECT_EQ(encodeObject(second.scene.objects[i]), encodeObject(first.scene.objects[i]))
                << first.scene.objects[i].file;
        ++scenes;
    }
    // Without this, a directory holding no descriptions would pass with nothing checked.
    EXPECT_GT(scenes, 0);
}
