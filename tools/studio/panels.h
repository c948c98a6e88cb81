// The plug-ins' own panels, driven through the reference host's headless
// window model: a change a user makes in the page becomes one scripted
// message (or requester answer) in the real panel, which writes the
// settings block and applies its own enable rules; the page then draws
// the panel as the plug-in built it for the new block. Worker thread only.
#ifndef KVR_TOOLS_STUDIO_PANELS_H
#define KVR_TOOLS_STUDIO_PANELS_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/plugin.h"
#include "tools/job/catalogue.h"

namespace kvrstudio {

// The plug-ins loaded so far, each with the settings block its descriptor
// starts with.
class PluginShelf {
public:
    kvrhost::Plugin& plugin(const kvrtool::Offer& offer);
    const std::vector<uint8_t>& defaults(const kvrtool::Offer& offer);

private:
    struct Loaded {
        std::unique_ptr<kvrhost::Plugin> plugin;
        std::vector<uint8_t> defaults;
    };
    Loaded& load(const kvrtool::Offer& offer);
    std::map<std::string, Loaded> loaded_;
};

enum class PanelKind { scene = kvrabi::code(kvrabi::Control::scenePanel), settings = kvrabi::code(kvrabi::Control::settingsPanel) };

// One thing a user does in a panel.
struct PanelChange {
    enum Kind { none, choose, pickColour, press } kind = none;
    int element = -1;        // the element's place in the panel, from 0
    int32_t value = 0;       // choose: the popup item or slider value
    uint32_t colour = 0;     // colour: the packed colour picked
    std::string tilePath;    // press on the background button, tile kind: the picture chosen
    bool hostScene = false;  // press on the background button, scene kind: a scene is chosen
};

struct PanelState {
    std::vector<uint8_t> block;
    nlohmann::json scene, settings;  // the two panels' models
    std::vector<std::string> notes;  // steps the panel did not take, in words
};

// The models of both panels for `block` (checked against the block size).
PanelState describePanels(PluginShelf& shelf, const kvrtool::Offer& offer, const std::vector<uint8_t>& block);
// Applies `change` in panel `panel`, leaving it keeping the settings, and
// describes both panels for the new block. Throws kvrtool::UsageError when
// the change names no element of the panel.
PanelState applyChange(PluginShelf& shelf, const kvrtool::Offer& offer, const std::vector<uint8_t>& block,
                       PanelKind panel, const PanelChange& change);

// The plug-in's preset menu: saves `block` into the file `path`, or loads
// the file at `path` over `block`, through the archive and file
// requesters, as a user of the host would.
std::vector<uint8_t> savePresetFile(PluginShelf& shelf, const kvrtool::Offer& offer,
                                    const std::vector<uint8_t>& block, const std::string& path);
std::vector<uint8_t> loadPresetFile(PluginShelf& shelf, const kvrtool::Offer& offer,
                                    const std::vector<uint8_t>& block, const std::string& path);

// "#rrggbb" of a packed colour (byte 0 0xff, byte 1 Cr, byte 2 Cb, byte 3 Y).
std::string rgbText(uint32_t packed);

// Bytes as lower-case hexadecimal and back (nothing for malformed text).
std::string toHex(const std::vector<uint8_t>& bytes);
bool fromHex(const std::string& text, std::vector<uint8_t>& bytes);

}  // namespace kvrstudio

#endif
