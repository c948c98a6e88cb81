// Everything one loaded plug-in keeps from one action to the next, in
// named records. The exports own the one instance and hand it down to the
// action that runs; nothing below them keeps operator state of its own
// (the renderer's per-worker scratch aside, which stays inside it). The
// descriptor and the settings block stay where the host reads them.
#ifndef KVR_OPERATOR_INSTANCE_H
#define KVR_OPERATOR_INSTANCE_H

#include "operator/paths.h"
#include "panel/panel_state.h"
#include "pipeline/field_pipeline.h"

namespace kvr {

struct OperatorInstance {
    FieldState field;
    PanelState panels;
    DataPaths paths;
};

// The instance of this library, the one the exports hand down
// (operator/exports.cpp). Tests that drive the exports reach it here.
OperatorInstance& operatorInstance();

}  // namespace kvr

#endif
