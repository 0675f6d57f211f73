// Pictures and profiles the colour-profile tests share: the sRGB original
// and ICC profiles made with LittleCMS.
#pragma once

#include <cstdint>
#include <lcms2.h>
#include <vector>

namespace kezt {

constexpr int kIccWidth = 64, kIccHeight = 48;

// The sRGB original: gradients, a grey ramp and saturated patches, top row
// first, RGB, kIccWidth x kIccHeight.
std::vector<uint8_t> iccOriginal();
// Display P3: DCI-P3 primaries, D65 white, the sRGB tone curve.
std::vector<uint8_t> displayP3Profile();
// A grey profile of linear light (gamma 1).
std::vector<uint8_t> linearGreyProfile();
// The bytes of a profile, which is closed.
std::vector<uint8_t> saveIccProfile(cmsHPROFILE p);

} // namespace kezt
