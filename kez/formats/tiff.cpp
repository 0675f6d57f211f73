// TIFF through libtiff: every directory is one image. Bilevel, grey (min-is-
// white and min-is-black), palette, grey with alpha, RGB and RGBA at 8 and 16
// bits, in strips or tiles, contiguous or separate planes, are read
// sample-exact; 12 and 32-bit integer and 32-bit float samples (grey, RGB),
// CMYK above 8 bits, CIE L*a*b* (CIELAB, ICCLAB) and premultiplied alpha go
// through a general converter; every other layout libtiff can decode (8-bit
// CMYK, YCbCr, old JPEG...) through libtiff's RGBA conversion as 24 or 32
// bits. Pages are found through the directory offsets of one walk.
// An embedded ICC profile (tag 34675) converts the colours to sRGB (palette
// entries, or the rows; 8 and 16-bit CMYK through the profile instead of the
// plain formula) unless "no_icc" asks for the stored values.
// Written as 1, 4, 8 (palette, or min-is-black for a grey ramp), 24, 32, 48
// and 64 bits; options compression=none|lzw|deflate|packbits|jpeg|ccittfax4
// and, for jpeg, quality=N.
#include "tiff.h"

#include "colour_profile.h"
#include "formats.h"
#include "orient.h"

#include <bit>
#include <cmath>
#include <cstdarg>
#include <emmintrin.h>
#include <memory>
#include <mutex>
#include <tiffio.h>
#include <tmmintrin.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kez::formats {
namespace {

// How a page is read: sample-exact, through libtiff's RGBA conversion, or
// through the general converter of the other sample layouts.
enum Path : uint8_t { kNative = 0, kRgba = 1, kGeneral = 2 };

struct TiffState {
    int32_t index;
    uint8_t path;
    uint8_t extBpp;
    uint8_t orientation; // to apply after decoding: 5 to 8; otherwise the rows are placed as decoded
    uint8_t asStored;    // decode the picture as stored, ignoring the Orientation tag
    uint8_t noIcc;       // keep the stored values despite an ICC profile
};

// ---- client I/O over a Stream ----

// What libtiff reads through: the stream, and optionally another offset for
// the first directory. With it, the header read at open points libtiff
// straight at directory N of the file, which it then reads as its first, so
// that page N opens without walking the N directories before it.
struct TiffIo {
    Stream *stream = nullptr;
    uint8_t patch[8] = {};
    uint8_t patchAt = 0;  // file offset of the header's first-directory field
    uint8_t patchLen = 0; // 0: no patch
};

tsize_t onRead(thandle_t h, tdata_t buf, tsize_t n)
{
    auto *io = static_cast<TiffIo *>(h);
    const int64_t at = io->patchLen ? io->stream->tell() : 0;
    size_t got = 0;
    if (n < 0 || io->stream->readSome(buf, static_cast<size_t>(n), got) != Status::Ok)
        return -1;
    if (io->patchLen) {
        if (at >= 16) {
            io->patchLen = 0; // past the header: later reads see the file as it is
        } else {
            auto *b = static_cast<uint8_t *>(buf);
            for (int k = 0; k < io->patchLen; ++k) {
                const int64_t pos = io->patchAt + k;
                if (pos >= at && pos < at + static_cast<int64_t>(got))
                    b[pos - at] = io->patch[k];
            }
        }
    }
    return static_cast<tsize_t>(got);
}
tsize_t onWrite(thandle_t h, tdata_t buf, tsize_t n)
{
    if (n < 0 || static_cast<TiffIo *>(h)->stream->write(buf, static_cast<size_t>(n)) != Status::Ok)
        return -1;
    return n;
}
toff_t onSeek(thandle_t h, toff_t off, int whence)
{
    Stream *s = static_cast<TiffIo *>(h)->stream;
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = s->tell();
    else if (whence == SEEK_END) {
        if (s->size(base) != Status::Ok)
            return static_cast<toff_t>(-1);
    }
    int64_t target = base + static_cast<int64_t>(off);
    if (s->seek(target) != Status::Ok)
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(target);
}
int onClose(thandle_t)
{
    return 0;
}
toff_t onSize(thandle_t h)
{
    int64_t size = 0;
    if (static_cast<TiffIo *>(h)->stream->size(size) != Status::Ok)
        size = 0;
    return static_cast<toff_t>(size);
}
int onMap(thandle_t, tdata_t *, toff_t *)
{
    return 0;
}
void onUnmap(thandle_t, tdata_t, toff_t) {}

int onError(TIFF *, void *user, const char *, const char *, va_list)
{
    ++*static_cast<int *>(user);
    return 1; // handled: the global handler stays silent
}
int onWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// The fixed part of a TIFF header: byte order, classic or BigTIFF.
struct TiffHead {
    bool big = false;
    bool motorola = false; // big-endian file
    uint8_t bytes[16] = {};
    size_t got = 0;
};

Status readHead(Stream &in, TiffHead &h)
{
    KEZ_TRY(in.seek(0));
    KEZ_TRY(in.readSome(h.bytes, sizeof h.bytes, h.got));
    if (h.got < 8)
        return Status::BadHeader;
    h.motorola = h.bytes[0] == 'M';
    h.big = (h.motorola ? h.bytes[3] : h.bytes[2]) == 43;
    if (h.big && h.got < 16)
        return Status::BadHeader;
    return Status::Ok;
}

uint64_t fileValue(const TiffHead &h, const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int k = 0; k < n; ++k)
        v |= static_cast<uint64_t>(p[k]) << (8 * (h.motorola ? n - 1 - k : k));
    return v;
}

// Owner of one libtiff handle with its own error handlers and memory cap.
// `firstDir` (non-zero) opens the file as if its header pointed at the
// directory at that offset.
class TiffFile {
public:
    TiffFile(Stream &stream, const char *mode, const TiffHead *head = nullptr, uint64_t firstDir = 0)
    {
        io_.stream = &stream;
        if (head != nullptr && firstDir != 0) {
            const int n = head->big ? 8 : 4;
            io_.patchAt = static_cast<uint8_t>(head->big ? 8 : 4);
            io_.patchLen = static_cast<uint8_t>(n);
            for (int k = 0; k < n; ++k)
                io_.patch[k] = static_cast<uint8_t>(firstDir >> (8 * (head->motorola ? n - 1 - k : k)));
        }
        TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
        if (opts == nullptr)
            return;
        TIFFOpenOptionsSetErrorHandlerExtR(opts, onError, &errors_);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, onWarning, nullptr);
        uint64_t cap = maxPageBytes() + (16u << 20);
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(cap > INT64_MAX ? INT64_MAX : cap));
        tif_ = TIFFClientOpenExt("kez", mode, &io_, onRead, onWrite, onSeek, onClose, onSize, onMap, onUnmap,
                                 opts);
        TIFFOpenOptionsFree(opts);
    }
    ~TiffFile()
    {
        if (tif_)
            TIFFClose(tif_);
    }
    TiffFile(const TiffFile &) = delete;
    TiffFile &operator=(const TiffFile &) = delete;

    TIFF *get() const { return tif_; }
    int errors() const { return errors_; }
    // Closes now and reports whether the final writes worked.
    bool close()
    {
        if (tif_ == nullptr)
            return false;
        int before = errors_;
        TIFFFlush(tif_);
        TIFFClose(tif_);
        tif_ = nullptr;
        return errors_ == before;
    }

private:
    TiffIo io_;
    TIFF *tif_ = nullptr;
    int errors_ = 0;
};

