// The KVRBonus plug-in.
#ifndef KVR_DELIVERABLE_PARAMS_KVRBONUS_H
#define KVR_DELIVERABLE_PARAMS_KVRBONUS_H

#include "deliverables/params.h"
#include "deliverables/settings_layouts.h"

namespace kvr {

// Describes a two-scene plug-in whose popup of 24 entries draws on two scene libraries. Indices 0
// to 9 use sceneTemplate and indices 10 to 23 the old-format library, so legacyFromIndex and
// sceneCount must change together with the scene files. Clip A plays forward in the first pass and
// clip B backward in the second. Popup strings run from 611 to 634, and the field refusal codes
// follow from 220 as 226, 232 and 238.
inline constexpr DeliverableParams kDeliverable = {
    .name = "KVRBonus",
    .idString = "$Id: KVRBonus,v 1.0 2015/10/03 00:00:00 kvrteam $",
    .sourceName = "src\\KVRBonus",
    .logCategory = 0x0BCA0000u,
    .presetOptionStyle = 0,
    .qualityChoiceCount = 4,
    .supersampleForQuality = {0, 4, 8, 16},
    .settings = layouts::twoScenes(),
    .sceneTemplate = "/programs/kvr/scenes/kvr6_01.sce",
    .legacySceneTemplate = "/programs/kvr/scenes/kvr1_01.sce",
    .legacyFromIndex = 10,
    .sceneCount = 24,
    .scenesPerField = 2,
    .dataDirectory = "/programs/kvr/kvrbonus",
    .usesTileLibrary = true,
    .usesHostScenes = true,
    .checksHostVersion = false,
    .binding = SourceBinding::twoScenes,
    .texCoordPasses = TexCoordPasses::none,
    .setupCodes = {898, 905, 912, 919, 926, 932, 938, 956, 982, 1001},
    .fieldCodes = {202, 208, 214, 220},
    .settingsRows = {PanelRow::lightMode, PanelRow::lightPosition, PanelRow::lightColour,
                     PanelRow::objectColour, PanelRow::lightIntensity, PanelRow::backgroundKind,
                     PanelRow::backgroundButton},
    .sceneRows = {PanelRow::scene, PanelRow::mirror, PanelRow::scene2, PanelRow::mirror2},
    .sceneFirstStringId = 611,
};

}  // namespace kvr

#endif
