#include "render/supersample.h"

#include <emmintrin.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <thread>

#include "base/host_api.h"
#include "base/points.h"
#include "render/context.h"
#include "render/fill_queue.h"
#include "render/rasterizer.h"
#include "render/simd_level.h"
#include "render/test_seam.h"
#include "render/traversal.h"
#include "render/truncate.h"
#include "render/worker_pool.h"
#include "scene/entry_list.h"
#include "scene/scene.h"

namespace kvr {

namespace {

constexpr int kMaxPasses = 2;

// Every tile of a field draws the same passes with the same projection:
// only the tile offsets change, and the rasterizer subtracts those from
// the screen points itself. So each drawn entry of each pass is posed and
// projected once per field, on the first selected pixel, and every tile
// draws from these copies. They hold the camera points after projection
// (which snaps near-zero coordinates to 0) and the screen points, exactly
// the values a fresh posing and projection give for the tile.
struct CachedEntry {
    const PolygonRecord* polygons;
    int32_t pointCount;
    int32_t first;  // index of its first point in the pools
};

struct CachedPass {
    int32_t entryCount;
    CachedEntry entries[kSceneObjects];
};

// At most kSceneObjects entries of at most kMaxObjectVertices points per
// pass (the end marker is not kept: no polygon reads it).
constexpr int kPoolPoints = kMaxPasses * kSceneObjects * kMaxObjectVertices;
Point3 cachedCamera[kPoolPoints];
Point3 cachedScreen[kPoolPoints];
CachedPass cachedPasses[kMaxPasses];

// Poses and projects every entry renderScene would draw for the first
// `passCount` passes, in the order renderScene would, and keeps the
// points. Leaves the mirror flags and the context's point lists as the
// last pass of a tile does.
void cachePasses(RenderContext& context, const SceneSlots& scenes, int32_t passCount) {
    int32_t used = 0;
    for (int32_t p = 0; p < passCount; ++p) {
        const RenderPass& pass = context.passes[p];
        CachedPass& cached = cachedPasses[p];
        cached.entryCount = 0;
        context.mirrorX = pass.mirrorX;
        context.mirrorY = pass.mirrorY;
        forEachDrawnEntry(context, scenes, pass.sceneSlot, [&](const ObjectModel& model) {
            // The rasterizer reads only points below the vertex count (the
            // loader counts the points of the list, so they are all posed),
            // and never more than the lists hold.
            int32_t points = model.pointCount < kMaxObjectVertices ? model.pointCount : kMaxObjectVertices;
            if (points < 0) points = 0;
            std::memcpy(cachedCamera + used, context.cameraPoints, sizeof(Point3) * points);
            std::memcpy(cachedScreen + used, context.screenPoints, sizeof(Point3) * points);
            cached.entries[cached.entryCount++] = CachedEntry{model.polygons, model.pointCount, used};
            used += points;
        });
    }
}

// Draws pass `p` into the current tile from the cache: what renderScene
// does for it, without posing and projecting again.
void drawCachedPass(RenderContext& context, int32_t p) {
    const RenderPass& pass = context.passes[p];
    context.mirrorX = pass.mirrorX;
    context.mirrorY = pass.mirrorY;
    const CachedPass& cached = cachedPasses[p];
    for (int32_t e = 0; e < cached.entryCount; ++e) {
        const CachedEntry& entry = cached.entries[e];
        drawObject(context, entry.polygons, entry.pointCount, cachedScreen + entry.first, cachedCamera + entry.first);
    }
}

// A tile starts as the background pixel `at` in every sample, with
// nothing drawn in its depth values.
void startTile(uint8_t* tile, float* depth, uint32_t samples, const uint8_t* background, size_t at) {
    int32_t pixel;
    std::memcpy(&pixel, background + at * 4, 4);
    const __m128i four = _mm_set1_epi32(pixel);
    const __m128 zero = _mm_setzero_ps();
    uint32_t k = 0;
    for (; k + 4 <= samples; k += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tile + k * 4), four);
        _mm_storeu_ps(depth + k, zero);
    }
    for (; k < samples; ++k) {
        std::memcpy(tile + k * 4, &pixel, 4);
        depth[k] = 0.0f;
    }
}

// The average of a tile's samples, byte by byte, into pixel `at`, in its
// straightforward form.
void averageTileByBytes(const uint8_t* tile, uint32_t samples, uint8_t* frame, size_t at) {
    uint32_t sum[4] = {0, 0, 0, 0};
    for (uint32_t k = 0; k < samples; ++k)
        for (int c = 0; c < 4; ++c) sum[c] += tile[k * 4 + c];
    for (int c = 0; c < 4; ++c) frame[at * 4 + c] = static_cast<uint8_t>(sum[c] / samples);
}

