#include "colour_profile.h"

#include "caps.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <lcms2.h>
#include <lcms2_plugin.h>
#include <new>
#include <vector>

namespace kez {
namespace {

// Bytes LittleCMS may hold at once for one transform: enough for the large
// lookup tables of printer profiles, small beside a page.
uint64_t budgetFor(size_t profileBytes)
{
    return (32u << 20) + 8 * static_cast<uint64_t>(profileBytes);
}

// Every block LittleCMS allocates starts with this header, so that frees
// and reallocations know its size.
struct alignas(16) BlockHeader {
    uint64_t size;
    uint64_t counted; // 1: charged to the context's budget
};

struct Budget {
    uint64_t limit = 0;
    uint64_t used = 0;
};

Budget *budgetOf(cmsContext id)
{
    return static_cast<Budget *>(cmsGetContextUserData(id));
}

void *budgetMalloc(cmsContext id, cmsUInt32Number size)
{
    // The context's own record is allocated before the context knows its
    // budget; it is small and not charged.
    Budget *b = budgetOf(id);
    if (b != nullptr && (size > b->limit || b->used > b->limit - size))
        return nullptr;
    auto *h = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + size));
    if (h == nullptr)
        return nullptr;
    h->size = size;
    h->counted = b != nullptr;
    if (b != nullptr)
        b->used += size;
    return h + 1;
}

void budgetFree(cmsContext id, void *p)
{
    if (p == nullptr)
        return;
    BlockHeader *h = static_cast<BlockHeader *>(p) - 1;
    Budget *b = budgetOf(id);
    if (h->counted && b != nullptr)
        b->used -= h->size;
    std::free(h);
}

void *budgetRealloc(cmsContext id, void *p, cmsUInt32Number size)
{
    void *q = budgetMalloc(id, size);
    if (q == nullptr)
        return nullptr;
    if (p != nullptr) {
        const BlockHeader *h = static_cast<const BlockHeader *>(p) - 1;
        std::memcpy(q, p, h->size < size ? h->size : size);
        budgetFree(id, p);
    }
    return q;
}

void silentLog(cmsContext, cmsUInt32Number, const char *) {}

cmsUInt32Number lcmsFormat(const PixelLayout &l)
{
    cmsUInt32Number f = BYTES_SH(l.bits / 8) | CHANNELS_SH(static_cast<cmsUInt32Number>(l.colourSamples()));
    switch (l.model) {
    case PixelLayout::Model::Grey: f |= COLORSPACE_SH(PT_GRAY); break;
    case PixelLayout::Model::Rgb: f |= COLORSPACE_SH(PT_RGB); break;
    case PixelLayout::Model::Cmyk: f |= COLORSPACE_SH(PT_CMYK) | FLAVOR_SH(l.inkInverted ? 1 : 0); break;
    }
    const bool alpha = l.alpha != PixelLayout::Alpha::None;
    if (alpha)
        f |= EXTRA_SH(1);
    // LittleCMS names the orders by swapping: DOSWAP reverses all samples
    // (alpha included), SWAPFIRST moves the first sample to the end.
    if (l.bgr && alpha)
        f |= l.alpha == PixelLayout::Alpha::Last ? DOSWAP_SH(1) | SWAPFIRST_SH(1) : DOSWAP_SH(1);
    else if (l.bgr)
        f |= DOSWAP_SH(1);
    else if (l.alpha == PixelLayout::Alpha::First)
        f |= SWAPFIRST_SH(1);
    if (l.bits == 16 && std::endian::native == std::endian::big)
        f |= ENDIAN16_SH(1);
    return f;
}

bool validLayout(const PixelLayout &l)
{
    return l.bits == 8 || l.bits == 16;
}