struct Layout;
// Converts one row of interleaved samples (host order above 8 bits) to the
// page layout; chosen once per page.
using RowFn = void (*)(const Layout &l, int bpp, const uint8_t *src, uint8_t *out, size_t stride);

struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG,
             sampleFormat = SAMPLEFORMAT_UINT;
    bool alpha = false;
    bool associated = false; // the first extra sample is premultiplied alpha
    bool tiled = false;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t inkset = INKSET_CMYK;
    RowFn convert = nullptr;
    const ColourTransform *cmyk = nullptr; // CMYK rows through the page's profile
};

Status readLayout(TIFF *t, Layout &l)
{
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height))
        return Status::BadHeader;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t nExtra = 0;
    uint16_t *extra = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &nExtra, &extra) && nExtra > 0) {
        l.alpha = true;
        l.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &l.inkset);
    l.tiled = TIFFIsTiled(t) != 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &l.orientation);
    if (l.width == 0 || l.height == 0)
        return Status::BadHeader;
    if (l.width > kMaxDimension || l.height > kMaxDimension)
        return Status::TooLarge;
    return Status::Ok;
}

// Bytes of the page as stored (before a transposing orientation).
uint64_t pageBytes(const Layout &l, int bpp)
{
    return rowBytes(l.width, bpp) * l.height;
}

// One stored row of every sample takes at most the whole page plus the
// slack: only a sample count far beyond the few channels a page keeps makes
// it larger (65000 samples per pixel give rows of gigabytes for a page of a
// few hundred megabytes).
Status checkRow(uint64_t bytes, uint64_t page)
{
    uint64_t allowed = 0;
    if (!addOk(page, kWorkSlack, allowed) || bytes > allowed)
        return Status::TooLarge;
    return checkWork(bytes, page);
}

// The buffers a page's read sizes from the file (a row of every sample, a
// tile) fit the working-memory caps; checked with the header, so that such a
// file is refused before anything is read.
Status checkReadBuffers(TIFF *t, const Layout &l, int bpp)
{
    const uint64_t page = pageBytes(l, bpp);
    const uint64_t bytesPerSample = l.bits / 8 ? l.bits / 8 : 1;
    KEZ_TRY(checkRow(static_cast<uint64_t>(l.width) * l.spp * bytesPerSample, page));
    if (l.tiled) {
        const tmsize_t tile = TIFFTileSize64(t) > static_cast<uint64_t>(INT64_MAX) ? -1 : TIFFTileSize(t);
        if (tile <= 0)
            return Status::BadHeader;
        KEZ_TRY(checkWork(static_cast<uint64_t>(tile), page));
    } else {
        const uint64_t scan = TIFFScanlineSize64(t);
        if (scan == 0)
            return Status::BadHeader;
        KEZ_TRY(checkRow(scan, page));
    }
    return Status::Ok;
}

// An uncompressed tile whose byte count is short of the tile fails to read
// (libtiff wants the whole tile, on every path): Corrupt before the page
// and the tile buffers are made, which a file of 150 bytes declaring one
// tile of 768 MB once had made.
Status checkTileBytes(TIFF *t)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFIsTiled(t) || compression != COMPRESSION_NONE)
        return Status::Ok;
    const tmsize_t tileSize = TIFFTileSize(t);
    if (tileSize <= 0)
        return Status::BadHeader;
    const uint32_t tiles = TIFFNumberOfTiles(t);
    for (uint32_t i = 0; i < tiles; ++i)
        if (TIFFGetStrileByteCount(t, i) < static_cast<uint64_t>(tileSize))
            return Status::Corrupt;
    return Status::Ok;
}

// Depth of the sample-exact path, or 0 when the layout needs another path.
int nativeDepth(const Layout &l, bool extBpp)
{
    if (l.orientation < ORIENTATION_TOPLEFT || l.orientation > ORIENTATION_BOTLEFT)
        return 0;
    // Tiles of sub-byte samples are assembled here only with contiguous planes.
    if ((l.tiled && l.bits < 8 && l.planar != PLANARCONFIG_CONTIG) || l.sampleFormat != SAMPLEFORMAT_UINT)
        return 0;
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
    if (grey && l.spp == 1) {
        switch (l.bits) {
        case 1: return 1;
        case 2:
        case 4: return 4;
        case 8:
        case 16: return 8;
        default: return 0;
        }
    }
    // Premultiplied alpha needs the general converter.
    if (l.associated && l.spp >= 2)
        return 0;
    if (grey && l.spp == 2 && (l.bits == 8 || l.bits == 16))
        return l.bits == 16 && extBpp ? 64 : 32;
    if (l.photometric == PHOTOMETRIC_PALETTE && l.spp == 1) {
        switch (l.bits) {
        case 1: return 1;
        case 2:
        case 4: return 4;
        case 8: return 8;
        default: return 0;
        }
    }
    if (l.photometric == PHOTOMETRIC_RGB && l.spp >= 3 && (l.bits == 8 || l.bits == 16)) {
        const bool a = l.spp >= 4;
        return (a ? 32 : 24) * (l.bits == 16 && extBpp ? 2 : 1);
    }
    return 0;
}

// Depth of the general converter (samples of 8, 12, 16 and 32 bits, 32-bit
// floats; grey, RGB, CMYK, CIE L*a*b*; premultiplied alpha), or 0. Single
// grey channels come as 8-bit grey, or as 48 bits with ext_bpp when deeper
// than 8 bits; everything else as 24/32 bits, or 48/64 with ext_bpp.
int generalDepth(const Layout &l, bool extBpp)
{
    if (l.orientation < ORIENTATION_TOPLEFT || l.orientation > ORIENTATION_BOTLEFT)
        return 0;
    const bool flt = l.sampleFormat == SAMPLEFORMAT_IEEEFP && l.bits == 32;
    const bool uint =
        l.sampleFormat == SAMPLEFORMAT_UINT && (l.bits == 8 || l.bits == 12 || l.bits == 16 || l.bits == 32);
    if (!flt && !uint)
        return 0;
    // 12-bit samples are unpacked from contiguous rows only.
    if (l.bits == 12 && l.planar != PLANARCONFIG_CONTIG)
        return 0;
    const bool deep = l.bits > 8;
    const bool wide = deep && extBpp;
    const bool odd = l.bits == 12 || l.bits == 32; // depths the sample-exact path lacks
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
    if (grey && l.spp == 1)
        return odd ? (wide ? 48 : 8) : 0;
    if (grey && l.spp >= 2)
        return odd || l.associated ? (wide ? 64 : 32) : 0;
    if (l.photometric == PHOTOMETRIC_RGB && l.spp >= 3)
        return odd || (l.associated && l.spp >= 4) ? (l.spp >= 4 ? 32 : 24) * (wide ? 2 : 1) : 0;
    if (l.photometric == PHOTOMETRIC_SEPARATED && l.inkset == INKSET_CMYK && l.spp >= 4 && l.bits > 8)
        return (l.spp >= 5 ? 32 : 24) * (wide ? 2 : 1);
    if ((l.photometric == PHOTOMETRIC_CIELAB || l.photometric == PHOTOMETRIC_ICCLAB) && l.spp >= 3 &&
        (l.bits == 8 || l.bits == 16) && !flt)
        return (l.spp >= 4 ? 32 : 24) * (wide ? 2 : 1);
    return 0;
}

