/*
 * Walks the boxes of an ISO base media file held in memory and gathers its items, their properties
 * and its tracks into a Meta; no picture is decoded. parse() starts the walk, eachBox() steps
 * through each level, and callbacks pass known box types to their parsers, which take fields
 * through Reader. Several boxes describe the same item in no fixed order, so they all reach it
 * through itemFor(). On the finished Meta, itemBytes() finds an item's data, and checkGrids() and
 * primaryDataPresent() use it to judge the file. av1FrameSize() stands apart and works on AV1 data
 * alone.
 */
#include "isobmff.h"

#include <algorithm>
#include <cstring>

namespace kez::formats::isobmff {
namespace {

// Reads big-endian fields from a byte range; any read past the end sets the
// failed flag and yields 0, so a parser checks once at the end of a box.
class Reader {
public:
    Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    size_t pos() const { return pos_; }
    size_t left() const { return n_ - pos_; }
    bool failed() const { return failed_; }
    bool ok() const { return !failed_; }
    // Zero bytes is a valid request that yields 0 without failing; parseIloc() relies on it for
    // fields of size 0. After a failure the position is at the end and the flag stays set, so a
    // caller may read several fields and check once.
    uint64_t uint(int bytes)
    {
        if (bytes < 0 || bytes > 8 || left() < static_cast<size_t>(bytes)) {
            failed_ = true;
            pos_ = n_;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | p_[pos_++];
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(uint(1)); }
    uint16_t u16() { return static_cast<uint16_t>(uint(2)); }
    uint32_t u32() { return static_cast<uint32_t>(uint(4)); }
    void skip(size_t bytes)
    {
        if (left() < bytes) {
            failed_ = true;
            pos_ = n_;
        } else {
            pos_ += bytes;
        }
    }
    // The four bytes get no terminator, so they are to be compared with memcmp, not as a string.
    void fourcc(char (&out)[4])
    {
        if (left() < 4) {
            failed_ = true;
            pos_ = n_;
            std::memset(out, 0, 4);
            return;
        }
        std::memcpy(out, p_ + pos_, 4);
        pos_ += 4;
    }

private:
    const uint8_t *p_;
    size_t n_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// One box inside a range: its type, its payload's place (after the header)
// and whether its size field was 0 (to the end of the range).
struct Box {
    char type[4] = {};
    size_t payload = 0, size = 0; // offset within the range and payload bytes
    bool toEnd = false;
    // The parameter is an array of five, so only a literal of exactly four characters compiles.
    bool is(const char (&t)[5]) const { return std::memcmp(type, t, 4) == 0; }
};

// The boxes of the byte range [begin, begin + size) of `base`, in order.
// False when a box does not fit.
template <class F> bool eachBox(const uint8_t *base, size_t begin, size_t size, F &&f)
{
    // Payload offsets handed to f count from base, not from begin, so nested calls pass the same
    // base along. When f returns false the walk stops and the result is false as well.
    size_t at = 0;
    while (at < size) {
        Reader r(base + begin + at, size - at);
        uint64_t boxSize = r.u32();
        Box box;
        r.fourcc(box.type);
        if (r.failed())
            return false;
        // Size 1 announces a 64-bit size after the type; size 0 means the box reaches the end of
        // the range.
        if (boxSize == 1) {
            boxSize = r.uint(8);
        } else if (boxSize == 0) {
            boxSize = size - at;
            box.toEnd = true;
        }
        // A uuid box carries a 16-byte extended type, which counts as header and not as payload.
        if (box.is("uuid"))
            r.skip(16);
        // A size smaller than the header just read is refused: a size field of 4 fails against a
        // position of 8. This also makes each step move forward, so the loop ends, and keeps the
        // subtraction for the payload size from wrapping.
        if (r.failed() || boxSize < r.pos() || boxSize > size - at)
            return false;
        box.payload = begin + at + r.pos();
        box.size = static_cast<size_t>(boxSize) - r.pos();
        if (!f(box))
            return false;
        at += static_cast<size_t>(boxSize);
    }
    return true;
}

// Most items a file may describe (a grid of 256 x 256 tiles has 65 536).
constexpr size_t kMaxItems = size_t{1} << 20;

// The item of `id`, added when new; null beyond kMaxItems.
Item *itemFor(Meta &m, uint32_t id)
{
    // The returned pointer is into the items vector and holds only until the next call that adds
    // an item, which may move them. Callers fetch it, fill it and let it go.
    if (const auto it = m.byId.find(id); it != m.byId.end())
        return &m.items[it->second];
    if (m.items.size() >= kMaxItems)
        return nullptr;
    m.byId.emplace(id, m.items.size());
    m.items.emplace_back();
    m.items.back().id = id;
    return &m.items.back();
}

// Version 0 has a 16-bit item ID, later ones 32 bits. The ID is only stored; whether such an item
// exists is found out when it is looked up.
bool parsePitm(const uint8_t *f, const Box &b, Meta &m)
{
    Reader r(f + b.payload, b.size);
    const uint8_t version = r.u8();
    r.skip(3);
    m.primary = version == 0 ? r.u16() : r.u32();
    return r.ok();
}

bool parseIloc(const uint8_t *f, const Box &b, Meta &m)
{
    Reader r(f + b.payload, b.size);
    const uint8_t version = r.u8();
    r.skip(3);
    if (version > 2)
        return false;
    const uint8_t sizes = r.u8(), sizes2 = r.u8();
    // Each nibble is a field width in bytes: 0x44 followed by 0x40 means 4-byte offsets, lengths
    // and base offsets, and no extent index.
    const int offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = sizes2 >> 4;
    // In version 0 the low nibble is reserved, so it must not be taken as a width.
    const int indexSize = version >= 1 ? sizes2 & 15 : 0;
    for (int s : {offsetSize, lengthSize, baseSize, indexSize})
        if (s != 0 && s != 4 && s != 8)
            return false;
    const uint32_t count = version < 2 ? r.u16() : r.u32();
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        const uint32_t id = version < 2 ? r.u16() : r.u32();
        int method = 0;
        if (version >= 1)
            method = r.u16() & 15;
        r.skip(2); // data reference index
        const uint64_t base = r.uint(baseSize);
        const uint16_t extents = r.u16();
        if (r.failed())
            return false;
        Item *found = itemFor(m, id);
        if (found == nullptr)
            return false;
        Item &item = *found;
        item.constructionMethod = method;
        // A second entry for the same ID replaces the extents of the first instead of adding to
        // them.
        item.extents.clear();
        for (uint16_t e = 0; e < extents && r.ok(); ++e) {
            // The index is not kept, but it has to be read to reach the offset behind it.
            r.uint(indexSize);
            const uint64_t off = r.uint(offsetSize), len = r.uint(lengthSize);
            // The sum of base and offset is checked before it is formed, so a wrapped offset
            // cannot point back into the file.
            if (r.failed() || base > UINT64_MAX - off)
                return false;
            item.extents.push_back({base + off, len});
        }
    }
    return r.ok();
}

// Entries older than version 2 are accepted but add no item, since they hold no four-character
// type.
bool parseInfe(const uint8_t *f, const Box &b, Meta &m)
{
    Reader r(f + b.payload, b.size);
    const uint8_t version = r.u8();
    r.skip(3);
    if (version < 2)
        return r.ok(); // item types came with version 2
    const uint32_t id = version == 2 ? r.u16() : r.u32();
    r.skip(2); // protection index
    char type[4];
    r.fourcc(type);
    Item *item = r.failed() ? nullptr : itemFor(m, id);
    if (item == nullptr)
        return false;
    std::memcpy(item->type, type, 4);
    return true;
}

bool parseIinf(const uint8_t *f, const Box &b, Meta &m)
{
    Reader r(f + b.payload, b.size);
    const uint8_t version = r.u8();
    r.skip(3);
    r.skip(version == 0 ? 2 : 4); // entry count: the boxes that follow say it
    if (r.failed())
        return false;
    // The children start after the version, flags and count, so the walk begins where the reader
    // stopped. The failure check above keeps the remaining size from wrapping.
    const size_t at = b.payload + r.pos();
    return eachBox(f, at, b.size - r.pos(),
                   [&](const Box &c) { return !c.is("infe") || parseInfe(f, c, m); });
}

bool parseIref(const uint8_t *f, const Box &b, Meta &m)
{
    Reader r(f + b.payload, b.size);
    const uint8_t version = r.u8();
    r.skip(3);
    if (r.failed())
        return false;
    const int idBytes = version == 0 ? 2 : 4;
    // Each child box is one reference, and its box type is the kind of reference. The check above
    // guarantees the 4 bytes subtracted here.
    return eachBox(f, b.payload + 4, b.size - 4, [&](const Box &c) {
        Reader rr(f + c.payload, c.size);
        const uint32_t from = static_cast<uint32_t>(rr.uint(idBytes));
        const uint16_t count = rr.u16();
        std::vector<uint32_t> to;
        for (uint16_t i = 0; i < count && rr.ok(); ++i)
            to.push_back(static_cast<uint32_t>(rr.uint(idBytes)));
        if (rr.failed())
            return false;
        // Other kinds are dropped only after their lists were read, so a cut-off list fails the
        // parse whatever its kind.
        if (!c.is("dimg") && !c.is("auxl"))
            return true;
        Item *item = itemFor(m, from);
        if (item == nullptr)
            return false;
        // The order of the IDs is kept. A later dimg for the same item replaces the list, and of
        // an auxl list only the first target is stored.
        if (c.is("dimg"))
            item->dimg = std::move(to);
        else if (!to.empty())
            item->auxlOf = to[0];
        return true;
    });
}

// A property that is too short is passed over and leaves out as it was, rather than failing the
// file. For nclx and ICC colours the first one applied stays; size, rotation and mirror take the
// last.
void applyProperty(const uint8_t *f, const Box &p, ItemProperties &out)
{
    Reader r(f + p.payload, p.size);
    if (p.is("ispe")) {
        r.skip(4);
        const uint32_t w = r.u32(), h = r.u32();
        if (r.ok()) {
            out.width = w;
            out.height = h;
        }
    } else if (p.is("irot")) {
        const uint8_t v = r.u8();
        if (r.ok())
            out.rotation = v & 3;
    } else if (p.is("imir")) {
        const uint8_t v = r.u8();
        if (r.ok())
            out.mirror = v & 1;
    } else if (p.is("clap")) {
        out.clap = true;
    } else if (p.is("colr")) {
        char type[4];
        r.fourcc(type);
        if (r.failed())
            return;
        if (std::memcmp(type, "nclx", 4) == 0) {
            const uint16_t cp = r.u16(), tc = r.u16(), mc = r.u16();
            const uint8_t range = r.u8();
            if (r.ok() && !out.nclx) {
                out.nclx = true;
                out.primaries = cp;
                out.transfer = tc;
                out.matrix = mc;
                out.fullRange = (range & 0x80) != 0;
            }
        } else if ((std::memcmp(type, "prof", 4) == 0 || std::memcmp(type, "rICC", 4) == 0) &&
                   out.iccSize == 0) {
            // Only the place of the profile within the file is stored, so the file bytes are
            // needed again to read it. The type was read in full, hence p.size is at least 4.
            out.iccOffset = p.payload + 4;
            out.iccSize = p.size - 4;
        }
    }
}

bool parseIprp(const uint8_t *f, const Box &b, Meta &m)
{
    // Properties and associations are collected first and joined after the walk, so ipma may come
    // before ipco.
    std::vector<Box> properties;
    struct Association {
        uint32_t item;
        uint32_t index;
    };
    std::vector<Association> associations;
    const bool ok = eachBox(f, b.payload, b.size, [&](const Box &c) {
        if (c.is("ipco"))
            return eachBox(f, c.payload, c.size, [&](const Box &p) {
                properties.push_back(p);
                return true;
            });
        if (!c.is("ipma"))
            return true;
        ++m.ipmaBoxes;
        Reader r(f + c.payload, c.size);
        const uint8_t version = r.u8();
        const uint32_t flags = static_cast<uint32_t>(r.uint(3));
        const uint32_t entries = r.u32();
        for (uint32_t e = 0; e < entries && r.ok(); ++e) {
            const uint32_t item = version < 1 ? r.u16() : r.u32();
            const uint8_t n = r.u8();
            for (uint8_t a = 0; a < n && r.ok(); ++a) {
                // The top bit marks a property as essential and is masked off: 0x83 gives index 3.
                // Bit 0 of the flags selects 16-bit entries with 15-bit indices. Index 0 means no
                // property and is dropped.
                const uint32_t v = (flags & 1) ? r.u16() : r.u8();
                const uint32_t index = (flags & 1) ? v & 0x7fff : v & 0x7f;
                if (r.ok() && index > 0)
                    associations.push_back({item, index});
            }
        }
        return r.ok();
    });
    if (!ok)
        return false;
    for (const Association &a : associations) {
        // Indices count from 1, so the last valid one equals the number of properties.
        if (a.index > properties.size())
            return false;
        Item *item = itemFor(m, a.item);
        if (item == nullptr)
            return false;
        applyProperty(f, properties[a.index - 1], item->properties);
    }
    return true;
}

bool parseMeta(const uint8_t *f, const Box &b, Meta &m)
{
    if (b.size < 4)
        return false;
    // The first 4 bytes of meta are its version and flags, not a child box. The children may come
    // in any order, since each parser only adds to m.
    return eachBox(f, b.payload + 4, b.size - 4, [&](const Box &c) {
        if (c.is("pitm"))
            return parsePitm(f, c, m);
        if (c.is("iloc"))
            return parseIloc(f, c, m);
        if (c.is("iinf"))
            return parseIinf(f, c, m);
        if (c.is("iref"))
            return parseIref(f, c, m);
        if (c.is("iprp"))
            return parseIprp(f, c, m);
        if (c.is("idat")) {
            m.idatOffset = c.payload;
            m.idatSize = c.size;
        }
        return true;
    });
}

// Most tracks read from one moov box.
constexpr size_t kMaxTracks = 64;

// The sample table of a track: the first chunk's offset, the first sample's
// size, and the kind of sample entry.
bool parseStbl(const uint8_t *f, const Box &b, Track &t)
{
    // A table that is too short or empty leaves its field of the track unchanged and does not fail
    // the parse; only a broken box structure does.
    return eachBox(f, b.payload, b.size, [&](const Box &c) {
        Reader r(f + c.payload, c.size);
        if (c.is("stsd")) {
            r.skip(8); // version, flags, entry count
            r.skip(4);
            char type[4];
            r.fourcc(type);
            t.av01 = r.ok() && std::memcmp(type, "av01", 4) == 0;
        } else if (c.is("stco") || c.is("co64")) {
            r.skip(4);
            const uint32_t n = r.u32();
            const uint64_t first = c.is("stco") ? r.u32() : r.uint(8);
            if (r.ok() && n > 0)
                t.firstSample = first;
        } else if (c.is("stsz")) {
            r.skip(4);
            const uint32_t fixed = r.u32(), n = r.u32();
            // A nonzero common size applies to all samples and no table follows it; otherwise the
            // first table entry is read.
            const uint32_t first = fixed != 0 ? fixed : r.u32();
            if (r.ok() && n > 0)
                t.firstSampleSize = first;
        }
        return true;
    });
}

bool parseTrak(const uint8_t *f, const Box &b, Track &t)
{
    return eachBox(f, b.payload, b.size, [&](const Box &c) {
        // The skip below lands on the width: at byte 76 of the payload in version 0 and at byte 88
        // in version 1, whose times and duration are 64-bit.
        if (c.is("tkhd")) {
            Reader r(f + c.payload, c.size);
            const uint8_t version = r.u8();
            // flags, times, track ID, reserved, duration, reserved, layer,
            // alternate group, volume, reserved, matrix; then 16.16 sizes.
            r.skip(3 + (version == 1 ? 8 + 8 + 4 + 4 + 8 : 4 + 4 + 4 + 4 + 4) + 8 + 2 + 2 + 2 + 2 + 36);
            const uint32_t w = r.u32(), h = r.u32();
            if (r.ok()) {
                // Rounds 16.16 fixed point to the nearest integer: 0x027F8000, which is 639.5,
                // becomes 640.
                t.width = (w + 0x8000) >> 16;
                t.height = (h + 0x8000) >> 16;
            }
            return true;
        }
        if (c.is("mdia"))
            return eachBox(f, c.payload, c.size, [&](const Box &m) {
                if (m.is("hdlr")) {
                    Reader r(f + m.payload, m.size);
                    r.skip(8);
                    r.fourcc(t.handler);
                    return true;
                }
                if (m.is("minf"))
                    return eachBox(f, m.payload, m.size,
                                   [&](const Box &n) { return !n.is("stbl") || parseStbl(f, n, t); });
                return true;
            });
        return true;
    });
}

bool parseMoov(const uint8_t *f, const Box &b, Meta &m)
{
    return eachBox(f, b.payload, b.size, [&](const Box &c) {
        // Tracks beyond the first kMaxTracks are not looked at.
        if (!c.is("trak") || m.tracks.size() >= kMaxTracks)
            return true;
        // The reference to the new track stays valid during parseTrak(), which adds no tracks
        // itself.
        m.tracks.emplace_back();
        return parseTrak(f, c, m.tracks.back());
    });
}

// Bits of an AV1 OBU payload, most significant first.
class BitReader {
public:
    BitReader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool failed() const { return failed_; }
    uint32_t bits(int count)
    {
        // A count of 0 yields 0. Running out of data discards the bits read so far and yields 0
        // with the flag set.
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            if (pos_ >= n_ * 8) {
                failed_ = true;
                return 0;
            }
            v = (v << 1) | ((p_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
            ++pos_;
        }
        return v;
    }
    void uvlc()
    {
        // Passes over a variable-length number whose value is not needed: n zero bits, a one, then
        // n more bits. For 00101 that is two zeros, the one and two bits, five in all. 32 zeros
        // count as a failure.
        int zeros = 0;
        while (!failed_ && bits(1) == 0)
            if (++zeros >= 32) {
                failed_ = true;
                return;
            }
        bits(zeros);
    }

private:
    const uint8_t *p_;
    size_t n_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// The sequence header OBU's frame size (AV1 specification 5.5).
bool sequenceHeaderSize(const uint8_t *p, size_t n, uint32_t &width, uint32_t &height, bool &fixed)
{
    BitReader r(p, n);
    r.bits(3); // seq_profile
    r.bits(1); // still_picture
    // The reduced still picture header. It leaves out the timing and operating point fields, so
    // the size follows right after the level.
    fixed = r.bits(1) != 0;
    if (fixed) {
        r.bits(5); // seq_level_idx
    } else {
        // None of the values in this branch is returned, but each field must be consumed at its
        // exact width, or the size below would be read from the wrong bits.
        bool decoderModel = false;
        int delayLength = 0;
        if (r.bits(1)) { // timing_info_present_flag
            r.bits(32);
            r.bits(32);
            if (r.bits(1)) // equal_picture_interval
                r.uvlc();
            decoderModel = r.bits(1) != 0;
            if (decoderModel) {
                delayLength = static_cast<int>(r.bits(5)) + 1;
                r.bits(32);
                r.bits(5);
                r.bits(5);
            }
        }
        const bool initialDelay = r.bits(1) != 0;
        const int points = static_cast<int>(r.bits(5)) + 1;
        for (int i = 0; i < points && !r.failed(); ++i) {
            r.bits(12);
            // The tier bit is present only for levels above 7.
            if (r.bits(5) > 7) // seq_level_idx
                r.bits(1);     // seq_tier
            if (decoderModel && r.bits(1)) {
                r.bits(delayLength);
                r.bits(delayLength);
                r.bits(1);
            }
            if (initialDelay && r.bits(1))
                r.bits(4);
        }
    }
    // Both steps store one less than the value: a 4-bit field of 9 means the width takes 10 bits,
    // and 639 in those bits means 640 pixels.
    const int wbits = static_cast<int>(r.bits(4)) + 1, hbits = static_cast<int>(r.bits(4)) + 1;
    width = r.bits(wbits) + 1;
    height = r.bits(hbits) + 1;
    return !r.failed();
}

} // namespace

bool Item::hasType(const char (&t)[5]) const
{
    return std::memcmp(type, t, 4) == 0;
}

const Item *Meta::item(uint32_t id) const
{
    const auto it = byId.find(id);
    return it == byId.end() ? nullptr : &items[it->second];
}

// The first box must be ftyp, so an empty file gives BadMagic, which also takes precedence over
// BadHeader. A damaged moov or meta is noted in bad while the walk goes on. Only the first meta
// box is read. After an error, meta may be partly filled.
Status parse(const uint8_t *file, size_t size, Meta &meta)
{
    meta = Meta{};
    bool first = true, ftyp = false, haveMeta = false, bad = false;
    const bool ok = eachBox(file, 0, size, [&](const Box &b) {
        if (first)
            ftyp = b.is("ftyp");
        first = false;
        if (b.is("moov")) {
            meta.hasTracks = true;
            if (!parseMoov(file, b, meta))
                bad = true;
        }
        if (b.is("meta") && !haveMeta) {
            haveMeta = true;
            meta.metaSizeZero = b.toEnd;
            if (!parseMeta(file, b, meta))
                bad = true;
        }
        return true;
    });
    if (!ftyp)
        return Status::BadMagic;
    if (!ok || bad)
        return Status::BadHeader;
    return Status::Ok;
}

// Gives the file range of the item's first extent. Method 0 counts offsets from the start of the
// file, method 1 from the idat payload; any other returns false. On false, offset and length are
// left untouched.
bool itemBytes(const Meta &meta, const Item &item, size_t fileSize, size_t &offset, size_t &length)
{
    if (item.extents.empty() || (item.constructionMethod != 0 && item.constructionMethod != 1))
        return false;
    const Extent &e = item.extents[0];
    uint64_t begin = e.offset, limit = fileSize;
    if (item.constructionMethod == 1) {
        // Compared before the addition, so a huge offset cannot wrap around to a valid position.
        if (e.offset > meta.idatSize)
            return false;
        begin = meta.idatOffset + e.offset;
        limit = meta.idatOffset + meta.idatSize;
    }
    if (begin > limit)
        return false;
    // Length 0 means up to the limit: offset 900 in a file of 1000 bytes gives 100 bytes.
    const uint64_t len = e.length == 0 ? limit - begin : e.length;
    if (len > limit - begin)
        return false;
    offset = static_cast<size_t>(begin);
    length = static_cast<size_t>(len);
    return true;
}

// Steps over the units of an AV1 stream until the first sequence header, type 1. The header byte
// 0x0A, for example, is type 1 with a size field and no extension. Returns false when none is
// found or a unit runs past the end.
bool av1FrameSize(const uint8_t *p, size_t n, uint32_t &width, uint32_t &height, bool &fixed)
{
    size_t at = 0;
    while (at < n) {
        const uint8_t header = p[at++];
        const int type = (header >> 3) & 15;
        if (header & 4) { // extension
            if (at >= n)
                return false;
            ++at;
        }
        // Without a size field the unit takes up all the remaining bytes.
        uint64_t size = n - at;
        if (header & 2) { // size field, LEB128
            size = 0;
            // Seven bits per byte, lowest first: 0x85 0x01 is 5 + 128 = 133. A ninth byte is
            // refused, which also bounds the shift.
            for (int i = 0;; ++i) {
                if (at >= n || i >= 8)
                    return false;
                const uint8_t byte = p[at++];
                size |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
                if (!(byte & 0x80))
                    break;
            }
        }
        if (size > n - at)
            return false;
        if (type == 1)
            return sequenceHeaderSize(p + at, static_cast<size_t>(size), width, height, fixed);
        at += static_cast<size_t>(size);
    }
    return false;
}

// Compares what a grid declares with its tiles, so that HeifFile::open() can refuse a mismatch
// before libheif sees the file. A grid whose bytes cannot be located is passed over here.
Status checkGrids(const Meta &meta, const uint8_t *file, size_t size)
{
    for (const Item &grid : meta.items) {
        size_t at = 0, length = 0;
        if (!grid.hasType("grid") || !itemBytes(meta, grid, size, at, length))
            continue;
        Reader r(file + at, length);
        r.u8(); // version
        const uint8_t flags = r.u8();
        // Rows and columns are stored less one, so each is from 1 to 256 and an empty tile list
        // fails the count below.
        const uint32_t rows = r.u8() + 1u, columns = r.u8() + 1u;
        const int fieldBytes = (flags & 1) ? 4 : 2;
        const uint64_t width = r.uint(fieldBytes), height = r.uint(fieldBytes);
        if (r.failed())
            return Status::BadHeader;
        if (grid.dimg.size() != static_cast<size_t>(rows) * columns)
            return Status::BadHeader;
        uint32_t tileWidth = 0, tileHeight = 0;
        for (uint32_t id : grid.dimg) {
            const Item *tile = meta.item(id);
            if (tile == nullptr || tile->properties.width == 0)
                return Status::BadHeader;
            // The first tile sets the size that the others must share. Its width is not 0, so 0
            // can stand for no tile seen yet.
            if (tileWidth == 0) {
                tileWidth = tile->properties.width;
                tileHeight = tile->properties.height;
            } else if (tile->properties.width != tileWidth || tile->properties.height != tileHeight) {
                return Status::BadHeader;
            }
        }
        // The output must reach into the last column and row without going past them: four columns
        // of 512-pixel tiles allow widths from 1537 to 2048. The 64-bit products cannot wrap.
        if (width == 0 || height == 0 || width > uint64_t{tileWidth} * columns ||
            width <= uint64_t{tileWidth} * (columns - 1) || height > uint64_t{tileHeight} * rows ||
            height <= uint64_t{tileHeight} * (rows - 1))
            return Status::BadHeader;
        // A width of 0 means the grid has no declared size of its own to compare.
        const ItemProperties &p = grid.properties;
        if (p.width != 0 && (p.width != width || p.height != height))
            return Status::BadHeader;
    }
    return Status::Ok;
}

// Tells whether the data of the primary picture, and of the auxiliary pictures belonging to it,
// lies within the file. HeifFile::open() reports false as Truncated.
bool primaryDataPresent(const Meta &meta, size_t fileSize)
{
    const Item *primary = meta.primaryItem();
    if (primary == nullptr)
        return false;
    std::vector<uint32_t> coded;
    if (primary->hasType("grid"))
        coded = primary->dimg;
    else
        coded.push_back(primary->id);
    // Auxiliary pictures of the primary item or of its tiles.
    const size_t own = coded.size();
    // Only the first own entries are searched, so an auxiliary picture of an auxiliary picture is
    // not followed. The iterators are formed anew for each item because push_back may move the
    // vector.
    for (const Item &item : meta.items)
        if (item.auxlOf != 0 &&
            (item.auxlOf == primary->id || std::find(coded.begin(), coded.begin() + own, item.auxlOf) !=
                                               coded.begin() + static_cast<std::ptrdiff_t>(own)))
            coded.push_back(item.id);
    for (uint32_t id : coded) {
        const Item *item = meta.item(id);
        size_t at = 0, length = 0;
        if (item == nullptr)
            return false;
        if (item->hasType("grid")) {
            // An alpha grid: its own tiles.
            for (uint32_t tile : item->dimg) {
                const Item *t = meta.item(tile);
                if (t == nullptr || !itemBytes(meta, *t, fileSize, at, length) || length == 0)
                    return false;
            }
            continue;
        }
        // An item with no bytes counts as absent, just like one that runs past the end of the
        // file.
        if (!itemBytes(meta, *item, fileSize, at, length) || length == 0)
            return false;
    }
    return true;
}

int orientationOf(int rotation, int mirror)
{
    // Rows: quarter turns anti-clockwise; columns: no mirror, top and bottom
    // exchanged, left and right exchanged (EXIF values).
    static const int table[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};
    // A negative mirror means none and selects the first column. One quarter turn gives 8 alone, 5
    // with mirror 0 and 7 with mirror 1. The masks keep both indices inside the table.
    return table[rotation & 3][mirror < 0 ? 0 : 1 + (mirror & 1)];
}

} // namespace kez::formats::isobmff
