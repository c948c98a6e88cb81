// The host's own description of the four settings block layouts a
// deliverable may have, field by field, for showing a block in words.
#ifndef KVR_HOST_SETTINGS_LAYOUTS_H
#define KVR_HOST_SETTINGS_LAYOUTS_H

#include <cstdint>
#include <string>
#include <vector>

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
};

struct BlockLayout {
    const char* name;  // "one scene", "two scenes", "160 bytes", "40 bytes"
    uint32_t size;
    std::vector<BlockField> fields;  // in offset order, covering the whole block
};

// The layout of a deliverable's block, by deliverable name (any case), or
// null for a name the host does not know.
const BlockLayout* blockLayoutFor(const std::string& deliverable);

}  // namespace kvrhost

#endif
