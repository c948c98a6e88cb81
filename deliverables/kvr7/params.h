// The KVR7 plug-in.
#ifndef KVR_DELIVERABLE_PARAMS_KVR7_H
#define KVR_DELIVERABLE_PARAMS_KVR7_H

#include "deliverables/params.h"
#include "deliverables/settings_layouts.h"

namespace kvr {

// Describes a plug-in that plays two scenes per field: the first puts clip A on both object kinds
// forward, the second puts clip B on both backward. The two-scene settings layout supplies the
// second scene's index and mirroring, and the scene panel shows a matching pair of rows for each.
// The popup's ten entries take strings 111 to 120. Initialisers must follow the declaration order
// in DeliverableParams, and omitted fields keep its defaults.
inline constexpr DeliverableParams kDeliverable = {
    .name = "KVR7",
    .idString = "$Id: KVR7,v 1.0 2015/10/02 00:00:00 kvrteam $",
    .sourceName = "src\\KVR7",
    .logCategory = 0x0BC60000u,
    .presetOptionStyle = 0,
    .qualityChoiceCount = 4,
    .supersampleForQuality = {0, 4, 8, 16},
    .settings = layouts::twoScenes(),
    .sceneTemplate = "/programs/kvr/scenes/kvr6_01.sce",
    .sceneCount = 10,
    .scenesPerField = 2,
    .dataDirectory = "/programs/kvr/kvr7",
    .usesTileLibrary = true,
    .usesHostScenes = true,
    .checksHostVersion = true,
    .binding = SourceBinding::twoScenes,
    .texCoordPasses = TexCoordPasses::none,
    .setupCodes = {889, 896, 903, 910, 917, 923, 929, 947, 963, 973},
    .fieldCodes = {201, 207, 213, 219},
    .settingsRows = {PanelRow::lightMode, PanelRow::lightPosition, PanelRow::lightColour,
                     PanelRow::objectColour, PanelRow::lightIntensity, PanelRow::backgroundKind,
                     PanelRow::backgroundButton},
    .sceneRows = {PanelRow::scene, PanelRow::mirror, PanelRow::scene2, PanelRow::mirror2},
    .sceneFirstStringId = 111,
};

}  // namespace kvr

#endif
