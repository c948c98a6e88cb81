// Object and scene file bytes from description records, and back, through
// the authoring writers and readers (authoring/object_file.h,
// authoring/scene_file.h).
#include <cmath>

#include "authoring/description.h"
#include "authoring/file_bytes.h"
#include "authoring/object_file.h"
#include "authoring/scene_file.h"

namespace kvrauthor {

namespace {

// Copies description records into the types of the binary writers, and decoded files back into
// records. The encoders fill a Mesh or a scene file and pass it to the overload of the same name
// that yields bytes; they do no checking of their own. The decoders run the other way, reject what
// the records cannot hold, and turn a FormatError into a DescriptionError that starts with the
// file name. Point lists and key channels go through the small helper pairs, so both directions
// treat them alike for objects, frames and both scene formats.
std::vector<Point> toPoints(const std::vector<DescVertex>& v) {
    std::vector<Point> out;
    out.reserve(v.size());
    for (const DescVertex& p : v) out.push_back(Point{p.x, p.y, p.z});
    return out;
}

// All three coordinates must be -1 to end the list: (-1, -1, 0) is kept as a vertex. The marker
// and whatever follows it are dropped, and toPoints adds no marker when going back.
std::vector<DescVertex> fromPoints(const std::vector<Point>& v) {
    std::vector<DescVertex> out;
    for (const Point& p : v) {
        // The loader ends a vertex list at the first (-1, -1, -1).
        if (p.x == -1.0f && p.y == -1.0f && p.z == -1.0f) break;
        out.push_back(DescVertex{p.x, p.y, p.z});
    }
    return out;
}

Channel toChannel(const std::vector<DescKey>& keys) {
    Channel channel;
    for (const DescKey& k : keys) {
        std::array<float, 6> param;
        for (int i = 0; i < 6; ++i) param[i] = k.param[i];
        // key takes time before value, while DescKey holds value first. Both are floats, so
        // swapped arguments would compile and give wrong curves.
        channel.keys.push_back(key(k.time, k.value, k.shape, param));
    }
    return channel;
}

std::vector<DescKey> fromChannel(const Channel& channel, const std::string& fileName, size_t entry) {
    // A stored count must equal the number of keys actually decoded; a count of 60 with 50 keys is
    // refused, because the records have no separate count and could not keep the difference. A
    // channel that carries no count passes.
    if (channel.keyCount && *channel.keyCount != static_cast<int32_t>(channel.keys.size()))
        throw DescriptionError(fileName + ": entry " + std::to_string(entry) + ": key count " +
                               std::to_string(*channel.keyCount) + " outside the key slots");
    std::vector<DescKey> keys;
    for (const Keyframe& k : channel.keys) {
        DescKey d;
        d.value = k.value;
        d.time = k.time;
        d.shape = k.shape;
        for (int i = 0; i < 6; ++i) d.param[i] = k.param[i];
        keys.push_back(d);
    }
    return keys;
}

}  // namespace

std::vector<uint8_t> encodeObject(const ObjectDescription& object) {
    Mesh mesh;
    mesh.points = toPoints(object.points);
    // Set to the same size for every object, so the encoded bytes do not depend on the record size
    // of a file the object was once decoded from.
    mesh.recordSize = kPolygonRecordSize;
    for (const DescPolygon& p : object.polygons) {
        ObjectPolygon polygon;
        for (int k = 0; k < 4; ++k) polygon.vertexIndex[k] = p.vertexIndex[k];
        polygon.surfaceKind = p.surfaceKind;
        for (int k = 0; k < 6; ++k) polygon.texCoord[k] = p.texCoord[k];
        mesh.polygons.push_back(polygon);
    }
    // An empty word list means no header chunk at all, so the chunk is left out and not written
    // with zero words.
    if (!object.header.empty()) mesh.header = HeaderChunk{object.header, std::nullopt};
    for (const DescFrame& f : object.frames) {
        FrameChunk frame;
        frame.frame = f.frame;
        frame.words = {f.words[0], f.words[1]};
        frame.points = toPoints(f.points);
        mesh.frames.push_back(frame);
    }
    // Not recursion: toFile gives a different type, which selects the writer's overload.
    return encodeObject(mesh.toFile());
}

std::vector<uint8_t> encodeScene(const SceneDescription& scene) {
    if (scene.format == SceneFormat::old) {
        LegacySceneFile file;
        for (const DescEntry& e : scene.entries) {
            // The entry is filled through this reference before the next addEntry call, as adding
            // another entry may move the stored ones.
            LegacyEntry& entry = file.addEntry(e.object);
            // Old entries take eight channels, so the ninth (scale z) and the parent index are not
            // passed on.
            for (int c = 0; c < 8; ++c) entry.channels[c] = toChannel(e.channels[c]);
        }
        return encodeLegacyScene(file);
    }
    SceneFile file;
    for (const DescEntry& e : scene.entries) {
        Entry& entry = file.addEntry(e.object, e.parent);
        for (int c = 0; c < kDescChannelCount; ++c) entry.channels[c] = toChannel(e.channels[c]);
    }
    return encodeScene(file);
}

// What the loader makes of an object file. Parts no operator reads (unknown
// chunks, unused polygon words, the record size) are not described.
ObjectDescription decodeObject(const std::vector<uint8_t>& bytes, const std::string& fileName) {
    ObjectFile file;
    try {
        // The one-argument overload does the chunk parsing; this function only interprets its
        // result.
        file = decodeObject(bytes);
    } catch (const FormatError& e) {
        throw DescriptionError(fileName + ": " + e.what());
    }
    if (file.formId != chunkId("FORM") || file.formType != chunkId("COBJ"))
        throw DescriptionError(fileName + ": not an object file (no FORM of type COBJ)");
    ObjectDescription object;
    // Flags and not emptiness tests: a points chunk with no vertices still counts as present.
    bool havePoints = false, havePolygons = false;
    for (const ObjectChunk& chunk : file.chunks) {
        if (const auto* p = std::get_if<PointsChunk>(&chunk)) {
            // Assignment, so a later points chunk replaces an earlier one. Polygons follow the
            // same rule through the clear below.
            object.points = fromPoints(p->points);
            havePoints = true;
        } else if (const auto* p = std::get_if<PolygonsChunk>(&chunk)) {
            if (!p->terminator)
                throw DescriptionError(fileName + ": polygon records without the terminator record");
            object.polygons.clear();
            for (const ObjectPolygon& q : p->polygons) {
                DescPolygon d;
                for (int k = 0; k < 4; ++k) d.vertexIndex[k] = q.vertexIndex[k];
                d.surfaceKind = q.surfaceKind;
                for (int k = 0; k < 6; ++k) d.texCoord[k] = q.texCoord[k];
                object.polygons.push_back(d);
            }
            havePolygons = true;
        } else if (const auto* h = std::get_if<HeaderChunk>(&chunk)) {
            object.header = h->words;
            // Longer headers are cut to the limit: of 64 words the first 61 stay.
            if (object.header.size() > static_cast<size_t>(kMaxHeaderWords)) object.header.resize(kMaxHeaderWords);
        } else if (const auto* f = std::get_if<FrameChunk>(&chunk)) {
            DescFrame frame;
            frame.frame = f->frame;
            frame.words[0] = f->words[0];
            frame.words[1] = f->words[1];
            frame.points = fromPoints(f->points);
            bool replaced = false;
            // A replaced set keeps the place of the first one: frames 5, 7, 5 give 5 with the last
            // contents, then 7.
            for (DescFrame& existing : object.frames) {
                if (existing.frame == frame.frame) {
                    existing = frame;  // a repeated frame number replaces the earlier set
                    replaced = true;
                }
            }
            if (!replaced) object.frames.push_back(std::move(frame));
        } else if (const auto* r = std::get_if<RawChunk>(&chunk)) {
            // A known chunk that did not decode cleanly cannot be described.
            for (const char* id : {"PNTS", "POLS", "MAIN", "ANIM"})
                if (chunkIdText(r->id) == id)
                    throw DescriptionError(fileName + ": a malformed \"" + id + "\" chunk");
        }
    }
    // Checked after the loop because the chunks may come in either order.
    if (!havePoints || !havePolygons)
        throw DescriptionError(fileName + ": object file without points or polygons");
    return object;
}

SceneDescription decodeScene(const std::vector<uint8_t>& bytes, SceneFormat format,
                             const std::string& fileName) {
    SceneDescription scene;
    // The format is taken from the caller; the bytes are not examined to confirm it.
    scene.format = format;
    try {
        if (format == SceneFormat::old) {
            LegacySceneFile file = decodeLegacyScene(bytes);
            for (size_t i = 0; i < file.entries.size(); ++i) {
                DescEntry entry;
                entry.object = file.entries[i].objectName;
                // Channel 8 stays empty and parent keeps its default of -1, the values a current
                // entry has when neither is given.
                for (int c = 0; c < 8; ++c) entry.channels[c] = fromChannel(file.entries[i].channels[c], fileName, i);
                scene.entries.push_back(std::move(entry));
            }
        } else {
            SceneFile file = decodeScene(bytes);
            for (size_t i = 0; i < file.entries.size(); ++i) {
                DescEntry entry;
                entry.object = file.entries[i].objectName;
                entry.parent = file.entries[i].parent;
                for (int c = 0; c < kDescChannelCount; ++c)
                    entry.channels[c] = fromChannel(file.entries[i].channels[c], fileName, i);
                scene.entries.push_back(std::move(entry));
            }
        }
    } catch (const FormatError& e) {
        // Only reader errors are caught here. The DescriptionError from fromChannel already names
        // the file and passes through without a second prefix.
        throw DescriptionError(fileName + ": " + e.what());
    }
    return scene;
}

}  // namespace kvrauthor
