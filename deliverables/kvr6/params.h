// The KVR6 plug-in.
#ifndef KVR_DELIVERABLE_PARAMS_KVR6_H
#define KVR_DELIVERABLE_PARAMS_KVR6_H

#include "deliverables/params.h"
#include "deliverables/settings_layouts.h"

namespace kvr {

// Three qualities are offered, so indexes 0, 1 and 2 give grid sizes 0, 4 and 8. The -1 fills the
// fourth place as no grid size, the case in which supersampleSize keeps its earlier value, 4 at
// first. KVR7 plays kvr6_ scenes from the same directory, so a change to those scene files reaches
// both plug-ins.
inline constexpr DeliverableParams kDeliverable = {
    .name = "KVR6",
    .idString = "$Id: KVR6,v 1.0 2015/10/02 00:00:00 kvrteam $",
    .sourceName = "src\\KVR6",
    .logCategory = 0x0BC50000u,
    .presetOptionStyle = 0,
    .qualityChoiceCount = 3,
    .supersampleForQuality = {0, 4, 8, -1},
    .settings = layouts::otherClip40(),
    .sceneTemplate = "/programs/kvr/scenes/kvr6_01.sce",
    .sceneCount = 10,
    .scenesPerField = 1,
    .dataDirectory = "/programs/kvr/kvr6",
    .binding = SourceBinding::otherClipBackground,
    .texCoordPasses = TexCoordPasses::none,
    .nearestTexelsInQuickRender = true,
    .hasBackgroundPicture = false,
    .lumaInSpareByte = false,
    .setupCodes = {650, 0, 657, 664, 671, 677, 683, 701, 715, 0},
    .fieldCodes = {187, 193, 199, 205},
    .settingsRows = {PanelRow::lightMode, PanelRow::lightPosition, PanelRow::lightColour,
                     PanelRow::objectColour, PanelRow::lightIntensity},
    .sceneRows = {PanelRow::scene, PanelRow::mirror, PanelRow::direction},
    .sceneFirstStringId = 111,
};

}  // namespace kvr

#endif
