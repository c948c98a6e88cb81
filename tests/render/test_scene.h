// A scene slot filled in code for traversal and supersampling tests: flat
// objects at z 0 whose entries have every channel at 0 except the scales
// at 1, so that posing leaves x and y alone and moves z to 3.212.
#ifndef KVR_TESTS_RENDER_TEST_SCENE_H
#define KVR_TESTS_RENDER_TEST_SCENE_H

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "scene/scene.h"
#include "scene/transform.h"

namespace kvrtest {

class TestScene {
public:
    TestScene(kvr::SceneSlots& scenes, int slot) : scenes_(scenes), slot_(slot), entries_(kvr::kSceneEntryRecords), objects_(kvr::kSceneObjects) {
        std::memset(entries_.data(), 0, entries_.size() * sizeof(kvr::SceneEntry));
        points_.resize(kvr::kSceneObjects);
        polygons_.resize(kvr::kSceneObjects);
        kvr::Scene& s = scenes_[slot_];
        s = kvr::Scene{};
        s.entries = entries_.data();
        s.objects = objects_.data();
        s.time = 0.0f;
    }
    ~TestScene() { scenes_[slot_] = kvr::Scene{}; }
    TestScene(const TestScene&) = delete;
    TestScene& operator=(const TestScene&) = delete;

    // Adds an entry named `name`; with vertices, its object slot holds them
    // and the polygons (each a triangle of vertex indices and a kind).
    void add(const std::string& name, std::vector<kvr::Vertex> vertices = {},
             const std::vector<std::array<int, 4>>& triangles = {}) {
        int i = count_++;
        kvr::SceneEntry& e = entries_[i];
        std::strncpy(e.objectName, name.c_str(), sizeof(e.objectName) - 1);
        e.parent = -1;
        for (int ch = 6; ch < 9; ++ch) {
            e.channels[ch].keyCount = 1;
            e.channels[ch].keys[0].value = 1.0f;
        }
        scenes_[slot_].entryCount = count_;
        if (vertices.empty()) return;
        int pointCount = static_cast<int>(vertices.size());
        vertices.push_back(kvr::Vertex{-1, -1, -1});
        points_[i] = vertices;
        polygons_[i].clear();
        for (const auto& t : triangles) {
            kvr::PolygonRecord p{};
            p.vertexIndex[0] = t[0], p.vertexIndex[1] = t[1], p.vertexIndex[2] = t[2], p.vertexIndex[3] = -1;
            p.surfaceKind = t[3];
            polygons_[i].push_back(p);
        }
        kvr::PolygonRecord end{};
        end.vertexIndex[0] = -1;
        polygons_[i].push_back(end);
        objects_[i].points = points_[i].data();
        objects_[i].polygons = polygons_[i].data();
        objects_[i].pointCount = pointCount;
    }

    // A flat rectangle from x0 to x1 (x0 < x1) and y0 to y1 at z 0, facing
    // the camera, split along the diagonal from (x0, y1) to (x1, y0).
    void addRectangle(const std::string& name, float x0, float x1, float y0, float y1, int kind = 0) {
        add(name, {{x1, y1, 0}, {x0, y1, 0}, {x0, y0, 0}, {x1, y0, 0}},
            {{0, 1, 3, kind}, {1, 2, 3, kind}});
    }

private:
    kvr::SceneSlots& scenes_;
    int slot_;
    int count_ = 0;
    std::vector<kvr::SceneEntry> entries_;
    std::vector<kvr::ObjectModel> objects_;
    std::vector<std::vector<kvr::Vertex>> points_;
    std::vector<std::vector<kvr::PolygonRecord>> polygons_;
};

}  // namespace kvrtest

#endif
