// The golden fields as a list of shots made from the deliverables'
// catalogue: a shot is one transition of one deliverable with its settings,
// quality, render flags, background and size, and the fields drawn of it;
// each field drawn is one row of the table. A new deliverable, scene or
// quality choice in the catalogue gives new rows by itself.
#ifndef KVR_TESTS_GOLDEN_SHOTS_H
#define KVR_TESTS_GOLDEN_SHOTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "deliverables/params.h"

namespace kvrgolden {

// What lies behind the objects.
enum class Background {
    colour,     // the solid background colour as GetOperatorInfo resets it
    red,        // the solid background colour set to a red
    tile,       // the tiled picture
    tileAlt,    // the tiled picture, its alternate form (render flags bit 1)
    hostScene,  // a clip of a host project scene
    otherClip   // the deliverable shows the other clip; it has no choice
};

// The light and object colours of the `warm` rows, packed as the settings
// block holds colours (byte 0 0xff, then Cr, Cb, Y).
inline constexpr int32_t kWarmIntensity = 40;
inline constexpr uint32_t kWarmLight = 0xc85aaaffu;   // Y 200, Cb 90, Cr 170
inline constexpr uint32_t kWarmObject = 0x78aa64ffu;  // Y 120, Cb 170, Cr 100

struct Shot {
    const kvr::DeliverableParams* deliverable = nullptr;
    int32_t scene = 0;
    int32_t scene2 = -1;  // the second scene; -1 where the deliverable has one scene per field
    uint32_t quality = 0; // the index of the host's quality choice
    int32_t light = 2;    // light mode 0, 1, 2
    int32_t lightPreset = 0;
    bool warm = false;     // light intensity, light and object colour set to kWarm*
    int32_t mirror = 0;
    int32_t mirror2 = 0;   // with a second scene only
    int32_t reverse = 0;
    bool quick = false;    // render flags bit 0, the preview
    int16_t scaleNum = 1;  // the preview's scale, which reduces the tiled picture
    int16_t scaleDen = 1;
    Background background = Background::colour;
    int width = 60;
    int height = 48;
    uint32_t fieldCount = 8;
    std::vector<uint32_t> fields;  // the fields drawn, each one row
};

// Every shot of the table, in table order, without two alike.
std::vector<Shot> allShots();

// The row of field `field` of `shot` as the table's words, separated by
// single spaces: "KVR9 scene=8 field=3/8 quality=4x4 light=highlight ...".
std::string rowKey(const Shot& shot, uint32_t field);

// The same row for a reader: "KVR9, scene 8, field 3/8, quality 4x4, ...".
std::string rowInWords(const std::string& key);

}  // namespace kvrgolden

#endif
