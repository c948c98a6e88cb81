/*
 * Builds the XML text that presents one deliverable to Kdenlive as a transition.
 * kdenliveDescription writes a header with service, name and summary, then walks the rows of
 * parameterTable and appends one element for each, choosing the builder by knob first and by value
 * type second. Defaults come from defaultValues of the same deliverable, looked up by knob. Text
 * from the table passes through xmlEscaped, directly or inside attribute, and computed numbers
 * pass through numberText. Nothing is kept between calls.
 */
#include "frei0r/kdenlive/description.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

#include "frei0r/parameters.h"

namespace kvrf0r {

namespace {

std::string lowerCase(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "light colour" -> "Light colour"
std::string title(std::string text) {
    // Only the shown name is changed this way. The name attribute keeps the table's spelling,
    // since that is what identifies the parameter to the service.
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// Kdenlive's colour form: 0xRRGGBBAA.
std::string colourText(const f0r_param_color_t& colour) {
    auto byte = [](float v) {
        // Written as a negated comparison so that NaN ends up at 0 together with the negative
        // values.
        if (!(v > 0.0f)) return 0;
        if (v >= 1.0f) return 255;
        return static_cast<int>(std::lround(static_cast<double>(v) * 255.0));
    };
    const char* const digits = "0123456789abcdef";
    std::string text = "0x";
    // frei0r colours have no alpha, so the last byte is fixed at opaque. Red 1, green 0.5 and blue
    // 0 become 255, 128 and 0, written 0xff8000ff.
    for (int value : {byte(colour.r), byte(colour.g), byte(colour.b), 255}) {
        text += digits[value >> 4];
        text += digits[value & 15];
    }
    return text;
}

std::string attribute(const std::string& key, const std::string& value) {
    // The leading space lets attributes be strung together straight after the element's name.
    return " " + key + "=\"" + xmlEscaped(value) + "\"";
}

// Kdenlive splits paramlistdisplay at commas: an entry keeps none.
std::string displayEntry(const std::string& text) {
    std::string entry = text;
    std::replace(entry.begin(), entry.end(), ',', ';');
    return entry;
}

// A choice (or a boolean shown as one): the entries' values, their names
// and the default entry.
std::string listParameter(const ParamInfo& info, double defaultValue) {
    const int count = static_cast<int>(info.choices.size());
    std::string values, names;
    for (int i = 0; i < count; ++i) {
        // Both lists have one entry per choice in the same order, so position ties a name to its
        // value. Four choices give the values 0;0.333333;0.666667;1.
        values += (i == 0 ? "" : ";") + numberText(choiceValue(i, count));
        names += (i == 0 ? "" : ",") + displayEntry(info.choices[static_cast<size_t>(i)]);
    }
    // Going to an index and back makes the default text identical to one of the paramlist entries:
    // with four choices, 0.34 becomes entry 1 and is written 0.333333.
    const int defaultEntry = choiceIndex(defaultValue, count);
    return "    <parameter" + attribute("type", "list") + attribute("name", info.name) +
           attribute("default", numberText(choiceValue(defaultEntry, count))) +
           attribute("paramlist", values) + ">\n" + "        <paramlistdisplay>" +
           xmlEscaped(names) + "</paramlistdisplay>\n" + "        <name>" +
           xmlEscaped(title(info.name)) + "</name>\n" + "        <comment>" +
           xmlEscaped(info.explanation) + "</comment>\n" + "    </parameter>\n";
}

// A value from 0 to 1 shown as 0 to 100; `type` is "simplekeyframe" for
// one that is animated, "double" for one that is not.
std::string percentParameter(const ParamInfo& info, const std::string& type,
                             const std::string& defaultText) {
    // The default is on the parameter's own scale from 0 to 1, while min and max are on the
    // displayed one. The factor links them: 0.35 is shown as 35.
    return "    <parameter" + attribute("type", type) + attribute("name", info.name) +
           attribute("default", defaultText) + attribute("min", "0") + attribute("max", "100") +
           attribute("factor", "100") + ">\n" + "        <name>" + xmlEscaped(title(info.name)) +
           "</name>\n" + "        <comment>" + xmlEscaped(info.explanation) + "</comment>\n" +
           "    </parameter>\n";
}

std::string colourParameter(const ParamInfo& info, const f0r_param_color_t& colour) {
    return "    <parameter" + attribute("type", "color") + attribute("name", info.name) +
           attribute("default", colourText(colour)) + ">\n" + "        <name>" +
           xmlEscaped(title(info.name)) + "</name>\n" + "        <comment>" +
           xmlEscaped(info.explanation) + "</comment>\n" + "    </parameter>\n";
}

// A line of text (a user scene's name), empty by default: Kdenlive's
// "keywords" parameter is a line edit, here without a list of keywords.
std::string textParameter(const ParamInfo& info) {
    return "    <parameter" + attribute("type", "keywords") + attribute("name", info.name) +
           attribute("default", "") + ">\n" + "        <name>" + xmlEscaped(title(info.name)) + "</name>\n" +
           "        <comment>" + xmlEscaped(info.explanation) + "</comment>\n" + "    </parameter>\n";
}

// "card flip right, card flip left and cube turn right"
std::string sceneList(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // The separator goes before each name but the first, and the last gets "and". A single
        // name stands alone and an empty list gives an empty text.
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += lowerCase(names[i]);
    }
    return text;
}

// Null means that the deliverable has no such parameter. The result points into the table passed
// in, which must outlive it.
const ParamInfo* findKnob(const std::vector<ParamInfo>& table, Knob knob) {
    for (const ParamInfo& info : table) {
        if (info.knob == knob) return &info;
    }
    return nullptr;
}

}  // namespace

std::string xmlEscaped(const std::string& text) {
    // A single pass over the input, so the ampersands of entities just written are not escaped
    // again.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string numberText(double value) {
    char buffer[32];
    // to_chars ignores the locale and writes no terminating zero, hence the end pointer in the
    // return. Six significant digits fit the buffer easily; 1/3 becomes 0.333333.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

std::string kdenliveFileName(const kvr::DeliverableParams& params) {
    return lowerCase(params.name) + ".xml";
}

std::string kdenliveDescription(const kvr::DeliverableParams& params) {
    // For KVR9 this gives the service frei0r.kvr9, and the final true keeps the "transition
    // position" parameter in the description.
    return kdenliveDescription(params, {"frei0r." + lowerCase(params.name),
                                        std::string(params.name) + " 3-D transitions (frei0r)", true});
}

std::string kdenliveDescription(const kvr::DeliverableParams& params, const DescriptionStyle& style) {
    // The table must stay alive through the whole function, because findKnob returns pointers into
    // it.
    const std::vector<ParamInfo> table = parameterTable(params);
    const Values defaults = defaultValues(params);
    const std::string& service = style.service;

    // Relies on the table having a scene row; the second scene below is optional and is tested for
    // null.
    std::string about = "3-D transitions: " + sceneList(findKnob(table, Knob::scene)->choices) +
                        ". The pictures of the two clips ride on moving 3-D objects: clip A is "
                        "carried away while clip B comes in";
    if (findKnob(table, Knob::scene2) != nullptr) {
        about += ", one scene taking clip A away and a second one bringing clip B in";
    }
    about += ". Lighting, colours and edge smoothing can be set. The transition runs over the "
             "whole composition; with keyframed progress on, it follows the progress keyframes.";

    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n";
    xml += "<!-- Made by the build from the adapter's parameter table. -->\n";
    xml += "<transition" + attribute("tag", service) + attribute("id", service) + ">\n";
    xml += "    <name>" + xmlEscaped(style.name) + "</name>\n";
    xml += "    <description>" + xmlEscaped(about) + "</description>\n";
    xml += "    <author>kvrteam</author>\n";
    // A copy of the row, because the explanation may be replaced for this description alone.
    for (ParamInfo info : table) {
        const ParamValue& value = defaults[info.knob];
        // The table's own explanation refers to "transition position", which this style leaves out
        // further down, so the text is replaced by one that does without it.
        if (!style.transitionPosition && info.knob == Knob::keyframedProgress) {
            info.explanation = "Off: the transition runs from clip A at the composition's first frame "
                               "to clip B at its last, whatever its length. On: it follows 'progress'";
        }
        // The two timing knobs are tested before the types: both are plain numbers without choices
        // and would otherwise end up in the last branch as fixed percentages.
        if (info.knob == Knob::progress) {
            // Keyframed: 0 at the composition's first frame, 1 at its last
            // (Kdenlive starts a new composition at the first value alone;
            // "keyframed progress" off covers that).
            xml += percentParameter(info, "simplekeyframe", "0=0;-1=1");
        } else if (info.knob == Knob::transitionPosition) {
            // Skips the whole element for a service that knows its own length.
            if (!style.transitionPosition) continue;
            // Set as it stands: MLT resolves -1 to the composition's last
            // frame whatever its length, also after a resize.
            xml += "    <parameter" + attribute("type", "fixed") + attribute("name", info.name) +
                   attribute("value", "0=0;-1=1") + attribute("default", "0=0;-1=1") + attribute("min", "0") +
                   attribute("max", "1") + "/>\n";
        } else if (info.type == F0R_PARAM_STRING) {
            xml += textParameter(info);
        } else if (info.type == F0R_PARAM_COLOR) {
            xml += colourParameter(info, value.colour);
        } else if (!info.choices.empty()) {
            // Booleans come here as well, since boolParam gives them two choices; they are shown
            // as a list with the values 0 and 1.
            xml += listParameter(info, value.number);
        } else {
            // What remains are numbers without choices, such as a light's intensity in percent;
            // they get one value and no keyframes.
            xml += percentParameter(info, "double", numberText(value.number));
        }
    }
    xml += "</transition>\n";
    return xml;
}

}  // namespace kvrf0r