// ---- the directory chain ----
//
// Page N of a file is directory N of its chain. The library's calls carry no
// state from one to the next, so the offsets of every directory, found in one
// walk, are kept for the last few files read: opening every page of a file
// then costs one walk in all instead of one per page. A kept chain is used
// only for a file of the same handle, size and header whose links around the
// wanted directory still agree with it; otherwise the chain is walked again.

// Directories followed: one beyond the page limit, enough to tell that a
// file has too many (libtiff's own bound is 2^20).
constexpr size_t kMaxDirectories = static_cast<size_t>(kMaxPages) + 1;

struct Chain {
    int handle = -1;
    int64_t size = 0;
    uint8_t head[16] = {};
    std::vector<uint64_t> offsets; // every directory reached
    int count = 0;                 // those whose link could be read, as libtiff counts them
    uint64_t lastLink = 0;         // link of the last counted directory (0, or one back into the chain)
};

// The link (offset of the next directory) of the directory at `off`; false
// when it cannot be read.
bool readLink(Stream &in, const TiffHead &h, uint64_t off, uint64_t &next)
{
    uint8_t b[8];
    const int countSize = h.big ? 8 : 2, entrySize = h.big ? 20 : 12, linkSize = h.big ? 8 : 4;
    if (off > INT64_MAX / 2 || in.seek(static_cast<int64_t>(off)) != Status::Ok ||
        in.read(b, countSize) != Status::Ok)
        return false;
    const uint64_t entries = fileValue(h, b, countSize);
    if (entries > 0xffff) // libtiff refuses such directories
        return false;
    if (in.seek(static_cast<int64_t>(off + countSize + entries * entrySize)) != Status::Ok ||
        in.read(b, linkSize) != Status::Ok)
        return false;
    next = fileValue(h, b, linkSize);
    return true;
}

// Follows the whole chain as libtiff does: it ends at a zero link, at a link
// that cannot be read (that directory is not counted) and before a directory
// already seen.
void walkChain(Stream &in, const TiffHead &h, Chain &c)
{
    c.offsets.clear();
    c.count = 0;
    c.lastLink = 0;
    uint64_t off = fileValue(h, h.bytes + (h.big ? 8 : 4), h.big ? 8 : 4);
    std::unordered_set<uint64_t> seen;
    while (off != 0 && c.offsets.size() < kMaxDirectories && seen.insert(off).second) {
        c.offsets.push_back(off);
        uint64_t next = 0;
        if (!readLink(in, h, off, next))
            break;
        ++c.count;
        c.lastLink = next;
        off = next;
    }
}

class ChainCache {
public:
    // Offset of directory `index`, walking the chain when no kept one fits.
    Status locate(Stream &in, const TiffHead &h, int index, uint64_t &offset)
    {
        int64_t size = 0;
        KEZ_TRY(in.size(size));
        uint64_t prev = 0, at = 0, next = 0;
        bool found = false, nextKnown = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Chain *c = find(in.handle(), size, h);
            if (c != nullptr && static_cast<size_t>(index) < c->offsets.size()) {
                found = true;
                prev = c->offsets[static_cast<size_t>(index) - 1];
                at = c->offsets[static_cast<size_t>(index)];
                nextKnown = static_cast<size_t>(index) < static_cast<size_t>(c->count);
                if (nextKnown)
                    next = static_cast<size_t>(index) + 1 < c->offsets.size()
                               ? c->offsets[static_cast<size_t>(index) + 1]
                               : c->lastLink;
            }
        }
        uint64_t link = 0;
        if (found && readLink(in, h, prev, link) && link == at &&
            (!nextKnown || (readLink(in, h, at, link) && link == next))) {
            offset = at;
            return Status::Ok;
        }
        Chain c;
        walkChain(in, h, c);
        if (static_cast<size_t>(index) >= c.offsets.size())
            return Status::NoSuchImage;
        offset = c.offsets[static_cast<size_t>(index)];
        keep(in.handle(), size, h, std::move(c));
        return Status::Ok;
    }

    // Number of directories, from a fresh walk that is kept.
    int count(Stream &in, const TiffHead &h)
    {
        int64_t size = 0;
        if (in.size(size) != Status::Ok)
            size = -1;
        Chain c;
        walkChain(in, h, c);
        const int n = c.count;
        keep(in.handle(), size, h, std::move(c));
        return n;
    }

private:
    static constexpr size_t kKept = 4;

    Chain *find(int handle, int64_t size, const TiffHead &h)
    {
        for (Chain &c : chains_)
            if (c.handle == handle && c.size == size && std::memcmp(c.head, h.bytes, sizeof c.head) == 0)
                return &c;
        return nullptr;
    }

    void keep(int handle, int64_t size, const TiffHead &h, Chain &&c)
    {
        c.handle = handle;
        c.size = size;
        std::memcpy(c.head, h.bytes, sizeof c.head);
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < chains_.size(); ++i)
            if (chains_[i].handle == handle) {
                chains_.erase(chains_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        if (chains_.size() >= kKept)
            chains_.erase(chains_.begin());
        chains_.push_back(std::move(c));
    }

    std::mutex mutex_;
    std::vector<Chain> chains_; // oldest first
};

ChainCache &chainCache()
{
    static ChainCache cache;
    return cache;
}

Status tiffCount(Stream &in, int &count)
{
    TiffHead h;
    {
        TiffFile f(in, "rm");
        if (!f.get())
            return f.errors() ? Status::BadHeader : Status::NoMemory;
    }
    KEZ_TRY(readHead(in, h));
    const int n = chainCache().count(in, h);
    if (n == 0)
        return Status::BadHeader;
    if (n > kMaxPages)
        return Status::TooManyPages;
    count = n;
    return Status::Ok;
}

// Opens the file at directory `index`.
Status openDirectory(Stream &in, int index, std::unique_ptr<TiffFile> &f)
{
    TiffHead h;
    uint64_t offset = 0;
    // Images beyond the page limit are never read (counting such a file
    // gives TooManyPages).
    if (index >= kMaxPages)
        return Status::NoSuchImage;
    if (index > 0) {
        KEZ_TRY(readHead(in, h));
        KEZ_TRY(chainCache().locate(in, h, index, offset));
        KEZ_TRY(in.seek(0));
    }
    f = std::make_unique<TiffFile>(in, "rm", &h, offset);
    if (!f->get())
        return f->errors() ? Status::BadHeader : Status::NoMemory;
    return Status::Ok;
}

// The directory's ICC profile (tag 34675), when it has one of a size the
// library uses.
bool iccProfile(TIFF *t, const uint8_t *&data, size_t &size)
{
    uint32_t n = 0;
    void *p = nullptr;
    if (!TIFFGetField(t, TIFFTAG_ICCPROFILE, &n, &p) || p == nullptr || n < 132 || n > kMaxIccProfileBytes)
        return false;
    data = static_cast<const uint8_t *>(p);
    size = n;
    return true;
}

// CMYK pages of 8 or 16-bit samples, four per pixel, with a CMYK profile are
// read through the profile (the general path with another row converter).
bool cmykThroughProfile(TIFF *t, const Layout &l)
{
    const uint8_t *icc = nullptr;
    size_t size = 0;
    return l.photometric == PHOTOMETRIC_SEPARATED && l.inkset == INKSET_CMYK && l.spp == 4 &&
           (l.bits == 8 || l.bits == 16) && l.sampleFormat == SAMPLEFORMAT_UINT &&
           l.orientation >= ORIENTATION_TOPLEFT && l.orientation <= ORIENTATION_LEFTBOT &&
           iccProfile(t, icc, size) && std::memcmp(icc + 16, "CMYK", 4) == 0;
}

