// Reading the JSON scene description into checked records.
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "authoring/description.h"
#include "authoring/description_mesh.h"

namespace kvrauthor {

// Turns JSON text into checked Description records. The text is parsed into one JSON document, and
// a lightweight cursor then walks it, carrying the path of the value it stands on so that a
// failure can say where it happened. The readers call one another downwards: root to scene or
// object, object to parts, entry to channels to keys. Each reader checks the type, field names and
// range of a value before using it, and the first failure throws and abandons the whole result.
// Shape parts are expanded into points and polygons while reading, so the records hold only raw
// meshes.
const char* const kChannelNames[kDescChannelCount] = {
    "positionX", "positionY", "positionZ", "heading", "pitch",
    "bank",      "scaleX",    "scaleY",    "scaleZ"};

// The position in this table is the number stored in DescKey::shape: "tcb" is stored as 0,
// "linear" as 3 and "bezier" as 5. Reordering the names would change the meaning of descriptions
// and break the switch in readKey.
const char* const kShapeNames[6] = {"tcb", "hermite", "hermite2", "linear", "step", "bezier"};

namespace {

using nlohmann::json;

// Integers are tested before numbers because the library's is_number is true for them too. In the
// other order, every integer would be reported as "a number".
const char* typeName(const json& j) {
    if (j.is_null()) return "null";
    if (j.is_boolean()) return "a boolean";
    if (j.is_number_integer() || j.is_number_unsigned()) return "an integer";
    if (j.is_number()) return "a number";
    if (j.is_string()) return "a string";
    if (j.is_array()) return "an array";
    return "an object";
}

// A value of the document with its JSON pointer, for precise messages.
class Node {
public:
    // The JSON value and the file name are kept by reference and only the path is owned. Both must
    // outlive the cursor and every cursor derived from it, which parseDescription ensures by
    // holding the document until reading is done.
    Node(const json& value, std::string path, const std::string& file)
        : j_(value), path_(std::move(path)), file_(file) {}

    const json& value() const { return j_; }
    const std::string& path() const { return path_; }

    // The root has an empty path, which is shown as "/" so that the message still has a location.
    [[noreturn]] void fail(const std::string& what) const {
        throw DescriptionError(file_ + ": " + (path_.empty() ? "/" : path_) + ": " + what);
    }
    [[noreturn]] void expected(const std::string& what) const {
        fail("expected " + what + ", found " + typeName(j_));
    }

    // False when the value is not an object at all. A field given as null counts as present, so it
    // goes on to the type check of its reader and is not treated as absent.
    bool has(const char* key) const { return j_.contains(key); }
    Node at(const char* key) const {
        if (!j_.contains(key)) fail(std::string("missing required field \"") + key + "\"");
        return Node(j_.at(key), path_ + "/" + key, file_);
    }
    // The index must be below the size of an array. Callers check type and size first, since a bad
    // index would raise the library's own exception instead of a DescriptionError with a path.
    Node item(size_t i) const { return Node(j_.at(i), path_ + "/" + std::to_string(i), file_); }
    // For an object this is the number of fields; for a string, number or boolean the library
    // answers 1, and for null 0. A size test therefore says nothing about the type and is paired
    // with an array or object check.
    size_t size() const { return j_.size(); }