// The same average: the exact sums of each byte, four samples to an SSE2
// addition in 16-bit lanes (a lane adds at most kMaxSupersampleSize^2 / 4
// bytes, below 65536), then the division of each sum by the count.
void averageTile(const uint8_t* tile, uint32_t samples, uint8_t* frame, size_t at) {
    if (straightforwardForms()) {
        averageTileByBytes(tile, samples, frame, at);
        return;
    }
    static_assert(kMaxSupersampleSize * kMaxSupersampleSize / 4 * 255 < 65536);
    const __m128i zero = _mm_setzero_si128();
    __m128i low = zero, high = zero;  // samples 4i, 4i + 1 and 4i + 2, 4i + 3
    uint32_t k = 0;
    for (; k + 4 <= samples; k += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tile + k * 4));
        low = _mm_add_epi16(low, _mm_unpacklo_epi8(bytes, zero));
        high = _mm_add_epi16(high, _mm_unpackhi_epi8(bytes, zero));
    }
    alignas(16) uint16_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), high);
    uint32_t sum[4];
    for (int c = 0; c < 4; ++c)
        sum[c] = static_cast<uint32_t>(lanes[c]) + lanes[4 + c] + lanes[8 + c] + lanes[12 + c];
    for (; k < samples; ++k)
        for (int c = 0; c < 4; ++c) sum[c] += tile[k * 4 + c];
    // Every grid the quality offers has a power of two of samples: then
    // the quotient is the sum shifted.
    if ((samples & (samples - 1)) == 0) {
        const int shift = __builtin_ctz(samples);
        for (int c = 0; c < 4; ++c) frame[at * 4 + c] = static_cast<uint8_t>(sum[c] >> shift);
        return;
    }
    for (int c = 0; c < 4; ++c) frame[at * 4 + c] = static_cast<uint8_t>(sum[c] / samples);
}

// The smallest of a tile's depth values (never a NaN: a depth value is
// only ever 0 or a difference that passed a comparison).
float nearestDepth(const float* depth, uint32_t samples) {
    uint32_t k = 0;
    __m128 low = _mm_set1_ps(INFINITY);
    for (; k + 4 <= samples; k += 4) low = _mm_min_ps(low, _mm_loadu_ps(depth + k));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, low);
    float nearest = lanes[0];
    for (int c = 1; c < 4; ++c) nearest = lanes[c] < nearest ? lanes[c] : nearest;
    for (; k < samples; ++k) nearest = depth[k] < nearest ? depth[k] : nearest;
    return nearest;
}

// A pass's slots, light and mirror flags into the context a tile draws with.
void usePass(RenderContext& context, const RenderPass& pass) {
    restorePass(context, pass);
    context.mirrorX = pass.mirrorX;
    context.mirrorY = pass.mirrorY;
}

// True when pixel (j, i) or one of its four neighbours inside the picture
// is marked as an edge pixel.
bool isSelected(const uint8_t* edgeMap, int32_t j, int32_t i, int32_t stride, int32_t height) {
    const uint8_t* at = edgeMap + static_cast<size_t>(i) * stride + j;
    if (at[0] == 0xFF) return true;
    if (j + 1 < stride && at[1] == 0xFF) return true;
    if (i + 1 < height && at[stride] == 0xFF) return true;
    if (j >= 1 && at[-1] == 0xFF) return true;
    if (i >= 1 && at[-stride] == 0xFF) return true;
    return false;
}

// False when no pixel of row i can be selected: no edge mark in the row or
// in the rows above and below it.
bool rowMaySelect(const uint8_t* edgeMap, int32_t i, int32_t stride, int32_t height) {
    const int32_t first = i >= 1 ? i - 1 : i;
    const int32_t last = i + 1 < height ? i + 1 : i;
    const size_t bytes = static_cast<size_t>(last - first + 1) * static_cast<size_t>(stride);
    return std::memchr(edgeMap + static_cast<size_t>(first) * stride, 0xFF, bytes) != nullptr;
}

