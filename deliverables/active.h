// The parameter set of the deliverable being compiled. The build compiles
// the shared sources once per deliverable with KVR_PARAMS_HEADER naming its
// deliverables/<name>/params.h, which defines kvr::kDeliverable.
#ifndef KVR_DELIVERABLES_ACTIVE_H
#define KVR_DELIVERABLES_ACTIVE_H

#ifndef KVR_PARAMS_HEADER
#error "KVR_PARAMS_HEADER must name the deliverable's parameter set"
#endif
#include KVR_PARAMS_HEADER

namespace kvr {
inline constexpr const DeliverableParams& P = kDeliverable;
}

#endif
