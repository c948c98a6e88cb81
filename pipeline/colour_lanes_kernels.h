// The picture conversions written once over a lane type V, which each
// level's translation unit defines from its own intrinsics:
//   V::I, V::F       kLanes int32 and kLanes floats
//   load, store      kLanes pixels (4 bytes each), unaligned
//   set1i, set1f, shiftRight<N>, shiftLeft<N>, bitAnd, bitOr, subi
//   toFloat (exact for bytes), truncate (toward zero), clampByte
//   add, sub, mul    single precision
// Every lane is one pixel, formed by the scalar formulas' operations on
// floats in their order. Included only by pipeline/colour_lanes_*.cpp,
// inside their unnamed namespace (no include guard: part of one
// translation unit).

template <typename V>
size_t hostToRgbLanes(const uint8_t* in, uint8_t* out, size_t count, bool keepLuma, uint8_t* copy) {
    using I = typename V::I;
    using F = typename V::F;
    const I byte = V::set1i(255);
    const I half = V::set1i(128);
    const F toRed = V::set1f(1.402f);
    const F toBlue = V::set1f(1.772f);
    const F greenOfCb = V::set1f(0.344136f);
    const F greenOfCr = V::set1f(0.714136f);
    size_t k = 0;
    for (; k + V::kLanes <= count; k += V::kLanes) {
        const I pixel = V::load(in + 4 * k);
        const I cr = V::bitAnd(V::template shiftRight<8>(pixel), byte);
        const I cb = V::bitAnd(V::template shiftRight<16>(pixel), byte);
        const I y = V::template shiftRight<24>(pixel);
        const F luma = V::toFloat(y);
        const F crOffset = V::toFloat(V::subi(cr, half));
        const F cbOffset = V::toFloat(V::subi(cb, half));
        const F red = V::add(V::mul(crOffset, toRed), luma);
        const F blue = V::add(V::mul(cbOffset, toBlue), luma);
        const F green = V::sub(V::sub(luma, V::mul(cbOffset, greenOfCb)), V::mul(crOffset, greenOfCr));
        I rgb = V::bitOr(V::clampByte(V::truncate(blue)),
                         V::bitOr(V::template shiftLeft<8>(V::clampByte(V::truncate(green))),
                                  V::template shiftLeft<16>(V::clampByte(V::truncate(red)))));
        if (keepLuma) rgb = V::bitOr(rgb, V::template shiftLeft<24>(y));
        V::store(out + 4 * k, rgb);
        if (copy != nullptr) V::store(copy + 4 * k, rgb);
    }
    return k;
}

template <typename V>
size_t rgbToHostLanes(const uint8_t* in, uint8_t* out, size_t count) {
    using I = typename V::I;
    using F = typename V::F;
    const I byte = V::set1i(255);
    const F offset = V::set1f(128.0f);
    size_t k = 0;
    for (; k + V::kLanes <= count; k += V::kLanes) {
        const I pixel = V::load(in + 4 * k);
        const F b = V::toFloat(V::bitAnd(pixel, byte));
        const F g = V::toFloat(V::bitAnd(V::template shiftRight<8>(pixel), byte));
        const F r = V::toFloat(V::bitAnd(V::template shiftRight<16>(pixel), byte));
        const F luma = V::add(V::add(V::mul(r, V::set1f(0.299f)), V::mul(g, V::set1f(0.587f))),
                              V::mul(b, V::set1f(0.114f)));
        const F cr = V::add(V::sub(V::sub(V::mul(r, V::set1f(0.5f)), V::mul(g, V::set1f(0.418688f))),
                                   V::mul(b, V::set1f(0.081312f))),
                            offset);
        const F cb = V::add(V::sub(V::mul(b, V::set1f(0.5f)),
                                   V::add(V::mul(r, V::set1f(0.168736f)), V::mul(g, V::set1f(0.331264f)))),
                            offset);
        // Each byte is the low byte of the truncated value, as a cast to
        // uint8_t takes it; byte 0 is 0.
        const I host = V::bitOr(V::template shiftLeft<8>(V::bitAnd(V::truncate(cr), byte)),
                                V::bitOr(V::template shiftLeft<16>(V::bitAnd(V::truncate(cb), byte)),
                                         V::template shiftLeft<24>(V::truncate(luma))));
        V::store(out + 4 * k, host);
    }
    return k;
}
