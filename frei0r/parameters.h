// The frei0r parameters a transition offers an editor, and how their values
// become the deliverable's settings block, quality choice and field index.
//
// frei0r values are doubles in [0, 1], booleans (below 0.5 false) and RGB
// colours in [0, 1]. A choice among n entries (scene, light mode, quality,
// ...) is a double: entry k is k / (n - 1), and a value in between picks the
// nearest entry, so an editor's 0..1 slider walks through every entry.
#ifndef KVR_FREI0R_PARAMETERS_H
#define KVR_FREI0R_PARAMETERS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frei0r/frei0r_api.h"

#include "deliverables/params.h"

namespace kvrf0r {

// Everything an adapter can expose; a deliverable offers a subset.
enum class Knob : int {
    progress,
    scene,
    scene2,
    mirrorHorizontal,
    mirrorVertical,
    mirror2Horizontal,
    mirror2Vertical,
    reverse,
    lightMode,
    lightPosition,
    lightColour,
    lightIntensity,
    objectColour,
    backgroundColour,
    quality,
    keyframedProgress,
    transitionPosition,
    userScene,
    userScene2,
    count
};
inline constexpr int kKnobCount = static_cast<int>(Knob::count);

// The transition is played as this many fields, so that a step of progress
// of 1/1000 is one field: index = round(progress x 1000).
inline constexpr uint32_t kFieldCount = 1001;

// The most of a string parameter's value that is kept (a user scene's name
// has far fewer characters; a longer value is refused as too long).
inline constexpr size_t kMaxStringParameter = 256;

struct ParamInfo {
    Knob knob = Knob::progress;
    int type = F0R_PARAM_DOUBLE;
    std::string name;
    std::string explanation;
    // The entries of a choice, in order: entry k is the value
    // choiceValue(k, choices.size()). A boolean has two (false, true);
    // continuous values and colours have none.
    std::vector<std::string> choices;
};

// The parameters of one deliverable, in the order f0r_get_param_info
// numbers them. "progress" is always index 0; the user scenes (strings)
// come last, after "transition position", so that the parameters of older
// projects keep their numbers. The scene choices are named
// after the scenes of the deliverable's library, in order.
std::vector<ParamInfo> parameterTable(const kvr::DeliverableParams& params);

// The value of one parameter: `number` for doubles and booleans, `colour`
// for colours, `text` for strings.
struct ParamValue {
    double number = 0.0;
    f0r_param_color_t colour{0.0f, 0.0f, 0.0f};
    std::string text;  // strings: a user scene's name
};

// One instance's values, indexed by Knob. `progressSet` and `positionSet`
// tell whether the editor has ever set "progress" or "transition position"
// on this instance.
struct Values {
    std::array<ParamValue, kKnobCount> values{};
    bool progressSet = false;
    bool positionSet = false;

    ParamValue& operator[](Knob k) { return values[static_cast<int>(k)]; }
    const ParamValue& operator[](Knob k) const { return values[static_cast<int>(k)]; }
};

// The values a new instance starts with: the deliverable's own defaults,
// and edge smoothing at 4 x 4 samples (the kvr program's default too).
Values defaultValues(const kvr::DeliverableParams& params);

// The entry a choice value picks among `count` entries (see above). NaN and
// values outside [0, 1] are clamped.
int choiceIndex(double value, int count);
// The value that stands for entry `index` of `count`.
double choiceValue(int index, int count);

// The field index of a progress value: round(progress x 1000), clamped to
// 0 .. 1000 (NaN gives 0).
uint32_t fieldIndexFor(double progress);

// The progress a field is rendered at. An editor that knows the
// transition's length sets "transition position" once to the keyframes
// 0=0;-1=1 (0 at the first frame, 1 at the last, whatever the length), and
// while "keyframed progress" is off that is the progress: a transition
// dropped between two clips plays over its whole length. A position of 0
// (its default) counts only where "progress" has never been set: a host
// that sets every parameter to its default when it constructs an instance
// and then animates "progress" alone (GStreamer) gets "progress", and an
// editor's keyframes give 0 at the first frame either way. Otherwise the
// editor's "progress" (which it may animate) wins once set; a host that
// sets neither still passes the time of f0r_update2, which MLT counts in
// seconds from the start of the transition, and the transition then plays
// over one second.
double effectiveProgress(const Values& values, double time);

// The settings block words, quality choice and what else set-up depends on.
struct Settings {
    // (field, value) for every field the adapter writes; fields not listed
    // keep what GetOperatorInfo left in the block.
    std::vector<std::pair<kvr::Setting, uint32_t>> words;
    uint32_t qualityValue = 0;
    // (scene field, name) of each user scene named, to play in place of
    // the field's installed scene; an empty name names none.
    std::vector<std::pair<kvr::Setting, std::string>> userScenes;
};
Settings settingsFor(const kvr::DeliverableParams& params, const Values& values);

// The entry of the quality choice a new instance starts with: 4 x 4.
inline constexpr int kDefaultQualityEntry = 1;

// The host's packed colour (byte 0 0xff, byte 1 Cr, byte 2 Cb, byte 3 Y)
// of an RGB colour in [0, 1], and back.
uint32_t packedColourOf(const f0r_param_color_t& colour);
f0r_param_color_t colourOfPacked(uint32_t packed);

// Writes the words into a settings block of the given layout (little-endian).
void writeSettings(unsigned char* block, const kvr::SettingsLayout& layout,
                   const Settings& settings);

}  // namespace kvrf0r

#endif
