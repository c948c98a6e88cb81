// A deliverable's settings block described field by field, for showing a
// block in words and for reading and writing its fields by name. Made from
// the deliverables' own layouts (deliverables/settings_layouts.h) and the
// fields' names and meanings (deliverables/setting_slots.h).
#ifndef KVR_HOST_SETTINGS_LAYOUTS_H
#define KVR_HOST_SETTINGS_LAYOUTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "deliverables/params.h"

namespace kvrhost {

enum class BlockFieldKind {
    number,     // a 32-bit little-endian integer
    colour,     // a packed colour: byte 0 0xff, byte 1 Cr, byte 2 Cb, byte 3 Y
    tilePrefs,  // the texture library's 112-byte preferences
    reserved,   // kept, never read
    unused      // not part of any field
};

struct BlockField {
    const char* name;
    uint32_t offset;
    uint32_t width;
    BlockFieldKind kind;
    bool reset;             // written by GetOperatorInfo
    uint32_t defaultValue;  // the value it writes
    const char* meaning;
    kvr::Setting setting;   // the setting it holds; Setting::count for the other parts
};

struct BlockLayout {
    const char* name;  // "one scene", "two scenes", "160 bytes", "40 bytes"
    uint32_t size;
    std::vector<BlockField> fields;  // in offset order, covering the whole block
};

// The description of a layout.
BlockLayout describeLayout(const kvr::SettingsLayout& layout);

// The layout of a deliverable's block, by deliverable name (any case), or
// null for a name the host does not know.
const BlockLayout* blockLayoutFor(const std::string& deliverable);

// One setting of a block of `size` bytes laid out as `layout`, as a 32-bit
// little-endian word; false or nothing when the layout has no such setting
// or is not of that size.
bool writeSettingWord(const kvr::SettingsLayout& layout, unsigned char* block, uint32_t size,
                      kvr::Setting field, uint32_t value);
std::optional<uint32_t> readSettingWord(const kvr::SettingsLayout& layout,
                                        const unsigned char* block, uint32_t size,
                                        kvr::Setting field);

class Plugin;
// The same in a loaded plug-in's block, laid out as the deliverable its
// file is named after says; false when the host does not know it.
bool writeSettingWord(Plugin& plugin, kvr::Setting field, uint32_t value);

}  // namespace kvrhost

#endif
