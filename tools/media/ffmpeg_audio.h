// The sound of clips joined: each one's part and a cross-fade between each
// two, mixed and resampled by libavfilter, in frames an encoder takes.
#ifndef KVR_TOOLS_MEDIA_FFMPEG_AUDIO_H
#define KVR_TOOLS_MEDIA_FFMPEG_AUDIO_H

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <memory>
#include <string>
#include <vector>

#include "tools/media/ffmpeg_util.h"
#include "tools/media/media.h"

namespace kvrmedia {

// The channels the sound of a plan is mixed to: the first clip's with
// sound (stereo when none has sound). A layout of no known order is taken as the
// usual one of as many channels.
AVChannelLayout mixChannelLayout(const AudioPlan& plan);

class AudioMix {
public:
    // Mixes at `sampleRate` to `layout`, `format` samples, `frameSize`
    // samples a frame (0: any). A clip of other channels is brought to
    // `layout` by libswresample's standard matrix, scaled so that no
    // channel's mix can go beyond full scale. Throws MediaError naming
    // the clip.
    AudioMix(const AudioPlan& plan, int sampleRate, const AVChannelLayout& layout, AVSampleFormat format,
             int frameSize);
    ~AudioMix();
    AudioMix(const AudioMix&) = delete;
    AudioMix& operator=(const AudioMix&) = delete;

    // The next frame of the mix (pts in samples from 0), or null at its end.
    FramePtr next();
    // Remarks for the user: a clip's further sound tracks left out.
    const std::vector<std::string>& notes() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kvrmedia

#endif