// Calls visit(j) for every selected pixel (j, i) of row i, in column
// order: isSelected for each, sixteen pixels to an SSE2 comparison where
// all five neighbours of the sixteen lie inside the picture's rows; a row
// without edge marks near it is passed over at once.
template <typename Visit>
void forEachSelected(const uint8_t* edgeMap, int32_t i, int32_t stride, int32_t height, Visit&& visit) {
    if (!rowMaySelect(edgeMap, i, stride, height)) return;
    const uint8_t* row = edgeMap + static_cast<size_t>(i) * stride;
    const uint8_t* above = i >= 1 ? row - stride : nullptr;
    const uint8_t* below = i + 1 < height ? row + stride : nullptr;
    const __m128i marked = _mm_set1_epi8(static_cast<char>(0xFF));
    const auto load = [&](const uint8_t* at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), marked);
    };
    // Column 0 has no left neighbour: it is tested alone.
    if (isSelected(edgeMap, 0, i, stride, height)) visit(0);
    int32_t j = 1;
    for (; j + 17 <= stride; j += 16) {
        __m128i any = _mm_or_si128(_mm_or_si128(load(row + j), load(row + j - 1)), load(row + j + 1));
        if (above != nullptr) any = _mm_or_si128(any, load(above + j));
        if (below != nullptr) any = _mm_or_si128(any, load(below + j));
        uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(any));
        while (bits != 0) {
            visit(j + __builtin_ctz(bits));
            bits &= bits - 1;
        }
    }
    for (; j < stride; ++j)
        if (isSelected(edgeMap, j, i, stride, height)) visit(j);
}


// ---- Tiles drawn from a draw list, on the worker pool ----------------------
//
// Every polygon a tile would draw, in the order it would draw them: the
// passes in order, each pass's cached entries in order, each entry's
// source-carrying polygons first. A tile sends to the rasterizer only
// those polygons that its rejection test would not turn away at once:
// per row of tiles, those that reach into the row; per tile, those whose
// bounding box reaches the tile. Both tests only ever pass over polygons
// the rasterizer would reject, so every tile draws the same triangles in
// the same order as drawing every polygon.

struct DrawItem {
    const PolygonRecord* polygon;
    const Point3* screen;
    const Point3* camera;
    int32_t pointCount;
    int32_t pass;
    // Screen x range of the three vertices; usable only when `boxed`
    // (all three finite).
    double minX, maxX;
    bool boxed;
    // What its set-up gives in every tile, when `prepared`.
    bool prepared;
    TrianglePreparation preparation;
};

constexpr int32_t kDrawListCapacity = 32768;

// What one worker draws a tile with: a context of its own that targets its
// own tile and depth values, its own slot table and slot cache. Each
// starts on a cache line pair of its own, so that what one worker writes
// per tile never shares a line with another's context.
constexpr size_t kLineSpan = 128;
struct alignas(kLineSpan) TileWorker {
    RenderContext context;
    TextureSlot slots[kTextureSlotCount];
    SlotCache ownCache;
    SlotCache* cache;
    TriangleJob job;
    uint8_t tile[kMaxSupersampleSize * kMaxSupersampleSize * 4];
    float depth[kMaxSupersampleSize * kMaxSupersampleSize];
    int32_t* candidates;  // kDrawListCapacity entries

    int64_t lastTile;       // the pixel index of the tile in `tile`, -1 for none
    int64_t lastChoiceTile;  // the latest tile that chose a slot, -1 for none
    SlotCache lastChoice;   // the slot cache after that tile
    // A worker that takes up rows of another's range can go back to
    // earlier tiles: the latest tile it drew before that is kept here.
    int64_t keptTile;  // -1 for none
    uint8_t keptSamples[kMaxSupersampleSize * kMaxSupersampleSize * 4];
    float keptDepth[kMaxSupersampleSize * kMaxSupersampleSize];
};

DrawItem* drawList = nullptr;
int32_t* candidatePool = nullptr;
TileWorker* tileWorkers = nullptr;
int32_t tileWorkerCount = 0;

struct TileRun {
    const RenderContext* main;
    int32_t n;
    int32_t height;
    int32_t stride;
    int32_t itemCount;
    bool pollPerTile;  // the calling thread alone: polls as it draws
    const uint8_t* background;
    const uint8_t* edgeMap;
    uint8_t* frame;
    // The bands of a pending fill queue, filled in the same run (0 for
    // none), and the selected pixels the polls counted.
    int32_t fillBands;
    int64_t selected;
    // Work done on each row once its tiles are drawn (null for none).
    RowWorkFunction finishRow;
    const void* finishRowData;
};

// In a run that fills the pending bands: which bands are taken and which
// are filled. The bands are split into one range per worker, and a worker
// takes the bands of its own range first (top down), then those of the
// ranges after it: so the same rows go to the same worker field after
// field as far as the work allows, and their pictures stay in that
// worker's cache. (Lines of their own: every thread writes them, and
// reads the pointers beside which they would otherwise lie.)
struct alignas(kLineSpan) BandRange {
    std::atomic<int32_t> taken{0};  // bands of the range handed out, or more
};
struct FillBands {
    BandRange ranges[kMaxWorkers];
    int32_t rangeCount = 1;
    alignas(kLineSpan) std::atomic<uint8_t> filled[kMaxPendingBands];
};
FillBands bandState;

