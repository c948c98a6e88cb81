// What tests may switch in the renderer, and nothing else does. The
// operator never calls these: it always runs the shortcuts, from a slot
// cache that starts empty when the library is loaded.
#ifndef KVR_RENDER_TEST_SEAM_H
#define KVR_RENDER_TEST_SEAM_H

namespace kvr {

// True selects the straightforward forms of the shortcuts that give the
// same bytes: spans shaded pixel by pixel by the shading functions, fills
// on the calling thread, the supersampler posing and projecting every
// entry again for every tile and averaging its samples byte by byte, and the pictures converted pixel by pixel
// with the conversion formulas instead of their tables. Off at load.
void useStraightforwardForms(bool on);
bool straightforwardForms();

// Empties the slot cache that polygons of surface kind -1 draw with, as it
// is when the operator is loaded.
void resetSlotCache();

}  // namespace kvr

#endif
