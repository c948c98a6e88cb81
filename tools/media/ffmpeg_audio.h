// The sound of two clips joined: A's, a cross-fade of A's and B's, then
// B's, mixed and resampled by libavfilter, in frames an encoder takes.
#ifndef KVR_TOOLS_MEDIA_FFMPEG_AUDIO_H
#define KVR_TOOLS_MEDIA_FFMPEG_AUDIO_H

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <memory>
#include <string>

#include "tools/media/ffmpeg_util.h"
#include "tools/media/media.h"

namespace kvrmedia {

class AudioMix {
public:
    // Mixes at `sampleRate` in stereo, `format` samples, `frameSize`
    // samples a frame (0: any). Throws MediaError naming the clip.
    AudioMix(const AudioPlan& plan, int sampleRate, AVSampleFormat format, int frameSize);
    ~AudioMix();
    AudioMix(const AudioMix&) = delete;
    AudioMix& operator=(const AudioMix&) = delete;

    // The next frame of the mix (pts in samples from 0), or null at its end.
    FramePtr next();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kvrmedia

#endif
