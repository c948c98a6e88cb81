// Picture files as the project reads them:
//
//   fuzz_pnm  the host's PPM/PGM reader (tile pictures): the parser over
//             the bytes, and the file reader over the same bytes in a
//             file, which must agree with it.
//   fuzz_png  the picture path of the kvr program and the studio (a tile
//             or an upload given as PNG or any picture FFmpeg reads): the
//             size its header declares checked against the largest frame,
//             then opened as a clip and its first frame read at its own
//             size, which must be within what the check let through.
//
// A picture that is refused says why; one that is read has its size.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"

#if defined(KVR_FUZZ_PNG)
#include "tools/media/media.h"
#include "tools/job/command_errors.h"
#include "tools/job/picture_size.h"
#else
#include "host/ppm_reader.h"
#endif

namespace {

#if defined(KVR_FUZZ_PNG)
// The largest tile picture the program takes.
constexpr int kLargestWidth = 3840;
constexpr int kLargestHeight = 2160;
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(KVR_FUZZ_PNG)
    static const std::string file = kvrfuzz::dataTree(kvrfuzz::TreeKind::scratch).root + "/fuzz.png";
    kvrfuzz::writeFile(file, data, size);
    try {
        kvrtool::checkPictureSize(file, "the tile picture", kLargestWidth, kLargestHeight);
    } catch (const kvrtool::Failure& failure) {
        if (std::string(failure.what()).find("the tile picture") == std::string::npos)
            kvrfuzz::finding("a refused picture not named");
        return 0;
    }
    try {
        std::unique_ptr<kvrmedia::Clip> clip = kvrmedia::openClip(file);
        const int width = clip->width();
        const int height = clip->height();
        if (width <= 0 || height <= 0) kvrfuzz::finding("a picture opened without a size");
        // The program checks the opened size too, before decoding: a file
        // may hold a larger picture after a small one's header.
        try {
            kvrtool::checkOpenedSize("the tile picture", width, height, kLargestWidth, kLargestHeight);
        } catch (const kvrtool::Failure&) {
            return 0;
        }
        if (width > kLargestWidth || height > kLargestHeight) {
            std::fprintf(stderr, "kvrfuzz: FFmpeg opens it as %d x %d\n", width, height);
            kvrfuzz::finding("a picture larger than the size check allows reached the decoder");
        }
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
