// What the studio renders, always as `kvr render` would: the page's
// choices become that command's words, read by its own parser and run as
// its job, so that the command line shown for copying gives the same
// pictures. Everything here runs on the worker thread.
#ifndef KVR_TOOLS_STUDIO_STUDIO_RENDER_H
#define KVR_TOOLS_STUDIO_STUDIO_RENDER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/job/catalogue.h"
#include "tools/studio/panels.h"

namespace kvrstudio {

// A clip as the page chose it: a built-in pattern or an uploaded file.
struct ClipChoice {
    std::string source;  // what is opened: "pattern:bars" or a file in the studio's own directory
    std::string shown;   // what the command line shows: the pattern, or the uploaded file's name
};

struct StudioSettings {
    const kvrtool::Offer* offer = nullptr;
    std::vector<uint8_t> block;  // the plug-in's settings block
    uint32_t quality = 1;        // index into the quality choice
    ClipChoice a{"pattern:bars", "pattern:bars"}, b{"pattern:rings", "pattern:rings"};
    ClipChoice tile;             // background kind 1
    ClipChoice background;       // background kind 2
    uint32_t frames = 25;
    std::string fps = "25", size = "720x576", fields = "progressive";
    std::string format = "mp4";  // mp4, mkv, mov or png
    std::string sceneWord;       // non-empty: --scene names this user (or draft) scene instead of the block's
};

// The command: the words the studio runs, and the line a user copies.
struct Command {
    std::vector<std::string> words;  // after "kvr render", files as the studio has them
    std::string shown;               // "kvr render ...", quoted for a shell
    std::string presetName;          // non-empty: the line names this preset file, which the
                                     // user saves from the page (the block holds values no
                                     // option gives)
};

// What the scenes a block chooses show, in words: each scene and object
// file that cannot be used, checked once per scene (kvr render's own
// check); `unusable` when a scene would show nothing or is not one the
// deliverable offers.
struct SceneReport {
    std::vector<std::string> lines;
    bool unusable = false;
};
SceneReport sceneReport(const kvrtool::Offer& offer, const std::vector<uint8_t>& block);

// The tile picture a block's tile preferences name when it chooses a
// tiled background, for messages; nothing when it chooses none.
std::optional<std::string> blockTileName(const kvrtool::Offer& offer, const std::vector<uint8_t>& block);

// `presetPath`: where the studio keeps the block when it needs a preset.
// Throws Failure when the block chooses a tiled background without an
// uploaded tile: the studio never opens a picture a preset points to.
Command commandFor(PluginShelf& shelf, const StudioSettings& settings, const std::string& output,
                   const std::string& shownOutput, const std::string& presetPath);

class ClipCache;

// One field rendered as a PNG file's bytes: at half size with the quick
// render (`full` false), or as the export would have it. Interlaced
// fields are shown at frame height, each line twice. The clips come
// through `cache` (null: opened from their files for this field alone),
// which then decodes the frames of the next `ahead` fields' frames ahead.
std::string previewPng(PluginShelf& shelf, ClipCache* cache, const StudioSettings& settings, uint32_t field,
                       bool full, const std::string& scratch, int ahead = 0);
// The same with the clips opened from their files for this field alone.
inline std::string previewPng(PluginShelf& shelf, const StudioSettings& settings, uint32_t field, bool full,
                              const std::string& scratch) {
    return previewPng(shelf, nullptr, settings, field, full, scratch);
}

// The timeline under the preview: `count` fields spread evenly over the
// whole transition (the first and the last among them), each `width`
// pixels wide in the frame's shape, side by side in one PNG picture;
// `fields` gets the field each shows.
std::string timelinePng(PluginShelf& shelf, ClipCache* cache, const StudioSettings& settings, int count, int width,
                        const std::string& scratch, std::vector<uint32_t>& fields);

// The whole transition into a directory of its own, a few fields at a
// time, so that previews and panel changes of the pages get their turn on
// the worker between the steps: the pictures are those of one whole run
// (the fields of a range are rendered as in the whole transition). The
// result is the file to download: a video, or a tar of the PNG frames.
struct ExportResult {
    std::string file;
    std::string summary;
};
class ExportRun {
public:
    // Checks the settings and opens the output; throws as `kvr render` would.
    ExportRun(PluginShelf& shelf, const StudioSettings& settings, const std::string& directory);
    ~ExportRun();
    ExportRun(const ExportRun&) = delete;
    ExportRun& operator=(const ExportRun&) = delete;
    // Renders up to `fields` more fields (whole frames); true while some
    // are left. `cancel` stops it after the current field with a Failure.
    bool step(uint32_t fields, const std::atomic<bool>& cancel);
    ExportResult finish();
    uint32_t done() const;
    uint32_t total() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// A short loop of a scene (0-based; with the second scene of a
// deliverable of two when given, else its default) as a strip of small
// frames side by side in one PNG file at `path`.
inline constexpr int kThumbFrames = 12;
inline constexpr int kThumbWidth = 160;
inline constexpr int kThumbHeight = 120;
struct ThumbScenes {
    int first = 0;
    std::optional<int> second;
};
// `a` and `b`: the clips shown (patterns or files), read through `cache`
// when there is one.
void renderThumbnail(const kvrtool::Offer& offer, const ThumbScenes& scenes, const std::string& path,
                     const std::string& a = "pattern:bars", const std::string& b = "pattern:rings",
                     ClipCache* cache = nullptr);

// Quotes a word for a POSIX shell when it needs it.
std::string shellQuoted(const std::string& word);

}  // namespace kvrstudio

#endif
