// The page's requests read into the studio's records: JSON values checked
// one by one, each refusal a kvrtool::UsageError that names the value and
// the rule. Clips come through a lookup, so that no path on the server is
// ever taken from the page.
#ifndef KVR_TOOLS_STUDIO_PAGE_SETTINGS_H
#define KVR_TOOLS_STUDIO_PAGE_SETTINGS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/job/catalogue.h"
#include "tools/studio/studio_render.h"

namespace kvrstudio {

// The body as a JSON object.
nlohmann::json jsonObject(const std::string& body);
// A text member, or `fallback` when absent.
std::string textOf(const nlohmann::json& body, const char* key, const std::string& fallback = "");
// A whole number member from `low` to `high`, or `fallback` when absent.
int64_t numberOf(const nlohmann::json& body, const char* key, int64_t low, int64_t high, int64_t fallback);
// A deliverable by name.
const kvrtool::Offer& offerNamed(const std::string& name);
// The member "block": the deliverable's settings block in hexadecimal.
std::vector<uint8_t> blockOf(const nlohmann::json& body, const kvrtool::Offer& offer);

// What a clip word of the page ("pattern:bars", "upload:ID", "start:a")
// stands for; `which` names the clip in messages.
using ClipLookup = std::function<ClipChoice(const std::string& word, const char* which)>;

// Everything a preview, a command line or an export needs.
StudioSettings settingsOf(const nlohmann::json& body, const ClipLookup& clipOf);

}  // namespace kvrstudio

#endif
