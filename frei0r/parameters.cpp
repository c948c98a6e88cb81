#include "frei0r/parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frei0r/colour_frames.h"
#include "host/gui.h"
#include "host/host.h"

namespace kvrf0r {

namespace {

bool hasSetting(const kvr::DeliverableParams& p, kvr::Setting s) {
    return p.settings.slots[static_cast<int>(s)].offset >= 0;
}

uint32_t defaultOf(const kvr::DeliverableParams& p, kvr::Setting s) {
    return p.settings.slots[static_cast<int>(s)].defaultValue;
}

// The value of entry `index` of `count` as a user types it: "0", "1/16",
// "1".
std::string choiceValueText(int index, int count) {
    if (index == 0) return "0";
    if (index == count - 1) return "1";
    return std::to_string(index) + "/" + std::to_string(count - 1);
}

// "0 Off, 1/3 4 x 4 samples, 2/3 8 x 8 samples, 1 16 x 16 samples"
std::string choiceEntries(const std::vector<std::string>& choices) {
    const int count = static_cast<int>(choices.size());
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += (i == 0 ? "" : ", ") + choiceValueText(i, count) + " " + choices[static_cast<size_t>(i)];
    }
    return text;
}

// A choice parameter whose explanation lists its entries with their values.
ParamInfo choiceParam(Knob knob, const std::string& name, const std::string& lead,
                      std::vector<std::string> choices) {
    ParamInfo info{knob, F0R_PARAM_DOUBLE, name, "", std::move(choices)};
    const int count = static_cast<int>(info.choices.size());
    info.explanation = lead + ", one of " + std::to_string(count) + " (each step of 1/" +
                       std::to_string(count - 1) + " the next one): " + choiceEntries(info.choices);
    return info;
}

ParamInfo boolParam(Knob knob, const std::string& name, const std::string& explanation,
                    const std::string& off, const std::string& on) {
    return ParamInfo{knob, F0R_PARAM_BOOL, name, explanation, {off, on}};
}

// The text of one of the host's strings, or `fallback` when it has none.
std::string hostText(int32_t id, const std::string& fallback) {
    const char* text = kvrhost::gui::resourceText(id);
    return text != nullptr && *text != '\0' ? std::string(text) : fallback;
}

// The scene names of the deliverable's library, as its scene popup lists
// them.
std::vector<std::string> sceneNames(const kvr::DeliverableParams& p) {
    std::vector<std::string> names;
    for (int i = 0; i < p.sceneCount; ++i) {
        names.push_back(hostText(p.sceneFirstStringId + i, "scene " + std::to_string(i + 1)));
    }
    return names;
}

std::vector<std::string> qualityNames(int count) {
    const char* const all[] = {"Off", "4 x 4 samples", "8 x 8 samples", "16 x 16 samples"};
    std::vector<std::string> names;
    for (int i = 0; i < count && i < 4; ++i) names.push_back(all[i]);
    return names;
}

// The deliverable offers what its own panels offer: a direction only where
// it has the direction popup, an object colour only where it has that
// button, a background colour only where it has backgrounds of its own.
bool offersDirection(const kvr::DeliverableParams& p) {
    return kvr::hasRow(p.sceneRows, kvr::PanelRow::direction);
}
bool offersObjectColour(const kvr::DeliverableParams& p) {
    return kvr::hasRow(p.settingsRows, kvr::PanelRow::objectColour);
}
bool offersBackground(const kvr::DeliverableParams& p) {
    return kvr::hasRow(p.settingsRows, kvr::PanelRow::backgroundKind);
}
bool twoScenes(const kvr::DeliverableParams& p) { return p.scenesPerField == 2; }

constexpr int kLightModes = 3;
constexpr int kLightPositions = 9;

}  // namespace

