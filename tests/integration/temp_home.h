// A temporary HXHOME with the scene and object directories, removed again
// with everything in it; HXHOME points at it while it lives.
#ifndef KVR_TESTS_TEMP_HOME_H
#define KVR_TESTS_TEMP_HOME_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kvrtest {

class TempHome {
public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvr-home-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = name.data();
        std::filesystem::create_directories(scenes());
        std::filesystem::create_directories(objects());
        if (const char* old = std::getenv("HXHOME")) previous_ = old;
        setenv("HXHOME", root_.c_str(), 1);
    }
    ~TempHome() {
        if (previous_) {
            setenv("HXHOME", previous_->c_str(), 1);
        } else {
            unsetenv("HXHOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path scenes() const { return root_ / "programs/kvr/scenes"; }
    std::filesystem::path objects() const { return root_ / "programs/kvr/objects"; }

    // The root followed by as many '/' as make the value `length`
    // characters long: the same directory, spelt longer.
    std::string spelt(size_t length) const {
        const std::string root = root_.string();
        return root + std::string(length > root.size() ? length - root.size() : 0, '/');
    }

    // Writes `bytes` to a file below the root.
    std::filesystem::path write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
        const std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::filesystem::path root_;
    std::optional<std::string> previous_;
};

// A binary PPM of width x height pixels, each given by rgb(x, y) as 0xRRGGBB.
template <typename F>
std::vector<uint8_t> makePpm(int width, int height, F rgb) {
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t c = rgb(x, y);
            bytes.push_back(static_cast<uint8_t>(c >> 16));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
            bytes.push_back(static_cast<uint8_t>(c));
        }
    }
    return bytes;
}

}  // namespace kvrtest

#endif
