// Picture files as the project reads them:
//
//   fuzz_pnm  the host's PPM/PGM reader (tile pictures): the parser over
//             the bytes, and the file reader over the same bytes in a
//             file, which must agree with it.
//   fuzz_png  the picture path of the kvr program and the studio (a tile
//             or an upload given as PNG or any picture FFmpeg reads):
//             opened as a clip and its first frame read at its own size.
//
// A picture that is refused says why; one that is read has its size.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"

#if defined(KVR_FUZZ_PNG)
#include "tools/media/media.h"
#else
#include "host/ppm_reader.h"
#endif

namespace {

#if defined(KVR_FUZZ_PNG)
// Pictures larger than this are opened but not decoded here: decoding
// them takes gigabytes, which the program must refuse before it decodes
// (the header check is the program's, not this target's).
constexpr int64_t kLargestDecoded = int64_t{4096} * 4096;
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(KVR_FUZZ_PNG)
    static const std::string file = kvrfuzz::dataTree(kvrfuzz::TreeKind::scratch).root + "/fuzz.png";
    kvrfuzz::writeFile(file, data, size);
    try {
        std::unique_ptr<kvrmedia::Clip> clip = kvrmedia::openClip(file);
        const int width = clip->width();
        const int height = clip->height();
        if (width <= 0 || height <= 0) kvrfuzz::finding("a picture opened without a size");
        if (static_cast<int64_t>(width) * height > kLargestDecoded) return 0;
        const kvrmedia::RgbFrame frame = clip->frame(0, width, height);
        if (frame.width != width || frame.height != height ||
            frame.rgb.size() != static_cast<size_t>(width) * height * 3) {
            kvrfuzz::finding("a frame not of the picture's size");
        }
    } catch (const kvrmedia::MediaError& error) {
        if (error.what()[0] == '\0') kvrfuzz::finding("a refused picture without a reason");
    }
#else
    static const std::string file = kvrfuzz::dataTree(kvrfuzz::TreeKind::scratch).root + "/fuzz.ppm";
    std::string error;
    const std::optional<kvrhost::RgbPicture> picture = kvrhost::parsePnm(data, size, &error);
    if (picture) {
        if (picture->width < 1 || picture->width > 32767 || picture->height < 1 || picture->height > 32767)
            kvrfuzz::finding("a picture of a size outside the reader's range");
        if (picture->rgb.size() != static_cast<size_t>(picture->width) * picture->height * 3)
            kvrfuzz::finding("a picture whose pixels do not match its size");
    } else if (error.empty()) {
        kvrfuzz::finding("a refused picture without a reason");
    }
    kvrfuzz::writeFile(file, data, size);
    std::string fileError;
    const std::optional<kvrhost::RgbPicture> read = kvrhost::readPnmFile(file, &fileError);
    if (read.has_value() != picture.has_value()) kvrfuzz::finding("the file reader and the parser disagree");
    if (read && (read->width != picture->width || read->height != picture->height || read->rgb != picture->rgb))
        kvrfuzz::finding("the file reader read another picture");
    if (!read && fileError.empty()) kvrfuzz::finding("a refused file without a reason");
#endif
    return 0;
}