std::vector<ParamInfo> parameterTable(const kvr::DeliverableParams& p) {
    const std::vector<std::string> scenes = sceneNames(p);
    const std::string mirrored = "Mirrored";
    std::vector<ParamInfo> table;
    table.push_back({Knob::progress, F0R_PARAM_DOUBLE, "progress",
                     "How far the transition has got: 0 shows clip A, 1 shows clip B. "
                     "Animate it from 0 to 1 over the transition",
                     {}});
    if (twoScenes(p)) {
        table.push_back(choiceParam(Knob::scene, "scene",
                                    "Scene that takes clip A away (played forwards)", scenes));
        table.push_back(choiceParam(Knob::scene2, "second scene",
                                    "Scene that brings clip B in (played backwards)", scenes));
        table.push_back(boolParam(Knob::mirrorHorizontal, "mirror horizontally",
                                  "Mirror the first scene left to right", "Off", mirrored));
        table.push_back(boolParam(Knob::mirrorVertical, "mirror vertically",
                                  "Mirror the first scene top to bottom", "Off", mirrored));
        table.push_back(boolParam(Knob::mirror2Horizontal, "second mirror horizontally",
                                  "Mirror the second scene left to right", "Off", mirrored));
        table.push_back(boolParam(Knob::mirror2Vertical, "second mirror vertically",
                                  "Mirror the second scene top to bottom", "Off", mirrored));
    } else {
        table.push_back(choiceParam(Knob::scene, "scene", "Scene to play", scenes));
        table.push_back(boolParam(Knob::mirrorHorizontal, "mirror horizontally",
                                  "Mirror the scene left to right", "Off", mirrored));
        table.push_back(boolParam(Knob::mirrorVertical, "mirror vertically",
                                  "Mirror the scene top to bottom", "Off", mirrored));
    }
    if (offersDirection(p)) {
        if (p.binding == kvr::SourceBinding::otherClipBackground) {
            table.push_back(boolParam(Knob::reverse, "clip A on the objects",
                                      "On: clip A rides on the objects over clip B and the scene "
                                      "runs forwards. Off: clip B rides on the objects over clip "
                                      "A and the scene runs backwards",
                                      "Clip B on the objects", "Clip A on the objects"));
        } else {
            table.push_back(boolParam(Knob::reverse, "reverse",
                                      "Play the scene backwards, with clips A and B swapped on "
                                      "the objects",
                                      hostText(171, "Forward"), hostText(172, "Backward")));
        }
    }
    table.push_back(choiceParam(Knob::lightMode, "light mode", "Lighting",
                                {hostText(182, "Off") + " (no light)",
                                 hostText(183, "Flat") + " (one light on each polygon)",
                                 hostText(184, "Per pixel") + " (light computed for every pixel)"}));
    table.push_back(choiceParam(Knob::lightPosition, "light position",
                                "Where the light stands, as in the light position menu",
                                {"In front", "Below", "Below left", "Left", "Above left", "Above",
                                 "Above right", "Right", "Below right"}));
    table.push_back({Knob::lightColour, F0R_PARAM_COLOR, "light colour", "Colour of the light", {}});
    table.push_back({Knob::lightIntensity, F0R_PARAM_DOUBLE, "light intensity",
                     "Strength of the light: 0 to 1 is 0 to 100 percent", {}});
    if (offersObjectColour(p)) {
        table.push_back({Knob::objectColour, F0R_PARAM_COLOR, "object colour",
                         "Colour of the surfaces of the objects that carry no clip", {}});
    }
    if (offersBackground(p)) {
        table.push_back({Knob::backgroundColour, F0R_PARAM_COLOR, "background colour",
                         "Colour behind the objects", {}});
    }
    table.push_back(choiceParam(Knob::quality, "quality", "Smoothing of the objects' edges",
                                qualityNames(p.qualityChoiceCount)));
    table.push_back(boolParam(Knob::keyframedProgress, "keyframed progress",
                              "Off: the transition runs from clip A to clip B over its whole "
                              "length, as 'transition position' says. On: it follows 'progress'. "
                              "A host that never sets 'transition position', or leaves it at 0, "
                              "follows 'progress'",
                              "Off (over the whole transition)", "On (as keyframed)"));
    table.push_back({Knob::transitionPosition, F0R_PARAM_DOUBLE, "transition position",
                     "Where the frame lies in the transition: 0 at its first frame, 1 at its "
                     "last. Set it once to the keyframes 0=0;-1=1, which follow the "
                     "transition's length; while 'keyframed progress' is off it takes the "
                     "place of 'progress' wherever it is above 0",
                     {}});
    return table;
}

