// Work on a picture split into bands of rows, run on the renderer's worker
// pool: for per-row work whose rows are independent of each other, so that
// the result does not depend on how the rows are split.
#ifndef KVR_PIPELINE_ROW_BANDS_H
#define KVR_PIPELINE_ROW_BANDS_H

#include <cstdint>
#include <new>
#include <type_traits>

#include "render/fill_queue.h"
#include "render/worker_pool.h"

namespace kvr {

namespace row_bands_detail {

inline constexpr int32_t kMinRows = 16;

template <typename Work>
struct Bands {
    Work* work;
    int32_t rows;
    int32_t count;
};

template <typename Work>
void runBand(void* data, int32_t band, int32_t) {
    const Bands<Work>& bands = *static_cast<const Bands<Work>*>(data);
    const int32_t top = static_cast<int32_t>(static_cast<int64_t>(bands.rows) * band / bands.count);
    const int32_t bottom = static_cast<int32_t>(static_cast<int64_t>(bands.rows) * (band + 1) / bands.count);
    (*bands.work)(top, bottom);
}

template <typename Work>
void runKept(const void* data, int32_t top, int32_t bottom) {
    (*std::launder(static_cast<const Work*>(data)))(top, bottom);
}

}  // namespace row_bands_detail

// Calls work(top, bottom) for bands of rows that together cover 0 .. rows
// - 1 once each; on one worker, one call for all of them.
template <typename Work>
void forEachRowBand(int32_t rows, Work&& work) {
    if (rows <= 0) return;
    int32_t count = workerCount() * 2;
    if (count > rows / row_bands_detail::kMinRows) count = rows / row_bands_detail::kMinRows;
    if (count <= 1) {
        work(0, rows);
        return;
    }
    using Plain = std::remove_reference_t<Work>;
    row_bands_detail::Bands<Plain> bands{&work, rows, count};
    runTasksByRange(count, row_bands_detail::runBand<Plain>, &bands);
}

// The same for work on the pictures the field's triangles are filled
// into that must be done before the fill: while the field defers such
// work (openRowWorkDeferral), a copy of `work` is kept and the field's
// first fill does it band by band, each band before its triangles;
// otherwise it is done now. `work` is copied as bytes: it holds plain
// values only (the pictures' addresses as they are now, not a context
// that may target other pictures by the time of the fill).
template <typename Work>
void forEachRowBandBeforeFill(int32_t rows, const Work& work) {
    static_assert(std::is_trivially_copyable_v<Work> && std::is_trivially_destructible_v<Work>);
    static_assert(sizeof(Work) <= kRowWorkDataBytes && alignof(Work) <= 16);
    if (rows > 0 && deferRowWork(row_bands_detail::runKept<Work>, &work, sizeof work, rows)) return;
    forEachRowBand(rows, work);
}

}  // namespace kvr

#endif
