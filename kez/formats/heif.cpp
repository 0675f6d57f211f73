// HEIC and other HEIF still pictures through libheif (HEVC decoded by
// libde265; also JPEG- or AV1-coded items where libheif has their codec):
// the primary picture, one page. 8-bit pictures read as 24 bits, 32 with
// alpha; deeper ones as well, or as 48/64 bits (16 bits per channel, the
// samples scaled to the full range) with ext_bpp. libheif applies the
// clean aperture, the rotation and the mirror, as the desktop viewers that
// read these files show them. The colours are converted to sRGB by the
// embedded ICC profile, or by the colour description by code points (nclx)
// where it is not sRGB's (see colour_profile.h); "no_icc" keeps the stored
// values.
//
// The file is read into memory whole (at most the page cap plus 1 MiB). The
// picture is decoded when its header is read: its page has the decoded
// size, so that an ispe box that declares another size than the coded one
// never makes a page of filler. Before that, the decoders' memory is
// estimated from the declared size and refused above the page cap plus
// 64 MiB. The decoded picture of the handle last read is kept for the read
// of its pixels (while the handle, the file size and the file's first and
// last 4 KiB are the same).
#include "formats.h"
#include "heif_picture.h"
#include "isobmff.h"
#include "module_formats.h"
#include "orient.h"
#include "raster.h"
#include "remember.h"

#include "colour_profile.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

constexpr uint64_t kDecoderSlack = uint64_t{64} << 20;

struct HeifState {
    uint8_t wide;  // 16 bits per channel
    uint8_t alpha; // 32/64 bits
    uint8_t noIcc; // keep the stored values
};

// The bytes of one file, its boxes, and its primary picture decoded.
class HeifFile {
public:
    Status open(Stream &in)
    {
        KEZ_TRY(readWhole(in, wholeFileCap(), bytes_));
        // The colour boxes are read here; libheif judges the file itself.
        haveMeta_ = isobmff::parse(bytes_.data(), bytes_.size(), meta_) == Status::Ok;
        if (haveMeta_) {
            KEZ_TRY(isobmff::checkGrids(meta_, bytes_.data(), bytes_.size()));
            if (!isobmff::primaryDataPresent(meta_, bytes_.size()))
                return Status::Truncated;
        } else if (mayHoldGrid()) {
            // libheif reads files this parser refuses (a few bytes after
            // the last box, say) and makes a grid's picture of the output
            // size the grid's data declares, whatever its tiles: a grid
            // that cannot be checked is not decoded.
            return Status::BadHeader;
        }
        KEZ_TRY(picture_.open(bytes_.data(), bytes_.size()));
        if (picture_.decodeBytes() > maxPageBytes() + kDecoderSlack)
            return Status::TooLarge;
        const Status s = picture_.decode(true);
        if (s != Status::Unsupported || !haveMeta_ || meta_.primaryItem() == nullptr)
            return s;
        // libheif 1.15 mirrors only 8-bit pictures: the others are decoded
        // as coded and turned here, in the same order (their clean aperture
        // is then not applied).
        const isobmff::ItemProperties &p = meta_.primaryItem()->properties;
        orientation_ = isobmff::orientationOf(p.rotation, p.mirror);
        return picture_.decode(false);
    }

    const HeifPicture &picture() const { return picture_; }
    // How the decoded picture is still to be turned (EXIF value; 1 none).
    int orientation() const { return orientation_; }
    int width() const { return orient::transposes(orientation_) ? picture_.height() : picture_.width(); }
    int height() const { return orient::transposes(orientation_) ? picture_.width() : picture_.height(); }

    // The profile the colours are converted by: the primary item's ICC
    // profile, else one made from its code points; empty for sRGB.
    std::vector<uint8_t> profile() const
    {
        std::vector<uint8_t> out;
        if (!haveMeta_)
            return out;
        const isobmff::Item *item = meta_.primaryItem();
        // A grid may leave the colour boxes to its tiles.
        if (item != nullptr && item->properties.iccSize == 0 && !item->properties.nclx && !item->dimg.empty())
            item = meta_.item(item->dimg[0]);
        if (item == nullptr)
            return out;
        const isobmff::ItemProperties &p = item->properties;
        if (p.iccSize > 0 && p.iccSize <= kMaxIccProfileBytes && p.iccOffset <= bytes_.size() &&
            p.iccSize <= bytes_.size() - p.iccOffset)
            return {bytes_.begin() + static_cast<std::ptrdiff_t>(p.iccOffset),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(p.iccOffset + p.iccSize)};
        ColourSpaceNumbers space;
        if (p.nclx && codePointSpace(p.primaries, p.transfer, space))
            out = profileFromNumbers(space, false);
        return out;
    }

private:
    // Whether the file names the item type "grid" anywhere.
    bool mayHoldGrid() const
    {
        static const uint8_t grid[] = {'g', 'r', 'i', 'd'};
        return std::search(bytes_.begin(), bytes_.end(), std::begin(grid), std::end(grid)) != bytes_.end();
    }

    std::vector<uint8_t> bytes_;
    isobmff::Meta meta_;
    bool haveMeta_ = false;
    HeifPicture picture_;
    int orientation_ = 1;
};

Remembered<HeifFile> gRemembered;

int pageBpp(const HeifPicture &p, bool extBpp)
{
    return (p.alpha() ? 32 : 24) * (extBpp && p.bits() > 8 ? 2 : 1);
}

Status heifHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index != 0)
        return Status::NoSuchImage;
    std::unique_ptr<HeifFile> file;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, file, key));
    const HeifPicture &p = file->picture();
    info.width = file->width();
    info.height = file->height();
    info.bpp = pageBpp(p, req.extBpp);
    KEZ_TRY(checkSize(info.width, info.height, info.bpp));
    HeifState st{};
    st.wide = info.bpp >= 48;
    st.alpha = p.alpha();
    st.noIcc = req.options && req.options->has("no_icc");
    info.setState(st);
    gRemembered.keep(std::move(key), std::move(file));
    return Status::Ok;
}

Status heifData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const HeifState st = info.getState<HeifState>();
    std::unique_ptr<HeifFile> file;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, file, key));
    const HeifPicture &p = file->picture();
    // The picture must be what the header promised.
    if (file->width() != info.width || file->height() != info.height || pageBpp(p, st.wide != 0) != info.bpp)
        return Status::Corrupt;
    // A picture still to be turned is delivered as decoded first.
    const int orientation = file->orientation();
    std::vector<uint8_t> decodedPage;
    const size_t stride = static_cast<size_t>(rowBytes(p.width(), info.bpp));
    uint8_t *decoded = data;
    if (orientation != 1) {
        decodedPage.resize(stride * static_cast<size_t>(p.height()));
        decoded = decodedPage.data();
    }
    p.toPage(decoded, stride, info.bpp);
    if (!st.noIcc) {
        const std::vector<uint8_t> icc = file->profile();
        const ColourTransform colours(icc.data(), icc.size(), PixelLayout::page(info.bpp));
        colours.convertRows(decoded, stride, p.width(), p.height());
    }
    if (orientation != 1)
        orient::applyOrientation(decoded, p.width(), p.height(), info.bpp, orientation, data);
    gRemembered.keep(std::move(key), std::move(file));
    return Status::Ok;
}

} // namespace

const Format kHeif = heifFormat({nullptr, heifHeader, heifData});

} // namespace kez::formats
