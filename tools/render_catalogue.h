// What each plug-in offers a user of the kvr program: scenes with their
// names and files, the settings it has, its log codes. Built from the
// deliverables' own parameter sets (deliverables/catalogue.h), so the
// program and the plug-ins cannot disagree.
#ifndef KVR_TOOLS_RENDER_CATALOGUE_H
#define KVR_TOOLS_RENDER_CATALOGUE_H

#include <cstdint>
#include <string>
#include <vector>

#include "deliverables/params.h"

namespace kvrtool {

// One deliverable as the command line sees it.
struct Offer {
    const kvr::DeliverableParams* params;
    bool twoScenes;      // a second scene and a second mirror
    bool direction;      // the forward / reverse choice
    bool objectColour;   // the object colour setting
    bool background;     // colour, tile and host scene backgrounds
    int qualityCount;    // entries of the quality choice: 4, or 3 in KVR6

    const char* name() const { return params->name; }
    int sceneCount() const { return params->sceneCount; }
};

// Every deliverable of the catalogue, in its order.
const std::vector<Offer>& offers();
// A deliverable by name, any case; null when there is none.
const Offer* findOffer(const std::string& name);
// "KVR9, KVR8, KVR7, KVRBonus, KVR10, KVR6"
std::string offerNames();

// The scene file of a 0-based scene index relative to the data root, e.g.
// "/programs/kvr/scenes/kvr9_18.sce" (the old library for KVRBonus'
// second half); empty for an index whose number has no two digits.
std::string sceneFile(const Offer& offer, int32_t sceneIndex);
// True for the scenes the deliverable offers: 0 .. sceneCount - 1.
bool sceneOffered(const Offer& offer, int64_t sceneIndex);
// "scene 2147483648, which is outside KVR9's scenes (1 to 17)"
std::string sceneOutsideText(const Offer& offer, int64_t sceneIndex);
// The scene's name from the host's string set "kvr2_ops", or "scene N"
// when the set has no text for it or the scene is not offered.
std::string sceneName(const Offer& offer, int32_t sceneIndex);

// The data root the plug-ins read: $HXHOME when set, else the build's
// sample library. `fromEnvironment` tells which.
std::string dataRoot(bool* fromEnvironment = nullptr);
// Sets HXHOME to the build's library when it is not set, so that the
// plug-ins (which read the variable themselves) find the same root.
void exportDataRoot();

}  // namespace kvrtool

#endif