    // An object whose keys are all in `allowed`.
    void object(std::initializer_list<const char*> allowed) const {
        if (!j_.is_object()) expected("an object");
        // The unknown field's own path goes into the message, not that of the enclosing object.
        // This makes a misspelt optional field an error, where it would otherwise silently leave
        // its default in place.
        for (auto it = j_.begin(); it != j_.end(); ++it) {
            bool known = false;
            for (const char* key : allowed) known = known || it.key() == key;
            if (!known) {
                std::string list;
                for (const char* key : allowed) list += (list.empty() ? "" : ", ") + std::string(key);
                Node(it.value(), path_ + "/" + it.key(), file_)
                    .fail("unknown field \"" + it.key() + "\" (expected one of: " + list + ")");
            }
        }
    }
    void array() const {
        if (!j_.is_array()) expected("an array");
    }
    // Checks only the shape of the array. The elements are checked one by one when the caller
    // reads them with number().
    void arrayOf(size_t n) const {
        if (!j_.is_array() || j_.size() != n) expected("an array of " + std::to_string(n) + " numbers");
    }
    float number() const {
        if (!j_.is_number()) expected("a number");
        double d = j_.get<double>();
        // The range test comes after narrowing, because the records store single precision: 1e39
        // is a valid double but becomes infinite as a float and is refused. Callers can rely on a
        // finite result.
        float f = static_cast<float>(d);
        if (!std::isfinite(f)) fail("number out of the single-precision range");
        return f;
    }
    int64_t integer(int64_t lo, int64_t hi) const {
        // A value written as 2.0 is a floating-point number to the JSON library and is refused
        // here, even though it is whole.
        if (!j_.is_number_integer() && !j_.is_number_unsigned()) expected("an integer");
        // The library keeps non-negative integers as unsigned 64-bit. Clamping to INT64_MAX before
        // the cast stops a huge value from wrapping to a negative one that might pass the range
        // test; the message then shows the clamped value.
        int64_t v = j_.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(
                                                  j_.get<uint64_t>(), INT64_MAX))
                                            : j_.get<int64_t>();
        // Both bounds are inclusive. Callers narrow the result to 32 or 16 bits, which keeps the
        // value because the bounds they pass fit the smaller type.
        if (v < lo || v > hi)
            fail("expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi) +
                 ", found " + std::to_string(v));
        return v;
    }
    std::string string() const {
        if (!j_.is_string()) expected("a string");
        return j_.get<std::string>();
    }

private:
    // Being references, these two members also make the class non-assignable: a cursor is made
    // anew for each value and never moved on to another.
    const json& j_;
    std::string path_;
    const std::string& file_;
};

DescVertex readVertex(const Node& n) {
    n.arrayOf(3);
    // Braced initialisation evaluates from left to right, so when several coordinates are bad the
    // first one is reported.
    return {n.item(0).number(), n.item(1).number(), n.item(2).number()};
}

std::vector<DescVertex> readPoints(const Node& n) {
    n.array();
    std::vector<DescVertex> points;
    for (size_t i = 0; i < n.size(); ++i) {
        DescVertex v = readVertex(n.item(i));
        // The comparison is on the narrowed floats, so a coordinate that merely rounds to -1 in
        // single precision is caught as well.
        if (v.x == -1.0f && v.y == -1.0f && v.z == -1.0f)
            n.item(i).fail("the point (-1, -1, -1) ends a vertex list and cannot be stored");
        points.push_back(v);
    }
    return points;
}

std::array<float, 2> readPair(const Node& n) {
    n.arrayOf(2);
    return {n.item(0).number(), n.item(1).number()};
}

// The kind range for quads, grids and box faces. A raw mesh does not go through here and accepts
// any 32-bit value.
int32_t readKind(const Node& n) { return static_cast<int32_t>(n.integer(-1, 9)); }

// Four (u, v) pairs, or "frame" (the full-frame mapping of the corners).
UvSpec readUv(const Node& n, size_t count) {
    // The result has either the frame flag set and no pairs, or exactly `count` pairs. The mesh
    // builders test the flag first and otherwise need four pairs.
    UvSpec uv;
    if (n.value().is_string()) {
        if (n.string() != "frame") n.fail("expected \"frame\" or an array of (u, v) pairs");
        uv.frame = true;
        return uv;
    }
    if (!n.value().is_array() || n.size() != count)
        n.expected("\"frame\" or an array of " + std::to_string(count) + " (u, v) pairs");
    for (size_t i = 0; i < count; ++i) uv.pairs.push_back(readPair(n.item(i)));
    return uv;
}

void readCorners(const Node& n, DescVertex corners[4]) {
    if (!n.value().is_array() || n.size() != 4) n.expected("an array of 4 corners");
    for (size_t i = 0; i < 4; ++i) corners[i] = readVertex(n.item(i));
}

void readQuad(const Node& n, ObjectDescription& object) {
    n.object({"corners", "kind", "uv"});
    DescVertex corners[4];
    readCorners(n.at("corners"), corners);
    int32_t kind = readKind(n.at("kind"));
    // Without "uv" the default UvSpec has neither flag nor pairs, which gives zero texture
    // coordinates.
    UvSpec uv = n.has("uv") ? readUv(n.at("uv"), 4) : UvSpec{};
    addQuad(object, corners, kind, uv);
}

void readGrid(const Node& n, ObjectDescription& object) {
    n.object({"corners", "columns", "rows", "kind", "uv"});
    DescVertex corners[4];
    readCorners(n.at("corners"), corners);
    // The bounds keep the cell sizes free of division by zero and limit what one grid can expand
    // to: 400 x 400 cells of four vertices are 640000 points. The vertex limit is much tighter, as
    // 499 cells give 1996 points and pass while 500 give 2000 and are refused by readObject.
    int columns = static_cast<int>(n.at("columns").integer(1, 400));
    int rows = static_cast<int>(n.at("rows").integer(1, 400));
    int32_t kind = readKind(n.at("kind"));
    UvSpec uv = n.has("uv") ? readUv(n.at("uv"), 4) : UvSpec{};
    addGrid(object, corners, columns, rows, kind, uv);
}

void readBox(const Node& n, ObjectDescription& object) {
    n.object({"min", "max", "inside", "faces"});
    bool inside = false;
    if (n.has("inside")) {
        if (!n.at("inside").value().is_boolean()) n.at("inside").expected("true or false");
        inside = n.at("inside").value().get<bool>();
    }
    DescVertex lo = readVertex(n.at("min"));
    DescVertex hi = readVertex(n.at("max"));
    // Equal values are refused too, so a flat box is an error. The test is on the stored floats,
    // and two limits that differ only beyond single precision count as equal.
    if (!(lo.x < hi.x && lo.y < hi.y && lo.z < hi.z)) n.at("max").fail("expected max > min on every axis");
    Node faces = n.at("faces");
    faces.object({"front", "back", "left", "right", "top", "bottom"});
    for (int f = 0; f < kBoxFaceCount; ++f) {
        // Faces that are not named are left out, which is how an open box is described. The loop
        // follows kBoxFaceNames, so the order of fields in the JSON does not affect the order of
        // the polygons.
        if (!faces.has(kBoxFaceNames[f])) continue;
        Node face = faces.at(kBoxFaceNames[f]);
        face.object({"kind", "uv"});
        BoxFace spec;
        spec.present = true;
        spec.kind = readKind(face.at("kind"));
        if (face.has("uv")) spec.uv = readUv(face.at("uv"), 4);
        spec.inside = inside;
        addBoxFace(object, lo, hi, f, spec);
    }
}

void readMesh(const Node& n, ObjectDescription& object) {
    n.object({"points", "polygons"});
    // Taken before this mesh's points are appended at the end of the method. If earlier parts left
    // 4 points, index 2 of this mesh is stored as 6.
    int32_t base = static_cast<int32_t>(object.points.size());
    std::vector<DescVertex> points = readPoints(n.at("points"));
    Node polygons = n.at("polygons");
    polygons.array();
    for (size_t i = 0; i < polygons.size(); ++i) {
        Node p = polygons.item(i);
        p.object({"vertices", "kind", "uv"});
        Node v = p.at("vertices");
        if (!v.value().is_array() || (v.size() != 3 && v.size() != 4))
            v.expected("an array of 3 or 4 vertex indices");
        DescPolygon polygon;
        for (size_t k = 0; k < v.size(); ++k) {
            // Indices address this mesh's own points; -1 only as the fourth.
            int64_t lo = k == 3 ? -1 : 0;
            // With an empty point list the upper bound is -1, so the first index already fails and
            // no polygon can refer to a missing point. A three-index polygon keeps the default -1
            // in its fourth slot.
            int64_t index = v.item(k).integer(lo, static_cast<int64_t>(points.size()) - 1);
            polygon.vertexIndex[k] = index < 0 ? -1 : base + static_cast<int32_t>(index);
        }
        polygon.surfaceKind = static_cast<int32_t>(p.at("kind").integer(INT32_MIN, INT32_MAX));
        if (p.has("uv")) {
            Node uv = p.at("uv");
            if (!uv.value().is_array() || uv.size() != 3) uv.expected("an array of 3 (u, v) pairs");
            for (size_t k = 0; k < 3; ++k) {
                auto pair = readPair(uv.item(k));
                polygon.texCoord[2 * k] = pair[0];
                polygon.texCoord[2 * k + 1] = pair[1];
            }
        }
        object.polygons.push_back(polygon);
    }
    object.points.insert(object.points.end(), points.begin(), points.end());
}

bool validFileName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    // Explicit ranges instead of the library's character tests keep the result independent of the
    // locale. Bytes outside ASCII fail them all, whether char is signed or not.
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return name != "." && name != "..";
}

