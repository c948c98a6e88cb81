#include "mlt/mix_direction.h"

namespace kvrmlt {

namespace {

// The multitrack the transition takes its tracks from: the first one up
// the chain of services it is connected to (other transitions and filters
// of the same tractor may lie between).
mlt_multitrack multitrackOf(mlt_transition transition) {
    mlt_service service = transition->producer;
    for (int hops = 0; service != nullptr && hops < 1000; ++hops) {
        if (mlt_service_identify(service) == mlt_service_multitrack_type) {
            auto producer = static_cast<mlt_producer>(service->child);
            return producer != nullptr ? static_cast<mlt_multitrack>(producer->child) : nullptr;
        }
        service = mlt_service_producer(service);
    }
    return nullptr;
}

// The frame one past the end of the clip that `track` of the multitrack
// plays at `position`; -1 when the track is not a playlist (or a cut of
// one) or is blank there.
mlt_position clipEnd(mlt_multitrack multitrack, int track, mlt_position position) {
    if (track < 0 || track >= mlt_multitrack_count(multitrack)) return -1;
    mlt_producer producer = mlt_multitrack_track(multitrack, track);
    if (producer == nullptr) return -1;
    mlt_position offset = 0;
    if (mlt_producer_is_cut(producer)) {
        offset = mlt_producer_get_in(producer);
        producer = mlt_producer_cut_parent(producer);
        if (producer == nullptr) return -1;
    }
    if (mlt_service_identify(MLT_PRODUCER_SERVICE(producer)) != mlt_service_playlist_type) return -1;
    auto playlist = static_cast<mlt_playlist>(producer->child);
    const mlt_position at = position + offset;
    const int index = mlt_playlist_get_clip_index_at(playlist, at);
    if (index < 0 || index >= mlt_playlist_count(playlist) || mlt_playlist_is_blank(playlist, index)) return -1;
    mlt_playlist_clip_info info;
    if (mlt_playlist_get_clip_info(playlist, &info, index) != 0) return -1;
    if (at < info.start || at >= info.start + info.frame_count) return -1;
    return info.start + info.frame_count - offset;
}

}  // namespace

bool outgoingClipOnBTrack(mlt_transition transition) {
    mlt_properties properties = MLT_TRANSITION_PROPERTIES(transition);
    if (mlt_properties_get(properties, "kdenlive:mixcut") == nullptr) return false;
    mlt_multitrack multitrack = multitrackOf(transition);
    if (multitrack == nullptr) return false;
    const mlt_position in = mlt_transition_get_in(transition);
    const mlt_position aEnd = clipEnd(multitrack, mlt_properties_get_int(properties, "a_track"), in);
    const mlt_position bEnd = clipEnd(multitrack, mlt_properties_get_int(properties, "b_track"), in);
    return aEnd >= 0 && bEnd >= 0 && bEnd < aEnd;
}

}  // namespace kvrmlt