int32_t rangeStart(const TileRun& run, int32_t range) {
    return static_cast<int32_t>(static_cast<int64_t>(run.fillBands) * range / bandState.rangeCount);
}

// Takes a band nobody has taken, from `worker`'s range first, and fills
// it; false when every band is taken.
bool fillNextBand(const TileRun& run, int32_t worker) {
    const int32_t ranges = bandState.rangeCount;
    for (int32_t k = 0; k < ranges; ++k) {
        const int32_t range = (worker + k) % ranges;
        const int32_t first = rangeStart(run, range);
        const int32_t size = rangeStart(run, range + 1) - first;
        BandRange& state = bandState.ranges[range];
        if (state.taken.load(std::memory_order_relaxed) >= size) continue;
        const int32_t index = state.taken.fetch_add(1, std::memory_order_relaxed);
        if (index >= size) continue;
        const int32_t band = first + index;
        fillPendingBand(band);
        bandState.filled[band].store(1, std::memory_order_release);
        return true;
    }
    return false;
}

// Waits until the bands that hold rows i - 1 to i + 1 are filled (then the
// edge marks that select row i's pixels and the row's own pixels are
// final), filling bands nobody has taken meanwhile.
void waitForRows(const TileRun& run, int32_t i, int32_t worker) {
    const int32_t first = pendingFillBandOfRow(i >= 1 ? i - 1 : i);
    const int32_t last = pendingFillBandOfRow(i + 1 < run.height ? i + 1 : i);
    for (int32_t band = first; band <= last; ++band) {
        // A short spin, then the processor is given up between looks: the
        // thread filling the band may be waiting for one.
        for (int32_t spins = 0; bandState.filled[band].load(std::memory_order_acquire) == 0; ++spins) {
            if (fillNextBand(run, worker)) continue;
            if (spins < 64)
                _mm_pause();
            else
                std::this_thread::yield();
        }
    }
}

// The context's point lists and mirror flags, kept while the passes are
// cached before the field is filled, for the case that no pixel turns out
// to be selected (when the tile-by-tile form never caches them).
Point3 keptCamera[kPointListCapacity];
Point3 keptScreen[kPointListCapacity];
int32_t keptMirrorX = 0, keptMirrorY = 0;

void keepPointLists(const RenderContext& context) {
    std::memcpy(keptCamera, context.cameraPoints, sizeof keptCamera);
    std::memcpy(keptScreen, context.screenPoints, sizeof keptScreen);
    keptMirrorX = context.mirrorX;
    keptMirrorY = context.mirrorY;
}

void restorePointLists(RenderContext& context) {
    std::memcpy(context.cameraPoints, keptCamera, sizeof keptCamera);
    std::memcpy(context.screenPoints, keptScreen, sizeof keptScreen);
    context.mirrorX = keptMirrorX;
    context.mirrorY = keptMirrorY;
}

// Appends the polygons of every cached entry of the first `passCount`
// passes in drawing order; false when they do not fit. Sets `anyKindMinus1`
// when a drawable polygon draws with the slot cache of earlier ones.
bool buildDrawList(const RenderContext& context, int32_t passCount, int32_t& count, bool& anyKindMinus1) {
    count = 0;
    anyKindMinus1 = false;
    for (int32_t p = 0; p < passCount; ++p) {
        // The context a tile draws this pass with, but for the tile offset.
        RenderContext passContext = context;
        TextureSlot slots[kTextureSlotCount];
        for (int k = 0; k < kTextureSlotCount; ++k) slots[k] = context.textureSlots[k];
        passContext.textureSlots = slots;
        usePass(passContext, context.passes[p]);

        const CachedPass& cached = cachedPasses[p];
        for (int32_t e = 0; e < cached.entryCount; ++e) {
            const CachedEntry& entry = cached.entries[e];
            const Point3* screen = cachedScreen + entry.first;
            const Point3* camera = cachedCamera + entry.first;
            for (int round = 0; round < 2; ++round) {
                const bool sources = round == 0;
                for (const PolygonRecord* polygon = entry.polygons; polygon->vertexIndex[0] != -1; ++polygon) {
                    if (carriesSource(*polygon) != sources) continue;
                    if (count == kDrawListCapacity) return false;
                    DrawItem& item = drawList[count++];
                    item.polygon = polygon;
                    item.screen = screen;
                    item.camera = camera;
                    item.pointCount = entry.pointCount;
                    item.pass = p;
                    item.boxed = false;
                    item.prepared = false;
                    if (!hasDrawableIndices(*polygon, entry.pointCount)) {
                        item.polygon = nullptr;  // draws nothing in any tile
                        continue;
                    }
                    if (polygon->surfaceKind == -1) anyKindMinus1 = true;
                    item.prepared =
                        prepareTriangle(passContext, *polygon, screen, camera, entry.pointCount, item.preparation);
                    const int32_t* index = polygon->vertexIndex;
                    double x[3];
                    bool finite = true;
                    for (int k = 0; k < 3; ++k) {
                        x[k] = screen[index[k]].x;
                        finite = finite && std::isfinite(x[k]);
                    }
                    if (finite) {
                        item.minX = std::fmin(x[0], std::fmin(x[1], x[2]));
                        item.maxX = std::fmax(x[0], std::fmax(x[1], x[2]));
                        item.boxed = true;
                    }
                }
            }
        }
    }
    return true;
}

