// AVIF through libavif (AV1 decoded by whichever codec Debian's libavif was
// built with, dav1d first): still pictures and image sequences, every frame
// of a sequence one page. 8-bit pictures read as 24 bits, 32 with alpha;
// 10- and 12-bit ones as well, or as 48/64 bits (16 bits per channel, the
// samples scaled to the full range) with ext_bpp. Grey (4:0:0) pictures read
// as colour. Pages are turned by the rotation (irot) and then mirrored
// (imir), as MIAF orders them; the clean aperture is not applied, as
// browsers show the whole coded picture. An embedded ICC profile (colr box)
// converts the colours to sRGB, else the colour description by code points
// (nclx) does where it is not sRGB's (see colour_profile.h), unless
// "no_icc" asks for the stored values.
//
// Files libavif 0.11 refuses or misreads that browsers show: a last box of
// size 0 and tracks without pictures are mended in the library's copy of
// the file; still pictures whose several ipma boxes libavif refuses, and
// grids whose tiles it would misplace, are read through libheif
// (heif_picture.h). Before
// any of that, every AV1 item's ispe must agree with the frame size its
// sequence header codes, and every grid with its tiles (isobmff.h).
//
// The file is read into memory whole (at most the page cap plus 1 MiB).
// Before anything is decoded, the AV1 decoder's own frame memory is
// estimated from the header (one frame for a still picture, nine for a
// sequence, whose decoder keeps its reference frames) and refused above the
// page cap plus 64 MiB; libavif's own size limit is set from the same cap so
// that dav1d refuses larger frames in the bitstream too.
//
// Reading the pages of a sequence in order decodes each frame once: the
// decoder of the handle last read is kept, with the frame it decoded last,
// and used again while the handle, the file size and the
// file's first and last 4 KiB are the same. Other pages are reached from
// their nearest key frame.
//
// Written as 24/32 bits (8 bits per channel) and 48/64 bits (12 bits per
// channel) where libavif has an AV1 encoder; options "quality=0..100"
// (default 75; 100 is lossless, 4:4:4 with the identity matrix) and
// "speed=0..10" (default 6).
#include "formats.h"
#include "heif_picture.h"
#include "isobmff.h"
#include "module_formats.h"
#include "orient.h"
#include "raster.h"
#include "remember.h"

#include "colour_profile.h"

#include <avif/avif.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

constexpr uint64_t kDecoderSlack = uint64_t{64} << 20;

struct AvifState {
    int32_t index;
    uint8_t wide; // 16 bits per channel
    uint8_t alpha;
    uint8_t noIcc;       // keep the stored values despite an ICC profile
    uint8_t orientation; // EXIF value from irot and imir, 1 upright
};

Status mapResult(avifResult r)
{
    switch (r) {
    case AVIF_RESULT_OK: return Status::Ok;
    case AVIF_RESULT_OUT_OF_MEMORY: return Status::NoMemory;
    case AVIF_RESULT_TRUNCATED_DATA: return Status::Truncated;
    case AVIF_RESULT_INVALID_FTYP: return Status::BadMagic;
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
    case AVIF_RESULT_NOT_IMPLEMENTED: return Status::Unsupported;
    case AVIF_RESULT_NO_IMAGES_REMAINING: return Status::NoSuchImage;
    case AVIF_RESULT_DECODE_COLOR_FAILED:
    case AVIF_RESULT_DECODE_ALPHA_FAILED: return Status::Corrupt;
    case AVIF_RESULT_BMFF_PARSE_FAILED:
    case AVIF_RESULT_NO_AV1_ITEMS_FOUND:
    case AVIF_RESULT_NO_CONTENT:
    case AVIF_RESULT_INVALID_IMAGE_GRID:
    case AVIF_RESULT_INVALID_CODEC_SPECIFIC_OPTION:
    case AVIF_RESULT_INVALID_EXIF_PAYLOAD: return Status::BadHeader;
    default: return Status::CodecError;
    }
}

