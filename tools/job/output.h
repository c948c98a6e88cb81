// Where rendered frames go: a video file through FFmpeg or a numbered PNG
// sequence, either appearing under its name only when complete.
#ifndef KVR_TOOLS_JOB_OUTPUT_H
#define KVR_TOOLS_JOB_OUTPUT_H

#include <memory>
#include <string>
#include <vector>

#include "tools/job/timings.h"
#include "tools/media/media.h"

namespace kvrtool {

// A PNG sequence name split around its number: "dir/out_%04d.png" gives
// prefix "dir/out_", digits 4, suffix ".png".
struct NumberedName {
    std::string directory;  // where the files go
    std::string prefix;     // file name before the number
    int digits = 0;         // 0: as many as needed
    std::string suffix;     // file name after the number
    std::string format(int number) const;  // the file name of one frame
};

// True when `output` names a PNG sequence: a directory, a name ending in
// '/', or a name ending in ".png".
bool isPictureSequence(const std::string& output);
// The sequence `output` names. Only "%d", "%0Nd" (N 1 to 9) and "%%" are
// understood, and exactly one number is required; anything else is a
// UsageError. A directory gives "<dir>/out_%04d.png".
NumberedName parseSequenceName(const std::string& output);

// A frame on its way into a sink: what prepare() made of it.
class PreparedFrame {
public:
    virtual ~PreparedFrame() = default;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void write(const kvrmedia::RgbFrame& frame) = 0;
    // write() in two steps, for a sink fed from two threads: prepare() (one
    // thread at a time) may make frame n+1 ready while writePrepared()
    // (another thread, one at a time, in order) writes frame n. By default
    // prepare() keeps the frame and writePrepared() writes it.
    virtual std::unique_ptr<PreparedFrame> prepare(kvrmedia::RgbFrame frame);
    virtual void writePrepared(std::unique_ptr<PreparedFrame> frame);
    // A stretch of a file's pictures copied as they are, in its place
    // among the frames (a video set up with EncoderSettings::spliceDelay
    // only; others throw Failure).
    virtual std::unique_ptr<PreparedFrame> prepareCopy(const kvrmedia::CopyStretch& stretch);
    // Completes the output and puts it under its name; throws Failure.
    virtual void finish() = 0;
    // What was written, e.g. "out/demo.mp4 (H.264, 25 frames of 720 x 576)".
    virtual std::string summary() const = 0;
    // Notes for the terminal about the encoder, or empty.
    virtual std::string note() const { return {}; }
};

struct SinkOptions {
    kvrmedia::EncoderSettings encoder;  // for videos
    int firstNumber = 1;                // for PNG frames: the first frame's number
    int64_t frames = 1;                 // ... and how many are to come
    StageTimes* times = nullptr;        // gets the converting and encoding, or null
    bool overwrite = false;             // an existing output may be replaced
    std::vector<std::string> inputs;    // files that are never written over
};

// Checks what `output` names before anything is opened: never one of
// `inputs`; a video by a known extension, or PNG frames; an existing
// file only with `overwrite`. Throws UsageError.
void checkOutputName(const std::string& output, const std::vector<std::string>& inputs, bool overwrite,
                     const char* what = "-o");

// The same for a file written beside the output (a contact sheet, a
// preset): never an input, an existing one only with `overwrite`.
void checkSideFile(const std::string& path, const std::vector<std::string>& inputs, bool overwrite,
                   const char* what);

// Opens the output before anything is rendered, so that an unwritable
// place is reported at once. A name ending in '/' is a directory of PNG
// frames, made when missing, as is the directory of a numbered PNG name.
// Throws Failure or UsageError.
std::unique_ptr<FrameSink> openSink(const std::string& output, int width, int height,
                                    double frameRate, const SinkOptions& options = {});

}  // namespace kvrtool

#endif
