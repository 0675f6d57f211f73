// The image types the plug-in handles, row for row: the one table behind the
// plug-in information resources 2, 3 and 4 and the instances' lookup of their
// MIME type. A new type is one row here; the row number is an instance's
// mimeIndex, so rows are only ever added at the end.
#pragma once

#include <cstddef>
#include <string_view>

// The members point to string literals, which last as long as the module is loaded, so nothing is
// freed and the pointers may be kept. Several rows can describe one format: the first two BMP rows
// differ in the type alone, so only mimeType tells rows apart.
struct MimeRow {
    // The key of the lookup, in lower case and without parameters. It must differ in each row:
    // findMimeRow stops at the first match and would never reach a second row with the same type.
    const char* mimeType;
    // No spaces follow the commas. An extension does not lead back to one type, as jp2 is in three
    // rows.
    const char* extensions; // comma-separated, without points
    const char* description;
    // In each row this is the first extension in capitals: "pse,pseg,pseg38pp,pseg3820" gives PSE.
    // The length is not fixed, as WEBP and HEIC have four letters.
    const char* formatHint; // short format name given to the document
};

// Rows count from 0: image/bmp is row 0, image/gif row 3 and image/webp, after seventy others, row
// 70. A row put in before image/gif would make it row 4, and an index of 3 kept by an instance
// would then mean another type.
inline constexpr MimeRow kMimeRows[] = {
    {"image/bmp", "bmp,vga,bga,rle,dib,rl4,rl8", "OS/2, Windows Bitmap", "BMP"},
    {"image/x-bmp", "bmp,vga,bga,rle,dib,rl4,rl8", "OS/2, Windows Bitmap", "BMP"},
    {"image/x-windows-bmp", "bmp,vga,bga,rle,dib,rl4,rl8", "Windows Bitmap", "BMP"},
    {"image/gif", "gif", "CompuServe Graphics Interchange Format", "GIF"},
    {"image/pcx", "pcx,pcc", "ZSoft PC Paintbrush", "PCX"},
    {"image/x-pcx", "pcx,pcc", "ZSoft PC Paintbrush", "PCX"},
    {"image/tif", "tif,tiff", "Tagged Image File Format", "TIF"},
    {"image/tiff", "tif,tiff", "Tagged Image File Format", "TIF"},
    {"image/x-tiff", "tif,tiff", "Tagged Image File Format", "TIF"},
    {"image/tga", "tga,vst,afi", "Truevision Targa/Vista", "TGA"},
    {"image/x-tga", "tga,vst,afi", "Truevision Targa/Vista", "TGA"},
    {"image/iff", "iff,lbm", "Amiga IFF", "IFF"},
    {"image/x-iff", "iff,lbm", "Amiga IFF", "IFF"},
    {"image/vid", "vid", "YUV12C M-Motion Frame Buffer", "VID"},
    {"image/x-portable-bitmap", "pbm", "Portable Bit-Map", "PBM"},
    {"image/x-portable-graymap", "pgm", "Portable Greyscale-Map", "PGM"},
    {"image/x-portable-greymap", "pgm", "Portable Greyscale-Map", "PGM"},
    {"image/x-portable-pixmap", "ppm", "Portable Pixel-Map", "PPM"},
    {"image/x-portable-anymap", "pnm", "Portable Any-Map", "PNM"},
    {"image/png", "png", "Portable Network Graphics", "PNG"},
    {"image/x-png", "png", "Portable Network Graphics", "PNG"},
    {"image/kps", "kps", "IBM KIPS", "KPS"},
    {"image/x-xbm", "xbm", "X Windows Bitmap B/W", "XBM"},
    {"image/xbm", "xbm", "X Windows Bitmap B/W", "XBM"},
    {"image/x-xbitmap", "xbm", "X Windows Bitmap B/W", "XBM"},
    {"image/xpm", "xpm", "X Windows PixMap - XPM2/XPM3", "XPM"},
    {"image/x-xpm", "xpm", "X Windows PixMap - XPM2/XPM3", "XPM"},
    {"image/x-xpixmap", "xpm", "X Windows PixMap - XPM2/XPM3", "XPM"},
    {"image/spr", "spr,sprite", "Archimedes Sprite (RiscOS)", "SPR"},
    {"image/pseg", "pse,pseg,pseg38pp,pseg3820", "IBM Printer Page Segment", "PSE"},
    {"image/img", "img,ximg", "GEM Raster", "IMG"},
    {"image/cvp", "cvp", "Portrait", "CVP"},
    {"image/jpeg", "jpg,jpeg,jpe", "JPEG Interchange File Format", "JPG"},
    {"image/pjpeg", "jpg,jpeg,jpe", "JPEG Interchange File Format", "JPG"},
    {"image/jp2", "jp2", "JPEG2000 Graphics File Format", "JP2"},
    {"image/x-jp2", "jp2", "JPEG2000 Graphics File Format", "JP2"},
    {"image/jpeg2000", "jp2,j2k,j2c", "JPEG2000 Graphics File Format/JPEG2000 Codestream", "JP2"},
    {"image/j2k", "j2k,j2c", "JPEG2000 Codestream", "J2K"},
    {"image/x-j2k", "j2k,j2c", "JPEG2000 Codestream", "J2K"},
    {"image/jpt", "jpt", "JPT Stream - JPIP/JPEG2000", "JPT"},
    {"image/x-jpt", "jpt", "JPT Stream - JPIP/JPEG2000", "JPT"},
    {"image/jbig", "jbg", "JBIG - Joint Bi-level Image experts Group", "JBG"},
    {"image/x-jbig", "jbg", "JBIG - Joint Bi-level Image experts Group", "JBG"},
    {"image/x-adobe-dng", "dng", "RAW - Adobe DNG", "DNG"},
    {"image/x-hasselblad-3fr", "3fr", "RAW - Hasselblad 3FR ", "3FR"},
    {"image/x-sony-arw", "arw", "RAW - Sony ARW", "ARW"},
    {"image/x-casio-bay", "bay", "RAW - Casio BAY", "BAY"},
    {"image/x-phaseone-cap", "cap", "RAW - Phase One CAP", "CAP"},
    {"image/x-canon-crw", "crw", "RAW - Canon CRW", "CRW"},
    {"image/x-canon-cr2", "cr2", "RAW - Canon CR2", "CR2"},
    {"image/x-kodak-dcr", "dcr", "RAW - Kodak DCR", "DCR"},
    {"image/x-kodak-dcs", "dcs", "RAW - Kodak DCS", "DCS"},
    {"image/x-kodak-drf", "drf", "RAW - Kodak DRF", "DRF"},
    {"image/x-epson-erf", "erf", "RAW - EPSON ERF", "ERF"},
    {"image/x-kodak-kdc", "kdc", "RAW - Kodak KDC", "KDC"},
    {"image/x-minolta-mdc", "mdc", "RAW - Minolta MDC", "MDC"},
    {"image/x-raw", "mef", "RAW - Mamiya MEF", "MEF"},
    {"image/x-leaf-mos", "mos", "RAW - Leaf MOS", "MOS"},
    {"image/x-minolta-mrw", "mrw", "RAW - Minolta MRW", "MRW"},
    {"image/x-nikon-nef", "nef", "RAW - Nikon NEF", "NEF"},
    {"image/x-nikon-nrw", "nrw", "RAW - Nikon NRW", "NRW"},
    {"image/x-olympus-orf", "orf", "RAW - Olympus ORF", "ORF"},
    {"image/x-pentax-pef", "pef", "RAW - Pentax PEF", "PEF"},
    {"image/x-fuji-raf", "raf", "RAW - Fuji RAF", "RAF"},
    {"image/x-panasonic-raw", "raw", "RAW - Panasonic RAW", "RAW"},
    {"image/x-leica-raw", "raw", "RAW - Leica RAW", "RAW"},
    {"image/x-panasonic-rw2", "rw2", "RAW - Panasonic RW2", "RW2"},
    {"image/x-leica-rwl", "rwl", "RAW - Leica RWL", "RWL"},
    {"image/x-sony-srf", "srf", "RAW - Sony SRF", "SRF"},
    {"image/x-sony-sr2", "sr2", "RAW - Sony SR2", "SR2"},
    // Rows after the original seventy: today's web formats.
    {"image/webp", "webp", "WebP", "WEBP"},
    {"image/avif", "avif,avifs", "AV1 Image File Format", "AVIF"},
    {"image/jxl", "jxl", "JPEG XL", "JXL"},
    {"image/heic", "heic,heif,hif", "High Efficiency Image File Format", "HEIC"},
    {"image/heif", "heif,heic,hif", "High Efficiency Image File Format", "HEIF"},
};

// The size of the whole array divided by that of one row, so it follows the table by itself: 75
// now, with 74 as the last valid row. This holds only while kMimeRows is an array and not a
// pointer.
inline constexpr std::size_t kMimeRowCount = sizeof kMimeRows / sizeof kMimeRows[0];

// The first row whose MIME type equals the given one byte for byte (a type
// that differs in letter case or has parameters is refused), or -1, also for
// a null type.
constexpr int findMimeRow(const char* mimeType) {
    // Has to come before the view is built, because std::string_view measures the text up to its
    // zero byte and must not be given a null pointer.
    if (!mimeType)
        return -1;
    const std::string_view type(mimeType);
    // The comparison is of length and bytes, not of pointers: image/png gives row 19, while
    // image/PNG and image/png;x=1 run through the whole table without a match.
    for (std::size_t row = 0; row < kMimeRowCount; ++row)
        if (type == kMimeRows[row].mimeType)
            return static_cast<int>(row);
    // Not an index: callers must test for it before they read kMimeRows with the result.
    return -1;
}
