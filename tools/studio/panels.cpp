/*
 * Turns a settings block and a list of scripted steps into a panel's JSON model and the block the
 * plug-in leaves behind. Each panel run resets the host, scripts the answers and steps, copies the
 * block into the plug-in's live settings, opens the control and reads settings and window back. A
 * change is first checked against the panel as opened on the same block, then run, and both panels
 * are described again from the result. Plug-in instances and the host's script are shared between
 * calls, so runs must follow one another and never overlap.
 */
#include "tools/studio/panels.h"

#include <cstdio>
#include <cstring>

#include "host/gui.h"
#include "host/host.h"
#include "tools/job/convert.h"
#include "tools/job/command_errors.h"

namespace kvrstudio {

namespace gui = kvrhost::gui;
using kvrtool::Offer;

// Loads a plug-in on first use and hands back the same entry afterwards. The entry enters the map
// only when complete, so a load that throws leaves nothing behind and the next call tries again.
// References stay valid while more plug-ins are added, since std::map does not move its elements.
PluginShelf::Loaded& PluginShelf::load(const Offer& offer) {
    auto it = loaded_.find(offer.name());
    if (it != loaded_.end()) return it->second;
    Loaded entry;
    try {
        entry.plugin = kvrhost::Plugin::load(offer.name());
    } catch (const kvrhost::PluginError& error) {
        throw kvrtool::Failure(error.what());
    }
    entry.plugin->getOperatorInfo();
    const unsigned char* block = entry.plugin->settings();
    // Copied now, before a panel run writes into the plug-in's live settings; after that the live
    // block holds whatever the last run left there.
    entry.defaults.assign(block, block + entry.plugin->settingsSize());
    return loaded_.emplace(offer.name(), std::move(entry)).first->second;
}

kvrhost::Plugin& PluginShelf::plugin(const Offer& offer) { return *load(offer).plugin; }

const std::vector<uint8_t>& PluginShelf::defaults(const Offer& offer) { return load(offer).defaults; }

std::string rgbText(uint32_t packed) {
    uint8_t rgb[3];
    const kvrhost::Ycbcr colour = kvrhost::unpackColour(packed);
    kvrhost::ycbcrToRgb(colour.y, colour.cb, colour.cr, rgb);
    // Room for "#", six digits and the closing zero; each component is one byte and so takes
    // exactly two digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return text;
}

// The high half of each byte comes first, so 0xa5 becomes "a5", the order fromHex reads.
std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// An odd length or a character that is no hex digit gives false and leaves `bytes` untouched,
// because the result is built apart and moved in at the end. Empty text succeeds with an empty
// block; whether the length suits a plug-in is checked only when the block is run.
bool fromHex(const std::string& text, std::vector<uint8_t>& bytes) {
    if (text.size() % 2 != 0) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // For "3F" this is 3 * 16 + 15 = 63.
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
    bytes = std::move(out);
    return true;
}

namespace {

// applyChange compares these words as text to decide what an element accepts, so a word changed
// here must change there too.
const char* kindWord(gui::ElementKind kind) {
    switch (kind) {
        case gui::ElementKind::popup:
            return "popup";
        case gui::ElementKind::paletteButton:
            return "colour";
        case gui::ElementKind::slider:
            return "slider";
        case gui::ElementKind::textButton:
            return "button";
    }
    return "button";
}

// The slider's value text with "%d" and "%%" expanded.
std::string valueText(const std::string& format, int32_t value) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        // "%d%%" with the value 50 gives "50%". A "%" at the end, or before another character, is
        // copied as it stands.
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 'd' || format[i + 1] == '%')) {
            out += format[i + 1] == 'd' ? std::to_string(value) : "%";
            // Steps over the second character of the pair, so that "%%d" yields a plain "%d" and
            // not the value.
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// A resource image as a data: URL of a 24-bit BMP, laid over the light
// grey of a panel (the icons are dark lines on a clear ground).
std::string iconDataUrl(const gui::ResourceImage& image) {
    const int w = image.width, h = image.height;
    // Pixel data that does not fit the stated size gives an empty text, which also keeps the loops
    // below from reading past the end of the image.
    if (w <= 0 || h <= 0 || image.rgba.size() != static_cast<size_t>(w) * h * 4) return "";
    // BMP rows are padded to a multiple of four bytes: 5 pixels need 15 bytes and take 16. The
    // padding stays zero from the vector's initial fill.
    const size_t rowBytes = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
    // The pixels start after 54 bytes of headers: 14 for the file header and 40 for the
    // information header.
    const size_t size = 54 + rowBytes * static_cast<size_t>(h);
    std::vector<uint8_t> bmp(size, 0);
    // Stores the low byte first, as BMP requires, whatever the byte order of the machine.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(size));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    // A positive height declares the rows as stored from the bottom up, which the row address in
    // the loop below has to match.
    put32(22, static_cast<uint32_t>(h));
    bmp[26] = 1;   // planes
    bmp[28] = 24;  // bits per pixel
    put32(34, static_cast<uint32_t>(rowBytes * static_cast<size_t>(h)));
    const int ground = 0xd8;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bmp.data() + 54 + rowBytes * static_cast<size_t>(h - 1 - y);  // bottom row first
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) {
                // Mixes by alpha and rounds to nearest through the 127. Alpha 0 gives the ground,
                // 216; black at alpha 128 gives (216 * 127 + 127) / 255 = 108.
                const int v = (p[2 - c] * p[3] + ground * (255 - p[3]) + 127) / 255;  // BMP is blue, green, red
                row[x * 3 + c] = static_cast<uint8_t>(v);
            }
        }
    }
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "data:image/bmp;base64,";
    for (size_t i = 0; i < bmp.size(); i += 3) {
        // Three bytes form 24 bits, sent as four characters of 6 bits. Bytes missing at the end
        // count as zero here, and "=" takes the place of the characters they would have filled.
        const uint32_t n = (uint32_t{bmp[i]} << 16) | (i + 1 < bmp.size() ? uint32_t{bmp[i + 1]} << 8 : 0) |
                           (i + 2 < bmp.size() ? uint32_t{bmp[i + 2]} : 0);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bmp.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bmp.size() ? digits[n & 63] : '=';
    }
    return out;
}

