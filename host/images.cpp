// hximage: the host's images, and the registry that lends and takes them
// back. Every image the host hands out (allocated, field, tile picture,
// host scene field) is registered here until it is freed or put back.
#include <cstring>
#include <new>

#include "host/host_state.h"

namespace kvrhost {

namespace detail {


// Looks only at the record's numbers. A visible part of zero width or height passes, provided its
// offset is not beyond the edge of the allocation.
bool geometryValid(const FieldImage& image) {
    if (image.pixels == nullptr) return false;
    if (image.allocatedWidth <= 0 || image.allocatedHeight <= 0) return false;
    if (image.left < 0 || image.top < 0 || image.visibleWidth < 0 || image.visibleHeight < 0) {
        return false;
    }
    // The 16-bit fields are promoted to int before the addition, so even 32767 + 32767 = 65534
    // does not wrap to a negative sum that would pass.
    return image.left + image.visibleWidth <= image.allocatedWidth &&
           image.top + image.visibleHeight <= image.allocatedHeight;
}

bool recordUnchanged(const HostImage& host) {
    // Compares the buffer address and the geometry with the copy registerImage() took; pixel
    // contents are not compared, so writing into the picture leaves the answer true.
    const FieldImage& a = host.image;
    const FieldImage& b = host.original;
    return a.pixels == b.pixels && a.allocatedWidth == b.allocatedWidth &&
           a.allocatedHeight == b.allocatedHeight && a.left == b.left && a.top == b.top &&
           a.visibleWidth == b.visibleWidth && a.visibleHeight == b.visibleHeight;
}

namespace {

// Makes `host` a host image with its storage already in place.
FieldImage* registerImage(std::unique_ptr<HostImage> host, int width, int height, int left, int top,
                          int visibleWidth, int visibleHeight, ImageOrigin origin) {
    HostState& s = state();
    // The pointer stays good only while `storage` is not resized, so the vector must have its
    // final size before this point.
    host->image.pixels = host->storage.data();
    host->image.allocatedWidth = static_cast<int16_t>(width);
    host->image.allocatedHeight = static_cast<int16_t>(height);
    host->image.left = static_cast<int16_t>(left);
    host->image.top = static_cast<int16_t>(top);
    host->image.visibleWidth = static_cast<int16_t>(visibleWidth);
    host->image.visibleHeight = static_cast<int16_t>(visibleHeight);
    host->origin = origin;
    // A number is used up only here, so an allocation that failed earlier leaves no gap in the
    // serials.
    host->serial = s.nextSerial++;
    // Taken once every field of the record is set; recordUnchanged() measures later changes
    // against this copy.
    host->original = host->image;
    // Read before `host` is moved from. The HostImage itself stays put on the heap, so this
    // address, which is also the map key, survives any rehash.
    FieldImage* record = &host->image;
    s.freedImages.erase(record);  // the address may be reused by a new image
    s.images.emplace(record, std::move(host));
    return record;
}

}  // namespace

FieldImage* createImage(int width, int height, int left, int top, int visibleWidth,
                        int visibleHeight, ImageOrigin origin, uint8_t fill) {
    std::unique_ptr<HostImage> host;
    try {
        host = std::make_unique<HostImage>();
        // The casts come before the multiplication because the largest size, 32767 x 32767 x 4 =
        // 4294705156 bytes, does not fit in an int.
        host->storage.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u, fill);
    } catch (const std::bad_alloc&) {
        recordRefusal("image of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels: the host has no memory for it");
        return nullptr;
    }
    return registerImage(std::move(host), width, height, left, top, visibleWidth, visibleHeight, origin);
}

FieldImage* lendPicture(YcbcrImage&& picture, ImageOrigin origin) {
    const FieldMargins& m = state().margins;
    // Without margins the picture's own pixels are the image, as laid out.
    if (m.left == 0 && m.right == 0 && m.top == 0 && m.bottom == 0 && picture.width > 0 && picture.height > 0 &&
        picture.width <= kMaxImageSide && picture.height <= kMaxImageSide &&
        picture.pixels.size() == static_cast<size_t>(picture.width) * picture.height * 4u) {
        std::unique_ptr<HostImage> host;
        try {
            host = std::make_unique<HostImage>();
        } catch (const std::bad_alloc&) {
            recordRefusal("image of " + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                          " pixels: the host has no memory for it");
            return nullptr;
        }
        // Moving the vector hands over its buffer without copying a pixel. The record is allocated
        // first, so a failure there leaves the caller's picture untouched.
        host->storage = std::move(picture.pixels);
        return registerImage(std::move(host), picture.width, picture.height, 0, 0, picture.width, picture.height,
                             origin);
    }
    // Reached with margins set or with a picture that fails the checks above; the copying overload
    // adds the margins or records the fault.
    return lendPicture(static_cast<const YcbcrImage&>(picture), origin);
}

FieldImage* lendPicture(const YcbcrImage& picture, ImageOrigin origin) {
    const FieldMargins& m = state().margins;
    // With margins of 2 left, 3 right and 1 top, a 720 x 576 picture gets an allocation of 725 x
    // 577, and it is this enlarged size that must fit in 16 bits.
    const int width = picture.width + m.left + m.right;
    const int height = picture.height + m.top + m.bottom;
    if (picture.width <= 0 || picture.height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
        picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height * 4u) {
        recordFault("a clip picture of " + std::to_string(picture.width) + " x " +
                    std::to_string(picture.height) + " cannot be lent as a field");
        return nullptr;
    }
    // Guard bytes everywhere, the picture over the visible part.
    FieldImage* image =
        createImage(width, height, m.left, m.top, picture.width, picture.height, origin, kGuardByte);
    if (image == nullptr) return nullptr;
    for (int y = 0; y < picture.height; ++y) {
        // Rows are a full allocated width apart, not a picture width. In the 725-wide example, row
        // 0 starts at byte 4 * (1 * 725 + 2) = 2908.
        uint8_t* row = image->pixels + 4 * (static_cast<size_t>(y + m.top) * width + m.left);
        std::memcpy(row, picture.at(0, y), static_cast<size_t>(picture.width) * 4u);
    }
    return image;
}

// Looks the address up without dereferencing it, so a foreign or already freed pointer may be
// passed. The result is valid until the image is released.
HostImage* findImage(const FieldImage* image) {
    auto it = state().images.find(image);
    return it == state().images.end() ? nullptr : it->second.get();
}

void releaseImage(const FieldImage* image) {
    // Destroys the record and its pixels; from here on `image` serves only as an address. Callers
    // check findImage() first, since an unknown pointer would also be noted as freed.
    state().images.erase(image);
    state().freedImages.insert(image);
}

// Drops open tile requests as well. The image addresses do not go into freedImages, so a later
// opFreeImage() on one reports a pointer that is not a host image, not a double free.
void releaseAllImages() {
    state().images.clear();
    state().tileRequests.clear();
}

}  // namespace detail

