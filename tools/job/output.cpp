/*
 * Checks output names, then takes rendered frames into a video or a run of numbered PNG files.
 * openSink() is the way in: it refuses a bad name, works out which of the two kinds is meant and
 * returns the matching sink. Frames then go in through write(), or through prepare() followed by
 * writePrepared(), and finish() comes last. Both sinks write to a pending place that finish()
 * commits to the wanted name, so a sink dropped without finish() commits nothing. Media errors
 * leave the sinks as Failure, with the temporary path replaced by the name the user gave.
 */
#include "tools/job/output.h"

#include <cstdio>
#include <filesystem>

#include "tools/job/command_errors.h"
#include "tools/job/files.h"

namespace kvrtool {

namespace fs = std::filesystem;

namespace {

// The size test must come first: the sizes are unsigned, so the subtraction would wrap round for a
// text shorter than `end`.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string lowerCase(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 are where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A writer's message names the temporary file; the user knows the output.
std::string withTarget(std::string message, const std::string& temporary, const std::string& target) {
    for (size_t at = message.find(temporary); at != std::string::npos; at = message.find(temporary)) {
        message.replace(at, temporary.size(), target);
    }
    return message;
}

std::string sizeText(int frames, int width, int height) {
    return std::to_string(frames) + (frames == 1 ? " frame" : " frames") + " of " +
           std::to_string(width) + " x " + std::to_string(height);
}

// Encodes into a pending file. The writer is dropped in finish(), so what summary() and note()
// need from it is copied out in the constructor and they work afterwards too.
class VideoSink final : public FrameSink {
public:
    VideoSink(const std::string& output, int width, int height, double frameRate, const SinkOptions& options)
        : pending_(output), width_(width), height_(height), times_(options.times), replace_(options.overwrite) {
        try {
            writer_ = std::make_unique<kvrmedia::VideoWriter>(pending_.path(), width, height, frameRate,
                                                              options.encoder);
        } catch (const kvrmedia::MediaError& error) {
            throw Failure(withTarget(error.what(), pending_.path(), output));
        }
        codec_ = writer_->codecDescription();
        codedWidth_ = writer_->codedWidth();
        codedHeight_ = writer_->codedHeight();
        sound_ = writer_->soundDescription();
        // rfind() with position 0 is a test for a prefix. This codec is reported as a note as well
        // as in the summary.
        if (codec_.rfind("MPEG-4 part 2 (", 0) == 0) notes_.push_back("note: the video is " + codec_);
        for (const std::string& n : writer_->notes()) notes_.push_back("note: " + n);
    }

    // Goes through the same two steps as a threaded caller, so conversion, timing and error
    // wording exist once. The frame is copied here because prepare() takes it by value.
    void write(const kvrmedia::RgbFrame& frame) override { writePrepared(prepare(frame)); }

    // The frame in the encoder's pixels.
    std::unique_ptr<PreparedFrame> prepare(kvrmedia::RgbFrame frame) override {
        // frames_ is left alone here: writePrepared() may be running on another thread at this
        // moment, and it does the counting.
        auto prepared = std::make_unique<Prepared>();
        try {
            StageTimes::Scope scope(times_, StageTimes::convert);
            prepared->picture = writer_->convert(frame);
        } catch (const kvrmedia::MediaError& error) {
            throw Failure(withTarget(error.what(), pending_.path(), pending_.target()));
        }
        return prepared;
    }

    std::unique_ptr<PreparedFrame> prepareCopy(const kvrmedia::CopyStretch& stretch) override {
        auto prepared = std::make_unique<Prepared>();
        // Only the description of the stretch is kept; the copying happens in writePrepared(), so
        // the stretch lands in its place among the encoded frames.
        prepared->copy = stretch;
        return prepared;
    }

