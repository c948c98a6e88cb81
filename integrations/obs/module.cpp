// The OBS module: every deliverable of the catalogue as a scene transition.
#include <obs-module.h>

#include "deliverables/catalogue.h"
#include "frei0r/transition.h"
#include "host/data_root.h"
#include "integrations/obs/transition_source.h"

OBS_DECLARE_MODULE()

MODULE_EXPORT const char* obs_module_name(void) { return "kvr-obs"; }

MODULE_EXPORT const char* obs_module_description(void) {
    return "3-D scene transitions: the KVR deliverables as OBS transitions";
}

bool obs_module_load(void) {
    // An installed bundle carries its scene library in its data folder;
    // HXHOME, when set, wins.
    if (char* scenes = obs_module_file("hxhome")) {
        kvrhost::exportDataRoot(scenes);
        bfree(scenes);
    }
    kvrf0r::defaultDataHome();
    for (const kvr::DeliverableParams* params : kvr::kCatalogue) {
        const obs_source_info info = kvrobs::transitionInfo(*params);
        obs_register_source(&info);
    }
    blog(LOG_INFO, "[kvr] %zu transitions, scenes from %s", kvr::kCatalogue.size(),
         kvrhost::dataRoot("").c_str());
    return true;
}
