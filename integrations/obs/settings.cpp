/*
 * Carries the renderer's parameter table into OBS settings, back out of them, and into the
 * property view. The three walks go over the same table, skip what shownInObs refuses and take
 * their keys from settingKey. writeOne, valuesFrom and makeProperties also test the types in the
 * same order: string, colour, bool, choice list, then percent for whatever is left. A change to
 * how one kind is stored therefore has to be made in all three. The OBS-only settings are not in
 * the table and are added by hand.
 */
#include "integrations/obs/settings.h"

#include <cmath>

namespace kvrobs {

namespace {

using kvrf0r::Knob;

// OBS keeps a colour as 0xAABBGGRR.
long long obsColour(const f0r_param_color_t& c) {
    // Written as !(v > 0) so that NaN also becomes 0 and never reaches lround. In between it
    // rounds: 0.5 gives 127.5 and so 128.
    auto byte = [](float v) -> long long {
        if (!(v > 0.0f)) return 0;
        if (v >= 1.0f) return 255;
        return std::lround(static_cast<double>(v) * 255.0);
    };
    // Alpha is fixed at 255, and the long long operands keep the shift by 24 from overflowing an
    // int. Pure red becomes 0xFF0000FF.
    return byte(c.r) | byte(c.g) << 8 | byte(c.b) << 16 | 0xffLL << 24;
}

// Drops the alpha. A byte survives the trip through here and back through obsColour: 128 becomes
// about 0.502, which rounds to 128 again.
f0r_param_color_t colourOf(long long obs) {
    return f0r_param_color_t{static_cast<float>(obs & 0xff) / 255.0f, static_cast<float>((obs >> 8) & 0xff) / 255.0f,
                             static_cast<float>((obs >> 16) & 0xff) / 255.0f};
}

// A double without a list of choices is not one of these; it is handled as a percentage.
bool isChoice(const kvrf0r::ParamInfo& info) {
    return info.type == F0R_PARAM_DOUBLE && !info.choices.empty();
}

// The title OBS shows: the parameter's name with a capital.
std::string title(const std::string& name) {
    std::string t = name;
    if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 'a' + 'A');
    return t;
}

// The explanation without the list of values a frei0r slider needs.
std::string tooltip(const kvrf0r::ParamInfo& info) {
    // Only a choice loses the tail of its text, since its list property already shows the values
    // by name. Other parameters keep the whole explanation.
    const size_t cut = info.explanation.find(", one of ");
    return isChoice(info) && cut != std::string::npos ? info.explanation.substr(0, cut) : info.explanation;
}

// The default and the plain setters share their signatures, so one flag picks the set and the type
// tests are written once. A default only counts in OBS while the user has set no value of their
// own.
void writeOne(const kvrf0r::ParamInfo& info, const kvrf0r::ParamValue& value, obs_data_t* settings, bool asDefault) {
    const std::string key = settingKey(info);
    auto setInt = asDefault ? obs_data_set_default_int : obs_data_set_int;
    auto setBool = asDefault ? obs_data_set_default_bool : obs_data_set_bool;
    auto setString = asDefault ? obs_data_set_default_string : obs_data_set_string;
    if (info.type == F0R_PARAM_STRING) {
        setString(settings, key.c_str(), value.text.c_str());
    } else if (info.type == F0R_PARAM_COLOR) {
        setInt(settings, key.c_str(), obsColour(value.colour));
    } else if (info.type == F0R_PARAM_BOOL) {
        setBool(settings, key.c_str(), value.number >= 0.5);
    } else if (isChoice(info)) {
        // Stored as the index into info.choices, the same number that makeProperties gives each
        // list item.
        setInt(settings, key.c_str(), kvrf0r::choiceIndex(value.number, static_cast<int>(info.choices.size())));
    } else {
        // Taken as one of 101 steps, 0 to 100, which valuesFrom divides by 100 again.
        setInt(settings, key.c_str(), kvrf0r::choiceIndex(value.number, 101));  // percent
    }
}

}  // namespace

bool shownInObs(const kvrf0r::ParamInfo& info) {
    return info.knob != Knob::progress && info.knob != Knob::keyframedProgress &&
           info.knob != Knob::transitionPosition;
}

// The key follows from the parameter's name, so renaming a parameter in the table leaves values
// saved under the old key unread.
std::string settingKey(const kvrf0r::ParamInfo& info) {
    std::string key = info.name;
    for (char& c : key) {
        if (c == ' ') c = '_';
    }
    return key;
}

void writeDefaults(const kvr::DeliverableParams& params, const std::vector<kvrf0r::ParamInfo>& table,
                   obs_data_t* settings) {
    const kvrf0r::Values defaults = kvrf0r::defaultValues(params);
    for (const kvrf0r::ParamInfo& info : table) {
        // Values are looked up by knob and not by position, so the table may list its parameters
        // in any order.
        if (shownInObs(info)) writeOne(info, defaults[info.knob], settings, true);
    }
    // These two match the initial values of the fields in the transition's State.
    obs_data_set_default_bool(settings, kHalfSizeKey, false);
    obs_data_set_default_bool(settings, kKeepPaceKey, true);
}

