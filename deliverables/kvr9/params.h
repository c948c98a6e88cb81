// The KVR9 plug-in.
#ifndef KVR_DELIVERABLE_PARAMS_KVR9_H
#define KVR_DELIVERABLE_PARAMS_KVR9_H

#include "deliverables/params.h"
#include "deliverables/settings_layouts.h"

namespace kvr {

// Describes a plug-in that plays one of 17 scenes per field and can run it backwards, so the scene
// panel has a direction row. Reversing also swaps which clip lies on which object kind. Texture
// coordinates are computed in two passes, kind 1 at time 0 and kind 2 at the end time. The popup
// takes strings 111 to 127, so changing sceneCount needs a matching run of strings.
inline constexpr DeliverableParams kDeliverable = {
    .name = "KVR9",
    .idString = "$Id: KVR9,v 1.0 2015/10/02 00:00:00 kvrteam $",
    .sourceName = "src\\KVR9",
    .logCategory = 0x0BC80000u,
    .presetOptionStyle = 0,
    .qualityChoiceCount = 4,
    .supersampleForQuality = {0, 4, 8, 16},
    .settings = layouts::oneScene(),
    .sceneTemplate = "/programs/kvr/scenes/kvr9_01.sce",
    .sceneCount = 17,
    .scenesPerField = 1,
    .dataDirectory = "/programs/kvr/kvr9",
    .usesTileLibrary = true,
    .usesHostScenes = true,
    .checksHostVersion = true,
    .binding = SourceBinding::reverseSwaps,
    .texCoordPasses = TexCoordPasses::twoPasses,
    .setupCodes = {832, 839, 846, 853, 860, 866, 872, 890, 904, 0},
    .fieldCodes = {200, 206, 212, 218},
    .settingsRows = {PanelRow::lightMode, PanelRow::lightPosition, PanelRow::lightColour,
                     PanelRow::objectColour, PanelRow::lightIntensity, PanelRow::backgroundKind,
                     PanelRow::backgroundButton},
    .sceneRows = {PanelRow::scene, PanelRow::mirror, PanelRow::direction},
    .sceneFirstStringId = 111,
};

}  // namespace kvr

#endif