// Which orientation a page is delivered in: the Orientation tag, or the stored
// one with the option "no_orient". Orientations 1 to 4 are applied while the
// rows are placed; 5 to 8 (which swap width and height) after decoding.
void chooseOrientation(const ReadRequest &req, Layout &l, TiffState &st)
{
    const int tag =
        l.orientation >= ORIENTATION_TOPLEFT && l.orientation <= ORIENTATION_LEFTBOT ? l.orientation : 1;
    const int o = req.options && req.options->has("no_orient") ? 1 : tag;
    st.orientation = static_cast<uint8_t>(orient::transposes(o) ? o : 1);
    st.asStored = static_cast<uint8_t>(o == 1 || orient::transposes(o));
    if (st.asStored)
        l.orientation = ORIENTATION_TOPLEFT;
}

Status tiffHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    std::unique_ptr<TiffFile> f;
    KEZ_TRY(openDirectory(in, req.index, f));
    TIFF *t = f->get();
    Layout l;
    KEZ_TRY(readLayout(t, l));
    TiffState st{req.index, kNative, static_cast<uint8_t>(req.extBpp), 1, 0, 0};
    st.noIcc = req.options && req.options->has("no_icc");
    chooseOrientation(req, l, st);
    int bpp = nativeDepth(l, req.extBpp);
    if (bpp == 0 && (bpp = generalDepth(l, req.extBpp)) != 0)
        st.path = kGeneral;
    if (!st.noIcc && cmykThroughProfile(t, l)) {
        st.path = kGeneral;
        bpp = l.bits == 16 && req.extBpp ? 48 : 24;
    }
    if (bpp == 0) {
        char msg[1024];
        if (!TIFFRGBAImageOK(t, msg))
            return Status::Unsupported;
        // FIXME: this path yields 8 bits per channel, so 16-bit YCbCr files
        // lose their low bits even with ext_bpp.
        st.path = kRgba;
        bpp = (l.alpha || (l.photometric == PHOTOMETRIC_RGB && l.spp >= 4)) ? 32 : 24;
    }
    if (st.path == kRgba) {
        KEZ_TRY(checkWork(static_cast<uint64_t>(l.width) * l.height * 4, pageBytes(l, bpp)));
    } else {
        KEZ_TRY(checkReadBuffers(t, l, bpp));
    }
    KEZ_TRY(checkTileBytes(t));
    const bool swap = orient::transposes(st.orientation);
    info.width = static_cast<int>(swap ? l.height : l.width);
    info.height = static_cast<int>(swap ? l.width : l.height);
    info.bpp = bpp;
    if (st.path == kGeneral && bpp == 8)
        info.greyPalette(256);
    if (st.path == kNative && bpp <= 8) {
        if (l.photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *r, *g, *b;
            if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b))
                return Status::BadHeader;
            const int n = 1 << l.bits;
            // Some writers store 8-bit values; take them as they are.
            bool eight = true;
            for (int i = 0; i < n; ++i)
                if (r[i] > 255 || g[i] > 255 || b[i] > 255)
                    eight = false;
            // Palette pages: the colours are the palette's, converted at
            // the depth they are stored in (in saturated darks one 8-bit
            // step of a wide gamut moves sRGB by several levels).
            const uint8_t *icc = nullptr;
            size_t iccSize = 0;
            const bool convert = !st.noIcc && iccProfile(t, icc, iccSize);
            std::vector<uint8_t> wide;
            if (convert && !eight) {
                wide.resize(static_cast<size_t>(n) * 6);
                for (int i = 0; i < n; ++i)
                    for (int c = 0; c < 3; ++c) {
                        const uint16_t v = (c == 0 ? r : c == 1 ? g : b)[i];
                        wide[6 * i + 2 * c] = static_cast<uint8_t>(v);
                        wide[6 * i + 2 * c + 1] = static_cast<uint8_t>(v >> 8);
                    }
                PixelLayout entries = PixelLayout::palette();
                entries.bits = 16;
                ColourTransform(icc, iccSize, entries).convert(wide.data(), n);
            }
            auto at = [&](int i, int c) {
                return static_cast<uint16_t>(wide[6 * i + 2 * c] | wide[6 * i + 2 * c + 1] << 8);
            };
            for (int i = 0; i < n; ++i)
                info.palette[i] = eight ? KezRgb{static_cast<uint8_t>(r[i]), static_cast<uint8_t>(g[i]),
                                                 static_cast<uint8_t>(b[i])}
                                  : wide.empty() ? KezRgb{to8(r[i]), to8(g[i]), to8(b[i])}
                                                 : KezRgb{to8(at(i, 0)), to8(at(i, 1)), to8(at(i, 2))};
            if (convert && eight)
                ColourTransform(icc, iccSize, PixelLayout::palette())
                    .convert(reinterpret_cast<uint8_t *>(info.palette), n);
        } else {
            const int levels = l.bits >= 8 ? 256 : 1 << l.bits;
            info.greyPalette(levels);
            if (l.photometric == PHOTOMETRIC_MINISWHITE) {
                for (int i = 0; i < levels / 2; ++i)
                    std::swap(info.palette[i], info.palette[levels - 1 - i]);
                // Its rows hold the stored samples: an 8-bit page gets its
                // reversed grey palette converted by a grey profile.
                const uint8_t *icc = nullptr;
                size_t iccSize = 0;
                if (bpp == 8 && !st.noIcc && iccProfile(t, icc, iccSize)) {
                    PixelLayout entries = PixelLayout::palette();
                    entries.greyAsColour = true;
                    ColourTransform(icc, iccSize, entries)
                        .convert(reinterpret_cast<uint8_t *>(info.palette), 256);
                }
            }
        }
    }
    info.setState(st);
    return Status::Ok;
}

// ---- row converters ----

// Rows of up to 8 bits per pixel: copied, or 2-bit samples widened to 4, or
// 16-bit grey rounded to 8.
void lowRow(const Layout &l, int bpp, const uint8_t *src, uint8_t *out, size_t stride)
{
    const uint32_t w = l.width;
    if (bpp == static_cast<int>(l.bits)) {
        std::memcpy(out, src, (static_cast<size_t>(w) * l.bits + 7) / 8);
    } else if (bpp == 4) { // 2-bit samples
        std::memset(out, 0, stride);
        for (uint32_t x = 0; x < w; ++x) {
            unsigned v = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
            out[x >> 1] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
        }
    } else { // 16-bit grey to 8
        const auto *s = reinterpret_cast<const uint16_t *>(src);
        for (uint32_t x = 0; x < w; ++x)
            out[x] = to8(s[x]);
    }
    // Padding bits carry no pixels.
    if ((w * bpp) % 8)
        out[(w * bpp) / 8] &= static_cast<uint8_t>(0xff00 >> ((w * bpp) % 8));
}