// Largest pixel count whose smallest possible decode (one 8-bit luma plane)
// fits the decoder cap; libavif and dav1d refuse frames above it.
uint32_t pixelLimit()
{
    const uint64_t cap = maxPageBytes() + kDecoderSlack;
    return static_cast<uint32_t>(std::min<uint64_t>(cap, AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
}

// An AV1 item whose ispe box disagrees with the frame size its sequence
// header codes: libavif 0.11 would make a page of the declared size around
// the coded picture (or cut it), so such a header is refused. Items this
// reader cannot follow are left to the codec.
Status checkCodedSizes(const std::vector<uint8_t> &bytes, const isobmff::Meta &meta)
{
    for (const isobmff::Item &item : meta.items) {
        const isobmff::ItemProperties &p = item.properties;
        size_t at = 0, length = 0;
        uint32_t width = 0, height = 0;
        bool fixed = false;
        if (!item.hasType("av01") || p.width == 0 ||
            !isobmff::itemBytes(meta, item, bytes.size(), at, length) ||
            !isobmff::av1FrameSize(bytes.data() + at, length, width, height, fixed))
            continue;
        // Frames may be smaller than the sequence header's largest size only
        // where the frame header can say so.
        if (p.width > width || p.height > height || (fixed && (p.width != width || p.height != height)))
            return Status::BadHeader;
    }
    // The tracks of a sequence: their header's size against the frame size
    // the first sample's sequence header codes.
    for (const isobmff::Track &t : meta.tracks) {
        uint32_t width = 0, height = 0;
        bool fixed = false;
        if (!t.av01 || t.width == 0 || t.firstSampleSize == 0 || t.firstSample > bytes.size() ||
            t.firstSampleSize > bytes.size() - t.firstSample ||
            !isobmff::av1FrameSize(bytes.data() + t.firstSample, static_cast<size_t>(t.firstSampleSize),
                                   width, height, fixed))
            continue;
        if (t.width > width || t.height > height || (fixed && (t.width != width || t.height != height)))
            return Status::BadHeader;
    }
    return Status::Ok;
}

// The hdlr handler types of tracks libavif reads: pictures and auxiliary
// pictures (alpha planes).
bool pictureHandler(const uint8_t *p)
{
    return std::memcmp(p, "pict", 4) == 0 || std::memcmp(p, "auxv", 4) == 0 || std::memcmp(p, "vide", 4) == 0;
}

// Finds the handler type inside a trak box: trak / mdia / hdlr.
const uint8_t *trackHandler(const uint8_t *p, size_t n)
{
    for (size_t at = 0; at + 8 <= n;) {
        const uint32_t size = be32(p + at);
        if (size < 8 || size > n - at)
            return nullptr;
        if (std::memcmp(p + at + 4, "mdia", 4) == 0)
            return trackHandler(p + at + 8, size - 8);
        // hdlr: version and flags, pre_defined, then the handler type.
        if (std::memcmp(p + at + 4, "hdlr", 4) == 0)
            return size >= 20 ? p + at + 16 : nullptr;
        at += size;
    }
    return nullptr;
}

void hidePictureLessTracks(uint8_t *p, size_t n)
{
    for (size_t at = 0; at + 8 <= n;) {
        const uint32_t size = be32(p + at);
        if (size < 8 || size > n - at)
            return;
        if (std::memcmp(p + at + 4, "trak", 4) == 0) {
            const uint8_t *handler = trackHandler(p + at + 8, size - 8);
            if (handler != nullptr && !pictureHandler(handler))
                std::memcpy(p + at + 4, "free", 4);
        }
        at += size;
    }
}

// Mends, in place and without moving any byte, two shapes of file that
// libavif 0.11 refuses and browsers show: a last top-level box whose size
// field is 0 ("to the end of the file"), which gets its real size; and
// tracks of an image sequence that hold no pictures (audio, say), which
// become free space.
void mendInPlace(std::vector<uint8_t> &bytes)
{
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint64_t size = be32(&bytes[at]);
        const uint8_t *type = &bytes[at + 4];
        if (size == 0) {
            const uint64_t rest = bytes.size() - at;
            if (rest > UINT32_MAX)
                return;
            putBe32(&bytes[at], static_cast<uint32_t>(rest));
            size = rest;
        } else if (size == 1) {
            if (at + 16 > bytes.size())
                return;
            size = (static_cast<uint64_t>(be32(&bytes[at + 8])) << 32) | be32(&bytes[at + 12]);
        }
        if (size < 8 || size > bytes.size() - at)
            return;
        if (std::memcmp(type, "moov", 4) == 0 && size <= UINT32_MAX)
            hidePictureLessTracks(&bytes[at + 8], static_cast<size_t>(size) - 8);
        at += static_cast<size_t>(size);
    }
}

// A grid whose tiles libavif 0.11 would place in the wrong cells: it lays
// them out in the order it first met the items, where the dimg references
// give the order.
bool gridOutOfOrder(const isobmff::Meta &meta)
{
    const isobmff::Item *grid = meta.primaryItem();
    if (grid == nullptr || !grid->hasType("grid"))
        return false;
    std::vector<size_t> seen;
    for (uint32_t id : grid->dimg) {
        const auto it = meta.byId.find(id);
        if (it == meta.byId.end())
            return false;
        seen.push_back(it->second);
    }
    return !std::is_sorted(seen.begin(), seen.end());
}

// The bytes of one file, and the decoder that reads it: libavif (stills and
// sequences), or libheif for the stills libavif refuses or misreads.
class Decoder {
public:
    Decoder() = default;
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    ~Decoder()
    {
        if (dec_)
            avifDecoderDestroy(dec_);
    }

    // Reads the file and parses its container (no AV1 decoding, except for
    // a picture read through libheif, which is decoded here).
    Status open(Stream &in)
    {
        KEZ_TRY(readWhole(in, wholeFileCap(), bytes_));
        mendInPlace(bytes_);
        haveMeta_ = isobmff::parse(bytes_.data(), bytes_.size(), meta_) == Status::Ok;
        // libavif's parse decodes nothing; its limits come first.
        const Status s = openAvif();
        if (s == Status::TooLarge || s == Status::TooManyPages || s == Status::NoMemory)
            return s;
        if (haveMeta_) {
            KEZ_TRY(checkCodedSizes(bytes_, meta_));
            KEZ_TRY(isobmff::checkGrids(meta_, bytes_.data(), bytes_.size()));
        }
        if (s == Status::Ok && haveMeta_ && gridOutOfOrder(meta_))
            return openHeif(Status::BadHeader);
        // A still libavif refuses for its several ipma boxes is read with
        // libheif. Other refusals stay refusals: libheif is not a second
        // chance for damaged files (its AV1 path reports some on standard
        // error).
        if (s == Status::BadHeader && haveMeta_ && meta_.ipmaBoxes > 1 && !meta_.hasTracks &&
            meta_.primaryItem() != nullptr)
            return openHeif(s);
        return s;
    }

    avifDecoder *get() const { return dec_; }
    const HeifPicture *heif() const { return heif_.get(); }
    int count() const { return heif_ ? 1 : dec_->imageCount; }

    // The primary item's properties (from this reader's own parse).
    const isobmff::ItemProperties *primaryProperties() const
    {
        const isobmff::Item *item = haveMeta_ ? meta_.primaryItem() : nullptr;
        return item ? &item->properties : nullptr;
    }

    // The profile a picture read through libheif is converted by: the
    // primary item's (or its first tile's) ICC profile, else one made from
    // its code points; empty for sRGB.
    std::vector<uint8_t> heifProfile() const
    {
        const isobmff::Item *item = haveMeta_ ? meta_.primaryItem() : nullptr;
        if (item != nullptr && item->properties.iccSize == 0 && !item->properties.nclx && !item->dimg.empty())
            item = meta_.item(item->dimg[0]);
        if (item == nullptr)
            return {};
        const isobmff::ItemProperties &p = item->properties;
        if (p.iccSize > 0 && p.iccSize <= kMaxIccProfileBytes && p.iccOffset <= bytes_.size() &&
            p.iccSize <= bytes_.size() - p.iccOffset)
            return {bytes_.begin() + static_cast<std::ptrdiff_t>(p.iccOffset),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(p.iccOffset + p.iccSize)};
        ColourSpaceNumbers space;
        if (p.nclx && codePointSpace(p.primaries, p.transfer, space))
            return profileFromNumbers(space, false);
        return {};
    }

    // Decodes frame `index`, from the frame decoded last when it is the one
    // before, else from the nearest key frame.
    Status decode(int index)
    {
        if (decoded_ == index)
            return Status::Ok;
        decoded_ = -1;
        const avifResult r = index == dec_->imageIndex + 1
                                 ? avifDecoderNextImage(dec_)
                                 : avifDecoderNthImage(dec_, static_cast<uint32_t>(index));
        if (r != AVIF_RESULT_OK)
            return r == AVIF_RESULT_NO_IMAGES_REMAINING ? Status::NoSuchImage : mapResult(r);
        decoded_ = index;
        return Status::Ok;
    }

private:
    Status openAvif()
    {
        dec_ = avifDecoderCreate();
        if (dec_ == nullptr)
            return Status::NoMemory;
        dec_->maxThreads = 1;
        dec_->ignoreExif = AVIF_TRUE;
        dec_->ignoreXMP = AVIF_TRUE;
        dec_->imageSizeLimit = pixelLimit();
        // libavif refuses a file that declares more frames than this, so that
        // a short file cannot make it build a huge sample table; one more than
        // the page limit tells such a file from one at the limit.
        dec_->imageCountLimit = kMaxPages + 1;
        // Files from older encoders lack properties the strict mode wants.
        dec_->strictFlags = AVIF_STRICT_DISABLED;
        KEZ_TRY(mapResult(avifDecoderSetIOMemory(dec_, bytes_.data(), bytes_.size())));
        const avifResult r = avifDecoderParse(dec_);
        if (r != AVIF_RESULT_OK) {
            // libavif refuses its limits with a parse failure; its diagnostic
            // tells which.
            const std::string_view why = dec_->diag.error;
            if (why.find("too large") != std::string_view::npos)
                return Status::TooLarge;
            if (why.find("imageCountLimit") != std::string_view::npos)
                return Status::TooManyPages;
            return mapResult(r);
        }
        if (dec_->imageCount <= 0 || dec_->image == nullptr)
            return Status::BadHeader;
        return Status::Ok;
    }

    // The picture through libheif, decoded as coded (the rotation and mirror
    // are applied as for libavif's pictures, the clean aperture is not).
    // When libheif fails too, `refusal` (libavif's answer) stands.
    Status openHeif(Status refusal)
    {
        if (dec_) {
            avifDecoderDestroy(dec_);
            dec_ = nullptr;
        }
        if (!isobmff::primaryDataPresent(meta_, bytes_.size()))
            return refusal;
        auto picture = std::make_unique<HeifPicture>();
        if (picture->open(bytes_.data(), bytes_.size()) != Status::Ok)
            return refusal;
        if (picture->decodeBytes() > maxPageBytes() + kDecoderSlack)
            return Status::TooLarge;
        const Status s = picture->decode(false);
        if (s == Status::NoMemory || s == Status::TooLarge)
            return s;
        if (s != Status::Ok)
            return refusal;
        heif_ = std::move(picture);
        return Status::Ok;
    }

    std::vector<uint8_t> bytes_;
    isobmff::Meta meta_;
    bool haveMeta_ = false;
    avifDecoder *dec_ = nullptr;
    std::unique_ptr<HeifPicture> heif_;
    int decoded_ = -1;
};

Remembered<Decoder> gRemembered;

// Bytes the AV1 decoder needs for its frames, from the container's header.
uint64_t decoderBytes(const avifDecoder *d)
{
    const avifImage *img = d->image;
    uint64_t pixels = 0, bytes = 0;
    if (!mulOk(img->width, img->height, pixels))
        return UINT64_MAX;
    // Planes per pixel in quarters: 4:0:0 one plane, 4:2:0 one and a half,
    // 4:2:2 two, 4:4:4 three; an alpha plane adds one.
    uint64_t quarters = 12;
    switch (img->yuvFormat) {
    case AVIF_PIXEL_FORMAT_YUV400: quarters = 4; break;
    case AVIF_PIXEL_FORMAT_YUV420: quarters = 6; break;
    case AVIF_PIXEL_FORMAT_YUV422: quarters = 8; break;
    default: break;
    }
    if (d->alphaPresent)
        quarters += 4;
    const uint64_t sample = img->depth > 8 ? 2 : 1;
    const uint64_t frames = d->imageCount > 1 ? 9 : 1;
    if (!mulOk(pixels, quarters * sample * frames, bytes))
        return UINT64_MAX;
    return bytes / 4;
}

// The page of frame `st.index` as the header gives it: the stored size
// turned by the rotation and mirror, the depth, alpha.
Status checkDecoder(const Decoder &dec, bool wide, AvifState &st, int &width, int &height, int &bpp)
{
    int rotation = 0, mirror = -1, depth = 8;
    bool alpha = false;
    if (const HeifPicture *h = dec.heif()) {
        width = h->width();
        height = h->height();
        depth = h->bits();
        alpha = h->alpha();
        if (const isobmff::ItemProperties *p = dec.primaryProperties()) {
            rotation = p->rotation;
            mirror = p->mirror;
        }
    } else {
        const avifDecoder *d = dec.get();
        const avifImage *img = d->image;
        if (img->width == 0 || img->height == 0)
            return Status::BadHeader;
        if (img->depth != 8 && img->depth != 10 && img->depth != 12)
            return Status::Unsupported;
        width = static_cast<int>(std::min<uint32_t>(img->width, INT32_MAX));
        height = static_cast<int>(std::min<uint32_t>(img->height, INT32_MAX));
        depth = static_cast<int>(img->depth);
        alpha = d->alphaPresent;
        if (img->transformFlags & AVIF_TRANSFORM_IROT)
            rotation = img->irot.angle;
        if (img->transformFlags & AVIF_TRANSFORM_IMIR)
            mirror = img->imir.mode;
        if (decoderBytes(d) > maxPageBytes() + kDecoderSlack)
            return Status::TooLarge;
    }
    // Rotation, then mirror, as MIAF orders them; the clean aperture is not
    // applied (browsers show the whole coded picture).
    st.orientation = static_cast<uint8_t>(isobmff::orientationOf(rotation, mirror));
    if (orient::transposes(st.orientation))
        std::swap(width, height);
    st.wide = wide && depth > 8;
    st.alpha = alpha ? 1 : 0;
    bpp = (st.alpha ? 32 : 24) * (st.wide ? 2 : 1);
    return checkSize(width, height, bpp);
}

Status avifCount(Stream &in, int &count)
{
    std::unique_ptr<Decoder> dec;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, dec, key));
    if (dec->count() > kMaxPages)
        return Status::TooManyPages;
    count = dec->count();
    gRemembered.keep(std::move(key), std::move(dec));
    return Status::Ok;
}

