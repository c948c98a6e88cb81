// Fixtures shared by the scene data tests: a temporary directory and small
// objects built with the authoring writers.
#ifndef KVR_TESTS_SCENE_FIXTURES_H
#define KVR_TESTS_SCENE_FIXTURES_H

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "authoring/file_bytes.h"
#include "authoring/object_file.h"

namespace scenetest {

// A fresh directory below the system's temporary directory, removed with
// everything in it when the fixture ends.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvr-scene-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) std::abort();
        path_ = buffer.data();
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes `bytes` to `name` below the directory, creating its parents.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::string target = file(name);
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        kvrauthor::writeFileBytes(target, bytes);
        return target;
    }

private:
    std::string path_;
};

// One triangle of surface kind 1 over three vertices.
inline kvrauthor::Mesh triangleMesh() {
    kvrauthor::Mesh mesh;
    int a = mesh.addPoint(0.0f, 0.0f, 0.0f);
    int b = mesh.addPoint(1.0f, 0.0f, 0.0f);
    int c = mesh.addPoint(0.0f, 1.0f, 0.5f);
    mesh.addTriangle(a, b, c, 1, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f});
    return mesh;
}

inline std::vector<uint8_t> triangleObjectBytes() {
    return kvrauthor::encodeObject(triangleMesh().toFile());
}

}  // namespace scenetest

#endif