// Interleaved grey+alpha or RGB(A) samples of 8 or 16 bits to blue, green,
// red (alpha), with the sample count, channel count and depths fixed at
// compile time; Spp 0 takes the count from the layout (extra samples beyond
// the ones used are skipped).
template <int Spp, int Ch, bool Src16, bool Out16, bool Grey>
void directRow(const Layout &l, int, const uint8_t *src, uint8_t *out, size_t)
{
    const size_t spp = Spp ? Spp : l.spp;
    const auto *s16 = reinterpret_cast<const uint16_t *>(src);
    for (size_t x = 0; x < l.width; ++x) {
        const size_t i = x * spp;
        for (int c = 0; c < Ch; ++c) {
            const int sc = Grey ? (c < 3 ? 0 : 1) : (c < 3 ? 2 - c : 3);
            const unsigned v = Src16 ? s16[i + sc] : src[i + sc];
            if constexpr (Out16) {
                uint8_t *p = out + (x * Ch + c) * 2;
                p[0] = static_cast<uint8_t>(v);
                p[1] = static_cast<uint8_t>(v >> 8);
            } else {
                out[x * Ch + c] = Src16 ? to8(v) : static_cast<uint8_t>(v);
            }
        }
    }
}

// 8-bit RGB to BGR and RGBA to BGRA with a byte shuffle (SSSE3, checked at
// run time; the plain loops above otherwise).
__attribute__((target("ssse3"))) void bgr24Ssse3(const Layout &l, int, const uint8_t *src, uint8_t *out,
                                                 size_t)
{
    const uint32_t w = l.width;
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    uint32_t x = 0;
    // 16 bytes in and out for 5 pixels: the 16th byte is rewritten by the
    // next step (or by the tail), and no step reaches past the row.
    for (; x + 6 <= w; x += 5)
        _mm_storeu_si128(
            reinterpret_cast<__m128i *>(out + 3 * x),
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 3 * x)), order));
    for (; x < w; ++x) {
        out[3 * x] = src[3 * x + 2];
        out[3 * x + 1] = src[3 * x + 1];
        out[3 * x + 2] = src[3 * x];
    }
}

__attribute__((target("ssse3"))) void bgra32Ssse3(const Layout &l, int, const uint8_t *src, uint8_t *out,
                                                  size_t)
{
    const uint32_t w = l.width;
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    uint32_t x = 0;
    for (; x + 4 <= w; x += 4)
        _mm_storeu_si128(
            reinterpret_cast<__m128i *>(out + 4 * x),
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * x)), order));
    for (; x < w; ++x) {
        out[4 * x] = src[4 * x + 2];
        out[4 * x + 1] = src[4 * x + 1];
        out[4 * x + 2] = src[4 * x];
        out[4 * x + 3] = src[4 * x + 3];
    }
}

bool haveSsse3()
{
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

// One sample (index i of the row) scaled to 0..65535. 12-bit samples are
// packed most significant bit first; 16 and 32 bits are in host order.
inline uint32_t sample16(const Layout &l, const uint8_t *src, size_t i)
{
    switch (l.bits) {
    case 8: return src[i] * 257u;
    case 12: {
        const size_t at = i * 12 / 8;
        const unsigned v =
            (i & 1) ? ((src[at] & 0x0f) << 8) | src[at + 1] : (src[at] << 4) | (src[at + 1] >> 4);
        return (v * 65535u + 2047u) / 4095u;
    }
    case 16: return reinterpret_cast<const uint16_t *>(src)[i];
    default: {
        uint32_t v;
        std::memcpy(&v, src + i * 4, 4);
        if (l.sampleFormat == SAMPLEFORMAT_IEEEFP) {
            float f;
            std::memcpy(&f, &v, 4);
            if (!(f > 0.0f)) // also NaN
                return 0;
            return f >= 1.0f ? 65535u : static_cast<uint32_t>(f * 65535.0f + 0.5f);
        }
        return static_cast<uint32_t>((static_cast<uint64_t>(v) * 65535u + 0x7fffffffu) / 0xffffffffu);
    }
    }
}

// A raw sample of 8 or 16 bits as stored.
inline uint32_t rawSample(const Layout &l, const uint8_t *src, size_t i)
{
    return l.bits == 16 ? reinterpret_cast<const uint16_t *>(src)[i] : src[i];
}

// sRGB encoding of a linear value, to 0..65535.
uint32_t srgb16(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 1.0)
        return 65535;
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<uint32_t>(e * 65535.0 + 0.5);
}

// CIE L*a*b* (relative to D50, as TIFF defines it) to sRGB: XYZ under D50,
// adapted to D65 with Bradford, then sRGB's primaries and curve.
void labToRgb(double L, double a, double b, uint32_t rgb[3])
{
    const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    auto inv = [](double t) {
        return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0);
    };
    const double X = 0.96422 * inv(fx), Y = inv(fy), Z = 0.82521 * inv(fz);
    rgb[0] = srgb16(3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z);
    rgb[1] = srgb16(-0.9787684 * X + 1.9161415 * Y + 0.0334540 * Z);
    rgb[2] = srgb16(0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z);
}

// Every layout of the general path: each pixel to 16-bit RGBA first, then
// to the page depth.
void generalRow(const Layout &l, int bpp, const uint8_t *src, uint8_t *out, size_t)
{
    const int ch = bpp == 8 ? 1 : bpp == 32 || bpp == 64 ? 4 : 3;
    const bool wide = bpp >= 48;
    const bool ink = l.photometric == PHOTOMETRIC_SEPARATED;
    const bool lab = l.photometric == PHOTOMETRIC_CIELAB || l.photometric == PHOTOMETRIC_ICCLAB;
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
    const int colours = grey ? 1 : ink ? 4 : 3;
    const bool alpha = l.spp > colours && ch == 4;
    for (size_t x = 0; x < l.width; ++x) {
        const size_t i = x * l.spp;
        uint32_t v[4] = {0, 0, 0, 65535};
        if (grey) {
            v[0] = sample16(l, src, i);
            if (l.photometric == PHOTOMETRIC_MINISWHITE)
                v[0] = 65535 - v[0];
            v[1] = v[2] = v[0];
        } else if (ink) {
            const uint32_t k = 65535 - sample16(l, src, i + 3);
            for (int c = 0; c < 3; ++c)
                v[c] = ((65535 - sample16(l, src, i + c)) * k + 32767) / 65535;
        } else if (lab) {
            const bool wideSamples = l.bits == 16;
            const double top = wideSamples ? 65535.0 : 255.0;
            const double L = rawSample(l, src, i) * 100.0 / top;
            double ab[2];
            for (int c = 0; c < 2; ++c) {
                const uint32_t r = rawSample(l, src, i + 1 + c);
                if (l.photometric == PHOTOMETRIC_CIELAB) // signed
                    ab[c] = wideSamples ? static_cast<int16_t>(r) / 256.0 : static_cast<int8_t>(r);
                else // ICC: unsigned, 128 is neutral
                    ab[c] = wideSamples ? r / 256.0 - 128.0 : static_cast<double>(r) - 128.0;
            }
            labToRgb(L, ab[0], ab[1], v);
        } else {
            for (int c = 0; c < 3; ++c)
                v[c] = sample16(l, src, i + c);
        }
        if (alpha) {
            v[3] = sample16(l, src, i + colours);
            if (l.associated) { // premultiplied: back to plain colour
                for (int c = 0; c < 3; ++c) {
                    const uint32_t u = v[3] ? (v[c] * 65535u + v[3] / 2) / v[3] : 0;
                    v[c] = u > 65535 ? 65535 : u;
                }
            }
        }
        if (ch == 1) {
            if (wide)
                v[1] = v[2] = v[0];
            else {
                out[x] = to8(v[0]);
                continue;
            }
        }
        const int outCh = ch == 1 ? 3 : ch;
        const uint32_t o[4] = {v[2], v[1], v[0], v[3]};
        for (int c = 0; c < outCh; ++c) {
            if (wide) {
                uint8_t *p = out + (x * outCh + c) * 2;
                p[0] = static_cast<uint8_t>(o[c]);
                p[1] = static_cast<uint8_t>(o[c] >> 8);
            } else {
                out[x * outCh + c] = to8(o[c]);
            }
        }
    }
}