// Leaves half size and keep pace alone, as the values hold neither.
void writeValues(const std::vector<kvrf0r::ParamInfo>& table, const kvrf0r::Values& values, obs_data_t* settings) {
    for (const kvrf0r::ParamInfo& info : table) {
        if (shownInObs(info)) writeOne(info, values[info.knob], settings, false);
    }
}

kvrf0r::Values valuesFrom(const kvr::DeliverableParams& params, const std::vector<kvrf0r::ParamInfo>& table,
                          obs_data_t* settings) {
    // Starting from the defaults gives the parameters that OBS does not show a value as well; the
    // loop skips them.
    kvrf0r::Values v = kvrf0r::defaultValues(params);
    for (const kvrf0r::ParamInfo& info : table) {
        if (!shownInObs(info)) continue;
        const std::string key = settingKey(info);
        if (info.type == F0R_PARAM_STRING) {
            const char* text = obs_data_get_string(settings, key.c_str());
            v[info.knob].text = text != nullptr ? text : "";
        } else if (info.type == F0R_PARAM_COLOR) {
            v[info.knob].colour = colourOf(obs_data_get_int(settings, key.c_str()));
        } else if (info.type == F0R_PARAM_BOOL) {
            v[info.knob].number = obs_data_get_bool(settings, key.c_str()) ? 1.0 : 0.0;
        } else if (isChoice(info)) {
            const int count = static_cast<int>(info.choices.size());
            long long index = obs_data_get_int(settings, key.c_str());
            // Saved settings can hold an index that the list does not have. With 5 choices a
            // stored 9 becomes 4 and a stored -1 becomes 0; isChoice has made sure that count is
            // at least 1.
            if (index < 0) index = 0;
            if (index >= count) index = count - 1;
            v[info.knob].number = kvrf0r::choiceValue(static_cast<int>(index), count);
        } else {
            long long percent = obs_data_get_int(settings, key.c_str());
            // Clamped in the same way, so 130 is read as 1.0.
            if (percent < 0) percent = 0;
            if (percent > 100) percent = 100;
            v[info.knob].number = static_cast<double>(percent) / 100.0;
        }
    }
    return v;
}

// The caller takes over the returned object. The types branch as in writeOne, so each control
// edits the kind of value stored under its key.
obs_properties_t* makeProperties(const kvr::DeliverableParams& params, const std::vector<kvrf0r::ParamInfo>& table,
                                 obs_property_clicked_t loadPreset) {
    (void)params;
    obs_properties_t* props = obs_properties_create();
    for (const kvrf0r::ParamInfo& info : table) {
        if (!shownInObs(info)) continue;
        const std::string key = settingKey(info);
        const std::string name = title(info.name);
        obs_property_t* p = nullptr;
        if (info.type == F0R_PARAM_STRING) {
            p = obs_properties_add_text(props, key.c_str(), name.c_str(), OBS_TEXT_DEFAULT);
        } else if (info.type == F0R_PARAM_COLOR) {
            p = obs_properties_add_color(props, key.c_str(), name.c_str());
        } else if (info.type == F0R_PARAM_BOOL) {
            p = obs_properties_add_bool(props, key.c_str(), name.c_str());
        } else if (isChoice(info)) {
            p = obs_properties_add_list(props, key.c_str(), name.c_str(), OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
            for (size_t i = 0; i < info.choices.size(); ++i) {
                // The item's value is its index, which is what valuesFrom expects to read back.
                obs_property_list_add_int(p, info.choices[i].c_str(), static_cast<long long>(i));
            }
        } else {
            p = obs_properties_add_int_slider(props, key.c_str(), name.c_str(), 0, 100, 1);
            obs_property_int_set_suffix(p, " %");
        }
        // The last branch takes every remaining type, so p has been set by one of them here.
        obs_property_set_long_description(p, tooltip(info).c_str());
    }
    obs_property_t* half = obs_properties_add_bool(props, kHalfSizeKey, "Render at half size");
    obs_property_set_long_description(
        half, "Renders the transition at half the output's width and height and scales it up: three to four times quicker");
    obs_property_t* pace = obs_properties_add_bool(props, kKeepPaceKey, "Keep pace (fall back when late)");
    obs_property_set_long_description(
        pace, "On: each frame is rendered one frame ahead, and when a frame would be late the transition falls back "
              "to no edge smoothing, then the quick render, then half size. Off: every frame waits for its own "
              "picture at the chosen quality (for recordings on a slow machine)");
    // Choosing a file only stores its path; the values change when the button below is pressed.
    obs_property_t* preset = obs_properties_add_path(props, kPresetFileKey, "Preset file", OBS_PATH_FILE,
                                                     "KVR presets (*.kvp);;All files (*)", nullptr);
    obs_property_set_long_description(preset, "A preset saved by the kvr program (--save-preset) or the studio");
    // OBS hands the callback the source's own data pointer, through which it reaches the
    // transition.
    obs_properties_add_button(props, kLoadPresetKey, "Load preset", loadPreset);
    return props;
}

}  // namespace kvrobs