int choiceIndex(double value, int count) {
    if (count <= 1 || !(value > 0.0)) return 0;  // also NaN
    if (value >= 1.0) return count - 1;
    return static_cast<int>(std::lround(value * (count - 1)));
}

double choiceValue(int index, int count) {
    if (count <= 1) return 0.0;
    return static_cast<double>(index) / (count - 1);
}

uint32_t fieldIndexFor(double progress) {
    return static_cast<uint32_t>(choiceIndex(progress, static_cast<int>(kFieldCount)));
}

double effectiveProgress(const Values& values, double time) {
    const bool keyframed = values[Knob::keyframedProgress].number >= 0.5;  // frei0r's boolean rule
    const double position = values[Knob::transitionPosition].number;
    // A host that sets every parameter, each to its default unless told
    // otherwise (GStreamer does when it constructs the instance), leaves
    // the position at 0: then "progress", which it animates, decides. A
    // position of 0 is the first frame of a transition for an editor that
    // keyframes it, where its "progress" keyframes start at 0 too.
    const bool positionChosen = values.positionSet && (position > 0.0 || !values.progressSet);
    double p = time;
    if (positionChosen && !keyframed) {
        p = position;
    } else if (values.progressSet) {
        p = values[Knob::progress].number;
    }
    if (!(p > 0.0)) return 0.0;
    return p < 1.0 ? p : 1.0;
}

uint32_t packedColourOf(const f0r_param_color_t& colour) {
    auto byte = [](float v) {
        if (!(v > 0.0f)) return uint8_t{0};
        if (v >= 1.0f) return uint8_t{255};
        return static_cast<uint8_t>(std::lround(static_cast<double>(v) * 255.0));
    };
    const kvrhost::Ycbcr c = kvrhost::rgbToYcbcr(byte(colour.r), byte(colour.g), byte(colour.b));
    return kvrhost::packColour(c);
}

f0r_param_color_t colourOfPacked(uint32_t packed) {
    const kvrhost::Ycbcr ycc = kvrhost::unpackColour(packed);
    const Rgb8 c = ycbcrToRgb(ycc.y, ycc.cb, ycc.cr);
    return f0r_param_color_t{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f};
}

Values defaultValues(const kvr::DeliverableParams& p) {
    using kvr::Setting;
    Values v;
    v[Knob::progress].number = 0.0;
    v[Knob::keyframedProgress].number = 0.0;
    v[Knob::transitionPosition].number = 0.0;
    v[Knob::scene].number = choiceValue(static_cast<int>(defaultOf(p, Setting::sceneIndex)), p.sceneCount);
    v[Knob::scene2].number =
        choiceValue(static_cast<int>(defaultOf(p, Setting::sceneIndex2)), p.sceneCount);
    const uint32_t mirror = defaultOf(p, Setting::mirrorMode);
    v[Knob::mirrorHorizontal].number = (mirror & 1u) ? 1.0 : 0.0;
    v[Knob::mirrorVertical].number = (mirror & 2u) ? 1.0 : 0.0;
    const uint32_t mirror2 = defaultOf(p, Setting::mirrorMode2);
    v[Knob::mirror2Horizontal].number = (mirror2 & 1u) ? 1.0 : 0.0;
    v[Knob::mirror2Vertical].number = (mirror2 & 2u) ? 1.0 : 0.0;
    v[Knob::reverse].number = defaultOf(p, Setting::reverse) != 0 ? 1.0 : 0.0;
    v[Knob::lightMode].number = choiceValue(static_cast<int>(defaultOf(p, Setting::lightMode)), kLightModes);
    v[Knob::lightPosition].number =
        choiceValue(static_cast<int>(defaultOf(p, Setting::lightPreset)), kLightPositions);
    v[Knob::lightIntensity].number = defaultOf(p, Setting::lightIntensity) / 100.0;
    v[Knob::lightColour].colour = colourOfPacked(defaultOf(p, Setting::lightColour));
    v[Knob::objectColour].colour = colourOfPacked(defaultOf(p, Setting::objectColour));
    v[Knob::backgroundColour].colour = colourOfPacked(defaultOf(p, Setting::backgroundColour));
    v[Knob::quality].number = choiceValue(kDefaultQualityEntry, p.qualityChoiceCount);
    return v;
}

