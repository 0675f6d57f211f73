// A small reader of the ISO base media file format boxes that describe the
// items of a HEIF or AVIF file (ISO/IEC 23008-12, MIAF): the meta box with
// its primary item, item types, locations, references and properties. The
// codecs (libavif, libheif) decode the pictures; this reader answers what
// they do not tell or get wrong: the coded size of an AV1 picture against
// its ispe, the rotation and mirror of the primary item, and the shapes of
// files libavif 0.11 refuses.
//
// Every count and offset comes from the file and is checked against the
// bytes that hold it before it is used; the records grow only with entries
// actually read, so a short file cannot make large tables.
#pragma once

#include "status.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kez::formats::isobmff {

// The properties of one item that matter here.
struct ItemProperties {
    uint32_t width = 0, height = 0; // ispe; 0 when absent
    int rotation = 0;               // irot: quarter turns anti-clockwise, 0..3
    int mirror = -1;                // imir: 0 top and bottom exchanged, 1 left and right; -1 none
    bool clap = false;              // a clean aperture is declared
    // The colour description by code points (colr of type nclx).
    bool nclx = false;
    uint16_t primaries = 2, transfer = 2, matrix = 2; // 2: unspecified
    bool fullRange = false;
    // Byte range of an embedded ICC profile (colr of type prof or rICC).
    size_t iccOffset = 0, iccSize = 0;
};

struct Extent {
    uint64_t offset = 0, length = 0;
};

struct Item {
    uint32_t id = 0;
    char type[4] = {};
    int constructionMethod = 0; // 0 file offsets, 1 the idat box, 2 other items
    std::vector<Extent> extents;
    ItemProperties properties;
    std::vector<uint32_t> dimg; // the items it is derived from, in reference order
    uint32_t auxlOf = 0;        // the item this one is an auxiliary image of (alpha, depth)
    bool hasType(const char (&t)[5]) const;
};

// A track of an image sequence, as far as it matters here.
struct Track {
    uint32_t width = 0, height = 0; // tkhd, whole pixels
    char handler[4] = {};
    bool av01 = false;            // its sample entry is AV1
    uint64_t firstSample = 0;     // file offset of its first sample
    uint64_t firstSampleSize = 0; // 0 when unknown
};

struct Meta {
    uint32_t primary = 0;
    std::vector<Item> items;
    std::unordered_map<uint32_t, size_t> byId; // index into items
    size_t idatOffset = 0, idatSize = 0;       // the idat box's payload, if any
    int ipmaBoxes = 0;                         // MIAF allows one; some encoders write several
    bool metaSizeZero = false;                 // the meta box's size field is 0 (to the end of the file)
    bool hasTracks = false;                    // a moov box (an image sequence)
    std::vector<Track> tracks;

    const Item *item(uint32_t id) const;
    const Item *primaryItem() const { return item(primary); }
};

// Reads the top-level boxes of a whole file held in memory and the meta box
// among them. BadHeader for a file whose boxes do not fit in it or whose meta
// box is malformed; BadMagic without an ftyp box first.
Status parse(const uint8_t *file, size_t size, Meta &meta);

// The first extent of an item whose data lies in the file (construction
// method 0) or in the idat box (method 1): its offset and length, checked
// against the file. False for other items.
bool itemBytes(const Meta &meta, const Item &item, size_t fileSize, size_t &offset, size_t &length);

// The frame size an AV1 sequence header declares (max_frame_width and
// max_frame_height), from the OBUs of an item's data. `fixed` is true when
// the header is the reduced still-picture form, whose frames are exactly
// that size. False when no sequence header is found or it is malformed.
bool av1FrameSize(const uint8_t *obus, size_t size, uint32_t &width, uint32_t &height, bool &fixed);

// Checks every grid item against its tiles (ISO/IEC 23008-12 6.6.2.3): as
// many tiles as cells, every tile of one size (from their ispe boxes), an
// output size that the tiles cover without a column or row of cells wholly
// outside it, and the grid's own ispe, where it has one, equal to the output
// size. BadHeader otherwise, so that no decoder makes a page of filler
// around a few tiles. Grids whose data or tiles this reader cannot follow
// are left to the codec.
Status checkGrids(const Meta &meta, const uint8_t *file, size_t size);

// True when every coded item the primary picture is made of (itself, or
// the tiles of a grid, and the auxiliary pictures of either, such as alpha
// planes) has data of at least one byte inside the file. libheif hands
// empty data to its decoders, which report it on standard error and leak.
bool primaryDataPresent(const Meta &meta, size_t fileSize);

// The EXIF orientation (1..8, as orient::applyOrientation takes it) that a
// rotation by `rotation` quarter turns anti-clockwise followed by the mirror
// `mirror` (-1 none, 0 top and bottom exchanged, 1 left and right) gives.
int orientationOf(int rotation, int mirror);

} // namespace kez::formats::isobmff
