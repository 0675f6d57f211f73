// Rectangle lists for clipping, and filling surfaces through them.
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "state.h"

namespace pm {

// Keeps areas as plain lists of rectangles, with right and top edges exclusive, and paints solid
// colours through them. Subtracting and intersecting shape a clip list, which fillRegion then
// applies to a surface's pixel rows. Nothing here takes a lock, so callers guard shared surfaces
// themselves.
void subtract(Region& region, const RECTL& cut) {
    if (empty(cut))
        return;
    Region out;
    out.reserve(region.size() + 4);
    for (const RECTL& r : region) {
        // Cutting (2,3)-(6,7) from (0,0)-(10,10) leaves (0,0)-(10,3), (0,7)-(10,10), (0,3)-(2,7)
        // and (6,3)-(10,7). The pieces do not overlap.
        RECTL i = intersect(r, cut);
        if (empty(i)) {
            out.push_back(r);
            continue;
        }
        // Up to four pieces: below, above, left and right of the cut.
        if (r.yBottom < i.yBottom)
            out.push_back(RECTL{r.xLeft, r.yBottom, r.xRight, i.yBottom});
        if (i.yTop < r.yTop)
            out.push_back(RECTL{r.xLeft, i.yTop, r.xRight, r.yTop});
        if (r.xLeft < i.xLeft)
            out.push_back(RECTL{r.xLeft, i.yBottom, i.xLeft, i.yTop});
        if (i.xRight < r.xRight)
            out.push_back(RECTL{i.xRight, i.yBottom, r.xRight, i.yTop});
    }
    region.swap(out);
}

Region intersect(const Region& region, const RECTL& clip) {
    Region out;
    for (const RECTL& r : region) {
        RECTL i = intersect(r, clip);
        if (!empty(i))
            out.push_back(i);
    }
    return out;
}

// Intersects every pair, so overlapping rectangles within one input can yield overlapping results.
Region intersect(const Region& a, const Region& b) {
    Region out;
    for (const RECTL& r : a)
        for (const RECTL& s : b) {
            RECTL i = intersect(r, s);
            if (!empty(i))
                out.push_back(i);
        }
    return out;
}

RECTL bounds(const Region& region) {
    // The empty start does not pull the result towards the origin, because unite ignores empty
    // rectangles.
    RECTL b{0, 0, 0, 0};
    for (const RECTL& r : region)
        b = unite(b, r);
    return b;
}

void Surface::resize(LONG w, LONG h, uint32_t fill) {
    width = std::max<LONG>(w, 0);
    height = std::max<LONG>(h, 0);
    // Earlier contents are discarded, not rescaled.
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
}

namespace {

// One run of pixels set to a colour, 16 bytes a store: boxes fill whole
// windows, often (a progress box is repainted on every write of a stream).
void fillRow(uint32_t* p, LONG count, uint32_t color) {
    LONG i = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(static_cast<int>(color));
    // A run of 23 pixels takes one pass of 16, one of 4 and three single stores. Unaligned stores
    // are used because a run may begin at any pixel.
    for (; i + 16 <= count; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 4), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 8), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 12), v);
    }
    for (; i + 4 <= count; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
#endif
    for (; i < count; ++i)
        p[i] = color;
}

} // namespace

void fillRegion(Surface& s, const Region& clip, const RECTL& r, uint32_t color) {
    // Clipping to the surface first keeps the row pointers below inside the pixel buffer.
    RECTL box = intersect(r, s.rect());
    for (const RECTL& c : clip) {
        RECTL i = intersect(box, c);
        if (empty(i))
            continue;
        for (LONG y = i.yBottom; y < i.yTop; ++y)
            fillRow(s.row(y) + i.xLeft, i.xRight - i.xLeft, color);
    }
}

} // namespace pm
