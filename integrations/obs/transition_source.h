// One deliverable as an OBS scene transition (obs_source_info of type
// OBS_SOURCE_TYPE_TRANSITION): the property view, the pictures of the two
// scenes downloaded from the GPU, rendered on the transition's worker
// (integrations/obs/live_renderer.h) and uploaded again, and OBS's own
// audio cross-fade.
#ifndef KVR_OBS_TRANSITION_SOURCE_H
#define KVR_OBS_TRANSITION_SOURCE_H

#include <obs-module.h>

#include <string>

#include "deliverables/params.h"

namespace kvrobs {

// "kvr_kvr9_transition": the source id of a deliverable.
std::string sourceId(const kvr::DeliverableParams& params);

// The source info of `params` (id, name and callbacks); the strings it
// points to live as long as the process.
obs_source_info transitionInfo(const kvr::DeliverableParams& params);

}  // namespace kvrobs

#endif
