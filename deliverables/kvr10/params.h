// The KVR10 plug-in.
#ifndef KVR_DELIVERABLE_PARAMS_KVR10_H
#define KVR_DELIVERABLE_PARAMS_KVR10_H

#include "deliverables/params.h"
#include "deliverables/settings_layouts.h"

namespace kvr {

// The shared sources see this record as P, so its values settle their `if constexpr` branches at
// build time. The initialisers must keep the member order of DeliverableParams. The name, compared
// without regard to case, and logCategory must differ from those of the other deliverables, or the
// catalogue's static_assert stops the build. Quality 2 picks supersampleForQuality[2], grid size
// 8; quality 0 picks 0, no supersampling.
inline constexpr DeliverableParams kDeliverable = {
    .name = "KVR10",
    .idString = "$Id: KVR10,v 1.0 2015/10/03 00:00:00 kvrteam $",
    .sourceName = "src\\KVR10",
    .logCategory = 0x0BC90000u,
    .presetOptionStyle = 0,
    .qualityChoiceCount = 4,
    .supersampleForQuality = {0, 4, 8, 16},
    .settings = layouts::otherClip160(),
    .sceneTemplate = "/programs/kvr/scenes/kvrx_01.sce",
    .sceneCount = 11,
    .scenesPerField = 1,
    .dataDirectory = "/programs/kvr/kvr10",
    .binding = SourceBinding::otherClipBackground,
    .texCoordPasses = TexCoordPasses::oneBox,
    .nearestTexelsInQuickRender = true,
    .hasBackgroundPicture = false,
    .lumaInSpareByte = false,
    .setupCodes = {662, 0, 669, 676, 683, 689, 695, 713, 726, 0},
    .fieldCodes = {196, 202, 208, 214},
    .settingsRows = {PanelRow::lightMode, PanelRow::lightPosition, PanelRow::lightColour,
                     PanelRow::objectColour, PanelRow::lightIntensity},
    .sceneRows = {PanelRow::scene, PanelRow::mirror, PanelRow::direction},
    .sceneFirstStringId = 111,
};

}  // namespace kvr

#endif
