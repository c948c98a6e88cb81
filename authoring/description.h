// The JSON scene description: a readable source for object files and scene
// files. A description is parsed into the plain records below, which hold
// exactly what the binary files hold; the records are encoded into file
// bytes and decoded back, and dumped as JSON again, so that
// description -> files -> description -> files gives the same bytes.
// The format itself is documented in docs/scene-format.md.
#ifndef KVR_AUTHORING_DESCRIPTION_H
#define KVR_AUTHORING_DESCRIPTION_H

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvrauthor {

// A description that cannot be used. The message names the file, the JSON
// path of the offending value (as a JSON pointer, "/entries/2/heading/0")
// and what was expected there.
class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DescVertex {
    float x = 0, y = 0, z = 0;
};

struct DescPolygon {
    int32_t vertexIndex[4] = {0, 0, 0, -1};
    int32_t surfaceKind = 0;
    float texCoord[6] = {};  // u, v of vertex 0, 1 and 2
};

// One per-frame vertex set (an "ANIM" chunk).
struct DescFrame {
    int32_t frame = 0;
    int32_t words[2] = {};  // the chunk's third and fourth words
    std::vector<DescVertex> points;
};

// One object file: its name in the objects directory and its contents.
struct ObjectDescription {
    std::string file;  // lower-case file name without directory
    std::vector<DescVertex> points;
    std::vector<DescPolygon> polygons;
    std::vector<int32_t> header;  // the "MAIN" words, absent when empty (at most 61)
    std::vector<DescFrame> frames;
};

struct DescKey {
    float value = 0;
    float time = 0;
    int32_t shape = 0;
    float param[6] = {};
};

enum class SceneFormat { current, old };

inline constexpr int kDescChannelCount = 9;
// Channel names in file order: position x y z, heading, pitch, bank, scale x y z.
extern const char* const kChannelNames[kDescChannelCount];
extern const char* const kShapeNames[6];

struct DescEntry {
    std::string object;  // the stored object name, or "NULL"
    int16_t parent = -1;
    std::array<std::vector<DescKey>, kDescChannelCount> channels;
};

struct SceneDescription {
    SceneFormat format = SceneFormat::current;
    std::vector<DescEntry> entries;
    std::vector<ObjectDescription> objects;  // inline objects written beside the scene
};

// What a description file holds: a scene (with inline objects) or a single
// object.
struct Description {
    bool isObject = false;
    SceneDescription scene;
    ObjectDescription object;
};

// Limits the binary formats and their loaders put on a description.
inline constexpr int kMaxEntries = 40;         // object slots of a loaded scene
inline constexpr int kMaxKeysCurrent = 50;
inline constexpr int kMaxKeysOld = 30;
inline constexpr int kMaxVertices = 1999;      // the posed point lists hold 2000
inline constexpr int kMaxNameLength = 255;
inline constexpr int kMaxHeaderWords = 61;
inline constexpr int kMaxFrameNumber = 599;
inline constexpr int kPolygonRecordSize = 156;  // record size the writer uses

// Parses and checks description text; `fileName` is used in messages only.
// Throws DescriptionError.
Description parseDescription(const std::string& text, const std::string& fileName);

// JSON text of a description, in the form parseDescription reads. Meshes are
// written as raw points and polygons.
std::string dumpDescription(const Description& description);

// Binary files. Encoding assumes a checked description (parseDescription or
// decode*). Decoding reads bounded by the buffer and throws DescriptionError
// (naming `fileName`) on a file it cannot represent.
std::vector<uint8_t> encodeObject(const ObjectDescription& object);
std::vector<uint8_t> encodeScene(const SceneDescription& scene);
ObjectDescription decodeObject(const std::vector<uint8_t>& bytes, const std::string& fileName);
SceneDescription decodeScene(const std::vector<uint8_t>& bytes, SceneFormat format,
                             const std::string& fileName);

// The object file an entry name refers to, as the loaders on this platform
// resolve it: the part after the last '\' or '/' (searched down to the
// second character), lower-cased, '\' turned into '/', without the leading
// separator. "NULL" refers to none and gives "".
std::string objectFileOf(const std::string& entryName);

}  // namespace kvrauthor

#endif