// Elements keep the window's order, and a change names its element by that same position. Members
// such as "items" or "min" exist only for the kinds that have them, so readers must look at "kind"
// first.
nlohmann::json modelOf(const gui::Window& window) {
    nlohmann::json elements = nlohmann::json::array();
    // Elements below the first panel sit in the preview strip.
    const int32_t rowsBottom = window.panels.empty() ? 1 << 30 : window.panels[0].y + window.panels[0].height;
    for (size_t i = 0; i < window.elements.size(); ++i) {
        const gui::Element& e = window.elements[i];
        nlohmann::json j;
        j["index"] = i;
        j["kind"] = kindWord(e.kind);
        j["label"] = e.label;
        j["enabled"] = e.enabled;
        // In a window without panels the limit is 1 << 30, far below any real element, so nothing
        // is marked as strip.
        j["strip"] = e.y >= rowsBottom;
        // Only printable ASCII becomes a key; for other shortcut values the member is left out.
        if (e.shortcut >= 0x20 && e.shortcut < 0x7f) j["key"] = std::string(1, static_cast<char>(e.shortcut));
        switch (e.kind) {
            case gui::ElementKind::popup: {
                j["value"] = e.value;
                nlohmann::json items = nlohmann::json::array();
                nlohmann::json images = nlohmann::json::array();
                bool anyImage = false;
                for (const gui::ListItem& item : e.items) {
                    items.push_back(item.text);
                    const gui::ResourceImage* image =
                        item.kind == POPUP_ITEM_IMAGE ? gui::resourceImage(item.data) : nullptr;
                    // An item without a picture still adds an empty text, so that an image and its
                    // item share one index.
                    images.push_back(image != nullptr ? iconDataUrl(*image) : "");
                    anyImage |= image != nullptr;
                }
                j["items"] = items;
                if (anyImage) j["images"] = images;
                break;
            }
            case gui::ElementKind::slider:
                j["value"] = e.value;
                j["min"] = e.minimum;
                j["max"] = e.maximum;
                j["valueText"] = valueText(e.valueText, e.value);
                j["format"] = e.valueText;
                break;
            case gui::ElementKind::paletteButton:
                j["colour"] = e.colour;
                j["rgb"] = rgbText(e.colour);
                break;
            case gui::ElementKind::textButton:
                break;
        }
        elements.push_back(std::move(j));
    }
    return nlohmann::json{{"title", window.title}, {"elements", elements}};
}