Status avifHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    std::unique_ptr<Decoder> dec;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, dec, key));
    // The pages beyond the limit are not offered (the count refuses such a file).
    if (req.index >= std::min(dec->count(), kMaxPages))
        return Status::NoSuchImage;
    AvifState st{};
    st.index = req.index;
    st.noIcc = req.options && req.options->has("no_icc");
    KEZ_TRY(checkDecoder(*dec, req.extBpp, st, info.width, info.height, info.bpp));
    info.setState(st);
    gRemembered.keep(std::move(key), std::move(dec));
    return Status::Ok;
}

// Reverses the order of the rows of a page buffer in place.
void flipRows(uint8_t *data, size_t stride, int height)
{
    std::vector<uint8_t> tmp(stride);
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t *a = data + static_cast<size_t>(top) * stride,
                *b = data + static_cast<size_t>(bottom) * stride;
        std::memcpy(tmp.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, tmp.data(), stride);
    }
}

// The profile libavif's picture is converted by: its ICC profile, else one
// made from its code points (nclx); empty for sRGB.
std::vector<uint8_t> avifProfile(const avifImage *img)
{
    if (img->icc.data != nullptr && img->icc.size > 0)
        return {img->icc.data, img->icc.data + img->icc.size};
    ColourSpaceNumbers space;
    if (codePointSpace(img->colorPrimaries, img->transferCharacteristics, space))
        return profileFromNumbers(space, img->yuvFormat == AVIF_PIXEL_FORMAT_YUV400);
    return {};
}