int liveImageCount() { return static_cast<int>(detail::state().images.size()); }

// Several calls can be marked, and each mark stays until reset().
void failAllocImageCall(int n) { detail::state().failingAllocCalls.insert(n); }

int64_t imageSerial(const FieldImage* image) {
    const detail::HostImage* host = detail::findImage(image);
    return host == nullptr ? -1 : host->serial;
}

YcbcrImage copyVisible(const FieldImage& image) {
    YcbcrImage copy = makeImage(image.visibleWidth, image.visibleHeight);
    // When the visible part runs past the allocation, no source pixel is read and the copy keeps
    // its zeroes.
    if (!detail::geometryValid(image)) return copy;
    for (int y = 0; y < image.visibleHeight; ++y) {
        // The source steps by the allocated width and skips the left and top offsets, while the
        // copy is packed, so the rows must be copied one at a time.
        const uint8_t* row =
            image.pixels + 4 * (static_cast<size_t>(y + image.top) * image.allocatedWidth + image.left);
        std::memcpy(copy.at(0, y), row, static_cast<size_t>(image.visibleWidth) * 4u);
    }
    return copy;
}

}  // namespace kvrhost

using namespace kvrhost;
using namespace kvrhost::detail;

// A new image with zeroed pixels; (-1, -1) asks for the field size.
// Sizes outside 1 .. 32767 are refused with null.
KVR_HOST_API FieldImage* opAllocImage(int32_t width, int32_t height, int32_t kind, int32_t flags) {
    HostState& s = state();
    // Counted before any check, so a call refused for its size also uses up a number for
    // failAllocImageCall().
    const int call = s.allocCalls++;
    FieldImage* image = nullptr;
    // Both must be -1; a single -1 is refused as a bad size. When no field size is known the
    // values stay -1 and end in the same refusal.
    if (width == -1 && height == -1) {
        if (std::optional<std::pair<int, int>> size = fieldSize()) {
            width = size->first;
            height = size->second;
        }
    }
    const bool sizeOk = width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide;
    if (!sizeOk) {
        recordRefusal("image of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels: sizes must be 1 .. " + std::to_string(kMaxImageSide));
    } else if (s.failingAllocCalls.count(call) != 0) {
        recordRefusal("image of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels: refused as the caller asked (allocation " + std::to_string(call) + ")");
    } else {
        // Field margins are not applied here: the visible part is the whole allocation.
        image = createImage(width, height, 0, 0, width, height, ImageOrigin::allocated);
    }
    // The trace shows the resolved size: with a 720 x 576 field, a (-1, -1) request is recorded as
    // 720, 576.
    recordCall("opAllocImage", {width, height, kind, flags}, image ? findImage(image)->serial : 0);
    return image;
}

// Frees a host image; null is a no-op. A pointer the host does not own,
// or one already freed, is reported and left alone.
KVR_HOST_API void opFreeImage(FieldImage* image) {
    if (image == nullptr) {
        recordCall("opFreeImage", {0}, 0);
        return;
    }
    // The image's origin is not checked, so a lent field or scene field can be freed here as well
    // as an allocated image.
    HostImage* host = findImage(image);
    if (host == nullptr) {
        recordCall("opFreeImage", {-1}, 0);
        // The set of freed addresses only chooses the wording; both cases count as a fault and
        // release nothing.
        recordFault(state().freedImages.count(image) != 0
                        ? "opFreeImage: image freed twice"
                        : "opFreeImage: pointer is not a host image");
        return;
    }
    // Must precede the release, which destroys `host` and its serial.
    recordCall("opFreeImage", {host->serial}, 0);
    releaseImage(image);
}
