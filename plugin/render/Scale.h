// The scaling entry points on bottom-up bitmaps whose rows are padded to
// 4 bytes: ((width * bitsPerPixel + 31) / 32) * 4 bytes a row; they return
// a ScaleResult. Palettes are 256 (red, green, blue) triples.
#pragma once

#include <cstdint>

#include "render/Resample.h"
#include "render/ResampleFilters.h"
#include "render/ScaleResult.h"

// Scales by integer stepping (method "simple"), any depth of 1, 4, 8, 24, 32,
// 48 or 64 bits, the same for source and target. Target pixel i shows source
// pixel floor(i * sourceWidth / targetWidth), likewise for rows. The padding
// bytes at the end of target rows are left as they are. The target rows are
// cut into one band per thread (resampleThreadCount, as the resampler's
// bands); the result does not depend on the number of threads.
ScaleResult scaleSimple(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* target,
                        int32_t targetWidth, int32_t targetHeight, int32_t bitsPerPixel);
// The same for one region of the scaled image (ScaleRegion): target holds
// region.width x region.height pixels, the same as that part of the whole.
ScaleResult scaleSimpleRegion(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                              uint8_t* target, const ScaleRegion& region, int32_t bitsPerPixel);

// Expands a 1- or 4-bit grey image to 8 bits per pixel, each pixel becoming
// the grey level of its palette entry, and rewrites outPalette as the identity
// ramp. Nothing is written on failure: Unsupported when the depth is not 1
// or 4 or an entry in use by the depth is not grey, BadArgument for a
// missing buffer or an empty size.
ScaleResult expandGrey(const uint8_t* source, int32_t width, int32_t height, int32_t bitsPerPixel,
                       const uint8_t* sourcePalette, uint8_t* target, uint8_t* outPalette);

// Filters a grey palette image of 1, 4 or 8 bits into an 8-bit grey image and
// writes its palette (which may be the source palette's buffer) on success;
// on failure the palette is left as it was.
ScaleResult scaleGrey(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                      int32_t sourceBitsPerPixel, const uint8_t* sourcePalette, uint8_t* target,
                      int32_t targetWidth, int32_t targetHeight, uint8_t* targetPalette, ScalerId filter);
// scaleGrey for one region of the scaled image. The palette written holds
// the levels of the region's pixels.
ScaleResult scaleGreyRegion(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                            int32_t sourceBitsPerPixel, const uint8_t* sourcePalette, uint8_t* target,
                            const ScaleRegion& region, uint8_t* targetPalette, ScalerId filter);

// Filters a 24-, 32-, 48- or 64-bit image with filter id 1 to 11.
ScaleResult scaleColor(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* target,
                       int32_t targetWidth, int32_t targetHeight, int32_t bitsPerPixel, ScalerId filter);
// scaleColor for one region of the scaled image.
ScaleResult scaleColorRegion(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                             uint8_t* target, const ScaleRegion& region, int32_t bitsPerPixel,
                             ScalerId filter);

// The scaler that serves a view of a picture, in one place. Scaler 0 is
// simple stepping, any other a filter id. A palette picture whose entries in
// use are all grey (greyPalette) is filtered into an 8-bit grey picture; any
// other palette picture is stepped, whatever the scaler; a deeper picture is
// filtered in colour.
//
// The depth of the scaled picture.
int32_t scaledBitsPerPixel(int32_t bitsPerPixel, bool greyPalette, ScalerId scaler);
// Scales one region of the picture so: target holds region.width x
// region.height pixels of scaledBitsPerPixel bits. palette (256 triples) is
// the picture's and, for a grey picture filtered, becomes the target's.
ScaleResult scaleForView(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                         int32_t bitsPerPixel, bool greyPalette, uint8_t* palette, uint8_t* target,
                         const ScaleRegion& region, ScalerId scaler);