// A grey of sRGB's tone curve and D50 white: the target for grey pictures.
cmsHPROFILE createSrgbGrey(cmsContext ctx)
{
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(ctx, 4, srgb);
    if (curve == nullptr)
        return nullptr;
    cmsHPROFILE p = cmsCreateGrayProfileTHR(ctx, cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return p;
}

// Owners of LittleCMS handles of one context.
struct ProfileHandle {
    cmsHPROFILE p = nullptr;
    ~ProfileHandle()
    {
        if (p != nullptr)
            cmsCloseProfile(p);
    }
};
struct TransformHandle {
    cmsHTRANSFORM t = nullptr;
    ~TransformHandle()
    {
        if (t != nullptr)
            cmsDeleteTransform(t);
    }
};

// True when the RGB profile's colours are those of sRGB to within one and a
// half 8-bit levels over a grid of the cube (published sRGB profiles differ
// from the standard's curve by about one level in the shadows): converting
// would only add rounding.
bool equivalentToSrgb(cmsContext ctx, cmsHPROFILE src, cmsHPROFILE srgb)
{
    TransformHandle probe;
    probe.t = cmsCreateTransformTHR(ctx, src, TYPE_RGB_16, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL,
                                    cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    if (probe.t == nullptr)
        return false;
    constexpr int kSteps = 9;
    std::vector<uint16_t> in, out(kSteps * kSteps * kSteps * 3);
    in.reserve(out.size());
    for (int r = 0; r < kSteps; ++r)
        for (int g = 0; g < kSteps; ++g)
            for (int b = 0; b < kSteps; ++b)
                for (int v : {r, g, b})
                    in.push_back(static_cast<uint16_t>(v * 65535 / (kSteps - 1)));
    cmsDoTransform(probe.t, in.data(), out.data(), kSteps * kSteps * kSteps);
    for (size_t i = 0; i < in.size(); ++i) {
        const int d = static_cast<int>(in[i]) - static_cast<int>(out[i]);
        if (d > 385 || d < -385)
            return false;
    }
    return true;
}

} // namespace

PixelLayout PixelLayout::page(int bpp, bool greySource)
{
    PixelLayout l;
    if (bpp <= 8) {
        l.model = Model::Grey;
        return l;
    }
    l.bgr = true;
    l.bits = bpp >= 48 ? 16 : 8;
    l.alpha = bpp == 32 || bpp == 64 ? Alpha::Last : Alpha::None;
    l.greyAsColour = greySource;
    return l;
}

struct ColourTransform::Impl {
    Budget budget;
    cmsPluginMemHandler memory{};
    cmsContext ctx = nullptr;
    cmsHTRANSFORM transform = nullptr;
    // Grey pictures: the new value of every stored one (256 or 65536).
    std::vector<uint16_t> greyTable;
    PixelLayout in, out;

    ~Impl() { release(); }
    void release()
    {
        if (transform != nullptr)
            cmsDeleteTransform(transform);
        if (ctx != nullptr)
            cmsDeleteContext(ctx);
        transform = nullptr;
        ctx = nullptr;
    }

    bool build(const uint8_t *profile, size_t size);
    bool buildGreyTable(cmsHPROFILE src);
};

bool ColourTransform::Impl::build(const uint8_t *profile, size_t size)
{
    budget.limit = budgetFor(size);
    memory.base.Magic = cmsPluginMagicNumber;
    memory.base.ExpectedVersion = 2080;
    memory.base.Type = cmsPluginMemHandlerSig;
    memory.base.Next = nullptr;
    memory.MallocPtr = budgetMalloc;
    memory.FreePtr = budgetFree;
    memory.ReallocPtr = budgetRealloc;
    ctx = cmsCreateContext(&memory, &budget);
    if (ctx == nullptr)
        return false;
    cmsSetLogErrorHandlerTHR(ctx, silentLog);

    ProfileHandle src;
    src.p = cmsOpenProfileFromMemTHR(ctx, profile, static_cast<cmsUInt32Number>(size));
    if (src.p == nullptr)
        return false;
    // The signatures are any 32-bit value a file holds, not only the
    // enumerators: kept as plain numbers.
    const cmsUInt32Number space = cmsGetColorSpace(src.p);
    const cmsUInt32Number cls = cmsGetDeviceClass(src.p);
    if (cls != cmsSigInputClass && cls != cmsSigDisplayClass && cls != cmsSigOutputClass &&
        cls != cmsSigColorSpaceClass)
        return false;
    // The profile must describe the samples it is applied to.
    switch (in.model) {
    case PixelLayout::Model::Grey:
        if (space != cmsSigGrayData || out.model != PixelLayout::Model::Grey)
            return false;
        return buildGreyTable(src.p);
    case PixelLayout::Model::Rgb:
        if (space == cmsSigGrayData && in.greyAsColour && out.model == PixelLayout::Model::Rgb)
            return buildGreyTable(src.p);
        if (space != cmsSigRgbData || out.model != PixelLayout::Model::Rgb)
            return false;
        break;
    case PixelLayout::Model::Cmyk:
        if (space != cmsSigCmykData || out.model != PixelLayout::Model::Rgb)
            return false;
        break;
    }
    ProfileHandle srgb;
    srgb.p = cmsCreate_sRGBProfileTHR(ctx);
    if (srgb.p == nullptr)
        return false;
    if (space == cmsSigRgbData && equivalentToSrgb(ctx, src.p, srgb.p))
        return false;
    // LittleCMS turns 16-bit transforms into a sampled table that is off by
    // up to 20 levels near the gamut's edges; 16-bit rows (only read with
    // ext_bpp) are converted through the full pipeline instead, about ten
    // times slower. 8-bit RGB rows use exact shaper curves and a matrix.
    // CMYK goes through a sampled table in any case: the finer one.
    cmsUInt32Number flags = in.bits == 16                          ? cmsFLAGS_NOOPTIMIZE
                            : in.model == PixelLayout::Model::Cmyk ? cmsFLAGS_HIGHRESPRECALC
                                                                   : 0;
    if (in.alpha != PixelLayout::Alpha::None && out.alpha != PixelLayout::Alpha::None)
        flags |= cmsFLAGS_COPY_ALPHA;
    transform =
        cmsCreateTransformTHR(ctx, src.p, lcmsFormat(in), srgb.p, lcmsFormat(out), INTENT_PERCEPTUAL, flags);
    return transform != nullptr;
}

bool ColourTransform::Impl::buildGreyTable(cmsHPROFILE src)
{
    ProfileHandle target;
    target.p = createSrgbGrey(ctx);
    if (target.p == nullptr)
        return false;
    // The table is computed at 16 bits without LittleCMS's optimisation,
    // whose joined curves lose several levels in the shadows.
    TransformHandle t;
    t.t = cmsCreateTransformTHR(ctx, src, TYPE_GRAY_16, target.p, TYPE_GRAY_16, INTENT_PERCEPTUAL,
                                cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    if (t.t == nullptr)
        return false;
    const bool wide = in.bits == 16;
    const size_t n = wide ? 65536 : 256;
    std::vector<uint16_t> values(n);
    for (size_t i = 0; i < n; ++i)
        values[i] = static_cast<uint16_t>(wide ? i : i * 257);
    greyTable.resize(n);
    cmsDoTransform(t.t, values.data(), greyTable.data(), static_cast<cmsUInt32Number>(n));
    bool identity = true;
    for (size_t i = 0; i < n; ++i) {
        if (!wide)
            greyTable[i] = static_cast<uint16_t>((greyTable[i] + 128) / 257);
        // Within half an 8-bit level everywhere: nothing worth converting.
        identity = identity && (wide ? std::abs(static_cast<int>(greyTable[i]) - static_cast<int>(i)) <= 128
                                     : greyTable[i] == i);
    }
    // The table is all that is needed from here on.
    cmsDeleteTransform(t.t);
    t.t = nullptr;
    return !identity;
}

ColourTransform::ColourTransform() = default;
ColourTransform::~ColourTransform() = default;
ColourTransform::ColourTransform(ColourTransform &&) noexcept = default;
ColourTransform &ColourTransform::operator=(ColourTransform &&) noexcept = default;

ColourTransform::ColourTransform(const uint8_t *profile, size_t size, const PixelLayout &in,
                                 const PixelLayout &out)
{
    if (profile == nullptr || size < 132 || size > kMaxIccProfileBytes || !validLayout(in) ||
        !validLayout(out))
        return;
    if (in.model == PixelLayout::Model::Grey && in.alpha == PixelLayout::Alpha::First)
        return;
    if (in.model != PixelLayout::Model::Cmyk && in.bytesPerPixel() != out.bytesPerPixel())
        return;
    try {
        auto impl = std::make_unique<Impl>();
        impl->in = in;
        impl->out = out;
        if (!impl->build(profile, size))
            return;
        if (!impl->greyTable.empty())
            impl->release();
        impl_ = std::move(impl);
    } catch (const std::bad_alloc &) {
        // Without memory for the conversion the picture is read as stored.
    }
}

void ColourTransform::convert(const uint8_t *src, uint8_t *dst, int width) const
{
    if (impl_ == nullptr || width <= 0)
        return;
    if (impl_->transform != nullptr) {
        cmsDoTransform(impl_->transform, src, dst, static_cast<cmsUInt32Number>(width));
        return;
    }
    // Grey through the table: every colour sample, alpha kept.
    const PixelLayout &l = impl_->in;
    const int samples = l.colourSamples();
    const int step = samples + (l.alpha == PixelLayout::Alpha::None ? 0 : 1);
    const int first = l.alpha == PixelLayout::Alpha::First ? 1 : 0;
    const uint16_t *table = impl_->greyTable.data();
    if (src != dst)
        std::memcpy(dst, src, static_cast<size_t>(width) * l.bytesPerPixel());
    if (l.bits == 8) {
        for (size_t i = 0, n = static_cast<size_t>(width) * step; i < n; i += step)
            for (int k = 0; k < samples; ++k)
                dst[i + first + k] = static_cast<uint8_t>(table[dst[i + first + k]]);
        return;
    }
    // 16-bit samples are little-endian in the page.
    for (size_t i = 0, n = static_cast<size_t>(width) * step; i < n; i += step)
        for (int k = 0; k < samples; ++k) {
            uint8_t *p = dst + 2 * (i + first + k);
            const uint16_t v = table[p[0] | (p[1] << 8)];
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
        }
}

void ColourTransform::convertRows(uint8_t *data, size_t stride, int width, int height) const
{
    if (impl_ == nullptr)
        return;
    for (int y = 0; y < height; ++y)
        convert(data + static_cast<size_t>(y) * stride, width);
}

std::vector<uint8_t> profileFromNumbers(const ColourSpaceNumbers &numbers, bool grey)
{
    std::vector<uint8_t> out;
    const bool known = numbers.curveType == 1 || numbers.curveType == 4;
    if (!known || !(numbers.curve[0] > 0.0 && numbers.curve[0] < 1e6) || !(numbers.white[1] > 0.0))
        return out;
    Budget budget;
    budget.limit = budgetFor(0);
    cmsPluginMemHandler memory{};
    memory.base.Magic = cmsPluginMagicNumber;
    memory.base.ExpectedVersion = 2080;
    memory.base.Type = cmsPluginMemHandlerSig;
    memory.MallocPtr = budgetMalloc;
    memory.FreePtr = budgetFree;
    memory.ReallocPtr = budgetRealloc;
    cmsContext ctx = cmsCreateContext(&memory, &budget);
    if (ctx == nullptr)
        return out;
    cmsSetLogErrorHandlerTHR(ctx, silentLog);
    cmsToneCurve *curve = cmsBuildParametricToneCurve(ctx, numbers.curveType, numbers.curve);
    const cmsCIExyY white = {numbers.white[0], numbers.white[1], 1.0};
    ProfileHandle p;
    if (curve != nullptr && grey) {
        p.p = cmsCreateGrayProfileTHR(ctx, &white, curve);
    } else if (curve != nullptr) {
        const cmsCIExyYTRIPLE primaries = {{numbers.red[0], numbers.red[1], 1.0},
                                           {numbers.green[0], numbers.green[1], 1.0},
                                           {numbers.blue[0], numbers.blue[1], 1.0}};
        cmsToneCurve *curves[3] = {curve, curve, curve};
        p.p = cmsCreateRGBProfileTHR(ctx, &white, &primaries, curves);
    }
    cmsUInt32Number n = 0;
    if (p.p != nullptr && cmsSaveProfileToMem(p.p, nullptr, &n) && n > 0 && n <= kMaxIccProfileBytes) {
        out.resize(n);
        if (!cmsSaveProfileToMem(p.p, out.data(), &n))
            out.clear();
    }
    if (p.p != nullptr) {
        cmsCloseProfile(p.p);
        p.p = nullptr;
    }
    if (curve != nullptr)
        cmsFreeToneCurve(curve);
    cmsDeleteContext(ctx);
    return out;
}

} // namespace kez
