// An append-only byte buffer with named big- and little-endian writes, the
// mirror image of the loaders' ByteCursor.
#ifndef KVR_AUTHORING_BYTE_WRITER_H
#define KVR_AUTHORING_BYTE_WRITER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvrauthor {

// Collects a file image in memory, where integers and floats are split into bytes by shifting, so
// the stored order does not depend on the host. Signed and float values are first turned into the
// unsigned word with the same bits and then share its writer. Output is append-only until take
// hands the buffer over.
class ByteWriter {
public:
    // 0x01020304 is stored as 01 02 03 04.
    void be32(uint32_t v) {
        put(static_cast<uint8_t>(v >> 24));
        put(static_cast<uint8_t>(v >> 16));
        put(static_cast<uint8_t>(v >> 8));
        put(static_cast<uint8_t>(v));
    }
    void be32(int32_t v) { be32(static_cast<uint32_t>(v)); }
    void beFloat(float v) { be32(std::bit_cast<uint32_t>(v)); }

    void le16(int16_t v) {
        // Unsigned first, so the shift works on plain bits: -2 becomes 0xFFFE and is stored as FE
        // FF.
        auto u = static_cast<uint16_t>(v);
        put(static_cast<uint8_t>(u));
        put(static_cast<uint8_t>(u >> 8));
    }
    void le32(uint32_t v) {
        put(static_cast<uint8_t>(v));
        put(static_cast<uint8_t>(v >> 8));
        put(static_cast<uint8_t>(v >> 16));
        put(static_cast<uint8_t>(v >> 24));
    }
    void le32(int32_t v) { le32(static_cast<uint32_t>(v)); }
    void leFloat(float v) { le32(std::bit_cast<uint32_t>(v)); }

    void bytes(const void* data, size_t count) {
        auto p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + count);
    }
    void zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }

    size_t size() const { return bytes_.size(); }
    // A view of the live buffer, which later writes change.
    const std::vector<uint8_t>& data() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    void put(uint8_t b) { bytes_.push_back(b); }
    std::vector<uint8_t> bytes_;
};

}  // namespace kvrauthor

#endif
