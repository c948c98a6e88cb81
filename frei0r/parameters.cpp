/*
 * Translates between a deliverable's settings and frei0r parameters in both directions.
 * parameterTable lists what a host sees, defaultValues turns the block's defaults into frei0r
 * values, settingsFor turns the current values back into setting words, and writeSettings stores
 * those words in the block. A Knob ties a table row, its stored value and its vocabulary row
 * together. Choices travel as evenly spaced numbers from 0 to 1, with choiceValue and choiceIndex
 * as the two directions. effectiveProgress stands apart: it decides from the values and the host's
 * time how far the transition has got.
 */
#include "frei0r/parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>

#include "deliverables/settings_vocabulary.h"
#include "frei0r/colour_frames.h"
#include "host/gui.h"
#include "host/host.h"

namespace kvrf0r {

namespace {

bool hasSetting(const kvr::DeliverableParams& p, kvr::Setting s) {
    // A negative offset marks a setting that the deliverable's block does not hold.
    return p.settings.slots[static_cast<int>(s)].offset >= 0;
}

uint32_t defaultOf(const kvr::DeliverableParams& p, kvr::Setting s) {
    return p.settings.slots[static_cast<int>(s)].defaultValue;
}

// The value of entry `index` of `count` as a user types it: "0", "1/16",
// "1".
std::string choiceValueText(int index, int count) {
    // Testing index 0 first also covers a list of one entry. With four entries the texts are 0,
    // 1/3, 2/3 and 1, the same steps that choiceValue computes.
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
    // The choices argument has been moved from by now, so the count and the entries are read from
    // info.
    const int count = static_cast<int>(info.choices.size());
    info.explanation = lead + ", one of " + std::to_string(count) + " (each step of 1/" +
                       std::to_string(count - 1) + " the next one): " + choiceEntries(info.choices);
    return info;
}

ParamInfo boolParam(Knob knob, const std::string& name, const std::string& explanation,
                    const std::string& off, const std::string& on) {
    // The off label must come first: entry 0 stands for the value 0 and entry 1 for the value 1
    // wherever the pair is shown as a list.
    return ParamInfo{knob, F0R_PARAM_BOOL, name, explanation, {off, on}};
}

// The text of one of the host's strings, or `fallback` when it has none.
std::string hostText(int32_t id, const std::string& fallback) {
    const char* text = kvrhost::gui::resourceText(id);
    // An empty host string counts as missing, so a label never comes out blank as long as the
    // fallback has text.
    return text != nullptr && *text != '\0' ? std::string(text) : fallback;
}

// The scene names of the deliverable's library, as its scene popup lists
// them.
std::vector<std::string> sceneNames(const kvr::DeliverableParams& p) {
    std::vector<std::string> names;
    for (int i = 0; i < p.sceneCount; ++i) {
        // The names have consecutive string ids. A missing one becomes "scene 1", "scene 2" and so
        // on, so the list keeps sceneCount entries and its positions agree with the index
        // settingsFor computes.
        names.push_back(hostText(p.sceneFirstStringId + i, "scene " + std::to_string(i + 1)));
    }
    return names;
}

// The knob that holds the value of each adapter parameter of the settings
// vocabulary, by the row's name.
struct KnobOfRow {
    const char* row;
    Knob knob;
};
// "direction" and "clipOnObjects" share Knob::reverse and therefore one stored value. Where both
// rows are adapter parameters, defaultValues writes that knob twice and the row with the later
// place decides.
constexpr KnobOfRow kKnobOfRow[] = {
    {"scene", Knob::scene},
    {"scene2", Knob::scene2},
    {"mirrorHorizontal", Knob::mirrorHorizontal},
    {"mirrorVertical", Knob::mirrorVertical},
    {"mirror2Horizontal", Knob::mirror2Horizontal},
    {"mirror2Vertical", Knob::mirror2Vertical},
    {"direction", Knob::reverse},
    {"clipOnObjects", Knob::reverse},
    {"lightMode", Knob::lightMode},
    {"lightPosition", Knob::lightPosition},
    {"lightColour", Knob::lightColour},
    {"lightIntensity", Knob::lightIntensity},
    {"objectColour", Knob::objectColour},
    {"background", Knob::backgroundColour},
    {"quality", Knob::quality},
    {"userScene", Knob::userScene},
    {"userScene2", Knob::userScene2},
};

constexpr const KnobOfRow* knobEntry(const kvr::SettingRow& row) {
    for (const KnobOfRow& k : kKnobOfRow) {
        // string_view compares the characters and not the pointers, and does so at compile time,
        // which the check below needs.
        if (std::string_view(k.row) == row.name) return &k;
    }
    return nullptr;
}

// Every adapter parameter of the vocabulary has a knob.
constexpr bool everyParameterHasAKnob() {
    for (const kvr::SettingRow& row : kvr::kSettingsVocabulary) {
        // Rows without a parameter name are not shown by the adapters and may lack a knob.
        if (row.parameter != nullptr && knobEntry(row) == nullptr) return false;
    }
    return true;
}
// A new vocabulary row with a parameter name stops the build here until kKnobOfRow has an entry
// for it.
static_assert(everyParameterHasAKnob(), "a parameter of the settings vocabulary has no knob");

// Only for rows that have a parameter name. The assertion above guarantees those an entry, so the
// pointer is not tested.
Knob knobOf(const kvr::SettingRow& row) { return knobEntry(row)->knob; }

// The adapter parameters of the vocabulary, in the order of their places.
std::vector<const kvr::SettingRow*> parameterRows() {
    std::vector<const kvr::SettingRow*> rows;
    for (const kvr::SettingRow& row : kvr::kSettingsVocabulary) {
        if (row.parameter != nullptr) rows.push_back(&row);
    }
    // The sort is stable so that rows with equal places keep their vocabulary order. This order
    // decides the parameter indices a host sees.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const kvr::SettingRow* a, const kvr::SettingRow* b) { return a->place < b->place; });
    return rows;
}

// The adapter parameters the deliverable offers, in order.
std::vector<const kvr::SettingRow*> offeredParameterRows(const kvr::DeliverableParams& p) {
    std::vector<const kvr::SettingRow*> rows;
    for (const kvr::SettingRow* row : parameterRows()) {
        if (kvr::offersSetting(p, *row)) rows.push_back(row);
    }
    return rows;
}

std::string parameterHelp(const kvr::DeliverableParams& p, const kvr::SettingRow& row) {
    // The wording for two scenes is optional; without it the ordinary help text serves both kinds
    // of deliverable.
    if (kvr::hasSecondScene(p) && row.parameterHelpTwoScenes != nullptr) return row.parameterHelpTwoScenes;
    return row.parameterHelp;
}

// An entry as the adapters name it: the host's text when it has one.
std::string labelOf(const kvr::SettingWord& word) {
    // An id of 0 means that the host has no string for this word. The note is appended in either
    // case.
    const std::string label = word.labelId != 0 ? hostText(word.labelId, word.label) : std::string(word.label);
    return label + word.labelNote;
}

std::vector<std::string> labelsOf(std::span<const kvr::SettingWord> words) {
    std::vector<std::string> labels;
    for (const kvr::SettingWord& w : words) labels.push_back(labelOf(w));
    return labels;
}

// The entry of a choice whose block value is `value`; the value itself
// when no entry has it.
int entryOf(std::span<const kvr::SettingWord> words, uint32_t value) {
    for (size_t i = 0; i < words.size(); ++i) {
        if (static_cast<uint32_t>(words[i].value) == value) return static_cast<int>(i);
    }
    // A value that matches no entry is used as an index itself. One past the end gives choiceValue
    // a result above 1, which choiceIndex later clamps to the last entry.
    return static_cast<int>(value);
}

}  // namespace

// A row's position in this table is its frei0r parameter index: progress, the offered settings by
// place, the two timing parameters, then the user scenes. Inserting a row moves the index of each
// one after it.
std::vector<ParamInfo> parameterTable(const kvr::DeliverableParams& p) {
    std::vector<ParamInfo> table;
    table.push_back({Knob::progress, F0R_PARAM_DOUBLE, "progress",
                     "How far the transition has got: 0 shows clip A, 1 shows clip B. "
                     "Animate it from 0 to 1 over the transition",
                     {}});
    for (const kvr::SettingRow* row : offeredParameterRows(p)) {
        if (row->kind == kvr::SettingKind::userScene) continue;  // after the others
        const Knob knob = knobOf(*row);
        const std::string help = parameterHelp(p, *row);
        const std::span<const kvr::SettingWord> words = kvr::offeredWords(p, *row);
        switch (row->kind) {
            case kvr::SettingKind::scene:
                table.push_back(choiceParam(knob, row->parameter, help, sceneNames(p)));
                break;
            case kvr::SettingKind::choice:
            case kvr::SettingKind::quality:
                // The labels come from offeredWords, the span that settingsFor also indexes, so
                // label i and word i belong together.
                table.push_back(choiceParam(knob, row->parameter, help, labelsOf(words)));
                break;
            case kvr::SettingKind::toggle:
            case kvr::SettingKind::bit:
                // Toggle and bit rows need at least two words, the first for off and the second
                // for on.
                table.push_back(boolParam(knob, row->parameter, help, labelOf(words[0]), labelOf(words[1])));
                break;
            case kvr::SettingKind::colour:
                table.push_back({knob, F0R_PARAM_COLOR, row->parameter, help, {}});
                break;
            case kvr::SettingKind::percent:
                // A percentage is offered as a plain number from 0 to 1; settingsFor turns it back
                // into whole percent.
                table.push_back({knob, F0R_PARAM_DOUBLE, row->parameter, help, {}});
                break;
            case kvr::SettingKind::file:
            case kvr::SettingKind::userScene:
                break;  // kvr's only; the user scenes come last
        }
    }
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
    // A second pass over the same rows, which puts the text parameters behind all the others.
    for (const kvr::SettingRow* row : offeredParameterRows(p)) {
        if (row->kind != kvr::SettingKind::userScene) continue;
        table.push_back({knobOf(*row), F0R_PARAM_STRING, row->parameter, parameterHelp(p, *row), {}});
    }
    return table;
}

int choiceIndex(double value, int count) {
    if (count <= 1 || !(value > 0.0)) return 0;  // also NaN
    if (value >= 1.0) return count - 1;
    // Rounds to the nearest entry, so a value need not be exact: among four entries 0.3 gives 0.9
    // and entry 1, while 0.5 gives 1.5 and entry 2.
    return static_cast<int>(std::lround(value * (count - 1)));
}

double choiceValue(int index, int count) {
    // A list of one entry would divide by zero. For an index within the list, choiceIndex leads
    // back to the same entry.
    if (count <= 1) return 0.0;
    return static_cast<double>(index) / (count - 1);
}

uint32_t fieldIndexFor(double progress) {
    // Treats the fields as the entries of one long choice, so 0 lands on field 0, 1 on field
    // kFieldCount - 1, and values outside that range on the nearer end.
    return static_cast<uint32_t>(choiceIndex(progress, static_cast<int>(kFieldCount)));
}

// Picks one of three sources, in the order position, progress, time. With position 0.25 and
// progress 0.4 both set, the result is 0.25, or 0.4 once "keyframed progress" is on. With position
// 0 and progress 0.4 it is 0.4 either way. If the host has set neither, its time is used.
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
    // The result stays within 0 to 1: NaN and negative values become 0, and a host time of 3.2
    // becomes 1.
    if (!(p > 0.0)) return 0.0;
    return p < 1.0 ? p : 1.0;
}

