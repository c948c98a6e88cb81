// One deliverable as an MLT transition service ("kvr9" ...): MLT hands it
// the frames of its two tracks and its in and out points, and it renders
// the field of the transition that the frame's place in it asks for, through
// the deliverable's shared kvrf0r::Transition (the same rendering as the
// frei0r adapter and the kvr program).
#ifndef KVR_MLT_TRANSITION_SERVICE_H
#define KVR_MLT_TRANSITION_SERVICE_H

#include <string>

#include <framework/mlt.h>

#include "deliverables/params.h"

namespace kvrmlt {

// "kvr9": the service name of a deliverable.
std::string serviceName(const kvr::DeliverableParams& params);

// A new transition of the deliverable; null when MLT cannot make one.
mlt_transition createTransition(const kvr::DeliverableParams& params);

// The deliverable's description for melt -query and other MLT front ends.
mlt_properties serviceMetadata(const kvr::DeliverableParams& params);

}  // namespace kvrmlt

#endif