    void writePrepared(std::unique_ptr<PreparedFrame> frame) override {
        // The cast is unchecked, so `frame` must come from prepare() or prepareCopy() of a
        // VideoSink and not be null.
        Prepared& prepared = static_cast<Prepared&>(*frame);
        try {
            StageTimes::Scope scope(times_, StageTimes::encode);
            if (prepared.copy) {
                writer_->copy(*prepared.copy);
                // A stretch counts as all its pictures: 10 encoded frames and a stretch of 40 make
                // 50 in the summary. The return skips the encoding and the single count below.
                frames_ += static_cast<int>(prepared.copy->count);
                return;
            }
            writer_->encode(std::move(prepared.picture));
        } catch (const kvrmedia::MediaError& error) {
            throw Failure(withTarget(error.what(), pending_.path(), pending_.target()));
        }
        ++frames_;
    }

    void finish() override {
        try {
            StageTimes::Scope scope(times_, StageTimes::encode);
            writer_->finish();
            // The writer has to be gone before the commit, so that the file is complete and closed
            // when it gets its final name. If anything above throws, commit() is not reached.
            writer_.reset();  // closes the file
        } catch (const kvrmedia::MediaError& error) {
            throw Failure(withTarget(error.what(), pending_.path(), pending_.target()));
        }
        pending_.commit(replace_);
    }

    std::string summary() const override {
        // The file's size; a frame padded for the chroma says so.
        std::string size = sizeText(frames_, codedWidth_, codedHeight_);
        // For example, a 719 x 575 frame that the writer codes as 720 x 576 gives "25 frames of
        // 720 x 576 (719 x 575 padded)".
        if (codedWidth_ != width_ || codedHeight_ != height_) {
            size += " (" + std::to_string(width_) + " x " + std::to_string(height_) + " padded)";
        }
        return pending_.target() + " (" + codec_ + ", " + size + (sound_.empty() ? "" : ", " + sound_) + ")";
    }

    std::string note() const override {
        std::string text;
        for (const std::string& n : notes_) text += (text.empty() ? "" : "\n") + n;
        return text;
    }

private:
    // Holds one of two things: a converted picture, or `copy` when it was made by prepareCopy().
    // writePrepared() tells them apart by whether `copy` is set.
    struct Prepared final : PreparedFrame {
        kvrmedia::VideoWriter::Picture picture;
        std::optional<kvrmedia::CopyStretch> copy;  // or a stretch copied
    };

    // Declared before writer_, because members are destroyed in reverse: in an unfinished sink the
    // writer lets go of the file before pending_ is destroyed.
    PendingFile pending_;
    std::unique_ptr<kvrmedia::VideoWriter> writer_;
    std::string codec_, sound_;
    std::vector<std::string> notes_;
    int width_, height_;
    int codedWidth_ = 0, codedHeight_ = 0;
    // Borrowed from the caller and possibly null; when set, it must outlive the sink.
    StageTimes* times_;
    bool replace_;
    int frames_ = 0;
};

// Writes each frame as its own PNG into a pending directory. It keeps the default prepare() and
// writePrepared(), so with two threads the PNG encoding happens in the writing step.
class PictureSink final : public FrameSink {
public:
    PictureSink(NumberedName name, int width, int height, const SinkOptions& options,
                std::unique_ptr<MadeDirectories> made)
        : name_(std::move(name)),
          made_(std::move(made)),
          pending_(name_.directory),
          width_(width),
          height_(height),
          firstNumber_(options.firstNumber),
          times_(options.times),
          replace_(options.overwrite) {}

    void write(const kvrmedia::RgbFrame& frame) override {
        // frames_ is the count so far, so it is also the offset of this frame: with first number 1
        // and "out_%04d.png", the third frame is 1 + 2, "out_0003.png".
        const std::string file = name_.format(firstNumber_ + frames_);
        ++frames_;
        const std::string path = (fs::path(pending_.path()) / file).string();
        try {
            StageTimes::Scope scope(times_, StageTimes::encode);
            kvrmedia::writePng(path, frame);
        } catch (const kvrmedia::MediaError& error) {
            throw Failure(withTarget(error.what(), path, (fs::path(name_.directory) / file).string()));
        }
    }

