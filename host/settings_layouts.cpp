/*
 * Turns a deliverable's settings layout into an ordered list of fields that covers the whole
 * block, and reads or writes single settings as 32-bit words. Descriptions are made once per
 * catalogue entry and then shared. Word access does not use them: it takes the offset straight
 * from the layout, after checking that the block has exactly the layout's size.
 */
#include "host/settings_layouts.h"

#include <algorithm>

#include "deliverables/catalogue.h"
#include "deliverables/setting_slots.h"
#include "host/host.h"
#include "host/plugin.h"

namespace kvrhost {

namespace {

// Describes a part that is not a setting: it has no reset value, and Setting::count marks that no
// setting belongs to it.
BlockField partField(const kvr::SlotInfo& info, uint32_t offset, uint32_t width, BlockFieldKind kind) {
    return BlockField{info.name, offset, width, kind, false, 0, info.help, kvr::Setting::count};
}

// The offset of a setting that fits a block of `size` bytes, or -1.
int wordOffset(const kvr::SettingsLayout& layout, uint32_t size, kvr::Setting field) {
    // Setting::count is not a real slot, so it is refused before it can be used as an index.
    if (field == kvr::Setting::count || layout.size != size) return -1;
    const int offset = layout.slots[static_cast<int>(field)].offset;
    // A negative offset means the layout lacks the setting. All four bytes must fit: in a 40-byte
    // block offset 36 passes and 37 does not.
    if (offset < 0 || static_cast<uint32_t>(offset) + 4 > size) return -1;
    return offset;
}

}  // namespace

// describeLayout takes the width from the deliverables' constant, so a differing host constant
// stops the build.
static_assert(kvr::kTilePrefsBytes == kTilePrefsSize);

BlockLayout describeLayout(const kvr::SettingsLayout& layout) {
    BlockLayout out{layout.name, layout.size, {}};
    for (int i = 0; i < kvr::kSettingCount; ++i) {
        const kvr::SettingSlot& slot = layout.slots[i];
        if (slot.offset < 0) continue;
        const auto setting = static_cast<kvr::Setting>(i);
        const kvr::SlotInfo info = kvr::slotInfo(setting);
        out.fields.push_back(BlockField{
            info.name, static_cast<uint32_t>(slot.offset), 4,
            info.kind == kvr::SlotKind::colour ? BlockFieldKind::colour : BlockFieldKind::number,
            slot.reset, slot.defaultValue, kvr::slotHelp(layout, setting), setting});
    }
    if (layout.tilePrefsOffset >= 0) {
        out.fields.push_back(partField(kvr::kTilePrefsInfo, static_cast<uint32_t>(layout.tilePrefsOffset),
                                       static_cast<uint32_t>(kvr::kTilePrefsBytes), BlockFieldKind::tilePrefs));
    }
    if (layout.reservedOffset >= 0) {
        out.fields.push_back(partField(kvr::kReservedInfo, static_cast<uint32_t>(layout.reservedOffset),
                                       static_cast<uint32_t>(layout.reservedSize), BlockFieldKind::reserved));
    }
    // Slots were visited in the order of the settings, not of their offsets, and the gap search
    // below needs ascending offsets.
    std::sort(out.fields.begin(), out.fields.end(),
              [](const BlockField& a, const BlockField& b) { return a.offset < b.offset; });
    // Whatever lies between the fields is unused.
    std::vector<BlockField> gaps;
    // The first byte not yet covered. With 4-byte fields at 0 and 8 in a 40-byte block, the gaps
    // are 4 bytes at 4 and 28 bytes at 12.
    uint32_t next = 0;
    for (const BlockField& field : out.fields) {
        if (field.offset > next) {
            gaps.push_back(partField(kvr::kUnusedInfo, next, field.offset - next, BlockFieldKind::unused));
        }
        // The maximum keeps a field lying inside an earlier one from moving the mark back and
        // producing a false gap.
        next = std::max(next, field.offset + field.width);
    }
    if (next < layout.size) {
        gaps.push_back(partField(kvr::kUnusedInfo, next, layout.size - next, BlockFieldKind::unused));
    }
    // Gaps are collected apart because inserting into the list during the loop would invalidate
    // its iterators.
    out.fields.insert(out.fields.end(), gaps.begin(), gaps.end());
    std::sort(out.fields.begin(), out.fields.end(),
              [](const BlockField& a, const BlockField& b) { return a.offset < b.offset; });
    return out;
}

// The layouts are built in catalogue order, so index i serves both lists. The returned pointer
// stays valid because the vector is not changed after it is built.
const BlockLayout* blockLayoutFor(const std::string& deliverable) {
    static const std::vector<BlockLayout> layouts = [] {
        std::vector<BlockLayout> all;
        for (const kvr::DeliverableParams* p : kvr::kCatalogue) all.push_back(describeLayout(p->settings));
        return all;
    }();
    for (size_t i = 0; i < kvr::kCatalogue.size(); ++i) {
        if (kvr::sameName(kvr::kCatalogue[i]->name, deliverable)) return &layouts[i];
    }
    return nullptr;
}

bool writeSettingWord(const kvr::SettingsLayout& layout, unsigned char* block, uint32_t size,
                      kvr::Setting field, uint32_t value) {
    const int offset = wordOffset(layout, size, field);
    if (offset < 0) return false;
    // Lowest byte first, whatever the machine's own order: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    return true;
}

std::optional<uint32_t> readSettingWord(const kvr::SettingsLayout& layout, const unsigned char* block,
                                        uint32_t size, kvr::Setting field) {
    const int offset = wordOffset(layout, size, field);
    if (offset < 0) return std::nullopt;
    uint32_t value = 0;
    // Widened to unsigned before shifting, since a byte of 0x80 or more moved up 24 bits would not
    // fit a signed int.
    for (int i = 0; i < 4; ++i) value |= uint32_t{block[offset + i]} << (8 * i);
    return value;
}

bool writeSettingWord(Plugin& plugin, kvr::Setting field, uint32_t value) {
    const kvr::DeliverableParams* p = kvr::findDeliverable(plugin.name());
    // An unknown name stops here; a known one still fails if the plug-in's block size differs from
    // the layout's.
    return p != nullptr &&
           writeSettingWord(p->settings, plugin.settings(), plugin.settingsSize(), field, value);
}

}  // namespace kvrhost
