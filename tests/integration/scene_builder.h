// Small scenes for driving the plug-ins end to end: flat quads that show a
// source picture, placed so that a full-size quad exactly fills the field.
#ifndef KVR_TESTS_SCENE_BUILDER_H
#define KVR_TESTS_SCENE_BUILDER_H

#include <string>

#include "authoring/object_file.h"
#include "authoring/scene_file.h"
#include "integration/temp_home.h"

namespace kvrtest {

// A quad of half size 3.6 x 2.88 at camera depth z fills the field when
// 3.6 x 0.8 x 1.4007 / z = 0.5 (and likewise 2.88 x 1.4007 / z = 0.5):
// z = 8.068032. Posing adds 3.212 and subtracts the z position.
inline constexpr float kFullFrameDepth = 8.068032f;
inline constexpr float kFullFramePositionZ = 3.212f - kFullFrameDepth;

// Writes object file `name` (below the objects directory): a quad of
// surface kind `kind` in the plane z = 0 with half size (3.6, 2.88) times
// `scale`, as two front-facing triangles. Its stored texture coordinates
// spread the whole picture over the quad: u = 0 at the left of the screen
// (camera x largest), v = 0 at the top. With `storedCoordinates` false
// every stored coordinate is 0 instead (one texel over the whole quad).
inline void writeQuadObject(const TempHome& home, const std::string& name, int32_t kind,
                            float scale = 1.0f, bool storedCoordinates = true) {
    kvrauthor::Mesh mesh;
    const float x = 3.6f * scale;
    const float y = 2.88f * scale;
    const int32_t topLeft = mesh.addPoint(x, y, 0.0f);
    const int32_t topRight = mesh.addPoint(-x, y, 0.0f);
    const int32_t bottomRight = mesh.addPoint(-x, -y, 0.0f);
    const int32_t bottomLeft = mesh.addPoint(x, -y, 0.0f);
    const float k = storedCoordinates ? 1.0f : 0.0f;
    mesh.addTriangle(topLeft, topRight, bottomRight, kind, {0, 0, k, 0, k, k});
    mesh.addTriangle(topLeft, bottomRight, bottomLeft, kind, {0, 0, k, k, 0, k});
    kvrauthor::writeObjectFile((home.objects() / name).string(), mesh.toFile());
}

// One entry of a test scene: an object at a constant x and depth, or
// moving in x from `x` at time 0 to `xEnd` at the end.
struct Placement {
    std::string object;
    float depthZ = kFullFrameDepth;  // camera depth of the object's plane
    float x = 0.0f;
    float xEnd = 0.0f;
};

// The entry name of an object file: scene entries name their objects with
// a directory part, of which the loader keeps only the last separator on.
inline std::string entryName(const std::string& object) {
    return object == "NULL" ? object : "objects\\" + object;
}

// Writes a current-format scene file `name` (below the scenes directory).
inline void writeScene(const TempHome& home, const std::string& name,
                       const std::vector<Placement>& placements) {
    kvrauthor::SceneFile scene;
    for (const Placement& p : placements) {
        kvrauthor::Entry& entry = scene.addEntry(entryName(p.object));
        entry.constant(kvrauthor::kPositionZ, 3.212f - p.depthZ);
        if (p.x != p.xEnd) {
            entry.channels[kvrauthor::kPositionX] = {};
            entry.addKey(kvrauthor::kPositionX, 0.0f, p.x);
            entry.addKey(kvrauthor::kPositionX, 16.666666f, p.xEnd);
        } else {
            entry.constant(kvrauthor::kPositionX, p.x);
        }
    }
    kvrauthor::writeSceneFile((home.scenes() / name).string(), scene);
}

// The same in the old format.
inline void writeLegacyScene(const TempHome& home, const std::string& name,
                             const std::vector<Placement>& placements) {
    kvrauthor::LegacySceneFile scene;
    for (const Placement& p : placements) {
        kvrauthor::LegacyEntry& entry = scene.addEntry(entryName(p.object));
        entry.channels[kvrauthor::kPositionZ] = {{kvrauthor::key(0.0f, 3.212f - p.depthZ)}, {}};
        entry.channels[kvrauthor::kPositionX] = {{kvrauthor::key(0.0f, p.x)}, {}};
    }
    kvrauthor::writeLegacySceneFile((home.scenes() / name).string(), scene);
}

// Every first and second scene file the six deliverables open by default,
// each one quad carrying both sources (kinds 1 and 2) that turns and moves
// away over the transition below a null parent, so that every field of it
// differs.
inline void writeEveryDefaultScene(const TempHome& home) {
    kvrauthor::Mesh quad;
    quad.addPoint(-1.2f, -0.9f, 0);
    quad.addPoint(1.2f, -0.9f, 0);
    quad.addPoint(1.2f, 0.9f, 0);
    quad.addPoint(-1.2f, 0.9f, 0);
    quad.addTriangle(0, 1, 2, 1, {0, 1, 1, 1, 1, 0});
    quad.addTriangle(0, 2, 3, 2, {0, 1, 1, 0, 0, 0});
    kvrauthor::writeObjectFile((home.objects() / "quad.obj").string(), quad.toFile());

    kvrauthor::SceneFile scene;
    scene.addEntry("NULL").addKey(kvrauthor::kHeading, 0, 0).addKey(kvrauthor::kHeading, 16.666666f, 0.5f);
    scene.addEntry("quad.obj", 0).addKey(kvrauthor::kPositionZ, 0, 1).addKey(kvrauthor::kPositionZ, 16.666666f, 3);
    for (const char* name : {"kvr9_01", "kvr8_01", "kvr6_01", "kvr6_02", "kvrx_01"}) {
        kvrauthor::writeSceneFile((home.scenes() / (std::string(name) + ".sce")).string(), scene);
    }
}

}  // namespace kvrtest

#endif
