// The handlers OperatorAction dispatches to, one per action code.
#ifndef KVR_OPERATOR_ACTIONS_H
#define KVR_OPERATOR_ACTIONS_H

#include <cstdint>

#include "operator/host_api.h"

namespace kvr {

int32_t setUp(const OperatorContext& context);        // action 1
int32_t tearDown();                                   // action 2
int32_t renderField(const OperatorContext& context);  // action 3
int32_t install();                                    // action 7

void runScenePanel();     // action 4, control 0
void runSettingsPanel();  // action 4, control 1
void runPresetMenu();     // action 4, control 3

}  // namespace kvr

#endif
