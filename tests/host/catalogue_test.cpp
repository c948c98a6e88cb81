// The one catalogue of the deliverables, and what the host makes from it:
// plug-in names, journal owners, block layouts and settings written by
// field. The last cases describe a layout no library has, as a new
// deliverable's would be.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "deliverables/catalogue.h"
#include "deliverables/setting_slots.h"
#include "deliverables/settings_layouts.h"
#include "host/host.h"
#include "host/plugin.h"
#include "host/settings_layouts.h"

namespace {

using kvr::Setting;

std::string lowerCase(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold. "KVR9" becomes "kvr9".
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The build's list of deliverables is the catalogue, in its order, and each
// record is what its library says about itself.
TEST(Catalogue, IsTheBuildsListAndMatchesEachLibrary) {
    std::string names;
    // Joins the names with commas and no spaces, the form of the build's list. Comparing one
    // string checks the members, their spelling and their order at once.
    for (const kvr::DeliverableParams* p : kvr::kCatalogue) names += (names.empty() ? "" : ",") + std::string(p->name);
    EXPECT_EQ(names, KVR_BUILD_DELIVERABLES);
    for (const kvr::DeliverableParams* p : kvr::kCatalogue) {
        SCOPED_TRACE(p->name);
        // Loads by the lower-case name but expects name() to give the catalogue's own spelling
        // back.
        auto plugin = kvrhost::Plugin::load(lowerCase(p->name));
        EXPECT_EQ(plugin->name(), p->name);
        // The descriptor value is a plain number that holds the address of the library's
        // identification string, hence the cast.
        const char* id = reinterpret_cast<const char*>(plugin->descriptorValue(0x10));
        // A null address ends the whole test here, so the remaining records are not looked at.
        ASSERT_NE(id, nullptr);
        EXPECT_STREQ(id, p->idString);
        EXPECT_EQ(plugin->settingsSize(), p->settings.size);
        EXPECT_EQ(plugin->qualityChoiceCount(), p->qualityChoiceCount);
    }
}

TEST(Catalogue, FindsByNameAndByJournalCategory) {
    for (const kvr::DeliverableParams* p : kvr::kCatalogue) {
        SCOPED_TRACE(p->name);
        EXPECT_EQ(kvr::findDeliverable(p->name), p);
        // The lookup ignores case, and both spellings must lead to the same record, compared by
        // address.
        EXPECT_EQ(kvr::findDeliverable(lowerCase(p->name)), p);
        EXPECT_EQ(kvr::deliverableOfCategory(p->logCategory), p);
        // The entry carries this record's category, so describe() has to turn it into the
        // deliverable's name.
        const kvrhost::LogEntry entry{4, 200, p->sourceName, p->logCategory, "text"};
        EXPECT_NE(kvrhost::describe(entry).find(std::string(", ") + p->name + "): "), std::string::npos)
            << kvrhost::describe(entry);
    }
    // Case is ignored, but the whole name has to match: an empty name, a bare prefix, an unknown
    // number, a trailing space and a file name all find nothing.
    for (const char* name : {"", "KVR", "KVR99", "KVR9 ", "kvr9.so"}) {
        EXPECT_EQ(kvr::findDeliverable(name), nullptr) << "'" << name << "'";
    }
    // No record has this category, so the lookup gives null and describe() falls back to printing
    // the number in hex.
    EXPECT_EQ(kvr::deliverableOfCategory(0x0BC40000u), nullptr);
    const kvrhost::LogEntry foreign{4, 1, "src\\other", 0x0BC40000u, "text"};
    EXPECT_NE(kvrhost::describe(foreign).find("(category 0x0BC40000): "), std::string::npos)
        << kvrhost::describe(foreign);
    // FAIL() returns from the test when nothing is thrown. An exception of another type is not
    // caught here and fails the test through the framework.
    try {
        kvrhost::pluginPath("no-such-deliverable");
        FAIL() << "an unknown name was found";
    } catch (const kvrhost::PluginError& error) {
        // The message must list the known names, so that someone who mistypes one sees the
        // choices.
        EXPECT_NE(std::string(error.what()).find("(known: " + kvr::catalogueNames() + ", or a path"),
                  std::string::npos)
            << error.what();
    }
}

// Every setting has its own name and a meaning.
TEST(SettingSlots, EveryFieldHasANameAndAMeaning) {
    std::set<std::string> names;
    // Setting values run without gaps from 0 to kSettingCount - 1, which lets a plain loop number
    // reach each of them.
    for (int i = 0; i < kvr::kSettingCount; ++i) {
        const kvr::SlotInfo info = kvr::slotInfo(static_cast<Setting>(i));
        EXPECT_GT(std::strlen(info.name), 0u) << i;
        EXPECT_GT(std::strlen(info.help), 0u) << i;
        // insert() reports false when the name is already in the set, so the second setting with a
        // given name is the one reported.
        EXPECT_TRUE(names.insert(info.name).second) << info.name << " twice";
    }
}

// A 48-byte layout of a deliverable to come: two settings, a word of its
// own meaning, a reserved span and unused bytes between and after them.
constexpr kvr::SettingsLayout newLayout() {
    // The spans taken are 0x00 to 0x03, 0x08 to 0x0b, 0x10 to 0x13 and the reserved 0x14 to 0x1b.
    // That leaves gaps at 0x04 and 0x0c and a tail of 20 bytes from 0x1c. The tests below count on
    // these numbers.
    kvr::SettingsLayout l{};
    l.name = "new";
    l.size = 48;
    l.reservedOffset = 0x14;
    l.reservedSize = 8;
    l = kvr::layouts::withSlot(l, Setting::sceneIndex, 0x00, true, 3);
    // The extra text replaces the setting's general help for this layout. The two slots without
    // one are described by slotInfo()'s help.
    l = kvr::layouts::withSlot(l, Setting::lightColour, 0x08, true, kvr::layouts::kWhite, "the light here");
    l = kvr::layouts::withSlot(l, Setting::reverse, 0x10, false, 0);
    return l;
}

TEST(DescribeLayout, ANewLayoutIsDescribedByteForByte) {
    constexpr kvr::SettingsLayout layout = newLayout();
    // Checked while compiling, so a change that makes newLayout() unsound stops the build before
    // any test runs.
    static_assert(kvr::layoutIsSound(layout));
    const kvrhost::BlockLayout described = kvrhost::describeLayout(layout);
    EXPECT_STREQ(described.name, "new");
    EXPECT_EQ(described.size, 48u);
    using K = kvrhost::BlockFieldKind;
    struct Want {
        const char* name;
        uint32_t offset, width;
        K kind;
        bool reset;
        uint32_t defaultValue;
        const char* meaning;
        Setting setting;
    };
    // The rows cover the block without a hole: 4 + 4 + 4 + 4 + 4 + 8 + 20 = 48 bytes. Gaps appear
    // as fields of their own, and rows that are no setting carry Setting::count.
    const Want want[] = {
        {"sceneIndex", 0x00, 4, K::number, true, 3, kvr::slotInfo(Setting::sceneIndex).help, Setting::sceneIndex},
        {"unused", 0x04, 4, K::unused, false, 0, "not used", Setting::count},
        {"lightColour", 0x08, 4, K::colour, true, kvr::layouts::kWhite, "the light here", Setting::lightColour},
        {"unused", 0x0c, 4, K::unused, false, 0, "not used", Setting::count},
        {"reverse", 0x10, 4, K::number, false, 0, kvr::slotInfo(Setting::reverse).help, Setting::reverse},
        {"reserved", 0x14, 8, K::reserved, false, 0, "not used", Setting::count},
        {"unused", 0x1c, 20, K::unused, false, 0, "not used", Setting::count},
    };
    // Must stop the test on a mismatch, because the loop indexes both lists by the expected
    // length.
    ASSERT_EQ(described.fields.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const kvrhost::BlockField& f = described.fields[i];
        SCOPED_TRACE(i);
        EXPECT_STREQ(f.name, want[i].name);
        EXPECT_EQ(f.offset, want[i].offset);
        EXPECT_EQ(f.width, want[i].width);
        EXPECT_EQ(f.kind, want[i].kind);
        EXPECT_EQ(f.reset, want[i].reset);
        EXPECT_EQ(f.defaultValue, want[i].defaultValue);
        EXPECT_STREQ(f.meaning, want[i].meaning);
        EXPECT_EQ(f.setting, want[i].setting);
    }
}

TEST(DescribeLayout, OverlappingOrOutsideFieldsAreNotSound) {
    kvr::SettingsLayout overlap = newLayout();
    // The eight reserved bytes now run from 0x10 to 0x17 and cover the four of `reverse`.
    overlap.reservedOffset = 0x10;  // over `reverse`
    EXPECT_FALSE(kvr::layoutIsSound(overlap));
    kvr::SettingsLayout outside = newLayout();
    // With 16 bytes the last valid offset is 0x0f, so `reverse` at 0x10 begins just past the end.
    outside.size = 0x10;  // `reverse` and the reserved span lie past the end
    EXPECT_FALSE(kvr::layoutIsSound(outside));
    kvr::SettingsLayout unaligned = kvr::layouts::withSlot(newLayout(), Setting::lightMode, 0x05, true, 2);
    EXPECT_FALSE(kvr::layoutIsSound(unaligned));
    // The untouched layout passes, which shows that the refusals above come from the changes made
    // to it.
    EXPECT_TRUE(kvr::layoutIsSound(newLayout()));
}

TEST(SettingWords, WrittenAndReadByField) {
    constexpr kvr::SettingsLayout layout = newLayout();
    unsigned char block[48];
    // The filler makes stray writes visible: any byte that no longer holds 0xEE was written.
    std::memset(block, 0xEE, sizeof block);
    ASSERT_TRUE(kvrhost::writeSettingWord(layout, block, 48, Setting::lightColour, 0x11223344u));
    // The word is stored with its low byte first, so 0x44 lands at 0x08 and 0x11 at 0x0b. The
    // bytes on either side, 0x07 and 0x0c, must keep the filler.
    EXPECT_EQ(block[0x08], 0x44);
    EXPECT_EQ(block[0x0b], 0x11);
    EXPECT_EQ(block[0x07], 0xEE);
    EXPECT_EQ(block[0x0c], 0xEE);
    EXPECT_EQ(kvrhost::readSettingWord(layout, block, 48, Setting::lightColour), 0x11223344u);
    // No such field, not a field, or a block of another size: nothing written.
    unsigned char before[48];
    std::memcpy(before, block, sizeof block);
    EXPECT_FALSE(kvrhost::writeSettingWord(layout, block, 48, Setting::mirrorMode, 1));
    EXPECT_FALSE(kvrhost::writeSettingWord(layout, block, 48, Setting::count, 1));
    // sceneIndex would fit in 40 bytes, but the size has to equal the layout's 48, so the write is
    // refused.
    EXPECT_FALSE(kvrhost::writeSettingWord(layout, block, 40, Setting::sceneIndex, 1));
    EXPECT_EQ(std::memcmp(before, block, sizeof block), 0);
    // A missing field reads as no value at all, which a caller can tell apart from a stored 0.
    EXPECT_EQ(kvrhost::readSettingWord(layout, block, 48, Setting::mirrorMode), std::nullopt);
    EXPECT_EQ(kvrhost::readSettingWord(layout, block, 40, Setting::sceneIndex), std::nullopt);
}

// In a loaded library's block each field lands where its deliverable's
// layout puts it.
TEST(SettingWords, InEveryLibrarysBlock) {
    for (const kvr::DeliverableParams* p : kvr::kCatalogue) {
        SCOPED_TRACE(p->name);
        auto plugin = kvrhost::Plugin::load(p->name);
        plugin->getOperatorInfo();
        for (int i = 0; i < kvr::kSettingCount; ++i) {
            const auto field = static_cast<Setting>(i);
            // A negative offset means that this deliverable lacks the setting; the write must then
            // report false and there is nothing to read back.
            const int offset = p->settings.slots[i].offset;
            // The index in the low bits makes each value different, so a word written to another
            // setting's place is noticed: setting 5 gets 0xA0B0C005.
            const uint32_t value = 0xA0B0C000u + static_cast<uint32_t>(i);
            EXPECT_EQ(kvrhost::writeSettingWord(*plugin, field, value), offset >= 0) << i;
            if (offset < 0) continue;
            uint32_t stored;
            // Copies the four bytes straight from the block, so the check does not rely on
            // readSettingWord() agreeing with the writer.
            std::memcpy(&stored, plugin->settings() + offset, 4);
            EXPECT_EQ(stored, value) << kvr::slotInfo(field).name;
        }
        plugin->getOperatorInfo();  // the defaults again for whoever loads it next
    }
}

}  // namespace
