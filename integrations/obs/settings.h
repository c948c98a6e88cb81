// An OBS transition's settings: the deliverable's parameters (the frei0r
// adapter's table: scenes, mirrors, direction, light, colours, quality) as
// OBS settings and properties, and the OBS-only ones (render size, keeping
// pace, presets).
#ifndef KVR_OBS_SETTINGS_H
#define KVR_OBS_SETTINGS_H

#include <obs-module.h>

#include <string>
#include <vector>

#include "deliverables/params.h"
#include "frei0r/parameters.h"

namespace kvrobs {

// The keys of the OBS-only settings.
inline constexpr const char* kHalfSizeKey = "half_size";
inline constexpr const char* kKeepPaceKey = "keep_pace";
inline constexpr const char* kPresetFileKey = "preset_file";
inline constexpr const char* kLoadPresetKey = "load_preset";

// True for the parameters OBS shows (not the progress ones: OBS drives
// the transition's time itself).
bool shownInObs(const kvrf0r::ParamInfo& info);

// "light mode" -> "light_mode".
std::string settingKey(const kvrf0r::ParamInfo& info);

// The deliverable's defaults as OBS defaults.
void writeDefaults(const kvr::DeliverableParams& params, const std::vector<kvrf0r::ParamInfo>& table,
                   obs_data_t* settings);

// Values into OBS settings (after a preset was read), and back.
void writeValues(const std::vector<kvrf0r::ParamInfo>& table, const kvrf0r::Values& values,
                 obs_data_t* settings);
kvrf0r::Values valuesFrom(const kvr::DeliverableParams& params, const std::vector<kvrf0r::ParamInfo>& table,
                          obs_data_t* settings);

// The property view. `loadPreset` is the "Load preset" button's callback.
obs_properties_t* makeProperties(const kvr::DeliverableParams& params,
                                 const std::vector<kvrf0r::ParamInfo>& table,
                                 obs_property_clicked_t loadPreset);

}  // namespace kvrobs

#endif
