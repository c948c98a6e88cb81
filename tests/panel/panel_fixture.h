// What the tests know about each deliverable's panels, and a fixture that
// loads the real plug-ins once and starts every test from a clean host.
#ifndef KVR_TESTS_PANEL_FIXTURE_H
#define KVR_TESTS_PANEL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue_rows.h"
#include "host/gui.h"
#include "host/plugin.h"
#include "host/host.h"

namespace paneltest {

namespace gui = kvrhost::gui;
using gui::ElementKind;

// One expected list item: a string id, or an image id of the GUI resource
// (gui true) or of the operator's set (gui false).
struct Item {
    int32_t id;
    bool image = false;
    bool gui = true;
};

inline std::vector<Item> texts(std::initializer_list<int32_t> ids) {
    std::vector<Item> items;
    for (int32_t id : ids) items.push_back({id});
    return items;
}
inline std::vector<Item> textRange(int32_t first, int count) {
    std::vector<Item> items;
    for (int i = 0; i < count; ++i) items.push_back({first + i});
    return items;
}
inline std::vector<Item> guiImages(std::initializer_list<int32_t> ids) {
    std::vector<Item> items;
    for (int32_t id : ids) items.push_back({id, true, true});
    return items;
}

struct Row {
    ElementKind kind;
    int32_t label;      // string id
    uint32_t key;       // shortcut
    int field;          // offset of the edited 32-bit field, -1 for none
    std::vector<Item> items;  // popups
};

enum Layout { kvr9Block, kvr7Block, kvr10Block, kvr6Block };

struct Deliverable {
    const char* name;
    uint32_t size;
    const char* presetDir;  // below HXHOME, with the final slash
    bool checksVersion;
    std::vector<Row> settingsRows;
    std::vector<Row> sceneRows;
};

inline const std::vector<Item> kLightModes = texts({182, 183, 184});
inline const std::vector<Item> kLightPositions = guiImages({33, 21, 22, 23, 24, 25, 26, 27, 28});
inline const std::vector<Item> kBackgroundKinds = texts({194, 195, 196});
inline const std::vector<Item> kDirections = texts({171, 172});
// The fourth mirror image is decided by the host version; the tests fill it in.
inline const std::vector<Item> kMirrorsFirstThree = guiImages({33, 30, 29});

inline Row lightModeRow(int off = 0x0c) { return {ElementKind::popup, 181, 0x73, off, kLightModes}; }
inline Row lightPositionRow(int off = 0x14) { return {ElementKind::popup, 185, 0x70, off, kLightPositions}; }
inline Row lightColourRow(int off = 0x18) { return {ElementKind::paletteButton, 186, 0x6C, off, {}}; }
inline Row objectColourRow(int off = 0x1c) { return {ElementKind::paletteButton, 188, 0x6F, off, {}}; }
inline Row intensityRow(int off = 0x10) { return {ElementKind::slider, 187, 0x6D, off, {}}; }
inline Row backgroundKindRow() { return {ElementKind::popup, 193, 0x62, 0x28, kBackgroundKinds}; }
inline Row backgroundButtonRow() { return {ElementKind::textButton, 197, 0x63, -1, {}}; }
inline Row sceneRow(int first, int count, int off, uint32_t key) {
    return {ElementKind::popup, 150, key, off, textRange(first, count)};
}
inline Row mirrorRow(int off, uint32_t key) { return {ElementKind::popup, 160, key, off, kMirrorsFirstThree}; }
inline Row directionRow() { return {ElementKind::popup, 170, 0x64, 0x08, kDirections}; }

inline const std::vector<Deliverable>& deliverables() {
    static const std::vector<Deliverable> all = {
        {"KVR9", 164, "/programs/kvr/kvr9/", true,
         {lightModeRow(), lightPositionRow(), lightColourRow(), objectColourRow(), intensityRow(),
          backgroundKindRow(), backgroundButtonRow()},
         {sceneRow(111, 17, 0x00, 0x61), mirrorRow(0x04, 0x6D), directionRow()}},
        {"KVR8", 164, "/programs/kvr/kvr8/", true,
         {lightModeRow(), lightPositionRow(), lightColourRow(), intensityRow(), backgroundKindRow(),
          backgroundButtonRow()},
         {sceneRow(111, 10, 0x00, 0x61), mirrorRow(0x04, 0x6D)}},
        {"KVR7", 164, "/programs/kvr/kvr7/", true,
         {lightModeRow(), lightPositionRow(), lightColourRow(), objectColourRow(), intensityRow(),
          backgroundKindRow(), backgroundButtonRow()},
         {sceneRow(111, 10, 0x00, 0x61), mirrorRow(0x04, 0x6D), sceneRow(111, 10, 0x24, 0x73),
          mirrorRow(0x20, 0x6E)}},
        {"KVRBonus", 164, "/programs/kvr/kvrbonus/", false,
         {lightModeRow(), lightPositionRow(), lightColourRow(), objectColourRow(), intensityRow(),
          backgroundKindRow(), backgroundButtonRow()},
         {sceneRow(611, 24, 0x00, 0x61), mirrorRow(0x04, 0x6D), sceneRow(611, 24, 0x24, 0x73),
          mirrorRow(0x20, 0x6E)}},
        {"KVR10", 160, "/programs/kvr/kvr10/", false,
         {lightModeRow(), lightPositionRow(), lightColourRow(), objectColourRow(), intensityRow()},
         {sceneRow(111, 11, 0x00, 0x61), mirrorRow(0x04, 0x6D), directionRow()}},
        {"KVR6", 40, "/programs/kvr/kvr6/", false,
         {lightModeRow(), lightPositionRow(), lightColourRow(0x1c), objectColourRow(0x20), intensityRow()},
         {sceneRow(111, 10, 0x00, 0x61), mirrorRow(0x04, 0x6D), directionRow()}},
    };
    return all;
}

inline const Deliverable& deliverable(const std::string& name) {
    for (const Deliverable& d : deliverables())
        if (name == d.name) return d;
    throw std::runtime_error("no deliverable " + name);
}

// The deliverables of the build's catalogue that have a row above, in its
// order (panel_layout_test checks that each has one).
inline std::vector<std::string> deliverableNames() {
    std::vector<std::string> names;
    for (const Deliverable& d : kvrtest::catalogueRows(deliverables(), [](const Deliverable& d) { return d.name; }))
        names.push_back(d.name);
    return names;
}

// Plug-ins stay loaded for the whole test program (their static state is
// what the tests look at).
inline kvrhost::Plugin& plugin(const std::string& name) {
    static std::map<std::string, std::unique_ptr<kvrhost::Plugin>> loaded;
    auto& slot = loaded[name];
    if (!slot) {
        ::setenv("KVR_PLUGIN_DIR", KVR_TEST_PLUGIN_DIR, 1);
        slot = kvrhost::Plugin::load(name);
    }
    return *slot;
}

inline std::string text(int32_t id) {
    const char* t = gui::resourceText(id);
    return t != nullptr ? t : "";
}

inline int32_t word(const unsigned char* block, int offset) {
    int32_t v;
    std::memcpy(&v, block + offset, 4);
    return v;
}
inline void setWord(unsigned char* block, int offset, int32_t value) {
    std::memcpy(block + offset, &value, 4);
}

// A clean host, and the plug-in's block filled with a byte pattern (so that
// untouched bytes are recognisable) and then given its defaults.
inline void freshStart(kvrhost::Plugin& p) {
    kvrhost::reset();  // the panels' side too
    unsigned char* block = p.settings();
    for (uint32_t i = 0; i < p.settingsSize(); ++i) block[i] = static_cast<unsigned char>(0xA0 + i * 7);
    p.getOperatorInfo();
}

inline std::vector<unsigned char> blockCopy(kvrhost::Plugin& p) {
    return std::vector<unsigned char>(p.settings(), p.settings() + p.settingsSize());
}

inline std::string paramName(const testing::TestParamInfo<std::string>& info) { return info.param; }

// Expects a host that saw no contract fault and holds nothing of the panel.
inline void expectCleanHost() {
    EXPECT_TRUE(gui::faults().empty()) << gui::faults().front();
    EXPECT_TRUE(kvrhost::hostFaults().empty()) << kvrhost::hostFaults().front();
    EXPECT_EQ(kvrhost::liveTileRequests(), 0);
    EXPECT_EQ(gui::liveLists(), 0);
    EXPECT_EQ(gui::liveStringSets(), 0);
    EXPECT_EQ(gui::liveImageSets(), 0);
    if (const gui::Window* w = gui::lastWindow()) {
        EXPECT_FALSE(w->open);
        for (const gui::Panel& panel : w->panels) EXPECT_TRUE(panel.removed);
    }
}

}  // namespace paneltest

#endif
