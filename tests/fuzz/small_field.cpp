// Compiled into each target that draws, with its deliverable's parameters.
#include "fuzz/small_field.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "render/context.h"
#include "render/rasterizer.h"
#include "render/supersample.h"
#include "render/test_seam.h"
#include "render/traversal.h"
#include "scene/scene.h"

namespace kvrfuzz {

namespace {

// Draws fuzzed scenes through the real renderer into one small field, over a single static set of
// buffers shared by each function here. A caller first fills a scene slot, with
// makeSingleObjectScene() and the object it names or through sceneSlots(), and then calls
// drawSmallField(). Each draw rebuilds the render context and refills the pictures, edge map and
// depth values, while scenes and objects stay until they are cleared or overwritten. The functions
// take no lock, so they must be used from one thread at a time.
constexpr int kWidth = 23;  // odd sizes, so that no power of two hides a row error
constexpr int kHeight = 17;
constexpr int kPixels = kWidth * kHeight;
constexpr int kGrid = 4;
constexpr int kTexture = 32;

struct Buffers {
    std::vector<uint8_t> colour, background, edges, tile, sourceA, sourceB, texture;
    std::vector<float> depth;
    std::vector<kvr::Point3> camera, screen;
    std::vector<kvr::TextureSlot> slots;
    std::vector<kvr::SceneEntry> entries;
    std::vector<kvr::ObjectModel> objects;
    kvr::SceneSlots scenes;
    kvr::RenderContext context = {};
};

Buffers& buffers() {
    static Buffers b = [] {
        Buffers n;
        // Sized once, on first use, and not resized here afterwards, so the pointers put into the
        // context and scenes stay valid. A 23 x 17 field has 391 pixels, hence 1564 bytes of
        // colour.
        n.colour.resize(kPixels * 4);
        n.background.resize(kPixels * 4);
        n.edges.resize(kPixels);
        n.tile.resize(kGrid * kGrid * 24);
        n.sourceA.resize(kPixels * 4);
        n.sourceB.resize(kPixels * 4);
        n.texture.resize(kTexture * kTexture * 4);
        n.depth.resize(kvr::kMaxSupersampleSize * kvr::kMaxSupersampleSize > kPixels
                           ? kvr::kMaxSupersampleSize * kvr::kMaxSupersampleSize
                           : kPixels);
        n.camera.resize(kvr::kPointListCapacity);
        n.screen.resize(kvr::kPointListCapacity);
        n.slots.resize(kvr::kTextureSlotCount);
        n.entries.resize(kvr::kSceneEntryRecords);
        n.objects.resize(kvr::kSceneObjects);
        return n;
    }();
    return b;
}

void constantChannel(kvr::AnimChannel& channel, float value) {
    // The channel is replaced whole first, so that no keys of an earlier scene remain beside the
    // single one.
    channel = kvr::AnimChannel{};
    channel.keyCount = 1;
    channel.keys[0].value = value;
}

// Scene slot 0 with one entry, at rest, that names the loaded model.
void makeSceneOf(Buffers& b) {
    // Zeroing comes before the other writes, which fill in only what must differ from zero: the
    // name, the parent and channels 6 to 8, which hold a constant 1.
    std::memset(b.entries.data(), 0, b.entries.size() * sizeof(kvr::SceneEntry));
    kvr::SceneEntry& entry = b.entries[0];
    std::strcpy(entry.objectName, "fuzz.obj");
    entry.parent = -1;
    for (int c = 6; c < 9; ++c) constantChannel(entry.channels[c], 1.0f);
    kvr::Scene& scene = b.scenes[0];
    scene.entries = b.entries.data();
    scene.objects = b.objects.data();
    scene.time = 8.0f;
    scene.entryCount = 1;
}

// The render context of one pass, as the field pipeline leaves it before
// it draws. `variant` picks the lighting and facing switches.
void makeContext(Buffers& b, uint32_t variant) {
    kvr::RenderContext& rc = b.context;
    // The reset must come first, as it would wipe the drawing area and pointers set below.
    rc = kvr::RenderContext{};
    kvr::setDrawingArea(rc, kWidth, kHeight);
    for (int k = 0; k < kPixels * 4; ++k) {
        // The casts wrap modulo 256: at k = 86, sourceA gets 602 - 512 = 90 and sourceB gets 255 -
        // 258 = -3, stored as 253.
        b.sourceA[k] = static_cast<uint8_t>(k * 7);
        b.sourceB[k] = static_cast<uint8_t>(255 - k * 3);
        b.background[k] = static_cast<uint8_t>(k);
    }
    std::memcpy(b.colour.data(), b.background.data(), b.colour.size());
    std::memset(b.texture.data(), 0x80, b.texture.size());
    std::memset(b.edges.data(), 0, b.edges.size());
    std::fill(b.depth.begin(), b.depth.end(), 0.0f);
    rc.colourTarget = b.colour.data();
    rc.background = b.background.data();
    rc.depthBuffer = b.depth.data();
    rc.edgeMap = b.edges.data();
    rc.supersampleTile = b.tile.data();
    rc.supersampleSize = kGrid;
    rc.cameraPoints = b.camera.data();
    rc.screenPoints = b.screen.data();
    rc.textureSlots = b.slots.data();
    rc.lightRgb[0] = rc.lightRgb[1] = rc.lightRgb[2] = 92.0;
    rc.lightFactor = 1.9;
    // Bit 3 works the other way round: setting it turns bilinear filtering off. Variant 21 (16 + 4
    // + 1) thus gives flat light, two-sided light with back faces, filtering and mirrorX. Bits
    // above 5 are ignored.
    rc.flatLight = (variant & 1) != 0;
    rc.pixelLight = (variant & 2) != 0;
    rc.twoSidedLight = rc.drawBackFaces = (variant & 4) != 0;
    rc.bilinearFilter = (variant & 8) == 0;
    rc.progress = 0.5;

    kvr::RenderPass& pass = rc.passes[0];
    pass.sceneSlot = 0;
    pass.mirrorX = (variant & 16) != 0;
    pass.mirrorY = (variant & 32) != 0;
    for (int32_t slot = 0; slot < kvr::kPassSlotCount; ++slot) {
        kvr::SlotAssignment& s = pass.slots[slot];
        s.slotIndex = slot;
        // Slots 1 and 2 show the field-sized sources and the rest share the 32 x 32 texture, so
        // width and height must follow the same choice as the pixels.
        const bool source = slot == 1 || slot == 2;
        s.pixels = source ? (slot == 1 ? b.sourceA.data() : b.sourceB.data()) : b.texture.data();
        s.width = source ? kWidth : kTexture;
        s.height = source ? kHeight : kTexture;
    }
    pass.lightPosition[2] = 8.37;
    rc.passCount = 1;
    kvr::restorePass(rc, pass);
}

}  // namespace

void makeSingleObjectScene() { makeSceneOf(buffers()); }

kvr::ObjectModel& singleObject() { return buffers().objects[0]; }

kvr::SceneSlots& sceneSlots() { return buffers().scenes; }

kvr::Point3* cameraPoints() { return buffers().camera.data(); }

void clearSingleObjectScene() {
    kvr::clearObject(&buffers().objects[0]);
    buffers().scenes[0] = kvr::Scene{};
}

void drawSmallField(int32_t slot, uint32_t variant) {
    Buffers& b = buffers();
    makeContext(b, variant);
    // Must follow makeContext(), which resets the pass and names slot 0.
    b.context.passes[0].sceneSlot = slot;
    kvr::resetSlotCache();
    const kvr::RenderPass& pass = b.context.passes[0];
    kvr::renderScene(b.context, b.scenes, slot, pass.mirrorX, pass.mirrorY);
    kvr::supersampleEdges(b.context, b.scenes);
    // Checked after both stages, as both are given the context that holds the map. Each byte must
    // be 0 or 0xFF; a 1, say, is reported with its value.
    for (uint8_t byte : b.edges) {
        if (byte != 0 && byte != 0xFF) finding("edge map byte", byte);
    }
}

}  // namespace kvrfuzz
