// Which files' video can be copied into an output as it is: H.264 in
// closed groups of pictures, at the output's size, rate and colours.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/media/ffmpeg_colours.h"
#include "tools/media/ffmpeg_util.h"
#include "tools/media/media.h"

namespace kvrmedia {

namespace {

// Files with more packets than this are not scanned for copying.
constexpr int64_t kMostPackets = 10'000'000;

// True when a packet of H.264 holds an IDR picture (NAL type 5), in
// length-prefixed form (`lengthSize` bytes a length) or, for 0, with start
// codes; every length is checked against the packet.
bool holdsIdr(const AVPacket& packet, int lengthSize) {
    const uint8_t* data = packet.data;
    const size_t size = static_cast<size_t>(packet.size);
    // Start-code form: the bytes 0 0 1 open a NAL unit, and the low five bits of the next byte are
    // its type, so 00 00 01 65 is found as IDR (0x65 & 0x1f = 5). The bound i + 3 < size keeps
    // that fourth byte inside the packet.
    if (lengthSize == 0) {
        for (size_t i = 0; i + 3 < size; ++i) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1f) == 5) return true;
        }
        return false;
    }
    size_t at = 0;
    // Goes on only while at least one byte lies behind the length field, so that data[at] below
    // can be read.
    while (at + static_cast<size_t>(lengthSize) < size) {
        size_t length = 0;
        // Lengths are big-endian: the bytes 00 00 01 02 make 258.
        for (int k = 0; k < lengthSize; ++k) length = (length << 8) | data[at + static_cast<size_t>(k)];
        at += static_cast<size_t>(lengthSize);
        // An empty or overlong unit ends the search with "no IDR". The subtraction cannot wrap, as
        // the loop's condition has kept `at` below size.
        if (length == 0 || length > size - at) return false;
        if ((data[at] & 0x1f) == 5) return true;
        at += length;
    }
    return false;
}

// Closes the file on whichever return copySourceOf() takes.
struct Input {
    AVFormatContext* format = nullptr;
    ~Input() {
        if (format != nullptr) avformat_close_input(&format);
    }
};

}  // namespace