    void finish() override {
        pending_.commit(replace_);
        // Kept only after the commit has succeeded; if commit() throws, the directories made for
        // this run are not marked to stay.
        if (made_) made_->keep();
    }

    std::string summary() const override {
        const std::string first = (fs::path(name_.directory) / name_.format(firstNumber_)).string();
        // The last number is one less than first plus count: 25 frames from 1 end at 25.
        const std::string last = (fs::path(name_.directory) / name_.format(firstNumber_ + frames_ - 1)).string();
        return (frames_ > 1 ? first + " .. " + last : first) + " (PNG, " +
               sizeText(frames_, width_, height_) + ")";
    }

private:
    NumberedName name_;
    std::unique_ptr<MadeDirectories> made_;  // before pending_: removed after it
    PendingDirectory pending_;
    int width_, height_;
    int firstNumber_;
    StageTimes* times_;
    bool replace_;
    int frames_ = 0;
};

// The default two steps: the frame as it is, then write().
struct KeptFrame final : PreparedFrame {
    kvrmedia::RgbFrame frame;
};

}  // namespace

// The default for sinks that cannot copy, PictureSink among them; VideoSink overrides it.
std::unique_ptr<PreparedFrame> FrameSink::prepareCopy(const kvrmedia::CopyStretch&) {
    throw Failure("only a video can take pictures copied from another");
}

std::unique_ptr<PreparedFrame> FrameSink::prepare(kvrmedia::RgbFrame frame) {
    auto kept = std::make_unique<KeptFrame>();
    kept->frame = std::move(frame);
    return kept;
}

// Expects what the default prepare() made, and the cast does not check it. A sink that overrides
// one of the two must therefore override the other.
void FrameSink::writePrepared(std::unique_ptr<PreparedFrame> frame) {
    write(static_cast<KeptFrame&>(*frame).frame);
}

std::string NumberedName::format(int number) const {
    std::string digitsText = std::to_string(number);
    // `digits` is a minimum width: with 4, 7 becomes "0007" while 12345 stays whole. With 0
    // nothing is padded.
    if (static_cast<int>(digitsText.size()) < digits) {
        digitsText.insert(0, static_cast<size_t>(digits) - digitsText.size(), '0');
    }
    return prefix + digitsText + suffix;
}

bool isPictureSequence(const std::string& output) {
    // The error_code form makes a path that does not exist simply "not a directory" instead of an
    // exception.
    std::error_code error;
    return endsWith(output, "/") || fs::is_directory(output, error) ||
           endsWith(lowerCase(output), ".png");
}

NumberedName parseSequenceName(const std::string& output) {
    std::error_code error;
    NumberedName name;
    if (endsWith(output, "/") || fs::is_directory(output, error)) {
        name.directory = output;
        name.prefix = "out_";
        name.digits = 4;
        name.suffix = ".png";
        return name;
    }
    name.directory = directoryOf(output);
    // Only the last part of the path is read for a number; percent signs in the directory are
    // taken literally.
    const std::string file = fs::path(output).filename().string();
    // Read the name ourselves rather than handing it to a printf-style
    // function: only one number and literal percent signs are allowed.
    bool haveNumber = false;
    // Literal characters go to the prefix until the number is found, then to the suffix.
    // "a%%b_%03d.png" gives prefix "a%b_", digits 3 and suffix ".png".
    std::string* part = &name.prefix;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] != '%') {
            *part += file[i];
            continue;
        }
        if (i + 1 < file.size() && file[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        int digits = 0;
        if (j < file.size() && file[j] == '0') {
            ++j;
            if (j < file.size() && file[j] >= '1' && file[j] <= '9') digits = file[j++] - '0';
            else j = file.size();  // "%0" without a width
        }
        // `j` must now stand on the 'd'. "%4d" fails here on the '4', "%012d" on the '2' after its
        // one width digit, and "%0d" because `j` was sent to the end. A second number is refused
        // too.
        if (j >= file.size() || file[j] != 'd' || haveNumber) {
            throw UsageError("-o " + output + ": a PNG sequence name takes one %d or %0Nd (N 1 to 9), "
                             "e.g. out_%04d.png, and no other % sequence");
        }
        haveNumber = true;
        name.digits = digits;
        part = &name.suffix;
        // Leaves `i` on the 'd'; the loop's own step moves past it.
        i = j;
    }
    if (!haveNumber) {
        throw UsageError("-o " + output + ": a PNG sequence needs a number in its name "
                         "(e.g. " + (fs::path(name.directory) / "out_%04d.png").string() +
                         ") or a directory");
    }
    return name;
}

