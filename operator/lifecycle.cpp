// Set-up (action 1), tear-down (action 2) and install (action 7).
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

#include "base/host_api.h"
#include "base/operator_state.h"
#include "base/settings.h"
#include "deliverables/active.h"
#include "deliverables/scene_files.h"
#include "operator/descriptor.h"
#include "operator/lifecycle.h"
#include "operator/paths.h"
#include "pipeline/source_pictures.h"
#include "pipeline/tile_reduction.h"
#include "render/context.h"
#include "render/render_workers.h"
#include "scene/scene.h"

namespace kvr {

namespace {

// Buffer sizes in bytes, all fixed at the largest field.
constexpr size_t kPictureBytes = static_cast<size_t>(kMaxFieldPixels) * 4;  // 33177600
constexpr size_t kEdgeMapBytes = static_cast<size_t>(kMaxFieldPixels);      // 8294400
constexpr size_t kPointListBytes = 48000;
constexpr size_t kTextureSlotBytes = 1920;
static_assert(kPointListBytes >= kPointListCapacity * sizeof(Point3));
static_assert(kTextureSlotBytes >= kTextureSlotCount * sizeof(TextureSlot));

void logFailure(int32_t code) {
    loggerMessage(kvrabi::code(kvrabi::Severity::error), code, P.sourceName, P.logCategory, " ");
}

// Allocates `size` bytes into `buffer`; on failure logs `code`.
template <typename T>
bool allocate(T*& buffer, size_t size, int32_t code) {
    buffer = static_cast<T*>(std::malloc(size));
    if (buffer == nullptr) {
        logFailure(code);
        return false;
    }
    return true;
}

template <typename T>
void release(T*& buffer) {
    if (buffer != nullptr) std::free(buffer);
    buffer = nullptr;
}

void releaseImage(FieldImage*& image) {
    if (image != nullptr) opFreeImage(image);
    image = nullptr;
}

// Preparing the tile background: the tile picture, reduced for quick
// renders, tiled over two field-sized images. Failures here write no log
// entry.
bool prepareTileImages(const OperatorContext& context, OperatorState& setup) {
    FieldImage*& tileImage = setup.tileImage;
    FieldImage*& tileImageAlt = setup.tileImageAlt;
    if constexpr (!P.usesTileLibrary) {
        return true;
    } else {
        const auto kind = static_cast<BackgroundKind>(setting<Setting::backgroundKind>());
        if (kind == BackgroundKind::colour || kind == BackgroundKind::hostScene) {
            tileImage = nullptr;
            tileImageAlt = nullptr;
            return true;
        }
        tileImageAlt = opAllocImage(-1, -1, 1, 0);
        if (tileImageAlt == nullptr) return false;
        tileImage = opAllocImage(-1, -1, 1, 0);
        if (tileImage == nullptr) {
            releaseImage(tileImageAlt);
            return false;
        }
        FieldImage* picture = txGetOpImage(tilePrefs(), 1, 0);
        if (picture == nullptr) {
            releaseImage(tileImage);
            releaseImage(tileImageAlt);
            return false;
        }
        // The host promises a scale denominator other than 0; a 0 would
        // divide by zero, so such a scale leaves the picture unreduced.
        if (kvrabi::hasFlag(context.flags, kvrabi::ContextFlag::quickRender) && context.scaleDen != 0) {
            const int32_t width = context.scaleNum * picture->allocatedWidth / context.scaleDen;
            const int32_t height = context.scaleNum * picture->allocatedHeight / context.scaleDen;
            if (width >= 4 && height >= 4) {
                FieldImage* reduced = opAllocImage(width, height, 1, 0);
                if (reduced == nullptr) {
                    opFreeImage(picture);
                    return false;
                }
                reduceImage(picture->pixels, reduced->pixels,
                            static_cast<uint32_t>(picture->allocatedWidth),
                            static_cast<uint32_t>(picture->allocatedHeight),
                            static_cast<uint32_t>(reduced->allocatedWidth),
                            static_cast<uint32_t>(reduced->allocatedHeight));
                opFreeImage(picture);
                picture = reduced;
            }
        }
        txTileOpImagePrefs(tileImage, picture, tilePrefs(), kvrabi::code(kvrabi::TilingMode::aligned));
        txTileOpImagePrefs(tileImageAlt, picture, tilePrefs(), kvrabi::code(kvrabi::TilingMode::shiftedRows));
        opFreeImage(picture);
        return true;
    }
}

// Choosing the edge smoothing: the supersampling grid of the host's
// quality choice.
void chooseSupersampleSize(OperatorState& setup, RenderContext& rc) {
    const uint32_t quality = qualityValue();
    if (quality < 4 && P.supersampleForQuality[quality] >= 0) {
        setup.supersampleSize = P.supersampleForQuality[quality];
    }
    rc.supersampleSize = setup.supersampleSize;
}

// Allocating the working buffers: every one, in this order; each must
// succeed before the next is tried.
bool allocateBuffers(const OperatorState& setup, RenderContext& rc) {
    const SetupLogCodes& codes = P.setupCodes;
    if (!allocate(rc.colourTarget, kPictureBytes, codes.colourTarget)) return false;
    if constexpr (P.hasBackgroundPicture) {
        if (!allocate(rc.background, kPictureBytes, codes.background)) return false;
    }
    if (!allocate(rc.edgeMap, kEdgeMapBytes, codes.edgeMap)) return false;
    // With supersampling off the tile has no bytes; it is then not
    // allocated at all (the reference stays none), so a malloc(0) that
    // returns null cannot fail set-up.
    const size_t tileBytes = static_cast<size_t>(setup.supersampleSize) * setup.supersampleSize * 24;
    if (tileBytes != 0) {
        if (!allocate(rc.supersampleTile, tileBytes, codes.supersampleTile)) return false;
    }
    if (!allocate(rc.depthBuffer, kPictureBytes, codes.depthBuffer)) return false;
    if (!allocate(rc.screenPoints, kPointListBytes, codes.screenPoints)) return false;
    if (!allocate(rc.cameraPoints, kPointListBytes, codes.cameraPoints)) return false;
    if (!allocate(rc.textureSlots, kTextureSlotBytes, codes.textureSlots)) return false;
    return true;
}

// Loading a scene: builds its path and loads it into `slot`.
// A path that cannot be built (HXHOME unset or too long, or a scene number
// without two digits) fails like a scene file that cannot be opened, with
// the same log code, rather than loading from an invalid path.
bool loadSceneSlot(DataPaths& paths, FieldState& field, int slot, int32_t index, int32_t code) {
    SceneSlots& scenes = field.scenes;
    // The number is checked when the path is built.
    const SceneFileNumber file = sceneFileNumber(P, index);
    if (!buildScenePath(paths.scenePath, sizeof paths.scenePath, file.sceneTemplate, file.number) ||
        !buildHomePath(paths.objectsPath, sizeof paths.objectsPath, kObjectsDirectory)) {
        logFailure(code);
        return false;
    }
    int32_t result = -1;
    bool loaded = false;
    if constexpr (P.legacySceneTemplate != nullptr) {
        if (file.legacy) {
            result = loadLegacyScene(&scenes[slot], paths.scenePath, paths.objectsPath);
            loaded = true;
        }
    }
    if (!loaded) {
        // The texture-coordinate passes are for the first slot, the only
        // one of the deliverables that have them.
        TexturePasses passes;
        if (slot == 0) passes.points = field.render.cameraPoints;
        if constexpr (P.texCoordPasses == TexCoordPasses::byKindArguments) {
            // Only the first two scenes of this library take the planar
            // coordinate passes, for kinds 1 and 2.
            if (index == 0 || index == 1) {
                passes.firstKind = 1;
                passes.secondKind = 2;
            }
        }
        result = loadScene(&scenes[slot], paths.scenePath, paths.objectsPath, passes);
    }
    if (result != 0) {
        logFailure(code);
        return false;
    }
    return true;
}

// Drops every buffer and image reference without releasing anything.
void forgetReferences(FieldState& field) {
    RenderContext& rc = field.render;
    rc.colourTarget = nullptr;
    rc.background = nullptr;
    rc.edgeMap = nullptr;
    rc.supersampleTile = nullptr;
    rc.depthBuffer = nullptr;
    rc.screenPoints = nullptr;
    rc.cameraPoints = nullptr;
    rc.textureSlots = nullptr;
    field.setup.tileImage = nullptr;
    field.setup.tileImageAlt = nullptr;
}

}  // namespace

int32_t setUp(const OperatorContext& context, OperatorInstance& instance) {
    // A second set-up without a tear-down in between would overwrite (and
    // leak) the first one's buffers and images; they are released first, so
    // the new set-up starts from the unprepared state with fresh settings.
    tearDown(instance);

    OperatorState& setup = instance.field.setup;
    if (!prepareTileImages(context, setup)) return -1;
    chooseSupersampleSize(setup, instance.field.render);
    if (!allocateBuffers(setup, instance.field.render)) return -1;
    if (!loadSceneSlot(instance.paths, instance.field, 0, setting<Setting::sceneIndex>(), P.setupCodes.firstScene)) return -1;
    if constexpr (P.scenesPerField == 2) {
        if (!loadSceneSlot(instance.paths, instance.field, 1, setting<Setting::sceneIndex2>(), P.setupCodes.secondScene)) {
            return -1;
        }
    }
    setup.prepared = true;
    // The renderer's threads, for this set-up only; the host sees none.
    startRenderWorkers(std::getenv("KVR_THREADS"));
    return 0;
}

int32_t tearDown(OperatorInstance& instance) {
    OperatorState& setup = instance.field.setup;
    setup.prepared = false;
    stopRenderWorkers();
    releaseSourcePictures(instance.field.sources);
    for (int slot = 0; slot < P.scenesPerField; ++slot) releaseScene(&instance.field.scenes[slot]);

    RenderContext& rc = instance.field.render;
    release(rc.depthBuffer);
    release(rc.colourTarget);
    if constexpr (P.hasBackgroundPicture) {
        release(rc.background);
    }
    // Without a background picture of its own, `background` only ever
    // points at a per-field source picture, which the field has freed.
    release(rc.edgeMap);
    release(rc.supersampleTile);
    release(rc.screenPoints);
    release(rc.cameraPoints);
    release(rc.textureSlots);
    releaseImage(setup.tileImage);
    releaseImage(setup.tileImageAlt);
    forgetReferences(instance.field);
    return 0;
}

int32_t install(OperatorInstance& instance) {
    // Install comes while unprepared, where every reference is already
    // none, so it leaves them as they are: after a failed set-up they still
    // name what was obtained (released by the next tear-down), and a live
    // set-up keeps its buffers; dropping either would leak them.
    DataPaths& paths = instance.paths;
    if (buildHomePath(paths.dataPath, sizeof paths.dataPath, P.dataDirectory)) {
        ::mkdir(paths.dataPath, 0777);  // one level; an existing directory or any error is ignored
    }
    return 0;
}

}  // namespace kvr
