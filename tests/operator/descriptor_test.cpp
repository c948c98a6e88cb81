// What every plug-in shows its host before any work: the descriptor and
// its records, the settings block and its defaults, the actions that do
// nothing, and strupr. One row per deliverable.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "catalogue_rows.h"
#include "host/host.h"
#include "host/plugin.h"

namespace {

// Loads each plug-in into a test host and compares its static descriptor, records and settings
// block with a table row of expected values. The fixture resets the host and loads the plug-in
// afresh for each parameterized test, which then reaches the plug-in's own memory through raw
// pointers. Tests of what a call may change first fill the block with a byte pattern, make the
// call, and compare the bytes afterwards. The last test loads two plug-ins side by side to show
// that their blocks are separate.
constexpr uint32_t kWhite = 0xeb8080ffu;
constexpr uint32_t kGrey = 0x7a8080ffu;
constexpr uint32_t kBlack = 0x108080ffu;

using Words = std::vector<std::pair<uint32_t, uint32_t>>;     // offset, default
using Regions = std::vector<std::pair<uint32_t, uint32_t>>;   // offset, length

// In each row the four-byte defaults and the untouched regions together cover the whole block
// without overlap. For KVR9 that is 11 words (44 bytes) plus 8 and 112 bytes, which makes the size
// of 164. Keep this sum right when a row changes.
struct Row {
    const char* name;
    const char* idStart;
    uint32_t size;
    uint32_t presetStyle;
    std::vector<int32_t> choices;
    Words defaults;
    Regions untouched;  // kept by GetOperatorInfo
};

const Words kOneScene = {{0x00, 0}, {0x04, 0}, {0x08, 0}, {0x0c, 2}, {0x10, 90}, {0x14, 0},
                         {0x18, kWhite}, {0x1c, kGrey}, {0x28, 0}, {0x2c, kBlack}, {0xa0, 0}};
const Words kTwoScenes = {{0x00, 0}, {0x04, 0}, {0x0c, 2}, {0x10, 90}, {0x14, 0},
                          {0x18, kWhite}, {0x1c, kGrey}, {0x20, 0}, {0x24, 1},
                          {0x28, 0}, {0x2c, kBlack}, {0xa0, 0}};
const Words kOtherClip160 = {{0x00, 0}, {0x04, 0}, {0x08, 0}, {0x0c, 2}, {0x10, 90},
                             {0x14, 0}, {0x18, kWhite}, {0x1c, kGrey}, {0x28, 0}, {0x2c, kBlack}};
const Words kOtherClip40 = {{0x00, 0}, {0x04, 0}, {0x08, 0}, {0x0c, 2}, {0x10, 90},
                            {0x14, 0}, {0x1c, kWhite}, {0x20, kGrey}, {0x24, 50}};
const std::vector<int32_t> kFourChoices = {191, 192, 298, 700};

const Row kRows[] = {
    {"KVR9", "$Id: KVR9,v 1.0 2015/10/02 00:00:00", 164, 0, kFourChoices, kOneScene, {{0x20, 8}, {0x30, 112}}},
    {"KVR8", "$Id: KVR8,v 1.0 2015/10/02 00:00:00", 164, 2, kFourChoices, kOneScene, {{0x20, 8}, {0x30, 112}}},
    {"KVR7", "$Id: KVR7,v 1.0 2015/10/02 00:00:00", 164, 0, kFourChoices, kTwoScenes, {{0x08, 4}, {0x30, 112}}},
    {"KVRBonus", "$Id: KVRBonus,v 1.0 2015/10/03 00:00:00", 164, 0, kFourChoices, kTwoScenes, {{0x08, 4}, {0x30, 112}}},
    {"KVR10", "$Id: KVR10,v 1.0 2015/10/03 00:00:00", 160, 0, kFourChoices, kOtherClip160, {{0x20, 8}, {0x30, 112}}},
    {"KVR6", "$Id: KVR6,v 1.0 2015/10/02 00:00:00", 40, 0, {191, 192, 298}, kOtherClip40, {{0x18, 4}}},
};

// Copies the bytes out instead of casting the pointer, so the offset needs no alignment. The
// caller must keep offset + 4 within the block.
uint32_t word(const unsigned char* block, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

// Fills the block with a byte pattern no default has.
void scribble(unsigned char* block, uint32_t size) {
    // Starts 0xC3, 0xC4, 0xCD. As 7 is odd, no byte value repeats within 256 bytes, so in these
    // blocks of at most 164 bytes a moved or copied byte shows up as a difference.
    for (uint32_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(0xC3 ^ (i * 7));
}

class Descriptor : public testing::TestWithParam<Row> {
protected:
    // The reset comes before the load, so the host's record of calls starts fresh for each test
    // and one test's calls do not count in the next.
    void SetUp() override {
        kvrhost::reset();
        plugin = kvrhost::Plugin::load(GetParam().name);
    }
    // Owns the library whose memory the tests point into, so those pointers hold only while this
    // member does.
    std::unique_ptr<kvrhost::Plugin> plugin;
};

TEST_P(Descriptor, TenPairsInOrderThenTheEnd) {
    const OperatorInfo* info = plugin->getOperatorInfo();
    const uintptr_t base = 0x4F504500u;
    // The order is part of the check and is not numeric: 0x10 and 0x0D stand before 0x09. The
    // tests below look values up by tag, while this one goes by position.
    const uint32_t tags[] = {0x00, 0x01, 0x03, 0x10, 0x0D, 0x09, 0x04, 0x05, 0x06, 0x07};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(info[i].tag, base + tags[i]) << "pair " << i;
    EXPECT_EQ(info[10].tag, 0u);
    EXPECT_EQ(info[10].value, 0u);
    EXPECT_EQ(info[0].value, 0u);
    EXPECT_EQ(info[1].value, 0u);
    EXPECT_EQ(info[4].value, 2u);
    EXPECT_EQ(reinterpret_cast<void*>(info[2].value), plugin->symbolAddress("OperatorAction"));
    const char* id = reinterpret_cast<const char*>(info[3].value);
    ASSERT_NE(id, nullptr);
    const std::string idText(id);
    EXPECT_EQ(idText.rfind(GetParam().idStart, 0), 0u) << idText;
    // More than three further characters means a space, at least one character of a name, and the
    // closing " $" checked next.
    EXPECT_GT(idText.size(), std::strlen(GetParam().idStart) + 3) << "an author's name follows";
    EXPECT_EQ(idText.substr(idText.size() - 2), " $");
}

TEST_P(Descriptor, Records) {
    const Row& row = GetParam();
    const auto* settings = reinterpret_cast<const SettingsEntry*>(plugin->descriptorValue(0x09));
    EXPECT_NE(settings->block, nullptr);
    EXPECT_EQ(settings->size, row.size);
    EXPECT_EQ(settings->zero, 0u);

    struct Option {
        uint32_t tag;
        uint16_t stringId;
        uint32_t style;
    };
    // Only the style of the 0x07 record varies between the plug-ins: 2 for KVR8 and 0 for the
    // others.
    for (const Option& expected : {Option{0x04, 110, 2}, Option{0x05, 180, 2}, Option{0x07, 299, row.presetStyle}}) {
        const auto* option = reinterpret_cast<const OptionEntry*>(plugin->descriptorValue(expected.tag));
        ASSERT_NE(option, nullptr);
        EXPECT_EQ(option->kind, 4u) << expected.tag;
        EXPECT_EQ(option->stringId, expected.stringId) << expected.tag;
        EXPECT_EQ(option->style, expected.style) << expected.tag;
    }

    const ChoiceEntry* choice = plugin->qualityChoice();
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->kind, 0u);
    EXPECT_EQ(choice->stringId, 190u);
    EXPECT_EQ(choice->style, 0u);
    EXPECT_EQ(choice->qualityValue, 0u);
    ASSERT_NE(choice->choices, nullptr);
    std::vector<int32_t> list;
    // The list ends with a zero entry. The limit of 8 stops the loop if that entry is absent; the
    // longest expected list has four.
    for (int i = 0; i < 8 && choice->choices[i] != 0; ++i) list.push_back(choice->choices[i]);
    EXPECT_EQ(list, row.choices);
    EXPECT_EQ(choice->choices[list.size()], 0);
}

TEST_P(Descriptor, GetOperatorInfoResetsEveryDefaultAndNothingElse) {
    const Row& row = GetParam();
    OperatorInfo* first = plugin->getOperatorInfo();
    unsigned char* block = plugin->settings();
    ChoiceEntry* choice = plugin->qualityChoice();
    // The second round shows that the reset happens on every call and not just on the first one.
    for (int round = 0; round < 2; ++round) {
        scribble(block, row.size);
        choice->qualityValue = 2;  // the host's choice is not a setting
        // Taken after the pattern is written, so it holds what the bytes outside the defaults must
        // still be after the call.
        std::vector<unsigned char> before(block, block + row.size);
        EXPECT_EQ(plugin->getOperatorInfo(), first) << "the same descriptor every time";
        EXPECT_EQ(choice->qualityValue, 2u);
        std::vector<bool> isDefault(row.size, false);
        for (const auto& [offset, value] : row.defaults) {
            EXPECT_EQ(word(block, offset), value) << row.name << " offset 0x" << std::hex << offset;
            // Each default covers four bytes, so the word at 0x10 marks 0x10 to 0x13. Unmarked
            // bytes must keep the pattern.
            for (uint32_t i = 0; i < 4; ++i) isDefault[offset + i] = true;
        }
        for (uint32_t i = 0; i < row.size; ++i) {
            if (!isDefault[i]) {
                EXPECT_EQ(block[i], before[i]) << row.name << " byte 0x" << std::hex << i;
            }
        }
        // Checks the table, not the plug-in: a default entered inside a region listed as untouched
        // would otherwise pass unnoticed.
        for (const auto& [offset, length] : row.untouched) {
            for (uint32_t i = offset; i < offset + length; ++i) ASSERT_FALSE(isDefault[i]);
        }
    }
}

// Actions and sub-codes the operator does not handle: result 0, no host
// call, and not a byte of the block or the records changed.
TEST_P(Descriptor, IgnoredActionsChangeNothing) {
    const Row& row = GetParam();
    unsigned char* block = plugin->settings();
    scribble(block, row.size);
    ChoiceEntry* choice = plugin->qualityChoice();
    const auto* settings = reinterpret_cast<const SettingsEntry*>(plugin->descriptorValue(0x09));
    const ChoiceEntry choiceBefore = *choice;
    const SettingsEntry settingsBefore = *settings;
    const std::vector<unsigned char> blockBefore(block, block + row.size);
    // Codes 4 and 9 appear here only with sub-codes 2 and 1, so the test says nothing about their
    // other sub-codes. 0xFFFF is the largest code the 16-bit field can hold.
    const std::pair<uint16_t, uint16_t> ignored[] = {{0, 0}, {5, 0}, {6, 0}, {8, 0}, {4, 2}, {9, 1}, {0xFFFF, 0}};
    for (const auto& [action, subCode] : ignored) {
        OperatorContext context = kvrhost::makeContext(static_cast<kvrabi::Action>(action));  // also unnamed codes
        context.subCode = subCode;
        const OperatorContext contextBefore = context;
        EXPECT_EQ(plugin->action(context), 0) << "action " << action << "/" << subCode;
        EXPECT_EQ(std::memcmp(&context, &contextBefore, sizeof context), 0) << "action " << action;
    }
    EXPECT_EQ(std::vector<unsigned char>(block, block + row.size), blockBefore);
    EXPECT_EQ(std::memcmp(choice, &choiceBefore, sizeof choiceBefore), 0);
    EXPECT_EQ(std::memcmp(settings, &settingsBefore, sizeof settingsBefore), 0);
    // The message is evaluated only when the check fails, and then the list has a first entry for
    // front() to return.
    EXPECT_TRUE(kvrhost::calls().empty()) << kvrhost::calls().front().function;
    EXPECT_EQ(kvrhost::liveImageCount(), 0);
}

TEST_P(Descriptor, StruprUppercasesInPlace) {
    char text[] = "kvr9_01.sce \\objects\\Ball-1";
    // On char pointers EXPECT_EQ compares addresses, so this checks that the argument itself is
    // returned; EXPECT_STREQ then compares the text. Digits, the dot, the space and the
    // backslashes must come through unchanged.
    EXPECT_EQ(plugin->strupr(text), text);
    EXPECT_STREQ(text, "KVR9_01.SCE \\OBJECTS\\BALL-1");
    char empty[] = "";
    EXPECT_EQ(plugin->strupr(empty), empty);
    EXPECT_STREQ(empty, "");
}

TEST(DescriptorRows, HaveOneForEachDeliverableOfTheCatalogue) {
    EXPECT_EQ(kvrtest::rowsMissing(kRows, [](const Row& r) { return r.name; }), "");
}

// The row's name becomes the end of the test's name, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Deliverables, Descriptor,
                         testing::ValuesIn(kvrtest::catalogueRows(kRows, [](const Row& r) { return r.name; })),
                         [](const auto& info) { return std::string(info.param.name); });

// Each library has its own static block, even two with the same layout.
TEST(TwoPlugins, KeepSeparateSettings) {
    auto kvr9 = kvrhost::Plugin::load("KVR9");
    auto kvr8 = kvrhost::Plugin::load("KVR8");
    ASSERT_NE(kvr9->settings(), kvr8->settings());
    const uint32_t five = 5;
    std::memcpy(kvr9->settings() + 0x00, &five, 4);
    // Nine bytes are the eight characters and the terminating zero, which EXPECT_STREQ needs
    // below.
    std::memcpy(kvr9->settings() + 0x30, "tile.ppm", 9);
    EXPECT_EQ(word(kvr8->settings(), 0x00), 0u);
    // Resets KVR8's defaults, among them a zero at 0x00. With a shared block this would wipe the 5
    // just written for KVR9, which must last until KVR9's own call further down.
    kvr8->getOperatorInfo();
    EXPECT_EQ(word(kvr9->settings(), 0x00), 5u);
    EXPECT_STREQ(reinterpret_cast<const char*>(kvr9->settings() + 0x30), "tile.ppm");
    kvr9->getOperatorInfo();
    EXPECT_EQ(word(kvr9->settings(), 0x00), 0u);
    EXPECT_NE(kvr9->descriptor(), kvr8->descriptor());
}

}  // namespace