// The requester answers a change needs besides its panel messages.
struct HostAnswers {
    std::string tilePath;    // the texture requester picks this picture
    bool hostScene = false;  // the scene requester picks the background clip's scene
};

// Opens panel `subCode` on `block` with the steps given (then leaving,
// keeping) and hands back the block the plug-in left and its window's
// model. Steps the panel did not take go into `notes`.
nlohmann::json runPanel(kvrhost::Plugin& plugin, std::vector<uint8_t>& block, int subCode,
                        std::vector<gui::Step> steps, std::vector<std::string>* notes,
                        const HostAnswers& answers = {}) {
    kvrhost::reset();
    gui::setFontMetrics(13, 4);
    kvrhost::setHostVersion(697);
    if (!answers.tilePath.empty()) kvrhost::scriptTileRequest(kvrhost::chooseTile(answers.tilePath));
    if (answers.hostScene) kvrhost::scriptSceneRequester(1);
    // Must hold before the memcpy below, which writes block.size() bytes into memory the plug-in
    // owns.
    if (block.size() != plugin.settingsSize()) {
        throw kvrtool::UsageError("the settings block has " + std::to_string(block.size()) + " bytes; " +
                                  plugin.name() + "'s has " + std::to_string(plugin.settingsSize()));
    }
    std::memcpy(plugin.settings(), block.data(), block.size());
    // Added after the caller's steps, so an empty list still leaves the panel.
    steps.push_back(gui::leaveKeeping());
    gui::setScript(std::move(steps));
    plugin.openControl(static_cast<kvrabi::Control>(subCode));
    // `block` is input and result at once: it now holds what the plug-in left, which may differ
    // even without a change. Callers that still need the old block pass a copy.
    block.assign(plugin.settings(), plugin.settings() + plugin.settingsSize());
    const gui::Window* window = gui::lastWindow();
    if (window == nullptr) throw kvrtool::Failure(plugin.name() + " opened no panel");
    if (notes != nullptr) {
        for (const std::string& text : gui::ignoredSteps()) notes->push_back("not changed: " + text);
    }
    return modelOf(*window);
}

}  // namespace

// Each panel runs on a fresh copy, so nothing the scene panel writes reaches the settings panel,
// and the returned block is exactly the one passed in.
PanelState describePanels(PluginShelf& shelf, const Offer& offer, const std::vector<uint8_t>& block) {
    kvrhost::Plugin& plugin = shelf.plugin(offer);
    PanelState state;
    state.block = block;
    std::vector<uint8_t> copy = block;
    state.scene = runPanel(plugin, copy, static_cast<int>(PanelKind::scene), {}, nullptr);
    copy = block;
    state.settings = runPanel(plugin, copy, static_cast<int>(PanelKind::settings), {}, nullptr);
    return state;
}

