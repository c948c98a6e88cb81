// Clips as a job takes them: by their timestamps at the job's rate, from
// an in-point on, fitted to the job's frame by their display shape.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/job/options.h"

namespace kvrtool {

namespace {

// Where a picture of a clip goes in the frame: its scaled size and the
// offset of its top-left corner (negative when cropped).
struct Placement {
    int width = 0, height = 0;
    int x = 0, y = 0;
};

// `displayAspect` is the picture's shape on screen, `frameAspect` the
// frame's (its pixels' shape included).
Placement place(double displayAspect, int frameWidth, int frameHeight, double frameAspect, FitMode fit) {
    Placement p{frameWidth, frameHeight, 0, 0};
    if (fit == FitMode::stretch || displayAspect <= 0 || frameAspect <= 0) return p;
    const bool wider = displayAspect > frameAspect;
    // pad: the picture's longer side meets the frame's; crop: the shorter.
    if (wider == (fit == FitMode::pad)) {
        p.height = std::max(1, static_cast<int>(std::lround(frameHeight * frameAspect / displayAspect)));
    } else {
        p.width = std::max(1, static_cast<int>(std::lround(frameWidth * displayAspect / frameAspect)));
    }
    // Within a pixel of the frame's shape is the frame's shape.
    if (std::abs(p.width - frameWidth) <= 1 && std::abs(p.height - frameHeight) <= 1) {
        return Placement{frameWidth, frameHeight, 0, 0};
    }
    p.x = (frameWidth - p.width) / 2;
    p.y = (frameHeight - p.height) / 2;
    return p;
}

class TimedClip final : public kvrmedia::Clip {
public:
    TimedClip(std::shared_ptr<kvrmedia::Clip> inner, kvrmedia::Rate rate, double start, FitMode fit,
              kvrmedia::Ratio frameSampleAspect, const uint8_t bars[3], bool perFrame)
        : inner_(std::move(inner)),
          rate_(rate),
          start_(start),
          fit_(fit),
          frameSampleAspect_(frameSampleAspect.value()),
          perFrame_(perFrame) {
        std::memcpy(bars_, bars, 3);
    }

    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }
    double frameRate() const override { return inner_->frameRate() > 0 ? rate_.value() : 0.0; }
    // The frames the container lists, at the job's rate.
    int64_t frameCount() const override {
        const int64_t listed = inner_->frameCount();
        const double rate = inner_->frameRate();
        if (listed <= 0 || rate <= 0 || perFrame_) return listed;
        const double seconds = static_cast<double>(listed) / rate - start_;
        return std::max<int64_t>(1, std::llround(seconds * rate_.num / rate_.den));
    }
    kvrmedia::Rate nominalRate() const override { return rate_; }
    kvrmedia::Ratio sampleAspectRatio() const override { return inner_->sampleAspectRatio(); }
    kvrmedia::Interlacing interlacing() const override { return inner_->interlacing(); }
    kvrmedia::ColourTags colourTags() const override { return inner_->colourTags(); }
    bool convertColoursTo(const kvrmedia::ColourTags& to) override { return inner_->convertColoursTo(to); }
    double duration() override {
        const double whole = inner_->duration();
        return whole < 0 ? whole : std::max(0.0, whole - start_);
    }
    int64_t missingFrames() override { return inner_->missingFrames(); }
    int64_t framesDecoded() const override { return inner_->framesDecoded(); }

    kvrmedia::RgbFrame frame(int64_t index, int width, int height) override {
        return frameAt(static_cast<double>(index) * rate_.den / rate_.num, width, height);
    }

    kvrmedia::RgbFrame frameAt(double seconds, int width, int height) override {
        const double aspect = static_cast<double>(inner_->width()) * inner_->sampleAspect() / inner_->height();
        const Placement p = place(aspect, width, height, width * frameSampleAspect_ / height, fit_);
        kvrmedia::RgbFrame picture =
            perFrame_ ? inner_->frame(std::llround((start_ + seconds) * rate_.num / rate_.den), p.width, p.height)
                      : inner_->frameAt(start_ + seconds, p.width, p.height);
        if (p.width == width && p.height == height) return picture;
        kvrmedia::RgbFrame out(width, height);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = out.at(0, y);
            const int sy = y - p.y;
            for (int x = 0; x < width; ++x) {
                const int sx = x - p.x;
                const bool inside = sx >= 0 && sx < p.width && sy >= 0 && sy < p.height;
                std::memcpy(row + 3 * x, inside ? picture.at(sx, sy) : bars_, 3);
            }
        }
        return out;
    }

private:
    std::shared_ptr<kvrmedia::Clip> inner_;
    kvrmedia::Rate rate_;
    double start_;
    FitMode fit_;
    double frameSampleAspect_;  // the shape of the frame's pixels
    bool perFrame_;  // a pattern: one picture of it each frame, whatever the rate
    uint8_t bars_[3];
};

}  // namespace

void retime(ClipInput& input, const JobBasics& basics, double start) {
    // A pattern is drawn for whatever frame it fills, a picture a frame.
    // A colour fills the frame.
    const bool pattern = input.name.rfind("pattern:", 0) == 0;
    const bool fills = pattern || isColourClip(input.name);
    input.clip = std::make_shared<TimedClip>(input.clip, basics.exactRate, start,
                                             fills ? FitMode::stretch : basics.fit, basics.sampleAspect,
                                             basics.barColour, pattern);
    input.first = 0;
}

}  // namespace kvrtool
