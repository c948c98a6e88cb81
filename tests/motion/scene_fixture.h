// A scene slot and a render context with its point lists built in memory,
// for tests of posing, projection and texture coordinates. The fixture
// owns its scene slots, its context and every buffer it hands to them, and
// empties the slot when it ends.
#ifndef KVR_TESTS_MOTION_SCENE_FIXTURE_H
#define KVR_TESTS_MOTION_SCENE_FIXTURE_H

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "render/context.h"
#include "scene/object_model.h"
#include "scene/scene.h"

namespace kvr::test {

inline Keyframe key(float value, float time, int32_t shape = 3, std::initializer_list<float> params = {}) {
    Keyframe k{};
    k.value = value;
    k.time = time;
    k.shape = shape;
    int i = 0;
    for (float p : params) k.param[i++] = p;
    return k;
}

inline void setKeys(AnimChannel& channel, std::initializer_list<Keyframe> keys) {
    channel = AnimChannel{};
    for (const Keyframe& k : keys) channel.keys[channel.keyCount++] = k;
}

// A triangle of the given surface kind; its file coordinates are
// 0.125, 0.25, ..., 0.75 so that an untouched polygon is recognisable.
inline PolygonRecord triangle(int32_t a, int32_t b, int32_t c, int32_t kind) {
    PolygonRecord p{};
    p.vertexIndex[0] = a;
    p.vertexIndex[1] = b;
    p.vertexIndex[2] = c;
    p.vertexIndex[3] = -1;
    p.surfaceKind = kind;
    for (int k = 0; k < 6; ++k) p.texCoord[k] = 0.125f * static_cast<float>(k + 1);
    return p;
}

inline const float kFileCoords[6] = {0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f};

class SceneFixture {
public:
    explicit SceneFixture(int slot = 0)
        : slot_(slot),
          entries_(new SceneEntry[kSceneEntryRecords]()),
          objects_(new ObjectModel[kSceneObjects]()),
          camera_(kPointListCapacity, Point3{0, 0, 0}),
          screen_(kPointListCapacity, Point3{0, 0, 0}) {
        Scene& s = scenes_[slot_];
        s = Scene{};
        s.entries = entries_.get();
        s.objects = objects_.get();
        context_.cameraPoints = camera_.data();
        context_.screenPoints = screen_.data();
        setDrawingArea(context_, 720, 576);
        context_.mirrorX = 0;
        context_.mirrorY = 0;
    }

    ~SceneFixture() {
        scenes_[slot_] = Scene{};
    }

    SceneFixture(const SceneFixture&) = delete;
    SceneFixture& operator=(const SceneFixture&) = delete;

    Scene& scene() { return scenes_[slot_]; }
    SceneSlots& slots() { return scenes_; }
    RenderContext& context() { return context_; }

    // Appends an entry named `name` at rest: every channel one key of value
    // 0, the scales 1, no parent. Returns its index.
    int addEntry(const char* name) {
        const int i = count_++;
        SceneEntry& e = entries_[i];
        std::strncpy(e.objectName, name, kObjectNameSize - 1);
        e.parent = -1;
        for (int c = 0; c < kChannelCount; ++c) setKeys(e.channels[c], {key(c >= 6 ? 1.0f : 0.0f, 0.0f)});
        scene().entryCount = count_;
        return i;
    }

    // An entry with an object made of these vertices and polygons (the end
    // markers are appended here).
    int addObject(std::vector<Vertex> vertices, std::vector<PolygonRecord> polygons) {
        const int i = addEntry("object.cob");
        setModel(i, std::move(vertices), std::move(polygons));
        return i;
    }

    void setModel(int i, std::vector<Vertex> vertices, std::vector<PolygonRecord> polygons) {
        vertices.push_back(Vertex{-1.0f, -1.0f, -1.0f});
        PolygonRecord end{};
        end.vertexIndex[0] = -1;
        polygons.push_back(end);
        vertices_.push_back(std::make_unique<std::vector<Vertex>>(std::move(vertices)));
        polygons_.push_back(std::make_unique<std::vector<PolygonRecord>>(std::move(polygons)));
        ObjectModel& m = objects_[i];
        m.points = vertices_.back()->data();
        m.polygons = polygons_.back()->data();
        m.pointCount = static_cast<int32_t>(vertices_.back()->size() - 1);
    }

    SceneEntry& entry(int i) { return entries_[i]; }
    AnimChannel& channel(int i, int c) { return entries_[i].channels[c]; }
    PolygonRecord& polygon(int entry, int k) { return objects_[entry].polygons[k]; }
    Point3* camera() { return camera_.data(); }
    Point3* screen() { return screen_.data(); }

private:
    SceneSlots scenes_;
    RenderContext context_ = {};
    int slot_;
    int count_ = 0;
    std::unique_ptr<SceneEntry[]> entries_;
    std::unique_ptr<ObjectModel[]> objects_;
    std::vector<Point3> camera_;
    std::vector<Point3> screen_;
    std::vector<std::unique_ptr<std::vector<Vertex>>> vertices_;
    std::vector<std::unique_ptr<std::vector<PolygonRecord>>> polygons_;
};

}  // namespace kvr::test

#endif
