// A forward reader over a fuzzer's input: every read takes the next bytes
// and yields zeros once the input is used up, so any input decodes to a
// definite sequence of values and seeds can be written front to back.
#ifndef KVR_TESTS_FUZZ_FUZZ_INPUT_H
#define KVR_TESTS_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kvrfuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    size_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() {
        uint32_t low = u16();
        return low | (static_cast<uint32_t>(u16()) << 16);
    }
    // A value in [0, count), count > 0.
    uint32_t pick(uint32_t count) { return u8() % count; }

    // Up to `count` bytes into `out`; the rest of `out` is left alone.
    size_t bytes(void* out, size_t count) {
        size_t n = count < remaining() ? count : remaining();
        if (n != 0) std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return n;
    }
    // Everything that is left.
    const uint8_t* rest(size_t* count) {
        *count = remaining();
        const uint8_t* p = data_ + (pos_ < size_ ? pos_ : size_);
        pos_ = size_;
        return p;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The mirror image, for writing seeds.
class FuzzOutput {
public:
    FuzzOutput& u8(uint8_t v) { bytes_.push_back(v); return *this; }
    FuzzOutput& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
    FuzzOutput& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
    FuzzOutput& bytes(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }
    const std::vector<uint8_t>& data() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace kvrfuzz

#endif