// The parts append to one shared record in the order given, so that order fixes the numbering of
// points and polygons.
ObjectDescription readObject(const Node& n) {
    n.object({"file", "parts", "header", "frames"});
    ObjectDescription object;
    Node file = n.at("file");
    object.file = file.string();
    // Written below the objects directory: a plain lower-case name only.
    if (!validFileName(object.file))
        file.fail("expected a lower-case file name (a-z, 0-9, '_', '-', '.') of 1 to 255 characters");
    Node parts = n.at("parts");
    parts.array();
    for (size_t i = 0; i < parts.size(); ++i) {
        Node part = parts.item(i);
        part.object({"quad", "grid", "box", "mesh"});
        // The field names have been checked just before, so a size of one means exactly one of the
        // four tests below is true.
        if (part.size() != 1) part.fail("expected exactly one of quad, grid, box or mesh");
        if (part.has("quad")) readQuad(part.at("quad"), object);
        if (part.has("grid")) readGrid(part.at("grid"), object);
        if (part.has("box")) readBox(part.at("box"), object);
        if (part.has("mesh")) readMesh(part.at("mesh"), object);
        // Checked after each part: a long list of large grids would
        // otherwise be expanded whole before the count is looked at.
        if (object.points.size() > static_cast<size_t>(kMaxVertices))
            parts.fail("the object has " + std::to_string(object.points.size()) + " vertices after part " +
                       std::to_string(i) + "; at most 1999 can be posed");
    }
    // Needed even when the list has parts, since a box without faces or a mesh without polygons is
    // accepted by its own reader.
    if (object.points.empty() || object.polygons.empty())
        parts.fail("expected parts giving at least one point and one polygon (an object without "
                   "either does not load)");
    if (object.points.size() > static_cast<size_t>(kMaxVertices))
        parts.fail("the object has " + std::to_string(object.points.size()) +
                   " vertices; at most 1999 can be posed");
    if (n.has("header")) {
        Node header = n.at("header");
        header.array();
        if (header.size() > static_cast<size_t>(kMaxHeaderWords)) header.fail("expected at most 61 words");
        for (size_t i = 0; i < header.size(); ++i)
            object.header.push_back(static_cast<int32_t>(header.item(i).integer(INT32_MIN, INT32_MAX)));
    }
    if (n.has("frames")) {
        Node frames = n.at("frames");
        frames.array();
        std::set<int32_t> seen;
        for (size_t i = 0; i < frames.size(); ++i) {
            Node f = frames.item(i);
            f.object({"frame", "words", "points"});
            DescFrame frame;
            frame.frame = static_cast<int32_t>(f.at("frame").integer(0, kMaxFrameNumber));
            // Insertion reports whether the number was new, so duplicates are found wherever they
            // stand in the list. Frames need not be in ascending order and are stored as given.
            if (!seen.insert(frame.frame).second) f.at("frame").fail("frame number given twice");
            if (f.has("words")) {
                Node words = f.at("words");
                if (!words.value().is_array() || words.size() != 2) words.expected("an array of 2 integers");
                for (size_t k = 0; k < 2; ++k)
                    frame.words[k] = static_cast<int32_t>(words.item(k).integer(INT32_MIN, INT32_MAX));
            }
            frame.points = readPoints(f.at("points"));
            object.frames.push_back(std::move(frame));
        }
    }
    return object;
}

