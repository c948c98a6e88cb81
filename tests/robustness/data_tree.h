// A small data tree for the plug-ins, built in code: every first and second
// scene file the six deliverables open by default, each one quad carrying
// both sources over a null parent, below a fresh temporary directory.
#ifndef KVR_TESTS_ROBUSTNESS_DATA_TREE_H
#define KVR_TESTS_ROBUSTNESS_DATA_TREE_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "authoring/object_file.h"
#include "authoring/scene_file.h"

namespace kvrtest {

class DataTree {
public:
    DataTree() {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/kvr-robustness-XXXXXX";
        root_ = ::mkdtemp(pattern);
        const fs::path kvr = fs::path(root_) / "programs" / "kvr";
        fs::create_directories(kvr / "scenes");
        fs::create_directories(kvr / "objects");

        kvrauthor::Mesh quad;
        quad.addPoint(-1.2f, -0.9f, 0);
        quad.addPoint(1.2f, -0.9f, 0);
        quad.addPoint(1.2f, 0.9f, 0);
        quad.addPoint(-1.2f, 0.9f, 0);
        quad.addTriangle(0, 1, 2, 1, {0, 1, 1, 1, 1, 0});
        quad.addTriangle(0, 2, 3, 2, {0, 1, 1, 0, 0, 0});
        kvrauthor::writeObjectFile((kvr / "objects" / "quad.obj").string(), quad.toFile());

        kvrauthor::SceneFile scene;
        scene.addEntry("NULL").addKey(kvrauthor::kHeading, 0, 0).addKey(kvrauthor::kHeading, 16.666666f, 0.5f);
        scene.addEntry("quad.obj", 0).addKey(kvrauthor::kPositionZ, 0, 1).addKey(kvrauthor::kPositionZ, 16.666666f, 3);
        for (const char* name : {"kvr9_01", "kvr8_01", "kvr6_01", "kvr6_02", "kvrx_01"}) {
            kvrauthor::writeSceneFile((kvr / "scenes" / (std::string(name) + ".sce")).string(), scene);
        }
    }
    ~DataTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    DataTree(const DataTree&) = delete;
    DataTree& operator=(const DataTree&) = delete;

    const std::string& root() const { return root_; }

    // The root followed by as many '/' as make the value `length`
    // characters long: the same directory, spelt longer.
    std::string spelt(size_t length) const { return root_ + std::string(length - root_.size(), '/'); }

private:
    std::string root_;
};

}  // namespace kvrtest

#endif
