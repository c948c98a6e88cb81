// A preset file checked before the studio takes it: its bytes must be a
// settings block of the chosen deliverable, with every value one its
// panels can show. A block of another deliverable of the same size (a
// KVR7 preset in KVR9) or random bytes are refused in words instead of
// showing as "(value 64468)" or failing at the next render.
#ifndef KVR_TOOLS_STUDIO_PRESET_CHECK_H
#define KVR_TOOLS_STUDIO_PRESET_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/job/catalogue.h"

namespace kvrstudio {

// What is wrong with `bytes` as a settings block of `offer`, read by the
// deliverable's own layout: bytes it does not use that hold data, colours
// that are not packed colours, scenes it does not offer. Empty when none.
std::vector<std::string> presetLayoutProblems(const kvrtool::Offer& offer, const std::vector<uint8_t>& bytes);

// Values the panels describe (`panel`: a model of describePanels) that
// none of their items or ranges holds.
std::vector<std::string> presetPanelProblems(const nlohmann::json& panel);

// One message of the problems, for the page.
std::string presetRefusal(const kvrtool::Offer& offer, const std::string& fileName,
                          const std::vector<std::string>& problems);

}  // namespace kvrstudio

#endif
