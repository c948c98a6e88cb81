// The record that describes one deliverable. Every behaviour that differs
// among the six plug-ins is a value here; the shared code reads the active
// record (deliverables/active.h) and branches with `if constexpr`, so a
// plug-in contains and references only what its own values use.
//
// Fields carry defaults so that a new field can be added without touching
// the six parameter sets that do not need it.
#ifndef KVR_DELIVERABLES_PARAMS_H
#define KVR_DELIVERABLES_PARAMS_H

#include <cstdint>

namespace kvr {

// Named fields of the settings block. Which exist, where they lie and what
// GetOperatorInfo resets them to is the deliverable's SettingsLayout.
enum class Setting : int {
    sceneIndex,
    mirrorMode,
    reverse,
    lightMode,
    lightIntensity,
    lightPreset,
    lightColour,
    objectColour,
    mirrorMode2,
    sceneIndex2,
    backgroundKind,
    backgroundColour,
    backgroundScene,
    reservedFifty,  // KVR6's word at 0x24, set to 50 and otherwise unused
    count
};

inline constexpr int kSettingCount = static_cast<int>(Setting::count);

struct SettingSlot {
    int16_t offset = -1;       // byte offset in the block; -1: the field does not exist
    bool reset = false;        // written by GetOperatorInfo
    uint32_t defaultValue = 0; // the value it writes
    // What the field means in this layout when that is not its usual
    // meaning (deliverables/setting_slots.h); null: the usual one.
    const char* help = nullptr;
};

struct SettingsLayout {
    const char* name = "";          // "one scene", as the host describes the block
    uint32_t size = 0;              // 164, 160 or 40 bytes
    SettingSlot slots[kSettingCount] = {};
    int16_t tilePrefsOffset = -1;   // the 112-byte texture preferences; -1: none
    // Bytes kept for a later use and never read; -1: none. Every other byte
    // that no field covers is unused.
    int16_t reservedOffset = -1;
    int16_t reservedSize = 0;
};

// How the two source clips are put on the objects and on the background.
enum class SourceBinding {
    reverseSwaps,        // A on kind 1, B on kind 2; `reverse` swaps them and runs time backwards
    fixedForward,        // A on kind 1, B on kind 2 whatever `reverse` holds
    twoScenes,           // pass 1: A on both kinds forward; pass 2: B on both kinds backward
    otherClipBackground  // one clip on both kinds, the other as background; `reverse` 1 picks A
};

// The planar texture-coordinate passes run by the scene loader.
enum class TexCoordPasses {
    none,             // coordinates stay as stored in the object files
    twoPasses,        // kind 1 at time 0, then kind 2 at the end time
    byKindArguments,  // the loader's two kind arguments (-1 skips a pass)
    oneBox            // one box from kind 1 at time 0 gives kinds 1 and 2 their coordinates
};

// Rows of the two panels, in the order a deliverable shows them.
enum class PanelRow {
    none,
    lightMode,
    lightPosition,
    lightColour,
    objectColour,
    lightIntensity,
    backgroundKind,
    backgroundButton,
    scene,
    mirror,
    direction,
    scene2,
    mirror2
};

struct SetupLogCodes {
    int32_t colourTarget, background, edgeMap, supersampleTile, depthBuffer, screenPoints,
        cameraPoints, textureSlots, firstScene, secondScene;
};

struct FieldLogCodes {
    int32_t sourceField, otherField, sourcePicture, otherPicture; // A, B, sourceA, sourceB
    // Refusals of fields the working buffers cannot take; they continue the
    // table's steps of 6 after the last code, which keeps them unique in
    // every deliverable (set-up codes start at 650).
    int32_t fieldGeometry = otherPicture + 6;   // A larger than 3840 x 2160, empty, or outside its allocation
    int32_t sourceGeometry = otherPicture + 12; // B does not hold A's visible rectangle
    int32_t unprepared = otherPicture + 18;     // a field asked for without a successful set-up
};

struct DeliverableParams {
    // Identity.
    const char* name = "";        // "KVR9"
    const char* idString = "";    // the RCS-style identification line
    const char* sourceName = "";  // journal source name, "src\KVR9"
    uint32_t logCategory = 0;

    // Descriptor.
    uint32_t presetOptionStyle = 0;        // style of the presets control
    int qualityChoiceCount = 4;            // entries of the quality choice list
    int32_t supersampleForQuality[4] = {0, 4, 8, 16};

    // Settings block.
    SettingsLayout settings = {};

    // Data below HXHOME.
    const char* sceneTemplate = "";        // "/programs/kvr/scenes/kvr9_01.sce"
    const char* legacySceneTemplate = nullptr; // old-format library, or none
    int legacyFromIndex = 0;               // scene indices from here use the old library
    int sceneCount = 0;                    // entries of the scene popup
    int scenesPerField = 1;                // 1, or 2 for the two-scene operators
    const char* dataDirectory = "";        // "/programs/kvr/kvr9"; presets add a '/'

    // Host services this deliverable calls.
    bool usesTileLibrary = false;          // hxtile: tile background and its requester
    bool usesHostScenes = false;           // hxvela2 scenes: host scene background, scene requester
    bool checksHostVersion = false;        // hxvela2 mainVersion

    // Rendering.
    SourceBinding binding = SourceBinding::reverseSwaps;
    TexCoordPasses texCoordPasses = TexCoordPasses::none;
    bool drawBackFaces = false;
    bool twoSidedLight = false;
    bool nearestTexelsInQuickRender = false; // bilinear filter off while flags bit 0 is set
    bool hasBackgroundPicture = true;      // false: `background` points at a source picture
    bool lumaInSpareByte = true;           // converted sources keep Y in byte 3 (else 0)

    // Log codes of set-up and of one field.
    SetupLogCodes setupCodes = {};
    FieldLogCodes fieldCodes = {};

    // Panels.
    PanelRow settingsRows[8] = {};
    PanelRow sceneRows[8] = {};
    int32_t sceneFirstStringId = 111;      // the scene popup lists sceneCount strings from here
};

// Whether a panel's row list (settingsRows, sceneRows) shows `row`.
constexpr bool hasRow(const PanelRow (&rows)[8], PanelRow row) {
    for (PanelRow shown : rows) {
        if (shown == row) return true;
    }
    return false;
}

}  // namespace kvr

#endif
