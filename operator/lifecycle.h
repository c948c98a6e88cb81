// Set-up, tear-down and install: the actions that prepare and release
// what every field needs.
#ifndef KVR_OPERATOR_LIFECYCLE_H
#define KVR_OPERATOR_LIFECYCLE_H

#include <cstdint>

#include "base/host_api.h"
#include "operator/instance.h"

namespace kvr {

int32_t setUp(const OperatorContext& context, OperatorInstance& instance);  // action 1
int32_t tearDown(OperatorInstance& instance);                             // action 2
int32_t install(OperatorInstance& instance);                              // action 7

}  // namespace kvr

#endif
