// Which of a same-track mix's two tracks carries the outgoing clip.
// Kdenlive plants every mix of a track on the track's two internal
// playlists as a_track 0 and b_track 1, and moves each incoming clip to
// the playlist the clip before it does not use: on a clip mixed at both
// ends, the second mix's incoming clip lies on the a_track. Kdenlive 22.12
// says so to its own luma mix alone (its "reverse" property), and a KVR
// mix's "reverse" is the deliverable's own direction of motion; so the
// direction is read from the playlists: the outgoing clip is the one that
// ends first.
#ifndef KVR_MLT_MIX_DIRECTION_H
#define KVR_MLT_MIX_DIRECTION_H

#include <framework/mlt.h>

namespace kvrmlt {

// True when the transition is a Kdenlive same-track mix (marked
// "kdenlive:mixcut") whose b_track clip, at the mix's in point, ends
// before its a_track clip does. False for every other transition, and
// where either track is not a playlist or holds no clip there.
bool outgoingClipOnBTrack(mlt_transition transition);

}  // namespace kvrmlt

#endif