void checkOutputName(const std::string& output, const std::vector<std::string>& inputs, bool overwrite,
                     const char* what) {
    // This comes before the overwrite test and does not depend on it, so -y cannot replace an
    // input. Patterns and empty names are skipped because they are not files.
    for (const std::string& input : inputs) {
        if (input.rfind("pattern:", 0) == 0 || input.empty()) continue;
        if (sameFile(output, input)) {
            throw UsageError(std::string(what) + " " + output + " is the input " + input +
                             ": an input is never written over; name another output");
        }
    }
    // Existing frames are looked for in openSink() instead, which has the first number and the
    // frame count.
    if (isPictureSequence(output)) return;
    if (!kvrmedia::isVideoName(output)) {
        std::string known;
        for (const std::string& e : kvrmedia::videoExtensions()) known += (known.empty() ? "" : ", ") + e;
        throw UsageError(std::string(what) + " " + output + ": unknown kind of output; name a video " + known +
                         ", or PNG frames (a directory, DIR/, or a name with %04d ending in .png)");
    }
    std::error_code error;
    if (!overwrite && fs::exists(output, error)) {
        throw UsageError(std::string(what) + " " + output + " exists; give -y (--overwrite) to replace it");
    }
}

void checkSideFile(const std::string& path, const std::vector<std::string>& inputs, bool overwrite,
                   const char* what) {
    // An empty path means that no such file was asked for.
    if (path.empty()) return;
    for (const std::string& input : inputs) {
        if (input.rfind("pattern:", 0) != 0 && !input.empty() && sameFile(path, input)) {
            throw UsageError(std::string(what) + " " + path + " is the input " + input +
                             ": an input is never written over; name another file");
        }
    }
    std::error_code error;
    if (!overwrite && fs::exists(path, error)) {
        throw UsageError(std::string(what) + " " + path + " exists; give -y (--overwrite) to replace it");
    }
}

std::unique_ptr<FrameSink> openSink(const std::string& output, int width, int height,
                                    double frameRate, const SinkOptions& options) {
    checkOutputName(output, options.inputs, options.overwrite);
    if (isPictureSequence(output)) {
        std::error_code error;
        // A directory made here goes again when the run fails.
        std::unique_ptr<MadeDirectories> made;
        NumberedName name = parseSequenceName(output);
        if (!name.directory.empty() && !fs::exists(name.directory, error)) {
            // Made before the sink, whose pending directory is built on this one. If a check below
            // throws, `made` is destroyed without keep().
            made = std::make_unique<MadeDirectories>(name.directory);
        }
        if (!options.overwrite) {
            // Tests the very names PictureSink will write, so the numbering here and in its
            // write() must agree. First number 1 and 25 frames test 1 to 25; other files in the
            // directory do not matter.
            for (int64_t i = 0; i < options.frames; ++i) {
                const fs::path file = fs::path(name.directory) / name.format(options.firstNumber + static_cast<int>(i));
                if (fs::exists(file, error)) {
                    throw UsageError("-o " + output + ": " + file.string() +
                                     " exists; give -y (--overwrite) to replace the frames");
                }
            }
        }
        return std::make_unique<PictureSink>(std::move(name), width, height, options, std::move(made));
    }
    return std::make_unique<VideoSink>(output, width, height, frameRate, options);
}

}  // namespace kvrtool