// True when every vertex of the item lies above or every one below the
// rows of a tile at offset `offsetY`: the rasterizer's own test on y.
bool rowRejects(const DrawItem& item, double offsetY, double size) {
    const int32_t* index = item.polygon->vertexIndex;
    const double y0 = item.screen[index[0]].y - offsetY;
    const double y1 = item.screen[index[1]].y - offsetY;
    const double y2 = item.screen[index[2]].y - offsetY;
    if (y0 < 0.0 && y1 < 0.0 && y2 < 0.0) return true;
    if (y0 > size && y1 > size && y2 > size) return true;
    return false;
}

// True when the item's box lies more than a pixel to the left or right of
// a tile at offset `offsetX`: then every vertex's x after the offset is
// below -1 or above size + 1, which the rasterizer rejects.
bool boxMisses(const DrawItem& item, double offsetX, double size) {
    if (!item.boxed) return false;
    return item.maxX < offsetX - 1.0 || item.minX > offsetX + size + 1.0;
}

[[gnu::always_inline]] inline void drawTile(const TileRun& run, TileWorker& worker, int32_t j, int32_t i,
                                            int32_t candidateCount) {
    const int32_t n = run.n;
    const uint32_t samples = static_cast<uint32_t>(n * n);
    const size_t at = static_cast<size_t>(i) * run.stride + j;
    RenderContext& context = worker.context;
    if (static_cast<int64_t>(at) < worker.lastTile && worker.lastTile > worker.keptTile) {
        std::memcpy(worker.keptSamples, worker.tile, samples * 4);
        std::memcpy(worker.keptDepth, worker.depth, samples * sizeof(float));
        worker.keptTile = worker.lastTile;
    }
    startTile(worker.tile, worker.depth, samples, run.background, at);
    context.tileOffsetX = j * n + n / 2;
    context.tileOffsetY = i * n + n / 2;
    if (run.pollPerTile) {
        for (int32_t k = 0; k < run.itemCount; ++k) opChkAbort();
    } else {
        // Without a slot chosen yet in this tile; no polygon of the list
        // reads the cache before choosing (no kind -1 on the pool).
        *worker.cache = SlotCache{};
    }

    const double offsetX = context.tileOffsetX;
    const double size = n;
    // The same area in every set-up of the tile.
    const bool fits = drawingAreaFits(context);
    // Until a triangle is filled, every depth value is 0 and nothing is
    // hidden.
    bool anyFilled = false;
    int32_t pass = -1;
    for (int32_t c = 0; c < candidateCount; ++c) {
        const DrawItem& item = drawList[worker.candidates[c]];
        if (boxMisses(item, offsetX, size)) continue;
        if (item.pass != pass) {
            pass = item.pass;
            usePass(context, run.main->passes[pass]);
        }
        if (!fits) continue;
        const bool drawn =
            item.prepared
                ? setUpPreparedInFittingArea(context, *worker.cache, *item.polygon, item.screen, item.preparation,
                                             worker.job)
                : setUpTriangle(context, *worker.cache, *item.polygon, item.screen, item.camera, item.pointCount,
                                worker.job);
        if (!drawn) continue;
        if (anyFilled && fillIsHidden(context, worker.job, nearestDepth(worker.depth, samples))) continue;
        fillTriangleOnce(context, worker.job);
        anyFilled = true;
    }

    averageTile(worker.tile, samples, run.frame, at);

    worker.lastTile = static_cast<int64_t>(at);
    if (!run.pollPerTile && worker.cache->filled && static_cast<int64_t>(at) > worker.lastChoiceTile) {
        worker.lastChoiceTile = static_cast<int64_t>(at);
        worker.lastChoice = *worker.cache;
    }
}

// The selected pixels of a row are drawn a batch at a time, in column
// order, so that the background pixel each tile starts from is asked of
// the memory one tile ahead.
constexpr int32_t kRowBatch = 64;

