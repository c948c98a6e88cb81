// A fresh folder below the system's temporary folder ($TMPDIR, else /tmp),
// removed with everything in it when the object ends: at the end of a test
// (also a failed one) or, held in a function's static, when the test
// program exits.
#ifndef KVR_TESTS_TEMP_FOLDER_H
#define KVR_TESTS_TEMP_FOLDER_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kvrtest {

class TempFolder {
public:
    // The folder is "<stem>-XXXXXX" below the temporary folder.
    explicit TempFolder(const std::string& stem) : owner_(::getpid()) {
        std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder " + pattern);
        }
        path_ = pattern;
    }
    ~TempFolder() {
        // A child forked by a test that ends without exec leaves the folder
        // to the test that made it.
        if (::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }

private:
    std::filesystem::path path_;
    pid_t owner_;
};

}  // namespace kvrtest

#endif