// The stream's parameters are compared first and the packets are read last, since that means going
// through the whole file. The first test that fails puts its reason in `why` and ends the check;
// on success `why` is not written.
std::optional<CopySource> copySourceOf(const std::string& source, const std::string& name, int width, int height,
                                       Rate rate, const EncoderSettings& settings, std::string* why) {
    auto no = [&](const std::string& reason) -> std::optional<CopySource> {
        if (why != nullptr) *why = reason;
        return std::nullopt;
    };
    quietFfmpeg();
    Input in;
    if (avformat_open_input(&in.format, source.c_str(), nullptr, nullptr) < 0) return no("it cannot be opened");
    if (avformat_find_stream_info(in.format, nullptr) < 0) return no("its streams cannot be read");
    const int index = av_find_best_stream(in.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return no("it has no video");
    const AVStream& stream = *in.format->streams[index];
    const AVCodecParameters& p = *stream.codecpar;
    if (p.codec_id != AV_CODEC_ID_H264) return no(std::string("it is ") + avcodec_get_name(p.codec_id) + ", not H.264");
    if (settings.codec && *settings.codec != "h264") return no("the output is not H.264");
    if (p.width != width || p.height != height) {
        return no(std::to_string(p.width) + " x " + std::to_string(p.height) + " is not the output's size");
    }
    const AVPixelFormat wanted = settings.pixelFormat ? av_get_pix_fmt(settings.pixelFormat->c_str()) : AV_PIX_FMT_YUV420P;
    if (p.format != wanted) return no("its pixels are not the output's");
    const AVRational own = stream.avg_frame_rate;
    // The rates are compared as exact fractions, so 30000/1001 is refused for an output of 30/1.
    // Both the average and the base rate must agree.
    if (own.num <= 0 || av_cmp_q(own, AVRational{rate.num, rate.den}) != 0 ||
        av_cmp_q(stream.r_frame_rate, own) != 0) {
        return no("its frame rate is not the output's");
    }
    if (p.field_order != AV_FIELD_PROGRESSIVE && p.field_order != AV_FIELD_UNKNOWN) return no("its fields are interlaced");
    if (settings.interlacing != Interlacing::progressive) return no("the output is interlaced");
    const AVRational sar = av_guess_sample_aspect_ratio(in.format, const_cast<AVStream*>(&stream), nullptr);
    const Ratio shape = settings.sampleAspect;
    // An unknown shape (a numerator of 0) counts as square.
    const bool squareHere = sar.num <= 0 || sar.num == sar.den;
    if (shape.square() ? !squareHere : av_cmp_q(sar, AVRational{shape.num, shape.den}) != 0) {
        return no("its pixels' shape is not the output's");
    }
    if (av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr) != nullptr) {
        size_t size = 0;
        const uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
        // The matrix is copied out because the side data is a plain byte buffer. An angle that is
        // not a number is let pass, and so is a whole turn.
        if (size >= 9 * sizeof(int32_t)) {
            int32_t matrix[9];
            std::memcpy(matrix, data, sizeof matrix);
            const double degrees = av_display_rotation_get(matrix);
            if (!std::isnan(degrees) && std::lround(degrees) % 360 != 0) return no("it is shown turned");
        }
    }
    if (p.color_range == AVCOL_RANGE_JPEG) return no("it is full range");
    const ColourTags out = settings.colours.value_or(defaultColours(width, height));
    const ColourTags tags = colourTagsOf(p);
    // A colour the file does not tag passes; one that is tagged must equal the output's.
    if ((!tags.primaries.empty() && tags.primaries != out.primaries) ||
        (!tags.transfer.empty() && tags.transfer != out.transfer) || (!tags.matrix.empty() && tags.matrix != out.matrix)) {
        return no("its colours are not the output's");
    }
    // avcC extradata: the length of the NAL lengths; else start codes.
    int lengthSize = 0;
    // The low two bits of byte 4 are the size of a length less one: 0xff gives 3 + 1 = 4 bytes.
    if (p.extradata_size >= 7 && p.extradata[0] == 1) lengthSize = (p.extradata[4] & 3) + 1;

    // Every packet: regular timestamps one frame apart, key frames IDR.
    const AVRational tb = stream.time_base;
    // Ticks of the stream's clock in one output frame: at 25 frames a second and a time base of
    // 1/12800 it is 0.04 * 12800 = 512.
    const double frameTicks = av_q2d(av_inv_q(AVRational{rate.num, rate.den})) / av_q2d(tb);
    const int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
    CopySource copy;
    copy.source = source;
    copy.name = name;
    AVPacket* packet = av_packet_alloc();
    std::vector<int64_t> shown;
    int64_t decoded = 0;
    int64_t firstDts = AV_NOPTS_VALUE;
    int64_t latest = -1;
    std::string fault;
    while (fault.empty() && av_read_frame(in.format, packet) >= 0) {
        if (packet->stream_index == index) {
            if (++decoded > kMostPackets) fault = "it is too long to scan";
            if (packet->pts == AV_NOPTS_VALUE || packet->dts == AV_NOPTS_VALUE) {
                fault = "some of its pictures have no timestamps";
            } else {
                // With 512 ticks a frame, a pts 1024 after the start is picture 2. A hundredth of
                // a frame is allowed for rounding: at 30000/1001 with millisecond stamps a pts of
                // 33 gives 0.989, which is already refused.
                const double frame = static_cast<double>(packet->pts - start) / frameTicks;
                const int64_t number = std::llround(frame);
                if (std::fabs(frame - static_cast<double>(number)) > 0.01) fault = "its timestamps are not whole frames";
                if (firstDts == AV_NOPTS_VALUE) firstDts = packet->dts;
                // Packets come in decoding order, so the nth must be decoded n - 1 frames after
                // the first.
                const double step = static_cast<double>(packet->dts - firstDts) / frameTicks;
                if (std::fabs(step - static_cast<double>(decoded - 1)) > 0.01) fault = "its pictures are not one frame apart";
                const int delay = static_cast<int>(std::llround(static_cast<double>(packet->pts - packet->dts) / frameTicks));
                // A group of pictures is closed when all its pictures
                // show from its IDR picture on and before the next one.
                if ((packet->flags & AV_PKT_FLAG_KEY) != 0 && holdsIdr(*packet, lengthSize)) {
                    // A picture decoded earlier but shown at or after this IDR picture would be
                    // lost or doubled by a cut here. The first IDR picture, with nothing before
                    // it, is not tested.
                    if (!shown.empty() && latest >= number) fault = "its groups of pictures are not closed";
                    copy.keyFrames.push_back(number);
                    copy.delay = std::max(copy.delay, delay);
                } else if (!copy.keyFrames.empty() && number < copy.keyFrames.back()) {
                    // The other way round: a picture decoded after the IDR picture but shown
                    // before it.
                    fault = "its groups of pictures are not closed";
                }
                latest = std::max(latest, number);
                shown.push_back(number);
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (!fault.empty()) return no(fault);
    // Decoding order may differ from showing order, so the numbers are sorted before they are
    // compared with 0, 1, 2 and so on. Decoded as 0, 2, 1, 3 they pass; a gap, a number met twice
    // or a negative one fails.
    std::sort(shown.begin(), shown.end());
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != static_cast<int64_t>(i)) return no("its pictures do not follow on from its first");
    }
    copy.frames = static_cast<int64_t>(shown.size());
    // keyFrames holds IDR pictures alone, so a first picture that is flagged key but is not IDR is
    // refused here.
    if (copy.keyFrames.empty() || copy.keyFrames.front() != 0) return no("it does not start with a key frame");
    return copy;
}

}  // namespace kvrmedia