// A key's spline parameters: raw "params", or the names its shape reads.
void readKeyParams(const Node& k, DescKey& key) {
    if (k.has("params")) {
        for (const char* named : {"tension", "continuity", "bias", "inTangent", "outTangent",
                                  "handleIn", "handleOut", "bezierOut"}) {
            if (k.has(named))
                k.at(named).fail(std::string("\"") + named + "\" cannot be combined with \"params\"");
        }
        Node params = k.at("params");
        if (!params.value().is_array() || params.size() != 6) params.expected("an array of 6 numbers");
        for (size_t i = 0; i < 6; ++i) key.param[i] = params.item(i).number();
        return;
    }
    if (k.has("tension")) key.param[0] = k.at("tension").number();
    if (k.has("continuity")) key.param[1] = k.at("continuity").number();
    if (k.has("bias")) key.param[2] = k.at("bias").number();
    if (k.has("inTangent")) key.param[3] = k.at("inTangent").number();
    if (k.has("outTangent")) key.param[4] = k.at("outTangent").number();
    if (k.has("handleIn")) {
        auto h = readPair(k.at("handleIn"));
        key.param[0] = h[0];
        key.param[1] = h[1];
    }
    if (k.has("handleOut")) {
        auto h = readPair(k.at("handleOut"));
        key.param[2] = h[0];
        key.param[3] = h[1];
    }
    if (k.has("bezierOut")) key.param[1] = k.at("bezierOut").number();
}