// CMYK samples (8 or 16 bits in host order, four per pixel) through the
// page's profile to blue, green, red of 8 or 16 bits.
void cmykProfileRow(const Layout &l, int, const uint8_t *src, uint8_t *out, size_t)
{
    if constexpr (std::endian::native == std::endian::big) {
        if (l.bits == 16) {
            // The transform takes little-endian samples, as in the page.
            std::vector<uint8_t> le(src, src + static_cast<size_t>(l.width) * 8);
            for (size_t i = 0; i + 1 < le.size(); i += 2)
                std::swap(le[i], le[i + 1]);
            l.cmyk->convert(le.data(), out, static_cast<int>(l.width));
            return;
        }
    }
    l.cmyk->convert(src, out, static_cast<int>(l.width));
}

// The converter of a page read by the sample-exact or the general path.
RowFn chooseConverter(const Layout &l, int bpp, bool general)
{
    if (general)
        return generalRow;
    if (bpp <= 8)
        return lowRow;
    const bool src16 = l.bits == 16, out16 = bpp >= 48;
    if (l.spp == 2) { // grey + alpha
        if (!src16)
            return directRow<2, 4, false, false, true>;
        return out16 ? directRow<2, 4, true, true, true> : directRow<2, 4, true, false, true>;
    }
    const int ch = bpp == 32 || bpp == 64 ? 4 : 3;
    if (l.spp == 3 && ch == 3) {
        if (!src16)
            return haveSsse3() ? bgr24Ssse3 : directRow<3, 3, false, false, false>;
        return out16 ? directRow<3, 3, true, true, false> : directRow<3, 3, true, false, false>;
    }
    if (l.spp == 4 && ch == 4) {
        if (!src16)
            return haveSsse3() ? bgra32Ssse3 : directRow<4, 4, false, false, false>;
        return out16 ? directRow<4, 4, true, true, false> : directRow<4, 4, true, false, false>;
    }
    // More samples than channels (extra samples beyond alpha).
    if (ch == 3)
        return src16 ? (out16 ? directRow<0, 3, true, true, false> : directRow<0, 3, true, false, false>)
                     : directRow<0, 3, false, false, false>;
    return src16 ? (out16 ? directRow<0, 4, true, true, false> : directRow<0, 4, true, false, false>)
                 : directRow<0, 4, false, false, false>;
}

// Tiled images: each band of one tile row is put together from its tiles
// (and planes), then converted row by row. Sub-byte samples need contiguous
// planes and tile columns that start on a byte (tile widths are multiples
// of 16 in valid files).
// Mirrors one page row left to right.
void mirrorRow(uint8_t *row, uint32_t w, int bpp)
{
    if (bpp >= 8) {
        const size_t n = static_cast<size_t>(bpp / 8);
        for (uint32_t a = 0, b = w - 1; a < b; ++a, --b)
            for (size_t k = 0; k < n; ++k)
                std::swap(row[a * n + k], row[b * n + k]);
        return;
    }
    std::vector<uint8_t> v(w);
    const int per = 8 / bpp, mask = (1 << bpp) - 1;
    for (uint32_t x = 0; x < w; ++x)
        v[x] = static_cast<uint8_t>((row[x / per] >> (8 - bpp * (1 + static_cast<int>(x) % per))) & mask);
    std::memset(row, 0, (static_cast<size_t>(w) * bpp + 7) / 8);
    for (uint32_t x = 0; x < w; ++x)
        row[x / per] |= static_cast<uint8_t>(v[w - 1 - x] << (8 - bpp * (1 + static_cast<int>(x) % per)));
}

// Converts stored row `y` into its place in the page, following the
// Orientation tag (1 to 4; the transposing ones go through libtiff's RGBA
// path).
void placeRow(const Layout &l, int bpp, const uint8_t *src, uint8_t *data, size_t stride, uint32_t y)
{
    const bool bottomFirst = l.orientation == ORIENTATION_BOTLEFT || l.orientation == ORIENTATION_BOTRIGHT;
    const bool mirrored = l.orientation == ORIENTATION_TOPRIGHT || l.orientation == ORIENTATION_BOTRIGHT;
    const uint32_t top = bottomFirst ? l.height - 1 - y : y;
    uint8_t *out = topRow(data, stride, static_cast<int>(l.height), static_cast<int>(top));
    l.convert(l, bpp, src, out, stride);
    if (mirrored)
        mirrorRow(out, l.width, bpp);
}

Status readNativeTiled(TIFF *t, const Layout &l, int bpp, uint8_t *data)
{
    uint32_t tw = 0, th = 0;
    if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
        th == 0)
        return Status::BadHeader;
    const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
    const uint64_t pixelBits = static_cast<uint64_t>(planes > 1 ? 1 : l.spp) * l.bits;
    if (planes > 1 && l.bits < 8)
        return Status::Unsupported;
    if ((static_cast<uint64_t>(tw) * pixelBits) % 8 != 0)
        return Status::Unsupported;
    const size_t tileRow = static_cast<size_t>((static_cast<uint64_t>(tw) * pixelBits + 7) / 8);
    const tmsize_t tileSize = TIFFTileSize(t);
    uint64_t expect;
    if (tileSize <= 0 || !mulOk(tileRow, th, expect) || static_cast<uint64_t>(tileSize) < expect)
        return Status::BadHeader;
    const size_t bps = l.bits / 8;
    const uint64_t page = pageBytes(l, bpp);
    const uint64_t interleavedBits = static_cast<uint64_t>(l.width) * l.spp * l.bits;
    KEZ_TRY(checkWork(interleavedBits / 8, page));
    const size_t interleaved = static_cast<size_t>((interleavedBits + 7) / 8);
    uint64_t bandBytes;
    if (!mulOk(interleaved, th, bandBytes))
        return Status::TooLarge;
    KEZ_TRY(checkWork(static_cast<uint64_t>(tileSize), page));
    KEZ_TRY(checkWork(bandBytes, page));
    KEZ_TRY(checkTileBytes(t));
    std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
    std::vector<uint8_t> band(static_cast<size_t>(bandBytes));
    const size_t stride = static_cast<size_t>(rowBytes(l.width, bpp));
    for (uint32_t y0 = 0; y0 < l.height; y0 += th) {
        const uint32_t rows = th < l.height - y0 ? th : l.height - y0;
        for (int p = 0; p < planes; ++p)
            for (uint32_t x0 = 0; x0 < l.width; x0 += tw) {
                if (TIFFReadTile(t, tile.data(), x0, y0, 0, static_cast<uint16_t>(p)) < 0)
                    return Status::Corrupt;
                const uint32_t cols = tw < l.width - x0 ? tw : l.width - x0;
                for (uint32_t r = 0; r < rows; ++r) {
                    const uint8_t *src = tile.data() + static_cast<size_t>(r) * tileRow;
                    uint8_t *dst = band.data() + static_cast<size_t>(r) * interleaved;
                    if (planes == 1) {
                        const size_t at = static_cast<size_t>(static_cast<uint64_t>(x0) * pixelBits / 8);
                        const size_t n =
                            static_cast<size_t>((static_cast<uint64_t>(cols) * pixelBits + 7) / 8);
                        std::memcpy(dst + at, src, n);
                    } else {
                        for (uint32_t x = 0; x < cols; ++x)
                            std::memcpy(dst + ((static_cast<size_t>(x0) + x) * l.spp + p) * bps,
                                        src + x * bps, bps);
                    }
                }
            }
        for (uint32_t r = 0; r < rows; ++r)
            placeRow(l, bpp, band.data() + static_cast<size_t>(r) * interleaved, data, stride, y0 + r);
    }
    return Status::Ok;
}