Settings settingsFor(const kvr::DeliverableParams& p, const Values& v) {
    using kvr::Setting;
    Settings s;
    auto put = [&](Setting field, uint32_t value) {
        if (hasSetting(p, field)) s.words.emplace_back(field, value);
    };
    auto on = [&](Knob k) { return v[k].number >= 0.5; };  // frei0r's boolean rule

    put(Setting::sceneIndex, static_cast<uint32_t>(choiceIndex(v[Knob::scene].number, p.sceneCount)));
    put(Setting::mirrorMode, (on(Knob::mirrorHorizontal) ? 1u : 0u) | (on(Knob::mirrorVertical) ? 2u : 0u));
    if (twoScenes(p)) {
        put(Setting::sceneIndex2,
            static_cast<uint32_t>(choiceIndex(v[Knob::scene2].number, p.sceneCount)));
        put(Setting::mirrorMode2,
            (on(Knob::mirror2Horizontal) ? 1u : 0u) | (on(Knob::mirror2Vertical) ? 2u : 0u));
    }
    if (offersDirection(p)) put(Setting::reverse, on(Knob::reverse) ? 1u : 0u);
    put(Setting::lightMode, static_cast<uint32_t>(choiceIndex(v[Knob::lightMode].number, kLightModes)));
    put(Setting::lightPreset,
        static_cast<uint32_t>(choiceIndex(v[Knob::lightPosition].number, kLightPositions)));
    put(Setting::lightIntensity, static_cast<uint32_t>(choiceIndex(v[Knob::lightIntensity].number, 101)));
    put(Setting::lightColour, packedColourOf(v[Knob::lightColour].colour));
    if (offersObjectColour(p)) put(Setting::objectColour, packedColourOf(v[Knob::objectColour].colour));
    if (offersBackground(p)) {
        // Only the solid colour: tiled pictures and host project scenes are
        // things of the original host that an editor does not have.
        put(Setting::backgroundKind, 0u);
        put(Setting::backgroundColour, packedColourOf(v[Knob::backgroundColour].colour));
    }
    s.qualityValue = static_cast<uint32_t>(choiceIndex(v[Knob::quality].number, p.qualityChoiceCount));
    return s;
}

void writeSettings(unsigned char* block, const kvr::SettingsLayout& layout, const Settings& settings) {
    for (const auto& [field, value] : settings.words) {
        const int offset = layout.slots[static_cast<int>(field)].offset;
        if (offset < 0 || static_cast<uint32_t>(offset) + 4u > layout.size) continue;
        block[offset + 0] = static_cast<unsigned char>(value);
        block[offset + 1] = static_cast<unsigned char>(value >> 8);
        block[offset + 2] = static_cast<unsigned char>(value >> 16);
        block[offset + 3] = static_cast<unsigned char>(value >> 24);
    }
}

}  // namespace kvrf0r
