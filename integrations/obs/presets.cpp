/*
 * Turns a saved settings block into the values of one transition. readPreset loads the file,
 * allowing no more bytes than the deliverable's block has, and hands them to presetValues. That
 * one starts from a copy of the current values and overwrites the fields that the layout places
 * inside the block. A scene or light choice out of range keeps its current value and leaves a
 * note, while a wrong size fails the whole read. After a failure the returned values are still the
 * current ones.
 */
#include "integrations/obs/presets.h"

#include <cstdlib>
#include <optional>

#include "base/data_file.h"

namespace kvrobs {

namespace {

using kvr::Setting;
using kvrf0r::Knob;

// The little-endian word of `field`, where the layout has it inside the block.
std::optional<uint32_t> word(const kvr::DeliverableParams& p, const std::vector<uint8_t>& block, Setting field) {
    // A negative offset, or a word running past the end, counts as absent, and the callers skip it
    // without a note. In a 40-byte block offset 36 is read and offset 37 is not.
    const int offset = p.settings.slots[static_cast<int>(field)].offset;
    if (offset < 0 || static_cast<size_t>(offset) + 4u > block.size()) return std::nullopt;
    // Put together byte by byte, so the host's byte order does not matter: bytes 2C 01 00 00 give
    // 300.
    const size_t o = static_cast<size_t>(offset);
    return uint32_t{block[o]} | uint32_t{block[o + 1]} << 8 | uint32_t{block[o + 2]} << 16 |
           uint32_t{block[o + 3]} << 24;
}

}  // namespace

PresetRead presetValues(const kvr::DeliverableParams& p, const std::vector<uint8_t>& block,
                        const kvrf0r::Values& current) {
    PresetRead r;
    r.values = current;
    if (block.size() != p.settings.size) {
        r.error = "a " + std::string(p.name) + " preset has " + std::to_string(p.settings.size) + " bytes, this one " +
                  std::to_string(block.size());
        return r;
    }
    kvrf0r::Values& v = r.values;
    // The block counts scenes from 0 but the note counts from 1: with 12 scenes, word 11 is the
    // last one taken and word 12 is reported as scene 13.
    auto scene = [&](Setting field, Knob knob, const char* label) {
        if (auto w = word(p, block, field)) {
            if (*w < static_cast<uint32_t>(p.sceneCount)) {
                v[knob].number = kvrf0r::choiceValue(static_cast<int>(*w), p.sceneCount);
            } else {
                // Widened to 64 bits before the 1 is added, so 0xFFFFFFFF does not wrap round to
                // scene 0.
                r.notes.push_back(std::string(label) + " " + std::to_string(uint64_t{*w} + 1) +
                                  " is not one of the scenes 1 to " + std::to_string(p.sceneCount) + "; kept as it was");
            }
        }
    };
    // Bit 0 is horizontal and bit 1 vertical, so 3 sets both; higher bits are ignored.
    auto mirror = [&](Setting field, Knob horizontal, Knob vertical) {
        if (auto w = word(p, block, field)) {
            v[horizontal].number = (*w & 1u) ? 1.0 : 0.0;
            v[vertical].number = (*w & 2u) ? 1.0 : 0.0;
        }
    };
    auto choice = [&](Setting field, Knob knob, int count, const char* label) {
        if (auto w = word(p, block, field)) {
            if (*w < static_cast<uint32_t>(count)) {
                v[knob].number = kvrf0r::choiceValue(static_cast<int>(*w), count);
            } else {
                r.notes.push_back(std::string(label) + " " + std::to_string(*w) + " is not known; kept as it was");
            }
        }
    };
    auto colour = [&](Setting field, Knob knob) {
        if (auto w = word(p, block, field)) v[knob].colour = kvrf0r::colourOfPacked(*w);
    };
    scene(Setting::sceneIndex, Knob::scene, "scene");
    mirror(Setting::mirrorMode, Knob::mirrorHorizontal, Knob::mirrorVertical);
    if (p.scenesPerField == 2) {
        scene(Setting::sceneIndex2, Knob::scene2, "second scene");
        mirror(Setting::mirrorMode2, Knob::mirror2Horizontal, Knob::mirror2Vertical);
    }
    if (auto w = word(p, block, Setting::reverse)) v[Knob::reverse].number = *w != 0 ? 1.0 : 0.0;
    choice(Setting::lightMode, Knob::lightMode, 3, "light mode");
    choice(Setting::lightPreset, Knob::lightPosition, 9, "light position");
    // The count is exclusive: 101 choices accept 0 to 100.
    choice(Setting::lightIntensity, Knob::lightIntensity, 101, "light intensity");
    colour(Setting::lightColour, Knob::lightColour);
    colour(Setting::objectColour, Knob::objectColour);
    colour(Setting::backgroundColour, Knob::backgroundColour);
    // Only a note: the background colour read just above still applies.
    if (auto kind = word(p, block, Setting::backgroundKind); kind && *kind != 0) {
        r.notes.push_back("the preset's background is a tiled picture or a clip; OBS shows its colour instead");
    }
    r.ok = true;
    return r;
}

PresetRead readPreset(const kvr::DeliverableParams& p, const std::string& path, const kvrf0r::Values& current) {
    PresetRead r;
    r.values = current;
    uint8_t* data = nullptr;
    size_t length = 0;
    const kvr::DataFileStatus status = kvr::readDataFile(path.c_str(), p.settings.size, &data, &length);
    if (status == kvr::DataFileStatus::tooLarge) {
        r.error = "the preset " + path + " is larger than a " + p.name + " preset (" +
                  std::to_string(p.settings.size) + " bytes)";
        return r;
    }
    if (status != kvr::DataFileStatus::ok) {
        r.error = "the preset " + path + " " + kvr::dataFileReason(status);
        return r;
    }
    // The bytes are copied before the buffer that readDataFile handed over is freed.
    std::vector<uint8_t> block(data, data + length);
    std::free(data);
    r = presetValues(p, block, current);
    if (!r.ok) r.error = "the preset " + path + " is not one of " + p.name + ": " + r.error;
    return r;
}

}  // namespace kvrobs
