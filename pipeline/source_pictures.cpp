#include "pipeline/source_pictures.h"

#include <cstdlib>

namespace kvr {

namespace {

struct HeldPicture {
    uint8_t* pixels = nullptr;
    size_t capacity = 0;
};

HeldPicture held[2];

}  // namespace

uint8_t* sourcePicture(int32_t which, size_t bytes) {
    if (which < 0 || which > 1) return nullptr;
    HeldPicture& picture = held[which];
    if (picture.pixels != nullptr && picture.capacity >= bytes) return picture.pixels;
    std::free(picture.pixels);
    picture.pixels = static_cast<uint8_t*>(std::malloc(bytes));
    picture.capacity = picture.pixels != nullptr ? bytes : 0;
    return picture.pixels;
}

void releaseSourcePictures() {
    for (HeldPicture& picture : held) {
        std::free(picture.pixels);
        picture = HeldPicture{};
    }
}

}  // namespace kvr