uint32_t packedColourOf(const f0r_param_color_t& colour) {
    // Clamps before rounding, because converting an out-of-range number to uint8_t would wrap or
    // be undefined. NaN fails the first comparison and becomes 0.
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
    // The way back from packedColourOf. Both directions round to 8 bits, so a colour that makes
    // the round trip may come back slightly changed.
    const Rgb8 c = ycbcrToRgb(ycc.y, ycc.cb, ycc.cr);
    return f0r_param_color_t{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f};
}

Values defaultValues(const kvr::DeliverableParams& p) {
    // The progressSet and positionSet flags are not touched here: defaults must not look like
    // values that a host has set.
    Values v;
    v[Knob::progress].number = 0.0;
    v[Knob::keyframedProgress].number = 0.0;
    v[Knob::transitionPosition].number = 0.0;
    // Every knob from the block's defaults, whether or not the deliverable
    // offers its parameter.
    for (const kvr::SettingRow* row : parameterRows()) {
        ParamValue& value = v[knobOf(*row)];
        // Setting::count marks a row without a field in the block; such a row starts from 0.
        const uint32_t initial = row->field != kvr::Setting::count ? defaultOf(p, row->field) : 0;
        switch (row->kind) {
            case kvr::SettingKind::scene:
                // For example, scene 3 of 7 becomes 3/6, that is 0.5.
                value.number = choiceValue(static_cast<int>(initial), p.sceneCount);
                break;
            case kvr::SettingKind::bit:
                // Tests only the bit named by the row's second word, since several rows may share
                // one field with a bit each.
                value.number = (initial & static_cast<uint32_t>(row->words[1].value)) ? 1.0 : 0.0;
                break;
            case kvr::SettingKind::toggle:
                value.number = initial != 0 ? 1.0 : 0.0;
                break;
            case kvr::SettingKind::choice:
                value.number = choiceValue(entryOf(row->words, initial), static_cast<int>(row->words.size()));
                break;
            case kvr::SettingKind::percent:
                // A stored 35 becomes 0.35, which settingsFor turns back into 35.
                value.number = initial / 100.0;
                break;
            case kvr::SettingKind::colour:
                value.colour = colourOfPacked(initial);
                break;
            case kvr::SettingKind::quality:
                // The quality default is a fixed entry of the list and is not read from the
                // block's defaults.
                value.number = choiceValue(kDefaultQualityEntry, p.qualityChoiceCount);
                break;
            case kvr::SettingKind::file:
            case kvr::SettingKind::userScene:
                // User scenes keep their empty text, which settingsFor takes as no scene chosen.
                break;
        }
    }
    return v;
}

