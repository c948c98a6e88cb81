#include "host/settings_layouts.h"

#include <algorithm>
#include <cctype>

namespace kvrhost {

namespace {

constexpr uint32_t kWhite = 0xeb8080ffu;
constexpr uint32_t kGrey = 0x7a8080ffu;
constexpr uint32_t kBlack = 0x108080ffu;

using K = BlockFieldKind;

std::vector<BlockField> lightFields(uint32_t colourOffset) {
    return {
        {"lightMode", 0x0c, 4, K::number, true, 2, "0 no light term, 1 light per polygon, 2 per-pixel highlight"},
        {"lightIntensity", 0x10, 4, K::number, true, 90, "percent; light factor = lightIntensity / 100 + 1"},
        {"lightPreset", 0x14, 4, K::number, true, 0, "light position preset 0 .. 8"},
        {"lightColour", colourOffset, 4, K::colour, true, kWhite, "colour of the light"},
        {"objectColour", colourOffset + 4, 4, K::colour, true, kGrey, "colour of untextured surfaces"},
    };
}

std::vector<BlockField> sceneFields(const char* reverseMeaning, bool reverseReset) {
    return {
        {"sceneIndex", 0x00, 4, K::number, true, 0, "0-based scene; scene file number = sceneIndex + 1"},
        {"mirrorMode", 0x04, 4, K::number, true, 0, "0 none, 1 horizontal, 2 vertical, 3 both"},
        {"reverse", 0x08, 4, K::number, reverseReset, 0, reverseMeaning},
    };
}

BlockLayout makeLayout(const char* name, uint32_t size, std::vector<std::vector<BlockField>> parts) {
    BlockLayout layout{name, size, {}};
    for (std::vector<BlockField>& part : parts) {
        layout.fields.insert(layout.fields.end(), part.begin(), part.end());
    }
    std::sort(layout.fields.begin(), layout.fields.end(),
              [](const BlockField& a, const BlockField& b) { return a.offset < b.offset; });
    return layout;
}

const std::vector<BlockField> kBackground = {
    {"backgroundKind", 0x28, 4, K::number, true, 0, "0 solid colour, 1 tiled image, 2 clip of a host scene"},
    {"backgroundColour", 0x2c, 4, K::colour, true, kBlack, "colour of the solid background"},
    {"tilePrefs", 0x30, 112, K::tilePrefs, false, 0, "texture preferences naming the tile image"},
    {"backgroundScene", 0xa0, 4, K::number, true, 0, "host scene identifier for background kind 2"},
};

const BlockLayout kOneScene = makeLayout(
    "one scene", 164,
    {sceneFields("non-zero plays the transition backwards (KVR8: stored, no effect)", true),
     lightFields(0x18),
     {{"reserved", 0x20, 8, K::reserved, false, 0, "not used"}},
     kBackground});

const BlockLayout kTwoScenes = makeLayout(
    "two scenes", 164,
    {sceneFields("read, no effect", false),
     lightFields(0x18),
     {{"mirrorMode2", 0x20, 4, K::number, true, 0, "mirroring of the second scene"},
      {"sceneIndex2", 0x24, 4, K::number, true, 1, "0-based second scene"}},
     kBackground});

const BlockLayout kOtherClip160 = makeLayout(
    "160 bytes", 160,
    {sceneFields("1: clip A on the objects, time forward; other: clip B, time backward", true),
     lightFields(0x18),
     {{"reserved", 0x20, 8, K::reserved, false, 0, "not used"},
      {"backgroundKind", 0x28, 4, K::number, true, 0, "reset, never read"},
      {"backgroundColour", 0x2c, 4, K::colour, true, kBlack, "reset, never read"},
      {"unused", 0x30, 112, K::unused, false, 0, "not used"}}});

const BlockLayout kOtherClip40 = makeLayout(
    "40 bytes", 40,
    {sceneFields("1: clip A on the objects, time forward; other: clip B, time backward", true),
     {{"lightMode", 0x0c, 4, K::number, true, 2, "0 no light term, 1 light per polygon, 2 per-pixel highlight"},
      {"lightIntensity", 0x10, 4, K::number, true, 90, "percent; light factor = lightIntensity / 100 + 1"},
      {"lightPreset", 0x14, 4, K::number, true, 0, "light position preset 0 .. 8"},
      {"unused", 0x18, 4, K::unused, false, 0, "not used"},
      {"lightColour", 0x1c, 4, K::colour, true, kWhite, "colour of the light"},
      {"objectColour", 0x20, 4, K::colour, true, kGrey, "colour of untextured surfaces"},
      {"reserved", 0x24, 4, K::number, true, 50, "set to 50, never read"}}});

}  // namespace

const BlockLayout* blockLayoutFor(const std::string& deliverable) {
    std::string upper = deliverable;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "KVR9" || upper == "KVR8") return &kOneScene;
    if (upper == "KVR7" || upper == "KVRBONUS") return &kTwoScenes;
    if (upper == "KVR10") return &kOtherClip160;
    if (upper == "KVR6") return &kOtherClip40;
    return nullptr;
}

}  // namespace kvrhost
