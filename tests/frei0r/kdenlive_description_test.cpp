// Kdenlive's descriptions of the adapters (share/kdenlive/transitions of
// the build) against what MLT reports of the adapters (melt -query) and
// against the adapters' own value rules: every parameter exists in MLT
// with a compatible type and range, and every list entry picks that entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "deliverables/catalogue.h"
#include "frei0r/parameters.h"
#include "kdenlive_requirements.h"
#include "process.h"

namespace {

// Every deliverable's adapter: "kvr9" and its parameter set.
struct Adapter {
    std::string lower;
    const kvr::DeliverableParams* params;
};
// The lower-case name is the key that joins the three sources: "frei0r." plus it is the MLT
// service and it plus ".xml" is the description file, while `params` keeps the catalogue's own
// spelling for the check of the visible name.
const std::vector<Adapter> kAdapters = [] {
    std::vector<Adapter> adapters;
    for (const kvr::DeliverableParams* p : kvr::kCatalogue) {
        std::string lower = p->name;
        // std::tolower is undefined for negative values other than EOF, and char may be signed,
        // hence the cast to unsigned char first.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        adapters.push_back({lower, p});
    }
    return adapters;
}();

// ---- The description, read as Kdenlive reads it: elements and attributes.

std::string unescaped(const std::string& text) {
    // The order of the entities does not matter, because the text is read once from left to right
    // and replaced characters are not read again. "&amp;lt;" gives '&' for its first five
    // characters and then copies "lt;", so the result is "&lt;" and not "<".
    const std::pair<const char*, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool matched = false;
        for (const auto& [entity, c] : entities) {
            if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                out += c;
                i += std::char_traits<char>::length(entity);
                matched = true;
                break;
            }
        }
        // An '&' that starts none of the five entities is copied as it stands, so a numeric
        // reference such as "&#10;" stays text.
        if (!matched) out += text[i++];
    }
    return out;
}

// The attributes of the start tag that begins at `at` ("<name a="1" ...>").
std::map<std::string, std::string> attributesAt(const std::string& xml, size_t at) {
    std::map<std::string, std::string> attributes;
    // The tag is taken to end at the first '>', so an attribute value has to write that character
    // as "&gt;". Each round of the loop then takes the name up to '=' and the value between double
    // quotes, and goes on after the closing quote. At "/>" the next '=' lies beyond `end` or does
    // not exist, which ends the loop.
    const size_t end = xml.find('>', at);
    size_t i = xml.find_first_of(" \n", at);
    while (i != std::string::npos && i < end) {
        const size_t eq = xml.find('=', i);
        if (eq == std::string::npos || eq > end) break;
        const size_t nameStart = xml.find_first_not_of(" \n", i);
        const size_t open = eq + 1;
        const size_t close = xml.find('"', open + 1);
        if (xml[open] != '"' || close == std::string::npos) break;
        attributes[xml.substr(nameStart, eq - nameStart)] = unescaped(xml.substr(open + 1, close - open - 1));
        i = close + 1;
    }
    return attributes;
}

// The text of the first <child> element within [from, to).
std::string childText(const std::string& xml, size_t from, size_t to, const std::string& child) {
    // The opening tag has to match exactly, without attributes. An absent child and an empty one
    // both give "", and a `to` of npos leaves the search without an upper bound.
    const size_t open = xml.find("<" + child + ">", from);
    if (open == std::string::npos || open >= to) return "";
    // The 2 counts the '<' and '>' around the name: for "<name>" the text starts 6 characters
    // after `open`.
    const size_t start = open + child.size() + 2;
    const size_t close = xml.find("</" + child + ">", start);
    return close == std::string::npos ? "" : unescaped(xml.substr(start, close - start));
}

// Two names meet here: `attributes["name"]` is the key compared with MLT's title, while `name` is
// the text of the <name> child, which the user reads. `listDisplay` holds the visible list
// entries, separated by commas.
struct DescribedParameter {
    std::map<std::string, std::string> attributes;
    std::string name, listDisplay;
};

