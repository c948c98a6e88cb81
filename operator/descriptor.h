// The descriptor the host reads through GetOperatorInfo.
#ifndef KVR_OPERATOR_DESCRIPTOR_H
#define KVR_OPERATOR_DESCRIPTOR_H

#include <cstdint>

#include "base/host_api.h"

namespace kvr {

inline constexpr uintptr_t kTagBase = 0x4F504500u;

// The ten pairs and their end, in the host's order.
extern OperatorInfo operatorInfo[11];
extern ChoiceEntry qualityChoice;

// The host's current quality choice; read only at set-up.
inline uint32_t qualityValue() { return qualityChoice.qualityValue; }

}  // namespace kvr

#endif
