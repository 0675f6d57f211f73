// Every format the library knows; each is defined in its own file here.
#pragma once

#include "format.h"

namespace kez::formats {

extern const Format kBmp;
extern const Format kGif;
extern const Format kTiff;
extern const Format kPbm;
extern const Format kPgm;
extern const Format kPpm;
extern const Format kPnm;
extern const Format kPng;
extern const Format kJpeg;
extern const Format kTga;
extern const Format kPcx;
extern const Format kXbm;
extern const Format kXpm;
extern const Format kIff;
extern const Format kGem;
extern const Format kSpr;
extern const Format kKps;
extern const Format kVid;
extern const Format kPse;
extern const Format kJp2;
extern const Format kJ2k;
extern const Format kRaw;
extern const Format kJpt;
#ifdef KEZ_WITH_JBIG
extern const Format kJbg;
#endif
extern const Format kWebp;
extern const Format kAvif;
extern const Format kJxl;
extern const Format kHeif;

// Display time of page `index` of an AVIF sequence or a JPEG XL animation in
// milliseconds (0 for still pictures; 10 ms or less shown as 100 ms), and
// how often a JPEG XL animation plays in all (0: for ever, -1: a still).
// AVIF as libavif 0.11 reads it has no repetition count. The stream is at
// offset 0.
Status avifDelay(Stream &in, int index, int &milliseconds);
Status jxlDelay(Stream &in, int index, int &milliseconds);
Status jxlLoops(Stream &in, int &loops);

// A DIB without its file header (the clipboard form of a BMP), recognised by
// the plausibility of a Windows info header of 40, 108 or 124 bytes. Content
// recognition tries it after every signature.
bool recogniseHeaderlessDib(const uint8_t *prefix, size_t size);

} // namespace kez::formats