// Strips up to this size are decoded whole (TIFFReadEncodedStrip), which lets
// libtiff take its fast paths (libdeflate for deflate data, no per-row
// state); larger ones are read row by row so that memory stays a row.
constexpr uint64_t kWholeStripBytes = uint64_t{64} << 20;

// Calls row(y, samples) for every stored row of plane `plane`, in order,
// reading whole strips where they are small enough, else scanlines.
template <class Row>
Status forEachRow(TIFF *t, const Layout &l, uint64_t page, size_t scan, std::vector<uint8_t> &line, int plane,
                  Row row)
{
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = rps == 0 || rps > l.height ? l.height : rps;
    const uint64_t stripBytes = static_cast<uint64_t>(rps) * scan;
    if (stripBytes <= kWholeStripBytes && checkWork(stripBytes, page) == Status::Ok) {
        std::vector<uint8_t> strip(static_cast<size_t>(stripBytes));
        for (uint32_t y0 = 0; y0 < l.height; y0 += rps) {
            const uint32_t rows = std::min(rps, l.height - y0);
            const tmsize_t want = static_cast<tmsize_t>(static_cast<uint64_t>(rows) * scan);
            const uint32_t n = TIFFComputeStrip(t, y0, static_cast<uint16_t>(plane));
            if (TIFFReadEncodedStrip(t, n, strip.data(), want) != want)
                return Status::Corrupt;
            for (uint32_t r = 0; r < rows; ++r)
                row(y0 + r, strip.data() + static_cast<size_t>(r) * scan);
        }
        return Status::Ok;
    }
    for (uint32_t y = 0; y < l.height; ++y) {
        if (TIFFReadScanline(t, line.data(), y, static_cast<uint16_t>(plane)) < 0)
            return Status::Corrupt;
        row(y, line.data());
    }
    return Status::Ok;
}

Status readNative(TIFF *t, const Layout &l, int bpp, uint8_t *data)
{
    if (l.tiled)
        return readNativeTiled(t, l, bpp, data);
    const size_t stride = static_cast<size_t>(rowBytes(l.width, bpp));
    const tmsize_t scan = TIFFScanlineSize(t);
    if (scan <= 0)
        return Status::BadHeader;
    const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
    const size_t bytesPerSample = l.bits / 8 ? l.bits / 8 : 1;
    // One row of every sample, whatever the page keeps of them: sized from
    // the width and the sample count, it goes through the caps first.
    const uint64_t page = pageBytes(l, bpp);
    const uint64_t interleaved = static_cast<uint64_t>(l.width) * l.spp * bytesPerSample;
    const uint64_t lineBytes = std::max<uint64_t>(static_cast<uint64_t>(scan), interleaved);
    KEZ_TRY(checkRow(lineBytes, page));
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
    std::vector<uint8_t> planeRows;
    if (planes > 1) {
        if (l.bits < 8)
            return Status::Unsupported;
        // Strips of separate planes come plane after plane, and libtiff
        // reads the rows of a plane in order: the planes are gathered into
        // one interleaved image first.
        uint64_t total;
        if (!mulOk(interleaved, l.height, total))
            return Status::TooLarge;
        KEZ_TRY(checkWork(total, page));
        planeRows.assign(static_cast<size_t>(total), 0);
        for (int p = 0; p < planes; ++p)
            KEZ_TRY(forEachRow(
                t, l, page, static_cast<size_t>(scan), line, p, [&](uint32_t y, const uint8_t *src) {
                    uint8_t *dst = planeRows.data() + static_cast<size_t>(y) * interleaved;
                    for (uint32_t x = 0; x < l.width; ++x)
                        std::memcpy(dst + (static_cast<size_t>(x) * l.spp + p) * bytesPerSample,
                                    src + static_cast<size_t>(x) * bytesPerSample, bytesPerSample);
                }));
        for (uint32_t y = 0; y < l.height; ++y)
            placeRow(l, bpp, planeRows.data() + static_cast<size_t>(y) * interleaved, data, stride, y);
        return Status::Ok;
    }
    return forEachRow(t, l, page, static_cast<size_t>(scan), line, 0,
                      [&](uint32_t y, const uint8_t *src) { placeRow(l, bpp, src, data, stride, y); });
}

Status readRgba(TIFF *t, const Layout &l, int bpp, bool asStored, uint8_t *data)
{
    char msg[1024];
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, t, 1, msg))
        return Status::Unsupported;
    // Rows come bottom first, as the page wants them; libtiff applies
    // Orientation 1 to 4 itself. A picture wanted as stored (to be turned
    // afterwards, or with no_orient) is taken as if its tag said top-left.
    if (asStored)
        img.orientation = ORIENTATION_TOPLEFT;
    img.req_orientation = ORIENTATION_BOTLEFT;
    std::vector<uint32_t> raster;
    uint64_t n;
    if (!mulOk(l.width, l.height, n) || n > UINT64_MAX / 4 ||
        checkWork(n * 4, pageBytes(l, bpp)) != Status::Ok) {
        TIFFRGBAImageEnd(&img);
        return Status::TooLarge;
    }
    raster.assign(static_cast<size_t>(n), 0);
    int ok = TIFFRGBAImageGet(&img, raster.data(), l.width, l.height);
    TIFFRGBAImageEnd(&img);
    if (!ok)
        return Status::Corrupt;
    const size_t stride = static_cast<size_t>(rowBytes(l.width, bpp));
    const int ch = bpp / 8;
    for (uint32_t y = 0; y < l.height; ++y) {
        const uint32_t *src = raster.data() + static_cast<size_t>(y) * l.width;
        uint8_t *out = data + static_cast<size_t>(y) * stride;
        for (uint32_t x = 0; x < l.width; ++x) {
            uint8_t *o = out + static_cast<size_t>(x) * ch;
            o[0] = static_cast<uint8_t>(TIFFGetB(src[x]));
            o[1] = static_cast<uint8_t>(TIFFGetG(src[x]));
            o[2] = static_cast<uint8_t>(TIFFGetR(src[x]));
            if (ch == 4) {
                // libtiff delivers premultiplied colour (it multiplies
                // unassociated alpha in): the page holds plain colour.
                const unsigned a = TIFFGetA(src[x]);
                o[3] = static_cast<uint8_t>(a);
                for (int c = 0; c < 3; ++c) {
                    const unsigned u = a ? (o[c] * 255u + a / 2) / a : 0;
                    o[c] = static_cast<uint8_t>(u > 255 ? 255 : u);
                }
            }
        }
    }
    return Status::Ok;
}

