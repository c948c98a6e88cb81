// A deliverable's preset file (its raw settings block, as the kvr program
// and the studio save it) read into the settings an OBS transition shows.
#ifndef KVR_OBS_PRESETS_H
#define KVR_OBS_PRESETS_H

#include <cstdint>
#include <string>
#include <vector>

#include "deliverables/params.h"
#include "frei0r/parameters.h"

namespace kvrobs {

struct PresetRead {
    bool ok = false;
    std::string error;                // why it was not read
    std::vector<std::string> notes;   // what it holds that OBS cannot show
    kvrf0r::Values values;            // `current` with the preset's settings
};

// Reads the preset at `path` (exactly the deliverable's settings-block size,
// never more read) over `current`: the scenes, mirrors, direction, light
// and colours it holds. Its edge smoothing is not part of a preset and
// stays as it was.
PresetRead readPreset(const kvr::DeliverableParams& params, const std::string& path,
                      const kvrf0r::Values& current);

// The same for a block already in memory.
PresetRead presetValues(const kvr::DeliverableParams& params, const std::vector<uint8_t>& block,
                        const kvrf0r::Values& current);

}  // namespace kvrobs

#endif
