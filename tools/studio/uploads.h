// Files uploaded from the page: kept in the studio's own directory under
// names the studio makes, known to the page only by an opaque id.
#ifndef KVR_TOOLS_STUDIO_UPLOADS_H
#define KVR_TOOLS_STUDIO_UPLOADS_H

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvrstudio {

// "2G", "500M", "64k" or a number of bytes (the upload limit); 0 when the
// text is none of them.
uint64_t parseByteSize(const std::string& text);

// An uploaded file's name as the page may show it: its last component,
// printable characters only, at most 100 of them.
std::string cleanName(const std::string& name);
// Its extension (FFmpeg may need one to recognise a picture): ".png" for
// letters and digits only, else empty.
std::string cleanExtension(const std::string& name);
// 32 random hexadecimal digits.
std::string randomId();

class UploadStore {
public:
    struct Entry {
        std::string path;     // in the studio's directory
        std::string name;     // as the browser named it, cleaned
        std::string tilePpm;  // a binary PPM copy for the texture library, once made
    };

    // Keeps at most `limit` files in `directory`, the oldest removed first.
    UploadStore(std::string directory, size_t limit) : directory_(std::move(directory)), limit_(limit) {}

    // A new file's place for an upload named `name`, and its id.
    std::pair<std::string, std::string> reserve(const std::string& name) const;
    // Registers a complete, checked upload.
    void add(const std::string& id, const std::string& path, const std::string& name);
    std::optional<Entry> find(const std::string& id) const;
    // The binary PPM copy of an uploaded picture (made once); throws
    // kvrtool::UsageError for an unknown id, kvrtool::Failure for a
    // picture that cannot be read.
    std::string tilePicture(const std::string& id);
    const std::string& directory() const { return directory_; }

private:
    std::string directory_;
    size_t limit_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::vector<std::string> order_;
};

}  // namespace kvrstudio

#endif
