/*
 * Keeps uploaded files under random ids and tidies the names and sizes that arrive as text. An
 * upload gets its path and id from reserve; add then records it and drops the oldest entries
 * beyond the limit, with their files. tilePicture turns an entry into a PPM copy on first use and
 * remembers that copy. The entries and their order are guarded by one mutex, which is not held
 * while a picture is decoded.
 */
#include "tools/studio/uploads.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "tools/media/media.h"
#include "tools/render_errors.h"
#include "tools/render_options.h"
#include "tools/render_picture_size.h"

namespace kvrstudio {

namespace fs = std::filesystem;

// Returns 0 for text it cannot use, the same as for a written "0". "64MB" is read as 64 and the
// unit "m", giving 64 << 20 = 67108864; "1.5g" leaves the unit ".5g" and gives 0.
uint64_t parseByteSize(const std::string& text) {
    // stoull itself would skip leading spaces and accept a sign, turning "-1" into a huge value.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (const std::exception&) {
        return 0;
    }
    std::string unit = text.substr(used);
    for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (unit == "b") unit.clear();
    if (!unit.empty() && unit.back() == 'b') unit.pop_back();
    int shift = 0;
    if (unit == "k") shift = 10;
    else if (unit == "m") shift = 20;
    else if (unit == "g") shift = 30;
    else if (unit == "t") shift = 40;
    else if (!unit.empty()) return 0;
    // Tested before the shift, which would silently lose the high bits: with "t" the largest value
    // is 2^24 - 1.
    if (value > (~0ull >> shift)) return 0;
    return static_cast<uint64_t>(value) << shift;
}

// Cuts at either kind of slash, so "C:\clips\a.mov" gives "a.mov" on any platform.
std::string cleanName(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string out;
    for (unsigned char c : last) {
        if (c >= 0x20 && c != 0x7f && out.size() < 100) out += static_cast<char>(c);
    }
    return out.empty() || out == "." || out == ".." ? std::string("upload") : out;
}

// "Clip.MOV" gives ".mov"; a character other than a letter or digit, or a ninth one, drops the
// whole extension rather than shortening it.
std::string cleanExtension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return "";
    std::string ext;
    for (size_t i = dot + 1; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c) || ext.size() >= 8) return "";
        ext += static_cast<char>(std::tolower(c));
    }
    return ext.empty() ? "" : "." + ext;
}

std::string randomId() {
    static std::mutex mutex;
    static std::random_device device;
    static std::mt19937_64 engine(device());
    // Each draw changes the engine's state, so threads take turns.
    std::lock_guard<std::mutex> lock(mutex);
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(engine()),
                  static_cast<unsigned long long>(engine()));
    return text;
}

std::pair<std::string, std::string> UploadStore::reserve(const std::string& name) const {
    const std::string id = randomId();
    return {directory_ + "/" + id + cleanExtension(name), id};
}

void UploadStore::add(const std::string& id, const std::string& path, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[id] = Entry{path, name, ""};
    order_.push_back(id);
    // The front of order_ is the oldest upload. Errors from remove are ignored, so a file already
    // gone does not stop the entry being dropped.
    while (order_.size() > limit_) {
        auto old = entries_.find(order_.front());
        if (old != entries_.end()) {
            std::error_code error;
            fs::remove(old->second.path, error);
            if (!old->second.tilePpm.empty()) fs::remove(old->second.tilePpm, error);
            entries_.erase(old);
        }
        order_.erase(order_.begin());
    }
}

// Gives a copy, which stays valid if add drops the entry once the lock is released.
std::optional<UploadStore::Entry> UploadStore::find(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::string UploadStore::tilePicture(const std::string& id) {
    const std::optional<Entry> entry = find(id);
    if (!entry) throw kvrtool::UsageError("that uploaded picture is no longer here; upload it again");
    if (!entry->tilePpm.empty()) return entry->tilePpm;
    // A tile is at most the largest frame; the header says so before decoding.
    kvrtool::checkPictureSize(entry->path, "the tile picture " + entry->name, 3840, 2160);
    kvrmedia::RgbFrame picture;
    try {
        std::unique_ptr<kvrmedia::Clip> clip = kvrmedia::openClip(entry->path);
        if (clip->width() > 3840 || clip->height() > 2160) {
            throw kvrtool::Failure("the tile picture " + entry->name + " has " + std::to_string(clip->width()) + " x " +
                                   std::to_string(clip->height()) + " pixels, more than the largest frame 3840 x 2160");
        }
        picture = clip->frame(0, clip->width(), clip->height());
    } catch (const kvrmedia::MediaError& e) {
        throw kvrtool::Failure(entry->name + " cannot be read as a picture: " + kvrtool::mediaReason(e.what(), entry->path));
    }
    // The texture library takes a path of at most 111 bytes.
    const std::string ppm = directory_ + "/" + randomId().substr(0, 12) + ".ppm";
    // The slash, twelve digits and ".ppm" add 17 bytes, so directory_ may have at most 94.
    if (ppm.size() >= 112) throw kvrtool::Failure("the studio's directory name is too long for the texture library");
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
    // Cleared so that no stale value from earlier calls is reported; if close sets none, EIO
    // stands in.
    errno = 0;
    out.close();
    if (!out) {
        const int reason = errno != 0 ? errno : EIO;
        std::remove(ppm.c_str());
        throw kvrtool::Failure("cannot write the tile picture's copy: " + std::string(std::strerror(reason)));
    }
    // Looked up again because add may have dropped the entry during decoding.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end()) it->second.tilePpm = ppm;
    return ppm;
}

}  // namespace kvrstudio