// The frame libavif decoded, as stored, into `stored` (page layout).
Status avifRows(const avifImage *img, const AvifState &st, uint8_t *stored, size_t stride, int height)
{
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, img);
    rgb.depth = st.wide ? 16 : 8;
    rgb.format = st.alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
    rgb.pixels = stored;
    rgb.rowBytes = static_cast<uint32_t>(stride);
    const avifResult r = avifImageYUVToRGB(img, &rgb);
    if (r != AVIF_RESULT_OK)
        return mapResult(r) == Status::NoMemory ? Status::NoMemory : Status::Corrupt;
    // libavif writes the top row first and 16-bit samples in host order; the
    // page wants the bottom row first and little-endian samples.
    if (st.wide && std::endian::native == std::endian::big)
        for (size_t i = 0; i + 1 < stride * static_cast<size_t>(height); i += 2)
            std::swap(stored[i], stored[i + 1]);
    flipRows(stored, stride, height);
    return Status::Ok;
}

Status avifData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const AvifState st = info.getState<AvifState>();
    std::unique_ptr<Decoder> dec;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, dec, key));
    if (st.index < 0 || st.index >= dec->count())
        return Status::NoSuchImage;
    AvifState now{};
    int w = 0, h = 0, bpp = 0;
    KEZ_TRY(checkDecoder(*dec, st.wide != 0, now, w, h, bpp));
    // The frame must be what the header promised.
    if (w != info.width || h != info.height || bpp != info.bpp || now.alpha != st.alpha ||
        now.orientation != st.orientation)
        return Status::Corrupt;
    const bool turned = orient::transposes(st.orientation);
    const int storedWidth = turned ? info.height : info.width,
              storedHeight = turned ? info.width : info.height;
    const avifImage *img = nullptr;
    if (!dec->heif()) {
        KEZ_TRY(dec->decode(st.index));
        img = dec->get()->image;
        if (static_cast<int64_t>(img->width) != storedWidth ||
            static_cast<int64_t>(img->height) != storedHeight || (st.alpha && img->alphaPlane == nullptr) ||
            img->yuvPlanes[AVIF_CHAN_Y] == nullptr)
            return Status::Corrupt;
    }
    // A turned picture is decoded as stored first, then turned into the page.
    std::vector<uint8_t> storedPage;
    const size_t stride = static_cast<size_t>(rowBytes(storedWidth, info.bpp));
    uint8_t *stored = data;
    if (st.orientation != 1) {
        storedPage.resize(stride * static_cast<size_t>(storedHeight));
        stored = storedPage.data();
    }
    std::vector<uint8_t> profile;
    bool grey = false;
    if (img != nullptr) {
        KEZ_TRY(avifRows(img, st, stored, stride, storedHeight));
        grey = img->yuvFormat == AVIF_PIXEL_FORMAT_YUV400;
        if (!st.noIcc)
            profile = avifProfile(img);
    } else {
        dec->heif()->toPage(stored, stride, info.bpp);
        if (!st.noIcc)
            profile = dec->heifProfile();
    }
    // Grey (4:0:0) pictures are delivered as colour: a grey profile applies
    // to each channel.
    if (!profile.empty()) {
        const ColourTransform colours(profile.data(), profile.size(), PixelLayout::page(info.bpp, grey));
        colours.convertRows(stored, stride, storedWidth, storedHeight);
    }
    if (st.orientation != 1)
        orient::applyOrientation(stored, storedWidth, storedHeight, info.bpp, st.orientation, data);
    gRemembered.keep(std::move(key), std::move(dec));
    return Status::Ok;
}

