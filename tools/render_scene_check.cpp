/*
 * Decides before rendering whether a job's scenes can be used. checkJobScenes first tests every
 * index against the offer, then checks each scene through checkOfferedScene, which answers from a
 * process-wide cache while the scene file's size and modification time stay the same. Errors stop
 * the job at the first bad scene, while warnings are passed on and stop it only under strict.
 */
#include "tools/render_scene_check.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "deliverables/scene_files.h"
#include "tools/render_errors.h"

namespace kvrtool {

namespace {

struct CachedCheck {
    int64_t size = -1;
    int64_t modifiedNs = -1;
    kvrauthor::SceneCheck check;
};

// A file that cannot be examined gets {-1, -1}, a stamp like any other: its cached result holds
// until the file appears and the stamp changes.
std::pair<int64_t, int64_t> fileStamp(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return {-1, -1};
    return {static_cast<int64_t>(info.st_size),
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// Scenes are counted from 1 in messages, so index 2 reads "scene 3"; widening to 64 bits first
// keeps the addition from overflowing at the largest index.
std::string sceneLabel(const Offer& offer, int32_t index) {
    return std::string(offer.name()) + " scene " + std::to_string(int64_t{index} + 1) + " (\"" +
           sceneName(offer, index) + "\")";
}

}  // namespace

kvrauthor::SceneCheck checkOfferedScene(const Offer& offer, int32_t sceneIndex) {
    static std::mutex lock;
    static std::map<std::string, CachedCheck> cache;
    const kvr::SceneFileNumber number = kvr::sceneFileNumber(*offer.params, sceneIndex);
    const std::string root = dataRoot();
    const std::string file = sceneFile(offer, sceneIndex);
    const std::string key = root + file + (number.legacy ? " (old format)" : "");
    // Stamped before the check runs: a file changed during the check is stored under its old
    // stamp, so the next call checks it again.
    const auto [size, modified] = fileStamp(root + file);
    // Held through checkScene as well, so threads asking for the same scene at once make one check
    // between them.
    std::lock_guard<std::mutex> guard(lock);
    auto found = cache.find(key);
    if (found != cache.end() && found->second.size == size && found->second.modifiedNs == modified) {
        return found->second.check;
    }
    CachedCheck made{size, modified, kvrauthor::checkScene(root, file, number.legacy)};
    cache[key] = made;
    return made.check;
}

std::vector<std::string> sceneCheckLines(const Offer& offer, int32_t sceneIndex,
                                         const kvrauthor::SceneCheck& check) {
    std::vector<std::string> lines;
    const std::string label = sceneLabel(offer, sceneIndex);
    if (!check.error.empty()) lines.push_back(label + ": " + check.error);
    for (const std::string& w : check.warnings) lines.push_back(label + ": " + w);
    return lines;
}

void checkJobScenes(const Offer& offer, const std::vector<int32_t>& indexes, bool strict,
                    const std::function<void(const std::string&)>& warn, const std::string& namedBy) {
    for (int32_t index : indexes) {
        if (!sceneOffered(offer, index)) {
            throw Failure(namedBy + " names " + sceneOutsideText(offer, index) + "; nothing was rendered");
        }
    }
    size_t warnings = 0;
    for (int32_t index : indexes) {
        const kvrauthor::SceneCheck check = checkOfferedScene(offer, index);
        // A missing scene file fails the set-up, explained from the journal.
        if (!check.sceneFileFound) continue;
        if (!check.error.empty()) {
            std::string message = sceneLabel(offer, index) + ": " + check.error + "; nothing was rendered";
            for (const std::string& w : check.warnings) message += "\n  " + w;
            throw Failure(message);
        }
        // The error is empty by now, so these lines are the warnings alone and the count matches
        // them.
        for (const std::string& line : sceneCheckLines(offer, index, check)) {
            warn(line);
            ++warnings;
        }
    }
    // Tested after the loop, so the user sees the warnings of all the scenes before the job is
    // refused.
    if (strict && warnings > 0) {
        throw Failure("--strict: " + std::to_string(warnings) +
                      (warnings == 1 ? " scene or object file cannot be used as it is"
                                     : " scene or object files cannot be used as they are") +
                      "; nothing was rendered");
    }
}

}  // namespace kvrtool
