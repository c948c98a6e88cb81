// Pictures in FFmpeg's own buffers, and the colour matrix of a conversion.
extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

#include "tools/media/ffmpeg_util.h"

namespace kvrmedia {

// Supplies the FFmpeg error text and log level, and the picture handling shared by readers and
// writers. Frames cross between RgbFrame and AVFrame row by row, because FFmpeg may pad its rows.
// setSourceColours adjusts an existing scaler to a decoded frame and must run before that scaler
// converts it.
std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void quietFfmpeg() { av_log_set_level(AV_LOG_FATAL); }

FramePtr allocatePicture(AVPixelFormat format, int width, int height, const std::string& what) {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw MediaError(what + ": no memory for a picture");
    frame->format = format;
    frame->width = width;
    frame->height = height;
    const int rc = av_frame_get_buffer(frame.get(), 0);
    if (rc < 0) throw MediaError(what + ": cannot allocate a picture: " + ffmpegError(rc));
    return frame;
}

FramePtr rgbPicture(const RgbFrame& frame, int width, int height, const std::string& what) {
    FramePtr picture = allocatePicture(AV_PIX_FMT_RGB24, width, height, what);
    const size_t rowBytes = static_cast<size_t>(frame.width) * 3;
    // Rows and columns past the frame repeat its last ones: a 3 x 3 frame in a 4 x 4 picture gets
    // row 3 from row 2 and column 3 from column 2. A target smaller than the frame would be
    // overrun by the full-row copy.
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
        std::memcpy(row, frame.at(0, std::min(y, frame.height - 1)), rowBytes);
        for (int x = frame.width; x < width; ++x) std::memcpy(row + x * 3, row + (frame.width - 1) * 3, 3);
    }
    return picture;
}

RgbFrame rgbFrameOf(const AVFrame& picture, int width, int height) {
    RgbFrame out(width, height);
    for (int y = 0; y < height; ++y) {
        std::memcpy(out.at(0, y), picture.data[0] + static_cast<ptrdiff_t>(y) * picture.linesize[0],
                    static_cast<size_t>(width) * 3);
    }
    return out;
}

bool isHighDefinition(int width, int height) { return width >= 1280 || height >= 720; }

void setSourceColours(SwsContext* scaler, const AVFrame& frame) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    // RGB frames have no YCbCr matrix to choose, so the scaler keeps its settings.
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0) return;
    int matrix = SWS_CS_ITU601;
    switch (frame.colorspace) {
        case AVCOL_SPC_BT709: matrix = SWS_CS_ITU709; break;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: matrix = SWS_CS_BT2020; break;
        case AVCOL_SPC_FCC: matrix = SWS_CS_FCC; break;
        case AVCOL_SPC_SMPTE240M: matrix = SWS_CS_SMPTE240M; break;
        case AVCOL_SPC_UNSPECIFIED:
        case AVCOL_SPC_RESERVED:
            matrix = isHighDefinition(frame.width, frame.height) ? SWS_CS_ITU709 : SWS_CS_ITU601;
            break;
        // Other tags, among them BT.470BG and SMPTE 170M, keep the BT.601 matrix set above.
        default: break;
    }
    int* inverse = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // The current settings are read first because the setter replaces them all; just the source
    // matrix and range are meant to change.
    if (sws_getColorspaceDetails(scaler, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) < 0) {
        return;
    }
    // Full range counts if either the frame's tag or the scaler's own setting says so.
    const bool full = frame.color_range == AVCOL_RANGE_JPEG || srcRange == 1;
    sws_setColorspaceDetails(scaler, sws_getCoefficients(matrix), full ? 1 : 0, table, dstRange, brightness,
                             contrast, saturation);
}

}  // namespace kvrmedia
