// The span shader's wide stages written once over a lane type V, which
// each level's translation unit defines from its own intrinsics (and
// compiles for its own instruction set):
//   V::D, V::M           a vector of kLanes doubles and a lane mask
//   load, store          kLanes doubles, unaligned
//   set1, add, sub, mul, div, sqrt, min, max
//   cmpEq, cmpLe, cmpGe, cmpGt, ordered    ordered quiet comparisons
//   both(M, M), select(M, a, b) (a where set), zeroUnless(M, a)
//   negate, magnitude    flip and clear the sign bit
//   storeInt32           truncated toward zero, kLanes int32
//   loadFloats, storeFloatsWhere   kLanes floats widened; narrowed where set
//   firstLanes(n), bits(M)
//   kCompress, compress(M, z, u, v, column, DrawnPixels, count)   where
//                        set, the lanes that passed packed into the lists
//   addToPixels(pixels, n, amounts[3])   the first n lanes' amounts,
//                        truncated, added to bytes 0 to 2, saturating
// and, for the bilinear stage (levels with V::kBilinear), int32 lanes V::I
// with their mask V::IM:
//   either(M, M), cmpLt, truncate (toward zero)
//   truncateToInt, atLeastZero, toDouble, inside(iu, iv, lastU, lastV, n)
//   intBits(IM), loadInts, storeInts, channel<C>
//   texelPairs(texels, width, height, iu, iv, IM, t00, t10, t01, t11)
//                        each set lane's four texels
//   packColour(bytes[3]), writeColours(pixels, index, n, IM, colour)
//                        bytes 0 to 2 of the set lanes' pixels
// Each lane runs the operations the scalar form runs for its pixel, in
// the same order, rounded as it rounds (no contraction: the build never
// fuses a multiply and an add). Included only by render/span_lanes_*.cpp,
// inside their unnamed namespace, so no function here is shared between
// instruction sets.
//
// (This file has no include guard: it is part of one translation unit.)

// What addLightLanes needs of its terms, each in every lane.
template <typename V>
struct LightLanes {
    typename V::D scaleX, inverse, lightX, lightY, lightZ, zero, one, nx, ny, nz, fade, factor, low, high, rgb[3];
    bool facesAway, twoSided;
};

// The amounts to add to bytes 0 to 2 of n pixels (at most kLaneCapacity,
// rounded up to whole blocks in the inputs), into amounts[c]. Stage by
// stage over all the blocks, each stage's results kept for the next, so
// that the divisions of many blocks overlap.
template <typename V>
[[gnu::always_inline]] inline void lightAmounts(const LightLanes<V>& l, const double* column, const double* row,
                                                const double* z, int32_t n, double* const amounts[3]) {
    using D = typename V::D;
    using M = typename V::M;
    alignas(64) double xs[kLaneCapacity], ys[kLaneCapacity], ws[kLaneCapacity], lengths[kLaneCapacity];
    for (int32_t k = 0; k < n; k += V::kLanes) {
        // The light direction from the pixel's camera-space point
        // (column term / s, row term / s, z), s = 1.4 / z; the column
        // term is negated by its sign bit, as a unary minus is.
        const D depth = V::load(z + k);
        const D columnTerm = V::negate(V::div(V::load(column + k), l.scaleX));
        const D s = V::div(l.inverse, depth);
        const D x = V::sub(l.lightX, V::div(columnTerm, s));
        const D y = V::sub(l.lightY, V::div(V::load(row + k), s));
        const D w = V::sub(l.lightZ, depth);
        V::store(xs + k, x);
        V::store(ys + k, y);
        V::store(ws + k, w);
        V::store(lengths + k, V::add(V::add(V::mul(x, x), V::mul(y, y)), V::mul(w, w)));
    }
    for (int32_t k = 0; k < n; k += V::kLanes) V::store(lengths + k, V::sqrt(V::load(lengths + k)));
    for (int32_t k = 0; k < n; k += V::kLanes) {
        // Normalised; a zero vector becomes (1, 1, 1).
        const D length = V::load(lengths + k);
        const M isZero = V::cmpEq(length, l.zero);
        const D x = V::select(isZero, l.one, V::div(V::load(xs + k), length));
        const D y = V::select(isZero, l.one, V::div(V::load(ys + k), length));
        const D w = V::select(isZero, l.one, V::div(V::load(ws + k), length));
        const D dot = V::add(V::add(V::mul(x, l.nx), V::mul(y, l.ny)), V::mul(w, l.nz));
        const D d = V::mul(dot, l.fade);

        // The lit side gives the weight |d| (d where d >= 0, -d where that
        // side is lit); a lane not lit, or whose light is not a number,
        // adds 0. Beyond +-512 only the saturation of the byte matters, so
        // the amount is clamped there before it is truncated.
        M litSide;
        if (l.facesAway)
            litSide = V::cmpLe(d, l.zero);  // d > 0 is the unlit side
        else if (l.twoSided)
            litSide = V::ordered(d);
        else
            litSide = V::cmpGe(d, l.zero);
        const D weight = V::magnitude(d);
        const D scale = V::mul(V::mul(V::mul(l.factor, weight), weight), weight);
        for (int c = 0; c < 3; ++c) {
            const D amount = V::mul(l.rgb[c], scale);
            V::store(amounts[c] + k,
                     V::min(V::max(V::zeroUnless(V::both(litSide, V::ordered(amount)), amount), l.low), l.high));
        }
    }
}