// One row of pixels: every selected pixel's tile.
[[gnu::always_inline]] inline void drawTileRowBody(void* data, int32_t i, int32_t workerIndex) {
    const TileRun& run = *static_cast<const TileRun*>(data);
    TileWorker& worker = tileWorkers[workerIndex];
    int32_t candidateCount = -1;
    int32_t columns[kRowBatch];
    int32_t count = 0;
    const uint8_t* const rowBackground = run.background + static_cast<size_t>(i) * run.stride * 4;
    const auto drawBatch = [&]() {
        for (int32_t k = 0; k < count; ++k) {
            if (k + 1 < count) __builtin_prefetch(rowBackground + static_cast<size_t>(columns[k + 1]) * 4);
            drawTile(run, worker, columns[k], i, candidateCount);
        }
        count = 0;
    };
    forEachSelected(run.edgeMap, i, run.stride, run.height, [&](int32_t j) {
        if (candidateCount < 0) {
            const double offsetY = static_cast<double>(i * run.n + run.n / 2);
            candidateCount = 0;
            for (int32_t k = 0; k < run.itemCount; ++k) {
                const DrawItem& item = drawList[k];
                if (item.polygon == nullptr || rowRejects(item, offsetY, run.n)) continue;
                worker.candidates[candidateCount++] = k;
            }
        }
        columns[count++] = j;
        if (count == kRowBatch) drawBatch();
    });
    drawBatch();
}

// drawTileRow once per SIMD level, each with all it calls inline compiled
// for the level's instruction set (the rasterizer's set-up and fill are
// the level's own there too): the same IEEE operations in the same order,
// no contraction into fused multiply-adds.
[[gnu::flatten]] void drawTileRowSse2(void* data, int32_t i, int32_t workerIndex) {
    drawTileRowBody(data, i, workerIndex);
}

[[gnu::flatten, gnu::target("arch=x86-64-v3")]] void drawTileRowAvx2(void* data, int32_t i, int32_t workerIndex) {
    drawTileRowBody(data, i, workerIndex);
}

[[gnu::flatten, gnu::target("arch=x86-64-v4")]] void drawTileRowAvx512(void* data, int32_t i, int32_t workerIndex) {
    drawTileRowBody(data, i, workerIndex);
}

// One row of pixels, by the copy of the level the renderer runs at.
void drawTileRow(void* data, int32_t i, int32_t workerIndex) {
    switch (simdLevel()) {
        case SimdLevel::avx2:
            drawTileRowAvx2(data, i, workerIndex);
            return;
        case SimdLevel::avx512:
            drawTileRowAvx512(data, i, workerIndex);
            return;
        case SimdLevel::sse2:
            break;
    }
    drawTileRowSse2(data, i, workerIndex);
}

// A task of the pool's run: a row of tiles, once the bands of the pending
// fill it reads are filled (filling bands meanwhile). The rows go to the
// workers by ranges, as the bands do: a worker fills its own bands first
// and draws the tiles of their rows while their pictures are in its cache.
void fillOrDrawTileRow(void* data, int32_t i, int32_t workerIndex) {
    const TileRun& run = *static_cast<const TileRun*>(data);
    if (run.fillBands > 0) waitForRows(run, i, workerIndex);
    drawTileRow(data, i, workerIndex);
    if (run.finishRow != nullptr) run.finishRow(run.finishRowData, i, i + 1);
}

void pollForTiles(void* data) {
    TileRun& run = *static_cast<TileRun*>(data);
    // Counted apart from the run, which the pool's threads read as they
    // draw.
    int64_t selected = 0;
    for (int32_t i = 0; i < run.height; ++i) {
        if (run.fillBands > 0) waitForRows(run, i, 0);
        forEachSelected(run.edgeMap, i, run.stride, run.height, [&](int32_t) {
            ++selected;
            for (int32_t k = 0; k < run.itemCount; ++k) opChkAbort();
        });
    }
    run.selected = selected;
}

// A pixel is selected exactly when some pixel of the picture is marked
// (the marked one itself is).
bool anyPixelSelected(const uint8_t* edgeMap, int32_t stride, int32_t height) {
    return std::memchr(edgeMap, 0xFF, static_cast<size_t>(stride) * static_cast<size_t>(height)) != nullptr;
}

