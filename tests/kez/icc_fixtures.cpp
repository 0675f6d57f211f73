/*
 * Builds the reference picture by arithmetic and the ICC profiles through LittleCMS, so tests need
 * no binary fixtures. Both profile builders make a tone curve, hand it to a new profile, free the
 * curve and pass the profile to one shared function that serialises and closes it.
 */
#include "icc_fixtures.h"

#include <cstring>
#include <lcms2.h>

namespace kezt {

// The first call has no buffer and only reports the size in n; the second fills a vector of that
// size. The handle must not be used afterwards.
std::vector<uint8_t> saveIccProfile(cmsHPROFILE p)
{
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<uint8_t> bytes(n);
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    return bytes;
}

std::vector<uint8_t> iccOriginal()
{
    constexpr int kW = kIccWidth, kH = kIccHeight;
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t *p = &px[(static_cast<size_t>(y) * kW + x) * 3];
            if (y < 16) {
                // With x up to 63 and y up to 15 the products peak at 252 and 240, so nothing
                // wraps.
                p[0] = static_cast<uint8_t>(x * 4);
                p[1] = static_cast<uint8_t>(y * 16);
                p[2] = static_cast<uint8_t>(255 - x * 4);
            } else if (y < 24) {
                p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 255 / (kW - 1));
            } else {
                // Patches are 8 pixels wide: column 20 gives 20 / 8 = 2, the blue one.
                static const uint8_t patches[8][3] = {{230, 30, 30},  {30, 200, 40},  {40, 50, 220},
                                                      {240, 220, 30}, {30, 210, 220}, {210, 40, 200},
                                                      {120, 80, 40},  {250, 250, 250}};
                std::memcpy(p, patches[(x / 8 + (y - 24) / 12 * 8) % 8], 3);
            }
        }
    return px;
}

std::vector<uint8_t> displayP3Profile()
{
    // Type 4 takes its parameters in the order g, a, b, c, d: (aX + b)^g from d upwards and cX
    // below it.
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile keeps its own copy of the curve, so one free is enough although the curve was
    // passed for three channels.
    cmsFreeToneCurve(curve);
    return saveIccProfile(p);
}

std::vector<uint8_t> linearGreyProfile()
{
    cmsToneCurve *curve = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return saveIccProfile(p);
}

} // namespace kezt
