/*
 * Reads the page's JSON and turns it into StudioSettings, refusing bad values with UsageError. The
 * small readers give a fallback for a missing member but refuse one of the wrong type, and
 * settingsOf builds on them. The deliverable is settled first, because the block's size and the
 * quality range depend on it. Words meant for the render command are held to narrow forms here,
 * while a user scene is only named and is looked up later.
 */
#include "tools/studio/page_settings.h"

#include <regex>

#include "tools/job/command_errors.h"
#include "tools/job/options.h"
#include "tools/job/scene_library.h"
#include "tools/studio/panels.h"

namespace kvrstudio {

using json = nlohmann::json;
using kvrtool::UsageError;

json jsonObject(const std::string& body) {
    // With exceptions turned off, bad JSON gives a discarded value, so it is refused with the same
    // message as an array or a bare number.
    json object = json::parse(body, nullptr, false);
    if (object.is_discarded() || !object.is_object()) throw UsageError("the request is not a JSON object");
    return object;
}

std::string textOf(const json& body, const char* key, const std::string& fallback) {
    // Must come before body[key]: on a const object that operator requires the key to exist. A
    // member set to null does exist, so it is refused below and gets no fallback.
    if (!body.contains(key)) return fallback;
    if (!body[key].is_string()) throw UsageError(std::string("'") + key + "' must be text");
    return body[key].get<std::string>();
}

int64_t numberOf(const json& body, const char* key, int64_t low, int64_t high, int64_t fallback) {
    if (!body.contains(key)) return fallback;
    // 25.0 is refused as well: the JSON library holds it as a floating-point number.
    if (!body[key].is_number_integer()) throw UsageError(std::string("'") + key + "' must be a whole number");
    const int64_t v = body[key].get<int64_t>();
    if (v < low || v > high) {
        throw UsageError(std::string("'") + key + "' must be from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return v;
}

// The reference is kept by address in StudioSettings, so it must refer to the catalogue's own
// entry, not a copy.
const kvrtool::Offer& offerNamed(const std::string& name) {
    const kvrtool::Offer* offer = kvrtool::findOffer(name);
    if (offer == nullptr) throw UsageError("unknown deliverable '" + name + "' (known: " + kvrtool::offerNames() + ")");
    return *offer;
}

std::vector<uint8_t> blockOf(const json& body, const kvrtool::Offer& offer) {
    std::vector<uint8_t> block;
    // The size is compared after decoding, in bytes and not in digits. It must match exactly, so a
    // block made for another deliverable with a different size is refused.
    if (!fromHex(textOf(body, "block"), block) || block.size() != offer.params->settings.size) {
        throw UsageError(std::string("the settings block must be ") + std::to_string(offer.params->settings.size) +
                         " bytes in hexadecimal for " + offer.name());
    }
    return block;
}

StudioSettings settingsOf(const json& body, const ClipLookup& clipOf) {
    StudioSettings s;
    s.offer = &offerNamed(textOf(body, "deliverable", "KVR9"));
    s.block = blockOf(body, *s.offer);
    s.quality = static_cast<uint32_t>(numberOf(body, "quality", 0, s.offer->qualityCount - 1, 1));
    s.a = clipOf(textOf(body, "a", "start:a"), "clip A");
    s.b = clipOf(textOf(body, "b", "start:b"), "clip B");
    // An empty word means no tile picture and leaves the setting at its default; the background
    // works the same way. Clips A and B instead fall back to the start clips.
    if (!textOf(body, "tile").empty()) s.tile = clipOf(textOf(body, "tile"), "the tile picture");
    if (!textOf(body, "background").empty()) s.background = clipOf(textOf(body, "background"), "the background clip");
    s.frames = static_cast<uint32_t>(numberOf(body, "frames", 1, 100000, 25));
    // The words go to the render command's own parser: only plain values.
    s.fps = textOf(body, "fps", "25");
    // regex_match needs the whole text to fit: "29.97" passes, "25." and "25 fps" do not.
    if (!std::regex_match(s.fps, std::regex("[0-9]{1,4}(\\.[0-9]{1,6})?"))) {
        throw UsageError("the frame rate must be a number such as 25 or 29.97");
    }
    s.size = textOf(body, "size", "720x576");
    if (!std::regex_match(s.size, std::regex("[0-9]{1,4}x[0-9]{1,4}"))) {
        throw UsageError("the size must be a width and a height such as 720x576");
    }
    // The pattern above settles only the form; the render command's parser has its say here, while
    // the request can still be answered.
    kvrtool::parseSize(s.size);
    s.fields = textOf(body, "fields", "progressive");
    if (s.fields != "progressive" && s.fields != "tff" && s.fields != "bff") {
        throw UsageError("the field order must be progressive, tff or bff");
    }
    s.format = textOf(body, "format", "mp4");
    if (s.format != "mp4" && s.format != "mkv" && s.format != "mov" && s.format != "png") {
        throw UsageError("the output format must be mp4, mkv, mov or png");
    }
    // A scene of the user's library instead of the block's scene.
    if (const std::string user = textOf(body, "userScene"); !user.empty()) {
        kvrtool::checkSceneNameForm(user);  // the scene itself is looked up on the worker
        s.sceneWord = "user:" + user;
    }
    return s;
}

}  // namespace kvrstudio