DescKey readKey(const Node& k) {
    DescKey key;
    if (k.value().is_number()) {
        // A bare number: a constant, one key at time 0.
        key.value = k.number();
        key.shape = 3;
        return key;
    }
    Node shapeNode = k.has("shape") ? k.at("shape") : k;
    // A key object without "shape" is linear, the same shape a bare number gets.
    int32_t shape = 3;
    if (k.value().is_object() && k.has("shape")) {
        if (shapeNode.value().is_string()) {
            std::string name = shapeNode.string();
            shape = -1;
            for (int s = 0; s < 6; ++s)
                if (name == kShapeNames[s]) shape = s;
            if (shape < 0)
                shapeNode.fail("unknown shape \"" + name +
                               "\" (expected tcb, hermite, hermite2, linear, step, bezier or a number)");
        } else {
            // Any 32-bit number is accepted, including ones without a name: 7 is kept as 7 and
            // falls under the default case of the switch below.
            shape = static_cast<int32_t>(shapeNode.integer(INT32_MIN, INT32_MAX));
        }
    }
    // Which named parameters each shape reads (raw "params" are always allowed).
    switch (shape) {
        case 0: k.object({"time", "value", "shape", "tension", "continuity", "bias", "params"}); break;
        case 1:
        case 2: k.object({"time", "value", "shape", "inTangent", "outTangent", "params"}); break;
        case 5: k.object({"time", "value", "shape", "handleIn", "handleOut", "params"}); break;
        default: k.object({"time", "value", "shape", "bezierOut", "params"}); break;
    }
    key.shape = shape;
    key.time = k.at("time").number();
    key.value = k.at("value").number();
    readKeyParams(k, key);
    return key;
}

std::vector<DescKey> readChannel(const Node& n, int maxKeys) {
    std::vector<DescKey> keys;
    // Both forms give a list, and an empty array gives an empty one, the same as leaving the
    // channel out.
    if (n.value().is_number()) {
        keys.push_back(readKey(n));
        return keys;
    }
    if (!n.value().is_array()) n.expected("a number or an array of keys");
    if (n.size() > static_cast<size_t>(maxKeys))
        n.fail("too many keys: " + std::to_string(n.size()) + ", at most " + std::to_string(maxKeys));
    for (size_t i = 0; i < n.size(); ++i) {
        Node k = n.item(i);
        if (!k.value().is_object()) k.expected("a key object");
        DescKey key = readKey(k);
        // Strictly ascending times: equal times would divide by zero when
        // a time before them is evaluated, and the segment search assumes order.
        if (!keys.empty() && !(key.time > keys.back().time))
            k.at("time").fail("expected a time greater than the previous key's");
        keys.push_back(key);
    }
    return keys;
}

bool hasEntrySeparator(const std::string& name) {
    for (size_t i = name.size(); i-- > 0;)
        if (name[i] == '\\' || name[i] == '/') return true;
    return false;
}

