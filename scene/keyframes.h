// Keyframed channels: the value of one channel at its scene slot's time.
#ifndef KVR_SCENE_KEYFRAMES_H
#define KVR_SCENE_KEYFRAMES_H

#include "scene/scene.h"

namespace kvr {

// Channel `channel` (0..8) of entry `entry` of scene slot `slot` of
// `scenes`, at that slot's time. Reads the scene only.
double evaluateChannel(const SceneSlots& scenes, int slot, int entry, Channel channel);

// The same for a scene that need not be in a slot.
double evaluateChannel(const Scene& scene, int entry, Channel channel);

// The same for one channel record at time `time`.
double evaluateChannelAt(const AnimChannel& channel, float time);

}  // namespace kvr

#endif
