// Animated PNG (APNG): the pages of a PNG whose acTL chunk makes it an
// animation. Used by the PNG reader (png.cpp), which reads every other PNG
// as a still picture.
#pragma once

#include "format.h"

namespace kez::formats {

// True when the file is an animation whose frames are its pages; false for
// a still picture (also one whose animation chunks are unusable).
Status apngIsAnimated(Stream &in, bool &animated);
// Pages: the animation's frames, or 1 for a still picture.
Status apngCount(Stream &in, int &count);
// Header of page `index` of an animation, known without decoding a frame.
Status apngHeader(Stream &in, int index, bool extBpp, ImageInfo &info);
// Pixels of page `index` of an animation, converted to sRGB unless `noIcc`.
// Partial when a frame of it is cut short.
Status apngData(Stream &in, int index, bool extBpp, bool noIcc, const ImageInfo &info, uint8_t *data);
// Display time of a page (0 for a still picture), and the plays in all (0
// for ever, -1 for a still picture).
Status apngDelay(Stream &in, int index, int &milliseconds);
Status apngLoops(Stream &in, int &loops);

} // namespace kez::formats