SceneDescription readScene(const Node& root) {
    root.object({"format", "objects", "entries"});
    SceneDescription scene;
    // Read first because the format decides which entry fields are allowed and how many keys a
    // channel may hold.
    if (root.has("format")) {
        Node format = root.at("format");
        std::string f = format.string();
        if (f == "current") scene.format = SceneFormat::current;
        else if (f == "old") scene.format = SceneFormat::old;
        else format.fail("expected \"current\" or \"old\", found \"" + f + "\"");
    }
    const bool old = scene.format == SceneFormat::old;
    if (root.has("objects")) {
        Node objects = root.at("objects");
        objects.array();
        std::set<std::string> names;
        for (size_t i = 0; i < objects.size(); ++i) {
            scene.objects.push_back(readObject(objects.item(i)));
            // The set covers the objects of this scene only; equal names in other descriptions are
            // not visible here.
            if (!names.insert(scene.objects.back().file).second)
                objects.item(i).at("file").fail("object file defined twice");
        }
    }
    Node entries = root.at("entries");
    entries.array();
    if (entries.size() == 0) entries.fail("expected at least one entry");
    if (entries.size() > static_cast<size_t>(kMaxEntries))
        entries.fail("too many entries: " + std::to_string(entries.size()) + ", at most 40");
    for (size_t i = 0; i < entries.size(); ++i) {
        Node e = entries.item(i);
        // The old format has no "parent" and no "scaleZ". Such entries keep parent -1 and an empty
        // last channel.
        if (old) {
            e.object({"object", "positionX", "positionY", "positionZ", "heading", "pitch", "bank",
                      "scaleX", "scaleY"});
        } else {
            e.object({"object", "parent", "positionX", "positionY", "positionZ", "heading", "pitch",
                      "bank", "scaleX", "scaleY", "scaleZ"});
        }
        DescEntry entry;
        Node object = e.at("object");
        entry.object = object.string();
        if (entry.object.empty() || entry.object.size() > kMaxNameLength)
            object.fail("expected an object name of 1 to 255 characters");
        // JSON can spell a NUL as an escape, and std::string carries it without ending there, so
        // it has to be looked for explicitly.
        if (entry.object.find('\0') != std::string::npos) object.fail("NUL in an object name");
        // The separator may stand anywhere, including first. The message doubles the backslash
        // because that is how it must be typed in JSON.
        if (entry.object != "NULL" && !hasEntrySeparator(entry.object))
            object.fail("expected \"NULL\" or a name with a directory separator, such as \"\\\\" +
                        entry.object + "\" (the objects directory is joined without one)");
        if (e.has("parent")) {
            // The bound is the full entry count, not the entries read so far, so a parent may come
            // later in the list. With three entries the range is -1 to 2, and the limit on entries
            // keeps the cast to 16 bits exact.
            entry.parent = static_cast<int16_t>(
                e.at("parent").integer(-1, static_cast<int64_t>(entries.size()) - 1));
        }
        for (int c = 0; c < kDescChannelCount; ++c) {
            if (!e.has(kChannelNames[c])) continue;
            // The position in kChannelNames is also the position in entry.channels, so the names
            // must stay in file order. Channels that are absent are left empty.
            entry.channels[c] = readChannel(e.at(kChannelNames[c]), old ? kMaxKeysOld : kMaxKeysCurrent);
        }
        scene.entries.push_back(std::move(entry));
    }
    return scene;
}

// "line L, column C" of a byte offset into the text.
std::string positionOf(const std::string& text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

Description parseDescription(const std::string& text, const std::string& fileName) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        std::string what = e.what();
        size_t colon = what.rfind(": ");
        // The library counts the failing byte from 1, while positionOf takes an offset from 0. The
        // test for zero keeps the unsigned subtraction from wrapping around.
        throw DescriptionError(fileName + ": " + positionOf(text, e.byte > 0 ? e.byte - 1 : 0) +
                               ": not valid JSON (" +
                               (colon == std::string::npos ? what : what.substr(colon + 2)) + ")");
    } catch (const json::exception& e) {
        // The reader's other refusals (a number beyond the range of a
        // double) carry no position, but are bad JSON all the same.
        std::string what = e.what();
        size_t tag = what.find("] ");
        throw DescriptionError(fileName + ": not valid JSON (" +
                               (tag == std::string::npos ? what : what.substr(tag + 2)) + ")");
    }
    Node root(document, "", fileName);
    Description description;
    // The presence of "object" alone selects a single object. A root that also has "entries" is
    // then refused as having an unknown field, so the two forms cannot be mixed.
    if (root.value().is_object() && root.has("object")) {
        root.object({"object"});
        description.isObject = true;
        description.object = readObject(root.at("object"));
    } else {
        if (!root.value().is_object()) root.expected("an object with \"entries\" or \"object\"");
        description.scene = readScene(root);
    }
    return description;
}

std::string objectFileOf(const std::string& entryName) {
    if (entryName == "NULL") return "";
    size_t start = 0;
    // The loop stops above index 0, but a separator there is still covered because `start` is
    // already 0. "\Dir\Cube.LWO" is cut at index 4 and ends as "cube.lwo"; "\Cube.LWO" finds no
    // later separator, is taken whole and gives the same.
    for (size_t i = entryName.size(); i-- > 1;) {
        if (entryName[i] == '\\' || entryName[i] == '/') {
            start = i;
            break;
        }
    }
    std::string part = entryName.substr(start);
    for (char& c : part) {
        // Only ASCII letters are lowered; other bytes pass unchanged, independent of the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '\\') c = '/';
    }
    // After the cut a separator can only be the first character, so removing one is enough. A name
    // ending in a separator leaves nothing and gives the same empty result as "NULL".
    if (!part.empty() && part[0] == '/') part.erase(0, 1);
    return part;
}

}  // namespace kvrauthor
