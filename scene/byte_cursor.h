// A read cursor over a byte buffer that knows where the buffer ends.
// Every read checks the bytes left first and fails without moving when
// they are too few; numbers are assembled byte by byte in the named order,
// never by casting the buffer.
#ifndef KVR_SCENE_BYTE_CURSOR_H
#define KVR_SCENE_BYTE_CURSOR_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvr {

class ByteCursor {
public:
    ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool has(size_t count) const { return count <= remaining(); }
    const uint8_t* here() const { return data_ + pos_; }

    // Moves forward by `count` bytes; false (and no move) past the end.
    bool skip(size_t count) {
        if (!has(count)) return false;
        pos_ += count;
        return true;
    }

    // Copies `count` bytes out; false (and no move) past the end.
    bool bytes(void* out, size_t count) {
        if (!has(count)) return false;
        if (count != 0) std::memcpy(out, data_ + pos_, count);
        pos_ += count;
        return true;
    }

    bool be32(uint32_t& out) {
        if (!has(4)) return false;
        out = loadBe32(data_ + pos_);
        pos_ += 4;
        return true;
    }
    bool be32(int32_t& out) {
        uint32_t word;
        if (!be32(word)) return false;
        out = static_cast<int32_t>(word);
        return true;
    }
    bool beFloat(float& out) {
        uint32_t word;
        if (!be32(word)) return false;
        out = std::bit_cast<float>(word);
        return true;
    }

    bool le16(int16_t& out) {
        if (!has(2)) return false;
        out = static_cast<int16_t>(static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8)));
        pos_ += 2;
        return true;
    }
    bool le32(uint32_t& out) {
        if (!has(4)) return false;
        out = loadLe32(data_ + pos_);
        pos_ += 4;
        return true;
    }
    bool le32(int32_t& out) {
        uint32_t word;
        if (!le32(word)) return false;
        out = static_cast<int32_t>(word);
        return true;
    }
    bool leFloat(float& out) {
        uint32_t word;
        if (!le32(word)) return false;
        out = std::bit_cast<float>(word);
        return true;
    }

    // Fixed-position helpers for callers that checked the bounds already.
    static uint32_t loadBe32(const uint8_t* p) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    }
    static uint32_t loadLe32(const uint8_t* p) {
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace kvr

#endif