template <typename V>
void addLightLanes(const LightTerms& terms, const double* column, const double* row, const double* z,
                   int32_t count, uint8_t* const* pixels) {
    LightLanes<V> l;
    l.scaleX = V::set1(terms.scaleX);
    l.inverse = V::set1(kInverseProjection);
    l.lightX = V::set1(terms.light[0]);
    l.lightY = V::set1(terms.light[1]);
    l.lightZ = V::set1(terms.light[2]);
    l.zero = V::set1(0.0);
    l.one = V::set1(1.0);
    l.nx = V::set1(terms.normal[0]);
    l.ny = V::set1(terms.normal[1]);
    l.nz = V::set1(terms.normal[2]);
    l.fade = V::set1(terms.fade);
    l.factor = V::set1(terms.lightFactor);
    l.low = V::set1(-512.0);
    l.high = V::set1(512.0);
    for (int c = 0; c < 3; ++c) l.rgb[c] = V::set1(terms.lightRgb[c]);
    l.facesAway = terms.facesAway;
    l.twoSided = terms.twoSided;

    // Every block's amounts first, then the additions to the pixels;
    // kLaneCapacity pixels at a time.
    alignas(64) double blue[kLaneCapacity], green[kLaneCapacity], red[kLaneCapacity];
    double* const amounts[3] = {blue, green, red};
    for (int32_t first = 0; first < count; first += kLaneCapacity) {
        const int32_t n = count - first < kLaneCapacity ? count - first : kLaneCapacity;
        const double* const c = column + first;
        const double* const r = row + first;
        const double* const d = z + first;
        lightAmounts<V>(l, c, r, d, n, amounts);
        for (int32_t k = 0; k < n; k += V::kLanes) {
            const typename V::D blocks[3] = {V::load(blue + k), V::load(green + k), V::load(red + k)};
            V::addToPixels(pixels + first + k, n - k < V::kLanes ? n - k : V::kLanes, blocks);
        }
    }
}

// One block of kLanes pixels of the depth test from zs (z of the pixel to
// the left at zs[k - 1]); `valid` marks the pixels of the span.
template <typename V>
[[gnu::always_inline]] inline int32_t depthBlock(const double* zs, const double* u, const double* v, int32_t k, typename V::M valid,
                   float* depths, int32_t first, DrawnPixels drawn, int32_t count) {
    using D = typename V::D;
    const D z = V::load(zs + k);
    const D zTex = V::load(zs + k - 1);
    const D d = V::sub(V::set1(2000.0), z);
    const typename V::M pass = V::both(valid, V::cmpGt(d, V::loadFloats(depths)));
    unsigned bits = V::bits(pass);
    if (bits == 0) return count;
    V::storeFloatsWhere(depths, pass, d);
    if constexpr (V::kCompress)
        return V::compress(pass, z, V::mul(V::load(u + k), zTex), V::mul(V::load(v + k), zTex), first + k, drawn,
                           count);
    if (bits == (1u << V::kLanes) - 1u) {
        // Every pixel of the block passes: its lanes go to the lists whole
        // (the lists have room past their count).
        V::store(drawn.z + count, z);
        V::store(drawn.u + count, V::mul(V::load(u + k), zTex));
        V::store(drawn.v + count, V::mul(V::load(v + k), zTex));
        for (int32_t lane = 0; lane < V::kLanes; ++lane) drawn.index[count + lane] = first + k + lane;
        return count + V::kLanes;
    }
    alignas(64) double zOut[V::kLanes], uOut[V::kLanes], vOut[V::kLanes];
    V::store(zOut, z);
    V::store(uOut, V::mul(V::load(u + k), zTex));
    V::store(vOut, V::mul(V::load(v + k), zTex));
    while (bits != 0) {
        const int lane = __builtin_ctz(bits);
        bits &= bits - 1;
        drawn.index[count] = first + k + lane;
        drawn.z[count] = zOut[lane];
        drawn.u[count] = uOut[lane];
        drawn.v[count] = vOut[lane];
        ++count;
    }
    return count;
}