struct Description {
    std::map<std::string, std::string> transition;
    std::string name, about;
    std::vector<DescribedParameter> parameters;
};

Description readDescription(const std::string& path) {
    const std::string xml = kvrtest::readWholeFile(path);
    Description d;
    const size_t root = xml.find("<transition ");
    // Without a root element the description stays empty. The first test then fails on the missing
    // tag and id, and the second on its count of lists.
    if (root == std::string::npos) return d;
    d.transition = attributesAt(xml, root);
    // The first parameter bounds the search for the transition's own name and description. Without
    // this bound, a transition lacking a <name> would be given that of its first parameter.
    const size_t first = xml.find("<parameter ", root);
    d.name = childText(xml, root, first, "name");
    d.about = childText(xml, root, first, "description");
    for (size_t at = first; at != std::string::npos; at = xml.find("<parameter ", at + 1)) {
        const size_t end = xml.find("</parameter>", at);
        DescribedParameter p;
        p.attributes = attributesAt(xml, at);
        p.name = childText(xml, at, end, "name");
        p.listDisplay = childText(xml, at, end, "paramlistdisplay");
        d.parameters.push_back(p);
    }
    return d;
}

std::vector<std::string> split(const std::string& text, char separator) {
    // The result has one part more than there are separators, so it is not empty even for empty
    // text: "" gives one empty part, and "0;1;" gives "0", "1" and "". Callers rely on this when
    // they use front() and back().
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// A number in the C locale's form; NaN when it is not one.
double number(const std::string& text) {
    double value = 0.0;
    // from_chars ignores the locale and accepts neither leading blanks nor a plus sign. The check
    // of `ptr` rejects trailing characters, so "0.5x" gives NaN and not 0.5. NaN then fails the
    // range and nearness checks of the tests, so a malformed number cannot pass as 0.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nan("");
    return value;
}

// ---- What melt reports: the parameters of its YAML answer.

struct MeltParameter {
    std::string identifier, title, type, defaultText;
    // A bound that melt does not report stays NaN. Comparisons with NaN are false, so a range
    // check against it fails instead of passing against an invented limit.
    double minimum = std::nan(""), maximum = std::nan("");
};

std::string valueOf(const std::string& line) {
    // Takes what follows the first ": ", so the value itself may contain colons. The line needs a
    // colon with at least one character after it, or substr throws; the prefixes tested by
    // meltParameters ensure that.
    std::string value = line.substr(line.find(':') + 2);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

std::vector<MeltParameter> meltParameters(const std::string& yaml) {
    std::vector<MeltParameter> parameters;
    std::istringstream in(yaml);
    std::string line;
    bool inParameters = false;
    while (std::getline(in, line)) {
        if (line == "parameters:") inParameters = true;
        if (!inParameters) continue;
        // rfind with position 0 tests for a prefix. An identifier line opens a new parameter and
        // the lines after it fill that one, so the exact indentation matters: keys nested more
        // deeply do not match.
        if (line.rfind("  - identifier: ", 0) == 0) {
            parameters.emplace_back();
            parameters.back().identifier = valueOf(line);
        }
        if (parameters.empty()) continue;
        // The reference is fetched anew for each line, because emplace_back may move the vector's
        // elements and leave an older reference dangling.
        MeltParameter& p = parameters.back();
        if (line.rfind("    title: ", 0) == 0) p.title = valueOf(line);
        if (line.rfind("    type: ", 0) == 0) p.type = valueOf(line);
        if (line.rfind("    default: ", 0) == 0) p.defaultText = valueOf(line);
        if (line.rfind("    minimum: ", 0) == 0) p.minimum = number(valueOf(line));
        if (line.rfind("    maximum: ", 0) == 0) p.maximum = number(valueOf(line));
    }
    return parameters;
}

std::string descriptionPath(const std::string& lower) {
    return std::string(KVR_TEST_KDENLIVE_DIR) + "/" + lower + ".xml";
}

class KdenliveDescriptionTest : public testing::Test {
protected:
    void SetUp() override {
#ifdef KVR_TEST_SANITIZED
        GTEST_SKIP() << "melt cannot load adapters built with a sanitizer runtime";
#endif
        // Static, so that the modules are looked up once per process however many tests use the
        // fixture.
        static const std::string modules = kvrtest::missingMeltModules(KVR_TEST_MELT, KVR_TEST_FREI0R_DIR);
        if (!modules.empty()) GTEST_FAIL() << modules;
        folder_ = kvrtest::makeTempFolder("kvrkdenlive");
    }
    void TearDown() override {
        // TearDown also runs after a skip or failure in SetUp, when no folder has been made yet
        // and the path is empty.
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    std::string query(const std::string& lower) {
        const kvrtest::ProcessRun run = kvrtest::runProcess(
            {KVR_TEST_MELT, "-query", std::string("transition=frei0r.") + lower},
            {std::string("FREI0R_PATH=") + KVR_TEST_FREI0R_DIR, std::string("HXHOME=") + KVR_TEST_HXHOME,
             std::string("KVR_PLUGIN_DIR=") + KVR_TEST_PLUGIN_DIR},
            folder_, 60);
        // An ASSERT cannot stand in a function that returns a value, so a failed run is recorded
        // here and its output still returned. The caller stops when the service's identifier is
        // missing from it.
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }
    std::string folder_;
};

// Within MLT's range, with a margin for the six digits the numbers carry.
void expectWithin(double value, const MeltParameter& m, const std::string& what) {
    EXPECT_FALSE(std::isnan(value)) << what;
    EXPECT_GE(value, m.minimum - 1e-9) << what;
    EXPECT_LE(value, m.maximum + 1e-9) << what;
}

// Keyframes "frame=value;..." in MLT's range, from its minimum at the
// composition's first frame to its maximum at the last (-1), so that they
// follow the composition's length.
void expectRunOverTheComposition(const std::string& keyframes, const MeltParameter& m) {
    const std::vector<std::string> keys = split(keyframes, ';');
    // A failed ASSERT leaves this helper but not the test that called it. For a range of 0 to 1,
    // "0=0;-1=1" passes: the first key has "0=" before the minimum 0, the last "-1=" before the
    // maximum 1.
    ASSERT_GE(keys.size(), 2u) << keyframes;
    for (const std::string& key : keys) {
        ASSERT_NE(key.find('='), std::string::npos) << key;
        expectWithin(number(key.substr(key.find('=') + 1)), m, key);
    }
    EXPECT_EQ(keys.front().substr(0, 2), "0=") << keyframes;
    EXPECT_DOUBLE_EQ(number(keys.front().substr(2)), m.minimum);
    EXPECT_EQ(keys.back().substr(0, 3), "-1=") << keyframes;
    EXPECT_DOUBLE_EQ(number(keys.back().substr(3)), m.maximum);
}

TEST_F(KdenliveDescriptionTest, EveryParameterExistsInMeltWithACompatibleTypeAndRange) {
    for (const Adapter& adapter : kAdapters) {
        SCOPED_TRACE(adapter.lower);
        const std::string service = std::string("frei0r.") + adapter.lower;
        const Description d = readDescription(descriptionPath(adapter.lower));
        // count() comes before at(), so that a missing attribute is reported as a mismatch with ""
        // and not thrown as an exception.
        EXPECT_EQ(d.transition.count("tag") ? d.transition.at("tag") : "", service);
        EXPECT_EQ(d.transition.count("id") ? d.transition.at("id") : "", service);
        EXPECT_NE(d.name.find(adapter.params->name), std::string::npos) << d.name;
        EXPECT_EQ(d.about.rfind("3-D transitions: ", 0), 0u) << d.about;

        const std::string yaml = query(adapter.lower);
        ASSERT_NE(yaml.find("identifier: " + service), std::string::npos) << yaml;
        const std::vector<MeltParameter> melt = meltParameters(yaml);
        ASSERT_GT(melt.size(), 8u) << yaml;
        // The same parameters on both sides, named as MLT titles them.
        std::set<std::string> described, reported;
        for (const DescribedParameter& p : d.parameters) described.insert(p.attributes.at("name"));
        for (const MeltParameter& m : melt) reported.insert(m.title);
        EXPECT_EQ(described, reported);
        // Sets drop duplicates, so the sizes are compared too: parameters a, a, b against a, b
        // give equal sets but 3 against 2 entries.
        EXPECT_EQ(d.parameters.size(), melt.size());

        for (const DescribedParameter& p : d.parameters) {
            const std::string& name = p.attributes.at("name");
            SCOPED_TRACE(name);
            const MeltParameter* m = nullptr;
            for (const MeltParameter& candidate : melt) {
                if (candidate.title == name) m = &candidate;
            }
            ASSERT_NE(m, nullptr);
            const std::string type = p.attributes.at("type");
            if (type != "fixed") {
                EXPECT_FALSE(p.name.empty());  // what the user reads
            }
            const std::string defaultText = p.attributes.count("default") ? p.attributes.at("default") : "";
            if (type == "color") {
                EXPECT_EQ(m->type, "color");
                // 0xRRGGBBAA, the colour melt reports as #RRGGBB.
                ASSERT_EQ(defaultText.size(), 10u) << defaultText;
                // Skips "0x" and drops the two alpha digits: 0x1e28d2ff is compared as #1e28d2.
                // The comparison is of text, so the case of the hex digits has to agree as well.
                EXPECT_EQ("#" + defaultText.substr(2, 6), m->defaultText);
            } else if (type == "list") {
                EXPECT_TRUE(m->type == "float" || m->type == "boolean") << m->type;
                const std::vector<std::string> values = split(p.attributes.at("paramlist"), ';');
                // Values are separated by ';' but visible entries by ',', so a comma inside a
                // visible entry would count as two entries and fail here.
                EXPECT_EQ(split(p.listDisplay, ',').size(), values.size()) << p.listDisplay;
                for (const std::string& value : values) expectWithin(number(value), *m, value);
                EXPECT_NE(std::find(values.begin(), values.end(), defaultText), values.end()) << defaultText;
                EXPECT_NEAR(number(defaultText), number(m->defaultText), 1e-6);
                if (m->type == "boolean") {
                    EXPECT_EQ(values, (std::vector<std::string>{"0", "1"}));
                }
            } else if (type == "double" || type == "simplekeyframe") {
                EXPECT_EQ(m->type, "float");
                const double factor = number(p.attributes.at("factor"));
                // The description's limits are in displayed units and become MLT's when divided by
                // the factor: a max of 100 with factor 100 has to match a maximum of 1. The
                // default below is compared undivided, so it is written in MLT's unit.
                EXPECT_NEAR(number(p.attributes.at("min")) / factor, m->minimum, 1e-9);
                EXPECT_NEAR(number(p.attributes.at("max")) / factor, m->maximum, 1e-9);
                if (type == "double") {
                    EXPECT_NEAR(number(defaultText), number(m->defaultText), 1e-6);
                } else {
                    expectRunOverTheComposition(defaultText, *m);
                }
            } else if (type == "fixed") {
                // Set as it stands, never shown: the transition's position.
                EXPECT_EQ(m->type, "float");
                ASSERT_EQ(p.attributes.count("value"), 1u);
                expectRunOverTheComposition(p.attributes.at("value"), *m);
            } else if (type == "keywords") {
                // A line of text, empty by default: a user scene's name.
                EXPECT_EQ(m->type, "string");
                EXPECT_EQ(defaultText, "");
            } else {
                ADD_FAILURE() << "type " << type << " is not one the adapters describe";
            }
        }
    }
}

// Entry k of every list is the value the adapter turns into entry k of the
// deliverable's choice (scene k + 1, light position k, quality k, ...).
TEST(KdenliveDescription, EveryListEntryPicksThatEntryInTheAdapter) {
    using kvrf0r::Knob;
    using kvr::Setting;
    for (const Adapter& adapter : kAdapters) {
        SCOPED_TRACE(adapter.lower);
        const kvr::DeliverableParams& params = *adapter.params;
        const Description d = readDescription(descriptionPath(adapter.lower));
        const std::vector<kvrf0r::ParamInfo> table = kvrf0r::parameterTable(params);
        // Counted so that a description without lists, or one that could not be read, does not
        // pass by checking nothing.
        int lists = 0;
        for (const DescribedParameter& p : d.parameters) {
            if (p.attributes.at("type") != "list") continue;
            const std::string& name = p.attributes.at("name");
            SCOPED_TRACE(name);
            const kvrf0r::ParamInfo* info = nullptr;
            for (const kvrf0r::ParamInfo& candidate : table) {
                if (candidate.name == name) info = &candidate;
            }
            ASSERT_NE(info, nullptr);
            const std::vector<std::string> values = split(p.attributes.at("paramlist"), ';');
            // Compares text and order with the adapter's own choices; the loop below then checks
            // that the value at the same index selects that choice.
            EXPECT_EQ(split(p.listDisplay, ','), info->choices);
            for (size_t k = 0; k < values.size(); ++k) {
                // Starts from the defaults for each entry, so that only the knob under test
                // differs and no earlier entry carries over.
                kvrf0r::Values v = kvrf0r::defaultValues(params);
                v[info->knob].number = number(values[k]);
                const kvrf0r::Settings s = kvrf0r::settingsFor(params, v);
                auto word = [&](Setting field) -> int64_t {
                    for (const auto& [f, value] : s.words) {
                        if (f == field) return value;
                    }
                    // No entry has index -1, so an absent setting fails the direct comparisons.
                    // For the mirror bits -1 reads as 1, which entry 0 then reports.
                    return -1;
                };
                const int64_t entry = static_cast<int64_t>(k);
                switch (info->knob) {
                    case Knob::scene: EXPECT_EQ(word(Setting::sceneIndex), entry); break;
                    case Knob::scene2: EXPECT_EQ(word(Setting::sceneIndex2), entry); break;
                    case Knob::lightMode: EXPECT_EQ(word(Setting::lightMode), entry); break;
                    case Knob::lightPosition: EXPECT_EQ(word(Setting::lightPreset), entry); break;
                    // Quality is checked in its own field of the settings, not among the words.
                    case Knob::quality: EXPECT_EQ(s.qualityValue, static_cast<uint32_t>(k)); break;
                    case Knob::reverse: EXPECT_EQ(word(Setting::reverse), entry); break;
                    case Knob::mirrorHorizontal: EXPECT_EQ(word(Setting::mirrorMode) & 1, entry); break;
                    // Both mirror switches share one word, horizontal in bit 0 and vertical in bit
                    // 1. The shift binds before the '&', so a mode of 2 reads as horizontal 0 and
                    // vertical 1.
                    case Knob::mirrorVertical: EXPECT_EQ(word(Setting::mirrorMode) >> 1 & 1, entry); break;
                    case Knob::mirror2Horizontal: EXPECT_EQ(word(Setting::mirrorMode2) & 1, entry); break;
                    case Knob::mirror2Vertical: EXPECT_EQ(word(Setting::mirrorMode2) >> 1 & 1, entry); break;
                    case Knob::keyframedProgress: {
                        // Off: the transition's position; on: the keyframes.
                        v[Knob::transitionPosition].number = 0.25;
                        v.positionSet = true;
                        v[Knob::progress].number = 0.75;
                        v.progressSet = true;
                        // Both sources are marked as set, so the switch alone decides between
                        // them. The values differ from each other and from the 0.0 passed in, so a
                        // wrong choice shows.
                        EXPECT_DOUBLE_EQ(kvrf0r::effectiveProgress(v, 0.0), k == 0 ? 0.25 : 0.75);
                        break;
                    }
                    // A new kind of list lands here until it has a case of its own above, so it
                    // cannot go unchecked.
                    default: ADD_FAILURE() << "a list for a parameter that is no choice";
                }
            }
            ++lists;
        }
        // Scenes, two mirrors, light mode, light position, quality and the
        // progress switch at least.
        EXPECT_GE(lists, 7);
    }
}

}  // namespace
