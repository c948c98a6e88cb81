// The kvr side of the settings vocabulary, row by row: the option table's
// settings rows, the words each deliverable takes and refuses, the block
// values they write, the studio's command line made back from a block,
// and `kvr list` as the program prints it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "deliverables/catalogue.h"
#include "deliverables/settings_vocabulary.h"
#include "tools/job/command_errors.h"
#include "tools/job/options.h"
#include "tools/job/settings.h"
#include "tests/tools/tool_run.h"

namespace {

using namespace kvrtool;
using kvr::SettingKind;
using kvr::SettingRow;

std::vector<const SettingRow*> optionRows() {
    std::vector<const SettingRow*> rows;
    for (const SettingRow& row : kvr::kSettingsVocabulary) {
        if (row.option != nullptr) rows.push_back(&row);
    }
    return rows;
}

const OptionRow* optionRow(std::string_view name, CommandKind kind) {
    for (const OptionRow& row : jobOptions()) {
        if (name == row.name && (row.commands & commandBit(kind)) != 0) return &row;
    }
    return nullptr;
}

std::string joined(std::span<const kvr::SettingWord> words, const char* separator) {
    std::string text;
    for (const kvr::SettingWord& w : words) text += (text.empty() ? "" : separator) + std::string(w.word);
    return text;
}

// The block GetOperatorInfo leaves: every reset field at its value.
std::vector<unsigned char> defaultBlock(const Offer& offer) {
    const kvr::SettingsLayout& layout = offer.params->settings;
    std::vector<unsigned char> block(layout.size, 0);
    for (int i = 0; i < kvr::kSettingCount; ++i) {
        const kvr::SettingSlot& slot = layout.slots[i];
        if (slot.offset >= 0 && slot.reset) {
            writeBlockWord(offer, block.data(), layout.size, static_cast<kvr::Setting>(i), slot.defaultValue);
        }
    }
    return block;
}

// Every option of the vocabulary is a settings option of render and join
// with the vocabulary's help; the words its value names are the row's.
TEST(SettingsVocabulary, OptionTableRowsAreTheVocabularys) {
    for (const SettingRow* row : optionRows()) {
        SCOPED_TRACE(row->option);
        for (CommandKind kind : {CommandKind::render, CommandKind::join}) {
            const OptionRow* option = optionRow(row->option, kind);
            ASSERT_NE(option, nullptr);
            EXPECT_STREQ(option->help, row->optionHelp);
            const std::string value = option->value != nullptr ? option->value : "";
            if (value.find('|') != std::string::npos && value.find("...") == std::string::npos &&
                row->kind != SettingKind::scene) {
                EXPECT_EQ(value, joined(row->words, "|"));
            }
        }
        // The line's words hold what was given for the option.
        const CommandLine line = parseCommandLine({std::string(row->option), "1"}, CommandKind::render);
        const std::optional<std::string>* given = line.words.of(row->option);
        ASSERT_NE(given, nullptr);
        EXPECT_EQ(given->value_or(""), "1");
    }
}

// Each deliverable takes the words of the rows it offers, writing the
// word's value into the row's field, and refuses an option it offers no row of.
TEST(SettingsVocabulary, EachDeliverableTakesTheWordsOfItsRows) {
    for (const Offer& offer : offers()) {
        SCOPED_TRACE(offer.name());
        for (const SettingRow* row : optionRows()) {
            SCOPED_TRACE(row->option);
            const SettingRow* offered = kvr::offeredSettingOfOption(*offer.params, row->option);
            if (offered == nullptr) {
                try {
                    resolveSettings(offer, parseCommandLine({std::string(row->option), "1"}, CommandKind::render).words);
                    ADD_FAILURE() << "taken";
                } catch (const UsageError& error) {
                    EXPECT_NE(std::string(error.what()).find(std::string("has no ") + row->lacking), std::string::npos)
                        << error.what();
                }
                continue;
            }
            if (offered != row) continue;  // the option's row for this deliverable only
            if (row->kind != SettingKind::choice && row->kind != SettingKind::toggle &&
                row->kind != SettingKind::quality) {
                continue;
            }
            const std::span<const kvr::SettingWord> words = kvr::offeredWords(*offer.params, *row);
            EXPECT_EQ(wordsOf(offer, *row).size(), words.size());
            for (const kvr::SettingWord& w : words) {
                const SettingValues v = resolveSettings(
                    offer, parseCommandLine({std::string(row->option), w.word}, CommandKind::render).words);
                const std::optional<uint32_t> value = row->kind == SettingKind::quality ? v.quality : v.field(row->field);
                EXPECT_EQ(value, std::optional<uint32_t>(static_cast<uint32_t>(w.value))) << w.word;
            }
        }
    }
}

// What the program's record of a deliverable says it offers (and its help
// names) is what the vocabulary's rows say.
TEST(SettingsVocabulary, OffersAgreeWithTheRows) {
    for (const Offer& offer : offers()) {
        SCOPED_TRACE(offer.name());
        auto offered = [&](const char* option) { return kvr::offeredSettingOfOption(*offer.params, option) != nullptr; };
        EXPECT_EQ(offer.twoScenes, offered("--scene2"));
        EXPECT_EQ(offer.twoScenes, offered("--mirror2"));
        EXPECT_EQ(offer.direction, offered("--direction"));
        EXPECT_EQ(offer.objectColour, offered("--object-colour"));
        EXPECT_EQ(offer.background, offered("--background"));
        EXPECT_EQ(static_cast<int>(qualityWords(offer).size()), offer.qualityCount);
    }
}

// A block with one setting changed from the defaults gives the option and
// word of that setting, which give the block back: the studio's command
// line for every word of every row.
TEST(SettingsVocabulary, OptionWordsOfABlockGiveTheBlockBack) {
    for (const Offer& offer : offers()) {
        SCOPED_TRACE(offer.name());
        const std::vector<unsigned char> defaults = defaultBlock(offer);
        const uint32_t size = static_cast<uint32_t>(defaults.size());
        for (const SettingRow* row : optionRows()) {
            if (!kvr::offersSetting(*offer.params, *row) || row->field == kvr::Setting::count) continue;
            SCOPED_TRACE(row->option);
            std::vector<uint32_t> values;
            for (const kvr::SettingWord& w : kvr::offeredWords(*offer.params, *row)) values.push_back(w.value);
            if (row->kind == SettingKind::scene) values = {0, static_cast<uint32_t>(offer.sceneCount() - 1)};
            if (row->kind == SettingKind::percent) values = {0, 37, 100};
            if (row->kind == SettingKind::colour) values = {0x108080ffu, 0x51f05affu};
            for (uint32_t value : values) {
                std::vector<unsigned char> block = defaults;
                ASSERT_TRUE(writeBlockWord(offer, block.data(), size, row->field, value));
                const auto words = optionWordsOf(offer, block.data(), defaults.data(), size);
                ASSERT_TRUE(words.has_value()) << value;
                std::vector<std::string> args;
                for (const OptionWord& w : *words) {
                    args.push_back(w.row->option);
                    args.push_back(w.value);
                }
                const bool unchanged = block == defaults;
                EXPECT_EQ(args.empty(), unchanged) << value;
                if (!unchanged) {
                    EXPECT_EQ(args[0], row->option);
                }
                std::vector<unsigned char> rebuilt = defaults;
                writeSettings(offer, rebuilt.data(), size,
                              resolveSettings(offer, parseCommandLine(args, CommandKind::render).words));
                EXPECT_EQ(rebuilt, block) << value;
            }
        }
        // A value no word stands for has no command line.
        std::vector<unsigned char> odd = defaults;
        writeBlockWord(offer, odd.data(), size, kvr::Setting::lightMode, 7);
        EXPECT_FALSE(optionWordsOf(offer, odd.data(), defaults.data(), size).has_value());
    }
}

// `kvr list` shows each offered row on its line with its words, and the
// words of the rows a deliverable does not offer nowhere.
TEST(SettingsVocabulary, KvrListShowsEachDeliverablesRows) {
    for (const Offer& offer : offers()) {
        SCOPED_TRACE(offer.name());
        const kvrtest::ToolRun run = kvrtest::kvr({"list", offer.name()});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string settings = run.out.substr(run.out.find("  settings:\n"));
        std::vector<std::string> lines;
        std::istringstream in(settings);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        auto lineWith = [&](const std::string& part) -> std::string {
            for (const std::string& line : lines) {
                if (line.find(part) != std::string::npos) return line;
            }
            return "";
        };
        // The line that names the option (followed by a space or a comma).
        auto lineOf = [&](const std::string& option) -> std::string {
            for (const std::string& line : lines) {
                for (size_t at = line.find(option); at != std::string::npos; at = line.find(option, at + 1)) {
                    const char next = at + option.size() < line.size() ? line[at + option.size()] : ' ';
                    if (next == ' ' || next == ',') return line;
                }
            }
            return "";
        };
        for (const SettingRow* row : optionRows()) {
            if (row->listPlace == kvr::ListPlace::none) continue;
            SCOPED_TRACE(row->option);
            const std::string option = std::string(row->option) + (row->listValue ? " " : "");
            const bool offered = kvr::offersSetting(*offer.params, *row);
            if (!offered) {
                if (kvr::offeredSettingOfOption(*offer.params, row->option) == nullptr) {
                    EXPECT_EQ(lineOf(row->option), "");
                }
                if (row->listInstead != nullptr) {
                    EXPECT_NE(lineWith(row->listInstead), "");
                }
                continue;
            }
            const std::span<const kvr::SettingWord> words = kvr::offeredWords(*offer.params, *row);
            switch (row->listPlace) {
                case kvr::ListPlace::words: {
                    const std::string line = lineOf(row->option);
                    ASSERT_NE(line, "");
                    const std::string tail = joined(words, ", ") + row->listNote;
                    EXPECT_EQ(line.substr(4 + 27), tail) << line;
                    break;
                }
                case kvr::ListPlace::eachWord:
                    for (const kvr::SettingWord& w : words) {
                        const std::string line = lineWith(std::string(row->option) + " " + w.word + " ");
                        EXPECT_NE(line.find(w.meaning), std::string::npos) << line;
                    }
                    break;
                default:
                    EXPECT_NE(lineWith(option + row->listValue), "");
                    break;
            }
        }
    }
}

}  // namespace