// ---- Writing ----

struct EncoderOwner {
    avifEncoder *enc = avifEncoderCreate();
    ~EncoderOwner()
    {
        if (enc)
            avifEncoderDestroy(enc);
    }
};
struct ImageOwner {
    avifImage *img = nullptr;
    ~ImageOwner()
    {
        if (img)
            avifImageDestroy(img);
    }
};
struct OutputOwner {
    avifRWData data = AVIF_DATA_EMPTY;
    ~OutputOwner() { avifRWDataFree(&data); }
};

bool canEncode()
{
    return avifCodecName(AVIF_CODEC_CHOICE_AUTO, AVIF_CODEC_FLAG_CAN_ENCODE) != nullptr;
}

Status avifWrite(Stream &out, const WriteRequest &req)
{
    if (!canEncode())
        return Status::Unsupported;
    long quality = 75, speed = 6;
    KEZ_TRY(req.options->integer("quality", 0, 100, 75, quality));
    KEZ_TRY(req.options->integer("speed", 0, 10, 6, speed));
    const bool alpha = req.bpp == 32 || req.bpp == 64;
    const bool wide = req.bpp >= 48;
    const bool lossless = quality == 100;
    const int depth = wide ? 12 : 8;
    ImageOwner image;
    image.img = avifImageCreate(static_cast<uint32_t>(req.width), static_cast<uint32_t>(req.height),
                                static_cast<uint32_t>(depth),
                                lossless ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420);
    if (image.img == nullptr)
        return Status::NoMemory;
    avifImage *img = image.img;
    img->yuvRange = AVIF_RANGE_FULL;
    img->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    img->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    img->matrixCoefficients = lossless ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;

    // The page, top row first, as libavif's RGB layout (16-bit samples reduced
    // to 12 bits with rounding).
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, img);
    rgb.depth = static_cast<uint32_t>(depth);
    rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
    const size_t channels = alpha ? 4 : 3, sample = wide ? 2 : 1;
    const size_t rowSize = static_cast<size_t>(req.width) * channels * sample;
    std::vector<uint8_t> pixels(rowSize * static_cast<size_t>(req.height));
    for (int y = 0; y < req.height; ++y) {
        const uint8_t *src = req.topRow(y);
        uint8_t *dst = pixels.data() + static_cast<size_t>(y) * rowSize;
        if (!wide) {
            std::memcpy(dst, src, rowSize);
            continue;
        }
        for (size_t i = 0; i < static_cast<size_t>(req.width) * channels; ++i) {
            const uint16_t v = static_cast<uint16_t>((le16(src + 2 * i) * 4095u + 32767u) / 65535u);
            std::memcpy(dst + 2 * i, &v, 2);
        }
    }
    rgb.pixels = pixels.data();
    rgb.rowBytes = static_cast<uint32_t>(rowSize);
    avifResult r = avifImageRGBToYUV(img, &rgb);
    if (r != AVIF_RESULT_OK)
        return r == AVIF_RESULT_OUT_OF_MEMORY ? Status::NoMemory : Status::CodecError;

    EncoderOwner encoder;
    if (encoder.enc == nullptr)
        return Status::NoMemory;
    avifEncoder *enc = encoder.enc;
    enc->maxThreads = 1;
    enc->speed = static_cast<int>(speed);
    const int q = lossless ? AVIF_QUANTIZER_LOSSLESS : static_cast<int>(((100 - quality) * 63 + 50) / 100);
    enc->minQuantizer = enc->maxQuantizer = q;
    enc->minQuantizerAlpha = enc->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    OutputOwner output;
    r = avifEncoderWrite(enc, img, &output.data);
    if (r != AVIF_RESULT_OK)
        return r == AVIF_RESULT_OUT_OF_MEMORY ? Status::NoMemory : Status::CodecError;
    return out.write(output.data.data, output.data.size);
}

} // namespace

// A page's display time: the sample's duration in the track's timescale; 0
// for a still picture (one image).
Status avifDelay(Stream &in, int index, int &milliseconds)
{
    std::unique_ptr<Decoder> dec;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, dec, key));
    if (index < 0 || index >= std::min(dec->count(), kMaxPages))
        return Status::NoSuchImage;
    milliseconds = 0;
    const avifDecoder *d = dec->get();
    if (d != nullptr && d->imageCount > 1) {
        avifImageTiming t{};
        KEZ_TRY(mapResult(avifDecoderNthImageTiming(d, static_cast<uint32_t>(index), &t)));
        if (t.timescale > 0) {
            const double ms =
                static_cast<double>(t.durationInTimescales) * 1000.0 / static_cast<double>(t.timescale);
            milliseconds = static_cast<int>(std::clamp(ms + 0.5, 0.0, 2147483647.0));
            // Browsers show frames of 10 ms or less for 100 ms.
            if (milliseconds <= 10)
                milliseconds = 100;
        }
    }
    gRemembered.keep(std::move(key), std::move(dec));
    return Status::Ok;
}

const Format kAvif = avifFormat({avifCount, avifHeader, avifData, avifWrite, avifDelay});

} // namespace kez::formats
