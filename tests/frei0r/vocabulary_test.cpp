// The adapters' parameters against the settings vocabulary, row by row:
// what f0r_get_param_info of each loaded adapter says of every parameter
// (its place, name, type, help and entries), and the block value each entry
// gives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "deliverables/catalogue.h"
#include "deliverables/settings_vocabulary.h"
#include "frei0r/parameters.h"
#include "frei0r_module.h"

namespace {

using kvr::SettingKind;
using kvr::SettingRow;

// Each char goes through unsigned char first, because std::tolower is undefined for a negative
// value other than EOF, and plain char may be signed.
std::string lowerName(const char* name) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The rows the deliverable offers as parameters, in the order of their places.
std::vector<const SettingRow*> parameterRows(const kvr::DeliverableParams& p) {
    // Scanning the whole vocabulary once per place sorts the rows by place without a separate
    // sort. Rows that share a place keep their vocabulary order. Only places 0 to 127 are looked
    // at, so a row placed at 128 or above would drop out of the list.
    std::vector<const SettingRow*> rows;
    for (int place = 0; place < 128; ++place) {
        for (const SettingRow& row : kvr::kSettingsVocabulary) {
            if (row.parameter != nullptr && row.place == place && kvr::offersSetting(p, row)) rows.push_back(&row);
        }
    }
    return rows;
}

// Kinds that pick from a list (scene, choice, quality) and percentages fall to the default, since
// they travel as a plain number.
int frei0rType(SettingKind kind) {
    switch (kind) {
        case SettingKind::colour: return F0R_PARAM_COLOR;
        case SettingKind::toggle:
        case SettingKind::bit: return F0R_PARAM_BOOL;
        case SettingKind::userScene: return F0R_PARAM_STRING;
        default: return F0R_PARAM_DOUBLE;
    }
}

// The text for two scenes is used only when the deliverable has the second scene row and the
// setting has such a text; otherwise the ordinary help stands.
std::string help(const kvr::DeliverableParams& p, const SettingRow& row) {
    const bool second = kvr::hasRow(p.sceneRows, kvr::PanelRow::scene2);
    return second && row.parameterHelpTwoScenes != nullptr ? row.parameterHelpTwoScenes : row.parameterHelp;
}

// For each deliverable, what the loaded module reports is held against the vocabulary and against
// the table built in this process. A second pass then covers colours and percentages, which have
// no entries to step through. A failed ASSERT ends the whole test, so the deliverables after it go
// unchecked, while a failed EXPECT lets the loop go on.
TEST(AdapterVocabulary, EveryParameterIsItsRow) {
    for (const kvr::DeliverableParams* params : kvr::kCatalogue) {
        SCOPED_TRACE(params->name);
        const kvr::DeliverableParams& p = *params;
        auto m = kvrtest::Frei0rModule::load(lowerName(p.name));
        f0r_plugin_info_t info{};
        m->pluginInfo(&info);
        const std::vector<const SettingRow*> rows = parameterRows(p);
        const std::vector<kvrf0r::ParamInfo> table = kvrf0r::parameterTable(p);
        // "progress" first, then the rows, the two of the transition's time,
        // and the user scenes after them all (older projects keep their
        // parameters' numbers).
        ASSERT_EQ(info.num_params, static_cast<int>(rows.size()) + 3);
        // The table is indexed below with the module's parameter numbers, so both must have the
        // same length.
        ASSERT_EQ(table.size(), rows.size() + 3);
        size_t users = 0;
        for (const SettingRow* row : rows) users += row->kind == SettingKind::userScene ? 1 : 0;
        EXPECT_EQ(users, kvr::hasSecondScene(p) ? 2u : 1u);
        for (size_t i = 0; i < rows.size(); ++i) {
            const SettingRow& row = *rows[i];
            SCOPED_TRACE(row.parameter);
            const bool user = row.kind == SettingKind::userScene;
            // The index below is right only when the user scenes are the last rows.
            if (user) ASSERT_GE(i, rows.size() - users) << "a user scene row before another row";
            // With 10 rows of which 2 are user scenes, rows 0 to 7 are parameters 1 to 8, the
            // transition's time takes 9 and 10, and rows 8 and 9 become 11 and 12, the last of 13.
            const int index = static_cast<int>(i) + (user ? 3 : 1);
            f0r_param_info_t got{};
            m->paramInfo(&got, index);
            EXPECT_STREQ(got.name, row.parameter);
            EXPECT_EQ(got.type, frei0rType(row.kind));
            const std::string explanation = got.explanation;
            const kvrf0r::ParamInfo& entry = table[static_cast<size_t>(index)];
            EXPECT_EQ(entry.name, row.parameter);
            EXPECT_EQ(entry.explanation, explanation);
            // Stays empty for kinds without entries, which skips the checks on entries further
            // down.
            std::vector<int32_t> values;  // the block value of each entry
            switch (row.kind) {
                case SettingKind::scene:
                    ASSERT_EQ(entry.choices.size(), static_cast<size_t>(p.sceneCount));
                    for (int k = 0; k < p.sceneCount; ++k) values.push_back(k);
                    break;
                case SettingKind::choice:
                case SettingKind::quality:
                case SettingKind::toggle:
                case SettingKind::bit: {
                    const std::span<const kvr::SettingWord> words = kvr::offeredWords(p, row);
                    ASSERT_EQ(entry.choices.size(), words.size());
                    for (size_t k = 0; k < words.size(); ++k) {
                        const kvr::SettingWord& w = words[k];
                        const std::string& label = entry.choices[k];
                        // A word without a label id carries its full label here. For the others
                        // only the ending, the note, is compared.
                        if (w.labelId == 0) {
                            EXPECT_EQ(label, std::string(w.label) + w.labelNote);
                        } else {
                            EXPECT_TRUE(label.ends_with(w.labelNote)) << label;
                        }
                        values.push_back(w.value);
                    }
                    break;
                }
                default:
                    EXPECT_TRUE(entry.choices.empty());
                    EXPECT_EQ(explanation, help(p, row));
                    break;
            }
            // A numeric parameter's explanation must begin with the help and the number of
            // entries, such as ", one of 4 "; rfind from position 0 tests just that beginning.
            // On/off parameters show the bare help.
            if (!values.empty() && frei0rType(row.kind) == F0R_PARAM_DOUBLE) {
                EXPECT_EQ(explanation.rfind(help(p, row) + ", one of " + std::to_string(values.size()) + " ", 0), 0u)
                    << explanation;
            } else if (!values.empty()) {
                EXPECT_EQ(explanation, help(p, row));
            }
            // Entry k gives its block value in the row's field.
            for (size_t k = 0; k < values.size(); ++k) {
                // Fresh defaults for each entry, so that only this one parameter differs.
                kvrf0r::Values v = kvrf0r::defaultValues(p);
                v[entry.knob].number = kvrf0r::choiceValue(static_cast<int>(k), static_cast<int>(values.size()));
                const kvrf0r::Settings s = kvrf0r::settingsFor(p, v);
                // The quality has a member of its own in the settings and is not looked up among
                // the words.
                if (row.kind == SettingKind::quality) {
                    EXPECT_EQ(s.qualityValue, static_cast<uint32_t>(values[k]));
                    continue;
                }
                // Signed 64 bits hold every 32-bit word, and leave -1 to mean that the field was
                // not found.
                int64_t word = -1;
                for (const auto& [field, value] : s.words) {
                    if (field == row.field) word = value;
                }
                if (p.settings.slots[static_cast<int>(row.field)].offset < 0) continue;  // a field the block lacks
                // A bit is compared alone, as its field may hold other bits: if its "on" word is
                // 4, a field of 5 gives 4 and a field of 1 gives 0. For other kinds the mask of -1
                // keeps the whole word.
                const int64_t mask = row.kind == SettingKind::bit ? row.words[1].value : -1;
                EXPECT_EQ(word & mask, values[k]) << "entry " << k;
            }
        }
        // Colours and the intensity in their fields.
        for (const SettingRow* row : rows) {
            if (row->kind != SettingKind::colour && row->kind != SettingKind::percent) continue;
            SCOPED_TRACE(row->parameter);
            kvrf0r::Values v = kvrf0r::defaultValues(p);
            const kvrf0r::ParamInfo* entry = nullptr;
            for (const kvrf0r::ParamInfo& e : table) {
                if (e.name == row->parameter) entry = &e;
            }
            ASSERT_NE(entry, nullptr);
            const f0r_param_color_t red{1.0f, 0.0f, 0.0f};
            // Both members are set, whichever the kind reads: a percentage of 0.37 must arrive as
            // 37, a colour as packed red.
            v[entry->knob].number = 0.37;
            v[entry->knob].colour = red;
            const kvrf0r::Settings s = kvrf0r::settingsFor(p, v);
            const uint32_t expected = row->kind == SettingKind::colour ? kvrf0r::packedColourOf(red) : 37u;
            bool found = false;
            for (const auto& [field, value] : s.words) {
                if (field == row->field) {
                    EXPECT_EQ(value, expected);
                    found = true;
                }
            }
            // Without this, a field missing from the words would pass unnoticed, since the
            // comparison above would never run.
            EXPECT_TRUE(found);
        }
    }
}

}  // namespace
