// The KVR8 plug-in.
#ifndef KVR_DELIVERABLE_PARAMS_KVR8_H
#define KVR_DELIVERABLE_PARAMS_KVR8_H

#include "deliverables/params.h"
#include "deliverables/settings_layouts.h"

namespace kvr {

// Describes a plug-in that plays one scene per field with clip A on kind 1 and clip B on kind 2,
// whatever the stored reverse value; accordingly the scene panel has no direction row. Back faces
// are drawn and lit from both sides, and texture coordinates come from passes chosen by the
// loader's kind arguments. The zero ending setupCodes fills the secondScene slot, in keeping with
// scenesPerField being 1.
inline constexpr DeliverableParams kDeliverable = {
    .name = "KVR8",
    .idString = "$Id: KVR8,v 1.0 2015/10/02 00:00:00 kvrteam $",
    .sourceName = "src\\KVR8",
    .logCategory = 0x0BC70000u,
    .presetOptionStyle = 2,
    .qualityChoiceCount = 4,
    .supersampleForQuality = {0, 4, 8, 16},
    .settings = layouts::oneScene(),
    .sceneTemplate = "/programs/kvr/scenes/kvr8_01.sce",
    .sceneCount = 10,
    .scenesPerField = 1,
    .dataDirectory = "/programs/kvr/kvr8",
    .usesTileLibrary = true,
    .usesHostScenes = true,
    .checksHostVersion = true,
    .binding = SourceBinding::fixedForward,
    .texCoordPasses = TexCoordPasses::byKindArguments,
    .drawBackFaces = true,
    .twoSidedLight = true,
    .setupCodes = {782, 789, 796, 803, 810, 816, 822, 840, 857, 0},
    .fieldCodes = {206, 212, 218, 224},
    .settingsRows = {PanelRow::lightMode, PanelRow::lightPosition, PanelRow::lightColour,
                     PanelRow::lightIntensity, PanelRow::backgroundKind,
                     PanelRow::backgroundButton},
    .sceneRows = {PanelRow::scene, PanelRow::mirror},
    .sceneFirstStringId = 111,
};

}  // namespace kvr

#endif