Status tiffData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    TiffState st = info.getState<TiffState>();
    std::unique_ptr<TiffFile> f;
    KEZ_TRY(openDirectory(in, st.index, f));
    Layout l;
    KEZ_TRY(readLayout(f->get(), l));
    if (st.asStored)
        l.orientation = ORIENTATION_TOPLEFT;
    const bool swap = orient::transposes(st.orientation);
    if (static_cast<int>(swap ? l.height : l.width) != info.width ||
        static_cast<int>(swap ? l.width : l.height) != info.height)
        return Status::BadArgument;
    if (st.path != kRgba)
        l.convert = chooseConverter(l, info.bpp, st.path == kGeneral);
    const uint8_t *icc = nullptr;
    size_t iccSize = 0;
    const bool profiled = !st.noIcc && iccProfile(f->get(), icc, iccSize);
    ColourTransform cmyk;
    if (profiled && st.path == kGeneral && cmykThroughProfile(f->get(), l)) {
        const PixelLayout inks{PixelLayout::Model::Cmyk, static_cast<uint8_t>(l.bits), false,
                               PixelLayout::Alpha::None, false};
        cmyk = ColourTransform(icc, iccSize, inks, PixelLayout::page(info.bpp));
        // A profile that cannot be used leaves the plain formula.
        if (cmyk.active()) {
            l.cmyk = &cmyk;
            l.convert = cmykProfileRow;
        }
    }
    auto decode = [&](uint8_t *into) {
        return st.path != kRgba ? readNative(f->get(), l, info.bpp, into)
                                : readRgba(f->get(), l, info.bpp, st.asStored != 0, into);
    };
    if (!swap) {
        KEZ_TRY(decode(data));
    } else {
        // Decoded as stored, then turned upright into the caller's page.
        std::vector<uint8_t> stored(static_cast<size_t>(rowBytes(l.width, info.bpp)) * l.height, 0);
        KEZ_TRY(decode(stored.data()));
        orient::applyOrientation(stored.data(), static_cast<int>(l.width), static_cast<int>(l.height),
                                 info.bpp, st.orientation, data);
    }
    // Grey and colour rows once the whole page is in place. Bilevel and
    // 4-bit pages keep their rows, palette pages (and 8-bit min-is-white
    // ones) had their palette converted with the header.
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
    const bool greyRows =
        info.bpp == 8 && grey && (st.path == kGeneral || l.photometric == PHOTOMETRIC_MINISBLACK);
    if (profiled && l.cmyk == nullptr && (info.bpp >= 24 || greyRows)) {
        const ColourTransform colours(icc, iccSize, PixelLayout::page(info.bpp, grey));
        colours.convertRows(data, static_cast<size_t>(rowBytes(info.width, info.bpp)), info.width,
                            info.height);
    }
    return Status::Ok;
}

// ---- writing ----

Status compressionOf(const WriteRequest &req, uint16_t &c)
{
    const std::string *v = req.options->text("compression");
    if (v == nullptr || *v == "none") {
        c = COMPRESSION_NONE;
        return Status::Ok;
    }
    if (*v == "lzw")
        c = COMPRESSION_LZW;
    else if (*v == "deflate")
        c = COMPRESSION_ADOBE_DEFLATE;
    else if (*v == "packbits")
        c = COMPRESSION_PACKBITS;
    else if (*v == "jpeg") {
        // JPEG takes 8-bit samples without a palette.
        if (req.bpp != 24 && !(req.bpp == 8 && isGreyRamp(req.palette, 256)))
            return Status::BadOption;
        c = COMPRESSION_JPEG;
    } else if (*v == "ccittfax4") {
        if (req.bpp != 1)
            return Status::BadOption;
        c = COMPRESSION_CCITTFAX4;
    } else
        return Status::BadOption;
    if (!TIFFIsCODECConfigured(c))
        return Status::Unsupported;
    return Status::Ok;
}

Status writePage(TIFF *t, const WriteRequest &req)
{
    uint16_t compression;
    KEZ_TRY(compressionOf(req, compression));
    const int n = req.bpp <= 8 ? 1 << req.bpp : 0;
    const bool grey = req.bpp <= 8 && isGreyRamp(req.palette, n);
    const bool wide = req.bpp >= 48;
    const uint16_t spp = req.bpp <= 8 ? 1 : (req.bpp == 24 || req.bpp == 48 ? 3 : 4);
    const uint16_t bits = req.bpp <= 8 ? static_cast<uint16_t>(req.bpp) : (wide ? 16 : 8);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(req.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(req.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (spp == 4) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<uint16_t> map;
    if (req.bpp <= 8) {
        if (grey) {
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        } else {
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            map.resize(3 * static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                map[i] = static_cast<uint16_t>(req.palette[i].r * 257);
                map[n + i] = static_cast<uint16_t>(req.palette[i].g * 257);
                map[2 * n + i] = static_cast<uint16_t>(req.palette[i].b * 257);
            }
            TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
        }
    } else {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    }
    if (compression == COMPRESSION_JPEG) {
        long quality = 90;
        KEZ_TRY(req.options->integer("quality", 1, 100, 90, quality));
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, static_cast<int>(quality));
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    const size_t lineBytes = (static_cast<size_t>(req.width) * req.bpp + 7) / 8;
    std::vector<uint8_t> line(lineBytes);
    for (int y = 0; y < req.height; ++y) {
        const uint8_t *row = req.topRow(y);
        if (req.bpp <= 8) {
            std::memcpy(line.data(), row, lineBytes);
        } else if (!wide) {
            const int ch = req.bpp / 8;
            for (int x = 0; x < req.width; ++x) {
                const uint8_t *p = row + static_cast<size_t>(x) * ch;
                uint8_t *o = line.data() + static_cast<size_t>(x) * ch;
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
                if (ch == 4)
                    o[3] = p[3];
            }
        } else {
            const int ch = req.bpp / 16;
            auto *o = reinterpret_cast<uint16_t *>(line.data());
            for (int x = 0; x < req.width; ++x) {
                const uint8_t *p = row + static_cast<size_t>(x) * ch * 2;
                auto at = [p](int c) { return static_cast<uint16_t>(p[2 * c] | (p[2 * c + 1] << 8)); };
                o[x * ch + 0] = at(2);
                o[x * ch + 1] = at(1);
                o[x * ch + 2] = at(0);
                if (ch == 4)
                    o[x * ch + 3] = at(3);
            }
        }
        if (TIFFWriteScanline(t, line.data(), static_cast<uint32_t>(y), 0) < 0)
            return Status::WriteFailed;
    }
    if (!TIFFWriteDirectory(t))
        return Status::WriteFailed;
    return Status::Ok;
}

Status tiffWrite(Stream &out, const WriteRequest &req)
{
    return writeTiffPages(out, &req, 1);
}

bool tiffRecognise(const uint8_t *p, size_t n)
{
    if (n < 4)
        return false;
    const bool ii = p[0] == 'I' && p[1] == 'I' && (p[2] == 42 || p[2] == 43) && p[3] == 0;
    const bool mm = p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (p[3] == 42 || p[3] == 43);
    return ii || mm;
}

} // namespace

Status writeTiffPages(Stream &out, const WriteRequest *pages, int count)
{
    TiffFile f(out, "w");
    if (!f.get())
        return Status::WriteFailed;
    for (int i = 0; i < count; ++i)
        KEZ_TRY(writePage(f.get(), pages[i]));
    return f.close() ? Status::Ok : Status::WriteFailed;
}

// clang-format off
const Format kTiff = {"TIF", "Tagged Image File Format", "TIF TIFF",
                      KEZ_FT_READ | KEZ_FT_MULTIIMAGE | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 |
                          KEZ_FT_WRITE_24 | KEZ_FT_WRITE_32 | KEZ_FT_WRITE_48 | KEZ_FT_WRITE_64,
                      tiffRecognise, tiffCount, tiffHeader, tiffData, tiffWrite};
// clang-format on

} // namespace kez::formats