template <typename V>
int32_t depthTestLanes(const double* w, const double* u, const double* v, int32_t first, int32_t m,
                       float* depths, double& zLeft, DrawnPixels drawn) {
    // zs[0] is the z of the pixel left of the chunk, zs[1 + k] that of
    // pixel k: 1 / w, kLanes at a time.
    alignas(64) double zBuffer[kLaneCapacity + 1 + kLanePadding];
    double* const zs = zBuffer + 1;
    const typename V::D ones = V::set1(1.0);
    V::store(zs, V::div(ones, V::load(w)));
    for (int32_t k = V::kLanes; k < m; k += V::kLanes) V::store(zs + k, V::div(ones, V::load(w + k)));
    // The span's first pixel takes its own z for its texture coordinates.
    zBuffer[0] = first == 0 ? zs[0] : zLeft;

    int32_t count = 0;
    int32_t k = 0;
    for (; k + V::kLanes <= m; k += V::kLanes)
        count = depthBlock<V>(zs, u, v, k, V::firstLanes(V::kLanes), depths + k, first, drawn, count);
    if (k < m) {
        // The last part-block reads and writes its depths through a copy,
        // so that nothing past the span is touched.
        const int32_t rest = m - k;
        alignas(64) float tail[V::kLanes] = {};
        for (int32_t i = 0; i < rest; ++i) tail[i] = depths[k + i];
        count = depthBlock<V>(zs, u, v, k, V::firstLanes(rest), tail, first, drawn, count);
        for (int32_t i = 0; i < rest; ++i) depths[k + i] = tail[i];
    }
    zLeft = zs[m - 1];
    return count;
}

// foldCoordinate of each lane: not a finite number reads 0; at or beyond
// the size, or below 0, the fraction of |x| scaled by the size (from the
// other end below 0).
template <typename V>
[[gnu::always_inline]] inline typename V::D foldLanes(typename V::D x, typename V::D size) {
    using D = typename V::D;
    const D zero = V::set1(0.0);
    // Every lane within 0 .. size (as inside the texture) keeps its value.
    if (V::bits(V::both(V::cmpGe(x, zero), V::cmpLt(x, size))) == (1u << V::kLanes) - 1u) return x;
    const D magnitude = V::magnitude(x);
    const typename V::M finite = V::cmpLt(magnitude, V::set1(__builtin_inf()));
    const typename V::M wraps = V::either(V::cmpGe(magnitude, size), V::cmpLt(x, zero));
    const D fraction = V::sub(magnitude, V::truncate(magnitude));
    const D wrapped =
        V::select(V::cmpGt(x, zero), V::mul(fraction, size), V::mul(V::sub(V::set1(1.0), fraction), size));
    return V::zeroUnless(finite, V::select(wraps, wrapped, x));
}

// (q - p) x weight + p, as shading's blend.
template <typename V>
[[gnu::always_inline]] inline typename V::D blendLanes(typename V::D p, typename V::D q, typename V::D weight) {
    return V::add(V::mul(V::sub(q, p), weight), p);
}

