/*
 * Each of the two slots keeps one heap block and reuses it while it is big enough, so a returned
 * pointer holds until a larger request or a release frees it.
 */
#include "pipeline/source_pictures.h"

#include <cstdlib>

namespace kvr {

uint8_t* sourcePicture(SourcePictures& pictures, int32_t which, size_t bytes) {
    if (which < 0 || which > 1) return nullptr;
    HeldPicture& picture = pictures.held[which];
    if (picture.pixels != nullptr && picture.capacity >= bytes) return picture.pixels;
    // Freed before allocating, so old and new blocks never coexist; the old contents are lost.
    std::free(picture.pixels);
    picture.pixels = static_cast<uint8_t*>(std::malloc(bytes));
    picture.capacity = picture.pixels != nullptr ? bytes : 0;
    return picture.pixels;
}

void releaseSourcePictures(SourcePictures& pictures) {
    for (HeldPicture& picture : pictures.held) {
        std::free(picture.pixels);
        picture = HeldPicture{};
    }
}

}  // namespace kvr
