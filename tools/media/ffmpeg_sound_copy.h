// Sound copied as it is where a join's output is one clip's sound alone:
// AAC packets taken over from the clip's file, and only windows around the
// fades (and the output's first and last frames) encoded, each by an
// encoder of its own that is given one frame before and one after its
// window, so that the frames either side of a cut overlap real sound.
#ifndef KVR_TOOLS_MEDIA_FFMPEG_SOUND_COPY_H
#define KVR_TOOLS_MEDIA_FFMPEG_SOUND_COPY_H

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/media/media.h"

namespace kvrmedia {

inline constexpr int kAacFrame = 1024;

// Output samples from .. to - 1 (multiples of kAacFrame) are the packets of
// `source`'s stream `stream`, each moved by `offset` samples.
struct SoundCopyRange {
    std::string source, name;
    int stream = -1;
    int64_t from = 0, to = 0;
    int64_t offset = 0;  // output pts = the packet's pts + offset
};

// The stretches of a plan's output that can be copied into an output
// encoded like `encoder` (AAC; a clip's sound with the same set-up: rate,
// channels, profile, 1024-sample packets one after another). A copied
// clip's part is moved by at most half an AAC frame so that its packets
// fall on the output's; `plan` is changed to match, and `shift` says the
// most any part was moved, in samples. Why a clip's sound is not copied
// goes to `refused` (one note each; none for a clip without sound).
std::vector<SoundCopyRange> planSoundCopy(AudioPlan& plan, const AVCodecContext& encoder, int64_t* shift,
                                          std::vector<std::string>* refused);

// Takes the mix frame by frame (pts in samples from 0, kAacFrame samples
// each but the last) and hands on packets in order (pts in samples):
// copied within the ranges, encoded around them.
class SoundSplicer {
public:
    using Write = std::function<void(AVPacket*)>;
    SoundSplicer(std::vector<SoundCopyRange> ranges, const AVCodecContext& like, Write write);
    ~SoundSplicer();
    SoundSplicer(const SoundSplicer&) = delete;
    SoundSplicer& operator=(const SoundSplicer&) = delete;
    void take(AVFrame* frame);
    void finish();
    int64_t copiedSamples() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kvrmedia

#endif