// The bilinear stage of at most kLaneCapacity pixels from list entry
// `first` (whose border pixels are listed by their entry in the whole
// list). Stage by stage over the blocks: the coordinates, then every
// block's texels, then the blends, so that the texel reads of all the
// blocks are under way together.
template <typename V>
[[gnu::always_inline]] inline int32_t bilinearPiece(const TextureView& texture, const double* u, const double* v,
                                                    const int32_t* index, int32_t first, int32_t count,
                                                    uint8_t* pixels, double* uf, double* vf, int32_t* border,
                                                    int32_t borders) {
    using D = typename V::D;
    using I = typename V::I;
    using IM = typename V::IM;
    constexpr int32_t kBlocks = kLaneCapacity / V::kLanes;
    const D width = V::set1(static_cast<double>(texture.width));
    const D height = V::set1(static_cast<double>(texture.height));
    const D offset = V::set1(kBilinearOffsetLanes);
    const int32_t lastU = static_cast<int32_t>(texture.width) - 1;
    const int32_t lastV = static_cast<int32_t>(texture.height) - 1;
    const int32_t* const texels = reinterpret_cast<const int32_t*>(texture.pixels);
    alignas(64) int32_t us[kLaneCapacity], vs[kLaneCapacity];
    alignas(64) double fus[kLaneCapacity], fvs[kLaneCapacity];
    alignas(64) int32_t texel[4][kLaneCapacity];
    IM inside[kBlocks];
    unsigned insideBits[kBlocks];
    const int32_t blocks = (count + V::kLanes - 1) / V::kLanes;
    for (int32_t block = 0; block < blocks; ++block) {
        const int32_t k = block * V::kLanes;
        const D uFolded = foldLanes<V>(V::load(u + first + k), width);
        const D vFolded = foldLanes<V>(V::load(v + first + k), height);
        V::store(uf + first + k, uFolded);
        V::store(vf + first + k, vFolded);
        // The texel left of and above the point, and the weights of the
        // ones right of and below it. Folded coordinates lie within
        // -1 .. size, so the whole parts fit int32.
        const D a = V::sub(uFolded, offset);
        const D b = V::sub(vFolded, offset);
        const I iu = V::atLeastZero(V::truncateToInt(a));
        const I iv = V::atLeastZero(V::truncateToInt(b));
        V::storeInts(us + k, iu);
        V::storeInts(vs + k, iv);
        V::store(fus + k, V::magnitude(V::sub(a, V::toDouble(iu))));
        V::store(fvs + k, V::magnitude(V::sub(b, V::toDouble(iv))));
        const int32_t rest = count - k < V::kLanes ? count - k : V::kLanes;
        inside[block] = V::inside(iu, iv, lastU, lastV, rest);
        insideBits[block] = V::intBits(inside[block]);
        unsigned outside = ((1u << rest) - 1u) & ~insideBits[block];
        while (outside != 0) {
            border[borders++] = first + k + __builtin_ctz(outside);
            outside &= outside - 1;
        }
        // The block's first and last pixel stand for it: its texels lie
        // between theirs along a span.
        const int32_t ends[2] = {k, k + rest - 1};
        for (const int32_t e : ends) {
            if (us[e] >= lastU || vs[e] >= lastV) continue;
            const int32_t* at = texels + static_cast<size_t>(vs[e]) * texture.width + us[e];
            __builtin_prefetch(at);
            __builtin_prefetch(at + texture.width);
        }
    }
    // Each texel with its right neighbour, and the rows below them.
    for (int32_t block = 0; block < blocks; ++block) {
        if (insideBits[block] == 0) continue;
        const int32_t k = block * V::kLanes;
        I t00, t10, t01, t11;
        V::texelPairs(texels, texture.width, texture.height, V::loadInts(us + k), V::loadInts(vs + k), inside[block],
                      t00, t10, t01, t11);
        V::storeInts(texel[0] + k, t00);
        V::storeInts(texel[1] + k, t10);
        V::storeInts(texel[2] + k, t01);
        V::storeInts(texel[3] + k, t11);
    }
    for (int32_t block = 0; block < blocks; ++block) {
        if (insideBits[block] == 0) continue;
        const int32_t k = block * V::kLanes;
        const I t00 = V::loadInts(texel[0] + k), t10 = V::loadInts(texel[1] + k);
        const I t01 = V::loadInts(texel[2] + k), t11 = V::loadInts(texel[3] + k);
        const D fu = V::load(fus + k);
        const D fv = V::load(fvs + k);
        I bytes[3];
        const auto channel = [&]<int C>() {
            const D top = blendLanes<V>(V::template channel<C>(t00), V::template channel<C>(t10), fu);
            const D bottom = blendLanes<V>(V::template channel<C>(t01), V::template channel<C>(t11), fu);
            bytes[C] = V::truncateToInt(blendLanes<V>(top, bottom, fv));
        };
        channel.template operator()<0>();
        channel.template operator()<1>();
        channel.template operator()<2>();
        const int32_t rest = count - k < V::kLanes ? count - k : V::kLanes;
        V::writeColours(pixels, index + first + k, rest, inside[block], V::packColour(bytes));
    }
    return borders;
}

template <typename V>
int32_t bilinearLanes(const TextureView& texture, const double* u, const double* v, const int32_t* index,
                      int32_t count, uint8_t* pixels, double* uf, double* vf, int32_t* border) {
    int32_t borders = 0;
    for (int32_t first = 0; first < count; first += kLaneCapacity) {
        const int32_t n = count - first < kLaneCapacity ? count - first : kLaneCapacity;
        borders = bilinearPiece<V>(texture, u, v, index, first, n, pixels, uf, vf, border, borders);
    }
    return borders;
}

template <typename V>
constexpr SpanLanes spanLanesOf() {
    if constexpr (V::kBilinear)
        return SpanLanes{&addLightLanes<V>, &depthTestLanes<V>, &bilinearLanes<V>};
    else
        return SpanLanes{&addLightLanes<V>, &depthTestLanes<V>, nullptr};
}
