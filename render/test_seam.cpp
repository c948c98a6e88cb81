/*
 * Keeps one shared flag, which supersampleEdges reads afresh on each call.
 */
#include "render/test_seam.h"

#include "render/rasterizer.h"

namespace kvr {
namespace {
bool straightforward = false;
}  // namespace

void useStraightforwardForms(bool on) { straightforward = on; }
bool straightforwardForms() { return straightforward; }

// `filled` goes back to false until a slot is chosen again.
void resetSlotCache() { callingThreadSlotCache() = SlotCache{}; }

}  // namespace kvr