Settings settingsFor(const kvr::DeliverableParams& p, const Values& v) {
    Settings s;
    // A field given by several parameters (a mirror's two bits) takes them
    // all.
    auto put = [&](kvr::Setting field, uint32_t value) {
        // Fields that the block does not hold are dropped here, so the callers below need not
        // check.
        if (!hasSetting(p, field)) return;
        for (auto& [f, word] : s.words) {
            if (f == field) {
                // Merging with OR works only while the parameters of one field use separate bits:
                // the values 1 and 2 together give 3. A field that is not yet listed is appended
                // below.
                word |= value;
                return;
            }
        }
        s.words.emplace_back(field, value);
    };
    // Covers the offered parameters alone; the defaults that defaultValues gives to other knobs do
    // not get into the result.
    for (const kvr::SettingRow* row : offeredParameterRows(p)) {
        const ParamValue& value = v[knobOf(*row)];
        const bool on = value.number >= 0.5;  // frei0r's boolean rule
        const std::span<const kvr::SettingWord> words = kvr::offeredWords(p, *row);
        // A lambda, so that words is indexed only when a choice or quality row asks for it; rows
        // of other kinds need not have any words.
        auto entry = [&] {
            return words[static_cast<size_t>(choiceIndex(value.number, static_cast<int>(words.size())))].value;
        };
        // The background is the solid colour only: tiled pictures and host
        // project scenes are things of the original host that an editor
        // does not have.
        if (row->chooses != kvr::Setting::count) put(row->chooses, static_cast<uint32_t>(row->chosen));
        switch (row->kind) {
            case kvr::SettingKind::scene:
                put(row->field, static_cast<uint32_t>(choiceIndex(value.number, p.sceneCount)));
                break;
            case kvr::SettingKind::bit:
            case kvr::SettingKind::toggle:
                put(row->field, static_cast<uint32_t>(words[on ? 1 : 0].value));
                break;
            case kvr::SettingKind::choice:
                put(row->field, static_cast<uint32_t>(entry()));
                break;
            case kvr::SettingKind::percent:
                // 101 entries stand for the whole percentages 0 to 100, so 0.354 is stored as 35.
                put(row->field, static_cast<uint32_t>(choiceIndex(value.number, 101)));
                break;
            case kvr::SettingKind::colour:
                put(row->field, packedColourOf(value.colour));
                break;
            case kvr::SettingKind::quality:
                // Kept apart from the words: quality is handed on in its own member and
                // writeSettings does not store it.
                s.qualityValue = static_cast<uint32_t>(entry());
                break;
            case kvr::SettingKind::userScene:
                // The text goes out with its field, so the user scenes of the first and second
                // scene can be told apart.
                if (!value.text.empty()) s.userScenes.emplace_back(row->field, value.text);
                break;
            case kvr::SettingKind::file:
                break;
        }
    }
    return s;
}

// Changes only the four bytes of each listed field and leaves the rest of the block as it was, so
// the caller must supply a block of at least layout.size bytes that is already filled.
void writeSettings(unsigned char* block, const kvr::SettingsLayout& layout, const Settings& settings) {
    for (const auto& [field, value] : settings.words) {
        const int offset = layout.slots[static_cast<int>(field)].offset;
        // The sign is tested first because a negative offset would turn into a huge unsigned
        // number. With a size of 64, offset 60 is still written and 61 is skipped.
        if (offset < 0 || static_cast<uint32_t>(offset) + 4u > layout.size) continue;
        // Written byte by byte, lowest first, so the layout depends on neither the machine's byte
        // order nor its alignment: 0x11223344 is stored as 44 33 22 11.
        block[offset + 0] = static_cast<unsigned char>(value);
        block[offset + 1] = static_cast<unsigned char>(value >> 8);
        block[offset + 2] = static_cast<unsigned char>(value >> 16);
        block[offset + 3] = static_cast<unsigned char>(value >> 24);
    }
}

}  // namespace kvrf0r