// Draws every selected pixel's tile from the draw list, on the pool when
// `parallel`, else on the calling thread in pixel order. With `fillBands`
// (only in parallel) the pending fill's bands are filled in the same run,
// each row of tiles (and of polls) waiting for the bands it reads and
// filling bands meanwhile.
// `finishRow`, if any, is done on every row once the row is final: in
// parallel right after its tiles. Returns the number of selected pixels
// when parallel.
int64_t drawTilesFromList(RenderContext& context, int32_t n, int32_t height, int32_t stride, int32_t passCount,
                          int32_t itemCount, bool parallel, uint8_t* frame, int32_t fillBands = 0,
                          RowWorkFunction finishRow = nullptr, const void* finishRowData = nullptr) {
    const int32_t workers = parallel ? (workerCount() < tileWorkerCount ? workerCount() : tileWorkerCount) : 1;
    for (int32_t w = 0; w < workers; ++w) {
        TileWorker& worker = tileWorkers[w];
        worker.context = context;
        for (int k = 0; k < kTextureSlotCount; ++k) worker.slots[k] = context.textureSlots[k];
        worker.context.textureSlots = worker.slots;
        worker.context.colourTarget = worker.tile;
        worker.context.depthBuffer = worker.depth;
        worker.cache = workers == 1 ? &callingThreadSlotCache() : &worker.ownCache;
        worker.lastTile = -1;
        worker.lastChoiceTile = -1;
        worker.keptTile = -1;
    }
    TileRun run{&context, n,     height, stride, itemCount, workers == 1, context.background, context.edgeMap,
                frame,    workers == 1 ? 0 : fillBands, 0, workers == 1 ? nullptr : finishRow, finishRowData};
    if (workers == 1) {
        for (int32_t i = 0; i < height; ++i) drawTileRow(&run, i, 0);
        if (finishRow != nullptr) finishRow(finishRowData, 0, height);
    } else {
        // The abort polls of every tile's polygons, from the calling
        // thread while the pool draws: one per polygon of the list for
        // every selected pixel, as many as drawing the tiles one by one
        // makes.
        bandState.rangeCount = workers;
        for (int32_t range = 0; range < workers; ++range) bandState.ranges[range].taken.store(0, std::memory_order_relaxed);
        for (int32_t band = 0; band < run.fillBands; ++band) bandState.filled[band].store(0, std::memory_order_relaxed);
        // Every band holds a row whose task waits for it, so every band
        // is filled by the end of the run.
        runTasksByRange(height, fillOrDrawTileRow, &run, pollForTiles, &run);
    }

    // What the tiles leave behind, as drawing them one after another
    // would: the last tile's samples and depths, the last pass's slots and
    // light, and the slot cache of the last tile that chose a slot.
    int64_t lastTile = -1;
    const uint8_t* lastSamples = nullptr;
    const float* lastDepth = nullptr;
    const TileWorker* lastChoice = nullptr;
    for (int32_t w = 0; w < workers; ++w) {
        const TileWorker& worker = tileWorkers[w];
        if (worker.lastTile > lastTile) {
            lastTile = worker.lastTile;
            lastSamples = worker.tile;
            lastDepth = worker.depth;
        }
        if (worker.keptTile > lastTile) {
            lastTile = worker.keptTile;
            lastSamples = worker.keptSamples;
            lastDepth = worker.keptDepth;
        }
        if (worker.lastChoiceTile >= 0 && (lastChoice == nullptr || worker.lastChoiceTile > lastChoice->lastChoiceTile))
            lastChoice = &worker;
    }
    if (workers > 1 && lastChoice != nullptr) callingThreadSlotCache() = lastChoice->lastChoice;
    if (lastSamples != nullptr) {
        const size_t samples = static_cast<size_t>(n) * n;
        std::memcpy(context.supersampleTile, lastSamples, samples * 4);
        std::memcpy(context.depthBuffer, lastDepth, samples * sizeof(float));
        if (passCount > 0) restorePass(context, context.passes[passCount - 1]);
    }
    return run.selected;
}

// The tiles of a field whose last fill is still pending, drawn in the same
// run of the pool as that fill: the passes are cached and the draw list
// built first (from the scenes alone), then the pool fills the bands and
// draws each row of tiles as soon as the rows it reads are filled, while
// the calling thread polls for each row as soon as its marks are final.
// Where that cannot be (a draw list too long, or polygons that draw with
// an earlier tile's slot), the fill is run first and the tiles are drawn
// as supersampleEdges would draw them. Returns false when the tiles are
// still to be drawn one by one, with the passes cached.
bool drawTilesBesideFill(RenderContext& context, const SceneSlots& scenes, int32_t n, int32_t height,
                         int32_t stride, int32_t passCount, uint8_t* frame) {
    keepPointLists(context);
    cachePasses(context, scenes, passCount);
    int32_t itemCount = 0;
    bool anyKindMinus1 = false;
    const bool built = buildDrawList(context, passCount, itemCount, anyKindMinus1);
    if (!built || anyKindMinus1) {
        runPendingFill();
        if (!anyPixelSelected(context.edgeMap, stride, height)) {
            restorePointLists(context);
            return true;
        }
        if (!built) return false;
        drawTilesFromList(context, n, height, stride, passCount, itemCount, false, frame);
        return true;
    }
    // The rows are final once their tiles are drawn: what the field does
    // with them next (writing them back) is done in the same run.
    RowWorkFunction finishRow = nullptr;
    const void* finishRowData = nullptr;
    takeRowFinish(finishRow, finishRowData);
    const int64_t selected = drawTilesFromList(context, n, height, stride, passCount, itemCount, true, frame,
                                               pendingFillBands(), finishRow, finishRowData);
    finishPendingFill();
    if (selected == 0) restorePointLists(context);
    return true;
}

}  // namespace

