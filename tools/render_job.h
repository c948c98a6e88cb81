// One transition rendered through a real plug-in and the reference host:
// the clips fed field by field (each read ahead on a thread of its own,
// while every call into the plug-in stays on the calling thread), the
// settings written into the plug-in's block, every finished field handed
// to the caller, failures explained from the plug-in's journal entries.
#ifndef KVR_TOOLS_RENDER_JOB_H
#define KVR_TOOLS_RENDER_JOB_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/media/media.h"
#include "tools/render_catalogue.h"
#include "tools/render_convert.h"
#include "tools/render_settings.h"
#include "tools/render_timings.h"

namespace kvrtool {

// The largest frame the plug-ins hold.
inline constexpr int kMaxWidth = 3840;
inline constexpr int kMaxHeight = 2160;

// A clip read from its frame `first` on, at the job's frame size.
struct ClipInput {
    std::shared_ptr<kvrmedia::Clip> clip;
    std::string name;     // as the user gave it, for messages
    int64_t first = 0;
};

struct TransitionJob {
    const Offer* offer = nullptr;
    int width = 0, height = 0;     // frame size; fields are half as high when interlaced
    FieldOrder order = FieldOrder::progressive;
    uint32_t frames = 0;           // the transition's length
    ClipInput a, b;
    std::optional<ClipInput> background;   // a host scene for background kind 2
    std::optional<std::vector<uint8_t>> preset;  // a whole settings block
    std::string presetName;        // the file it came from, for messages
    SettingValues settings;
    uint32_t flags = 0;            // bit 0 quick render, bit 1 the alternate tiling
    int16_t scaleNum = 1, scaleDen = 1;
    std::string savePreset;        // where to write the block once set, or empty
    bool strict = false;           // a scene or object file that cannot be used fails the job
    // The fields rendered: firstField .. firstField + renderCount - 1 of
    // the whole transition (renderCount 0: to the end). The plug-in is set
    // up for the whole transition either way.
    uint32_t firstField = 0;
    uint32_t renderCount = 0;

    uint32_t fieldCount() const { return frames * static_cast<uint32_t>(fieldsPerFrame(order)); }
    uint32_t endField() const { return renderCount == 0 ? fieldCount() : firstField + renderCount; }
};

// What the job hands back as it goes.
struct JobOutput {
    // Each finished frame in host pixels (woven from its two fields when
    // interlaced); toRgb() gives the picture.
    std::function<void(uint32_t frame, kvrhost::YcbcrImage picture)> frame;
    // Each finished field as the plug-in gave it back, or null.
    std::function<void(uint32_t field, const kvrhost::YcbcrImage& picture)> field;
    // After each field: how many are done.
    std::function<void(uint32_t done)> progress;
    // Where the decoding, converting, rendering and waiting go, or null.
    StageTimes* times = nullptr;
    // Each scene or object file that cannot be used as it is, in words,
    // before rendering; null: "warning: ..." on standard error.
    std::function<void(const std::string& line)> warning;
};

// Runs the whole transition: set-up, every field, tear-down (always, once
// set-up was asked for). Throws Failure (with the journal in words) or
// UsageError. Before set-up, the scenes the block names are checked
// (tools/render_scene_check.h). Writes the preset, when asked, before rendering.
void runJob(const TransitionJob& job, const JobOutput& output);

// Writes the preset of a job's settings without rendering.
void saveJobPreset(const TransitionJob& job);

// Journal entries from `first` on, one sentence each, for `offer`.
std::vector<std::string> journalInWords(const Offer& offer, size_t first,
                                        const TransitionJob* job = nullptr);

}  // namespace kvrtool

#endif
