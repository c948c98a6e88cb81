// The size a picture file declares in its header, read before the picture
// is decoded: a small file can declare a picture of gigabytes (a PNG of
// 16000 x 16000 pixels compresses to 31 KB), and decoding it first would
// take that memory.
#ifndef KVR_TOOLS_JOB_PICTURE_SIZE_H
#define KVR_TOOLS_JOB_PICTURE_SIZE_H

#include <cstdint>
#include <optional>
#include <string>

namespace kvrtool {

struct PictureHeader {
    const char* format;  // "PNG", "JPEG", "GIF", "BMP", "PPM", "PGM"
    int64_t width = 0, height = 0;
};

// The header of a PNG, JPEG, GIF, BMP or binary PPM/PGM file, from its
// first 64 KiB; nothing for a file of another kind (a video, say) or one
// that cannot be opened as a regular file.
std::optional<PictureHeader> readPictureHeader(const std::string& path);

// The largest picture a clip may be (it is scaled down to the frame): two
// of the largest frames each way.
inline constexpr int64_t kMaxClipPictureWidth = 7680;
inline constexpr int64_t kMaxClipPictureHeight = 4320;

// Throws Failure naming `what` ("the tile picture x.png") when the file is
// a picture whose header declares more than `maxWidth` x `maxHeight`, or
// no size at all.
void checkPictureSize(const std::string& path, const std::string& what, int64_t maxWidth, int64_t maxHeight);

// Throws Failure naming `what` when a clip, once opened, is larger than
// `maxWidth` x `maxHeight`, before any of its frames is decoded. The header
// check alone is not enough: a file may begin with a small picture's header
// and hold a larger picture that the decoder finds after it.
void checkOpenedSize(const std::string& what, int64_t width, int64_t height, int64_t maxWidth, int64_t maxHeight);

}  // namespace kvrtool

#endif