bool allocateSupersampleWorkers(int32_t workers) {
    releaseSupersampleWorkers();
    if (workers < 1) workers = 1;
    // Storage only, written before it is read in every field.
    drawList = static_cast<DrawItem*>(std::malloc(sizeof(DrawItem) * kDrawListCapacity));
    candidatePool = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * kDrawListCapacity * workers));
    tileWorkers = static_cast<TileWorker*>(std::aligned_alloc(alignof(TileWorker), sizeof(TileWorker) * workers));
    if (drawList == nullptr || candidatePool == nullptr || tileWorkers == nullptr) {
        releaseSupersampleWorkers();
        return false;
    }
    for (int32_t w = 0; w < workers; ++w)
        tileWorkers[w].candidates = candidatePool + static_cast<size_t>(kDrawListCapacity) * w;
    tileWorkerCount = workers;
    return true;
}

void releaseSupersampleWorkers() {
    std::free(drawList);
    std::free(candidatePool);
    std::free(tileWorkers);
    drawList = nullptr;
    candidatePool = nullptr;
    tileWorkers = nullptr;
    tileWorkerCount = 0;
}

void supersampleEdges(RenderContext& context, const SceneSlots& scenes) {
    const int32_t n = context.supersampleSize;
    // Nothing to do without a grid; a grid larger than the quality choice
    // offers is not one the tile buffer was made for.
    // The field's last fill, if left pending, is run first when there are
    // no tiles to draw beside it.
    if (n <= 0 || n > kMaxSupersampleSize || context.supersampleTile == nullptr || context.background == nullptr ||
        !drawingAreaFits(context)) {
        runPendingFill();
        return;
    }

    uint8_t* const frame = context.colourTarget;
    const int32_t height = truncToInt32(context.screenHeight);
    const int32_t stride = context.rowStride;
    const TileDrawing tiles(context, context.supersampleTile, n);

    const int32_t passCount =
        context.passCount < 0 ? 0 : (context.passCount > kMaxPasses ? kMaxPasses : context.passCount);
    const bool fromCache = !straightforwardForms();
    bool cached = false;

    // The shortcut: pose and project once, then draw the tiles from the
    // draw list. Passes are cached only when some pixel is selected, as
    // the first selected pixel does in the tile-by-tile form.
    bool done = false;
    if (fillPending()) {
        if (fromCache && drawList != nullptr && workerCount() > 1 && tileWorkerCount >= workerCount() &&
            pendingFillRows() == height) {
            done = drawTilesBesideFill(context, scenes, n, height, stride, passCount, frame);
            cached = !done;
        }
        runPendingFill();
    }
    if (!done && !cached && fromCache && drawList != nullptr && anyPixelSelected(context.edgeMap, stride, height)) {
        cachePasses(context, scenes, passCount);
        cached = true;
        int32_t itemCount = 0;
        bool anyKindMinus1 = false;
        if (buildDrawList(context, passCount, itemCount, anyKindMinus1)) {
            // A kind -1 polygon draws with the slot chosen before it, which
            // can be in an earlier tile: such fields keep the tile order.
            drawTilesFromList(context, n, height, stride, passCount, itemCount, !anyKindMinus1, frame);
            done = true;
        }
    }

    const uint32_t samples = static_cast<uint32_t>(n * n);
    uint8_t* const tile = context.supersampleTile;
    for (int32_t i = 0; i < height && !done; ++i) {
        for (int32_t j = 0; j < stride; ++j) {
            if (!isSelected(context.edgeMap, j, i, stride, height)) continue;
            const size_t at = static_cast<size_t>(i) * stride + j;

            startTile(tile, context.depthBuffer, samples, context.background, at);
            context.tileOffsetX = j * n + n / 2;
            context.tileOffsetY = i * n + n / 2;

            if (fromCache && !cached) {
                cachePasses(context, scenes, passCount);
                cached = true;
            }
            for (int32_t p = 0; p < passCount; ++p) {
                const RenderPass& pass = context.passes[p];
                restorePass(context, pass);
                if (fromCache)
                    drawCachedPass(context, p);
                else
                    renderScene(context, scenes, pass.sceneSlot, pass.mirrorX, pass.mirrorY);
            }

            averageTile(tile, samples, frame, at);
        }
    }
}

}  // namespace kvr