// A change opens panels four times: once to find the element, once to act, and twice to describe
// the result. With kind `none` only the two descriptions run. Refusals are thrown before the
// acting run, and the caller's block is never written.
PanelState applyChange(PluginShelf& shelf, const Offer& offer, const std::vector<uint8_t>& block,
                       PanelKind panel, const PanelChange& change) {
    kvrhost::Plugin& plugin = shelf.plugin(offer);
    std::vector<uint8_t> changed = block;
    std::vector<std::string> notes;
    const int subCode = static_cast<int>(panel);
    if (change.kind != PanelChange::none) {
        // The panel as it opens now, to find the element the change names.
        std::vector<uint8_t> probe = block;
        const nlohmann::json model = runPanel(plugin, probe, subCode, {}, nullptr);
        const nlohmann::json& elements = model["elements"];
        if (change.element < 0 || static_cast<size_t>(change.element) >= elements.size()) {
            throw kvrtool::UsageError("the " + std::string(panel == PanelKind::scene ? "scene" : "settings") +
                                      " panel has no element " + std::to_string(change.element));
        }
        const nlohmann::json& target = elements[static_cast<size_t>(change.element)];
        const std::string kind = target["kind"];
        std::vector<gui::Step> steps;
        const gui::Target element = gui::Target::nth(change.element);
        switch (change.kind) {
            case PanelChange::choose:
                if (kind != "popup" && kind != "slider") {
                    throw kvrtool::UsageError("\"" + std::string(target["label"]) + "\" takes no value");
                }
                // A popup value is an index from 0: with three items, 0 to 2 pass and 3 is
                // refused.
                if (kind == "popup" && (change.value < 0 || change.value >= static_cast<int32_t>(target["items"].size()))) {
                    throw kvrtool::UsageError("\"" + std::string(target["label"]) + "\" has no item " +
                                              std::to_string(change.value));
                }
                // Both ends of a slider are allowed. The limits are those the plug-in gave the
                // panel for this very block.
                if (kind == "slider" && (change.value < target["min"].get<int32_t>() ||
                                         change.value > target["max"].get<int32_t>())) {
                    throw kvrtool::UsageError("\"" + std::string(target["label"]) + "\" goes from " +
                                              std::to_string(target["min"].get<int32_t>()) + " to " +
                                              std::to_string(target["max"].get<int32_t>()));
                }
                steps.push_back(gui::choose(element, change.value));
                break;
            case PanelChange::pickColour:
                // The press comes first because it opens the requester that the next step answers.
                steps.push_back(gui::press(element));
                steps.push_back(gui::pickColour(change.colour));
                break;
            case PanelChange::press:
                if (kind != "button" && kind != "colour") {
                    throw kvrtool::UsageError("\"" + std::string(target["label"]) + "\" is not a button");
                }
                // A colour of 0 stands for none given; a packed colour has 0xff in its lowest byte
                // and so can never be 0.
                steps.push_back(gui::press(element));
                // A colour requester the button opens answers with the
                // colour; the texture and scene requesters with the host's
                // scripted answers below.
                if (change.colour != 0) steps.push_back(gui::pickColour(change.colour));
                break;
            case PanelChange::none:
                break;
        }
        runPanel(plugin, changed, subCode, std::move(steps), &notes, HostAnswers{change.tilePath, change.hostScene});
    }
    // Both panels are described again, not just the changed one, because they share a single
    // settings block.
    PanelState state = describePanels(shelf, offer, changed);
    state.notes = std::move(notes);
    return state;
}

namespace {

// Loads `block` into the plug-in, answers the archive requester with `action` and the file
// requester with `path`, and returns the settings as they stand afterwards. Saving and loading
// differ only in `action`.
std::vector<uint8_t> runPresetMenu(kvrhost::Plugin& plugin, const std::vector<uint8_t>& block, int32_t action,
                                   const std::string& path) {
    kvrhost::reset();
    if (block.size() != plugin.settingsSize()) {
        throw kvrtool::UsageError("the settings block has " + std::to_string(block.size()) + " bytes; " +
                                  plugin.name() + "'s has " + std::to_string(plugin.settingsSize()));
    }
    std::memcpy(plugin.settings(), block.data(), block.size());
    gui::setScript({gui::chooseArchive(action), gui::chooseFile(path)});
    plugin.openControl(kvrabi::Control::presetMenu);
    // Both scripted answers must have been used up; one left over means that the menu did not go
    // through both requesters.
    if (gui::stepsLeft() != 0) throw kvrtool::Failure(plugin.name() + "'s preset menu did not ask for a file");
    return std::vector<uint8_t>(plugin.settings(), plugin.settings() + plugin.settingsSize());
}

}  // namespace

std::vector<uint8_t> savePresetFile(PluginShelf& shelf, const Offer& offer, const std::vector<uint8_t>& block,
                                    const std::string& path) {
    return runPresetMenu(shelf.plugin(offer), block, kvrabi::code(kvrabi::ArchiveAction::save), path);
}

// `block` is what the plug-in holds before the file is read, so it must have the right size even
// though the preset is to replace it.
std::vector<uint8_t> loadPresetFile(PluginShelf& shelf, const Offer& offer, const std::vector<uint8_t>& block,
                                    const std::string& path) {
    return runPresetMenu(shelf.plugin(offer), block, kvrabi::code(kvrabi::ArchiveAction::load), path);
}

}  // namespace kvrstudio
