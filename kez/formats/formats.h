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

} // namespace kez::formats
