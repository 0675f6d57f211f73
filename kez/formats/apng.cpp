// Animated PNG. The chunks are walked once without decoding: acTL (before
// the first IDAT) makes the file an animation of its fcTL frames; a frame's
// data are the IDAT chunks when its fcTL comes before them (the default
// image is then the first frame), else the fdAT chunks after its fcTL. When
// the default image is not part of the animation, the pages are the fdAT
// frames only, as browsers show them.
//
// Page i is what a browser shows at frame i: the frames 0..i drawn on a
// canvas of the picture's size that starts transparent black, each frame
// copied over its rectangle (blend "source") or blended over it ("over"),
// and before frame k+1 the rectangle of frame k is kept, cleared to
// transparent black ("background"; also "previous" on the first frame), or
// restored to what it was before frame k ("previous"). Pages are 32 bits
// (64 with ext_bpp on 16-bit files) when the file has alpha or the
// animation leaves parts of the canvas transparent, else 24 (48).
//
// libpng knows no APNG: each frame's data are handed to it as a still PNG
// of the frame's size (the file's IHDR with the frame's width and height,
// PLTE and tRNS, the data as IDAT chunks with their CRCs made again when the
// file's were right, and IEND).
//
// The file last read is remembered (frames, and the canvas of the last page
// composed), so that reading the pages in order decodes each frame once.
//
// The walk stops at the first fcTL or fdAT that breaks the format's rules
// (sequence numbers out of order, a frame outside the canvas, unknown
// operations): the frames before it are the animation. An fcTL followed by
// another without data between them is passed over, as browsers do. A default image
// whose fcTL disagrees with IHDR, or an animation without a frame, leaves
// the file a still picture.
#include "apng.h"

#include "colour_profile.h"
#include "png_codec.h"
#include "remember.h"

#include <algorithm>
#include <vector>

namespace kez::formats {
namespace {

enum : uint8_t { DisposeNone = 0, DisposeBackground = 1, DisposePrevious = 2 };
enum : uint8_t { BlendSource = 0, BlendOver = 1 };

uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void putBe32(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

bool isType(const uint8_t *head, const char *type)
{
    return std::memcmp(head + 4, type, 4) == 0;
}

// Appends a whole chunk with its CRC.
void putChunk(std::vector<uint8_t> &out, const char *type, const uint8_t *data, size_t size)
{
    putBe32(out, static_cast<uint32_t>(size));
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0)
        out.insert(out.end(), data, data + size);
    putBe32(out, pngCrc(0, out.data() + at, size + 4));
}

struct Frame {
    uint32_t width = 0, height = 0, x = 0, y = 0;
    uint16_t delayNum = 0, delayDen = 0;
    uint8_t dispose = DisposeNone, blend = BlendSource;
    bool fromIdat = false;  // the default image is this frame
    int64_t firstChunk = 0; // the chunk after its fcTL
    uint64_t dataBytes = 0; // of its data chunks
};

// What is known of one file, and the canvas of the last page composed.
class ApngFile {
public:
    Status open(Stream &in);

    bool animated() const { return animated_; }
    bool tooMany() const { return tooMany_; }
    int pages() const { return animated_ ? static_cast<int>(frames_.size()) : 1; }
    int loops() const { return animated_ ? static_cast<int>(std::min<uint32_t>(plays_, INT32_MAX)) : -1; }
    const Frame &frame(int i) const { return frames_[static_cast<size_t>(i)]; }
    uint32_t width() const { return be32(ihdr_); }
    uint32_t height() const { return be32(ihdr_ + 4); }
    int bitDepth() const { return ihdr_[8]; }
    int pageBpp(bool extBpp) const
    {
        const bool wide = extBpp && bitDepth() == 16;
        return (alpha_ ? 32 : 24) * (wide ? 2 : 1);
    }
    // Memory for composing: canvas, one frame and a saved rectangle, at
    // 4 (or 8) bytes per pixel.
    Status checkMemory(bool wide) const;
    // Deflate packs at most 1032 bytes into one: frames 0..index must have
    // data that could fill them, or the file is refused before anyone
    // allocates a canvas for it.
    Status checkData(int index) const;

    // Composes page `index` on the canvas; Partial when a frame of it is cut.
    Status compose(Stream &in, int index, bool wide);
    // Page `index` (composed) into the page buffer.
    void deliver(uint8_t *data, int bpp) const;
    // The canvas is dropped once the last page was delivered.
    void dropCanvas()
    {
        std::vector<uint8_t>().swap(canvas_);
        std::vector<uint8_t>().swap(saved_);
        composed_ = -1;
    }

    // The still PNG that libpng reads for a frame: head chunks.
    std::vector<uint8_t> frameHead(const Frame &f) const;

private:
    void decide();
    void clearRect(const Frame &f);
    void saveRect(const Frame &f);
    void restoreRect(const Frame &f);
    Status draw(Stream &in, int k, bool wide, bool &cut);
    Status decodeFrame(Stream &in, const Frame &f, bool wide, size_t pieceSize, std::vector<uint8_t> &pixels,
                       uint32_t &shown, bool &cut);

    uint8_t ihdr_[13] = {};
    std::vector<uint8_t> plte_, trns_;
    std::vector<Frame> frames_;
    uint32_t plays_ = 0;
    bool animated_ = false;
    bool alpha_ = false;
    bool tooMany_ = false;

    std::vector<uint8_t> canvas_; // top row first, B, G, R, A
    bool canvasWide_ = false;     // 16 bits per sample
    int composed_ = -1;           // the canvas holds this page
    int firstCut_ = -1;           // a frame composed so far that was cut short
    std::vector<uint8_t> saved_;  // frame composed_'s rectangle before it was drawn
};

Status ApngFile::open(Stream &in)
{
    uint8_t sig[8];
    KEZ_TRY(in.seek(0));
    KEZ_TRY(in.read(sig, sizeof sig));
    if (png_sig_cmp(sig, 0, 8) != 0)
        return Status::BadMagic;
    int64_t at = 8;
    bool seenIhdr = false, seenIdat = false, actl = false;
    uint32_t numFrames = 0, expectSeq = 0;
    bool lastHasData = false;
    bool defaultBad = false;
    for (;;) {
        uint8_t head[8];
        if (in.seek(at) != Status::Ok || in.read(head, sizeof head) != Status::Ok)
            break;
        const uint32_t len = be32(head);
        if (len > 0x7fffffffu)
            break;
        const int64_t next = at + 8 + static_cast<int64_t>(len) + 4;
        if (!seenIhdr) {
            // libpng judges a file without IHDR first.
            if (!isType(head, "IHDR") || len != 13 || in.read(ihdr_, sizeof ihdr_) != Status::Ok)
                break;
            seenIhdr = true;
        } else if (isType(head, "IDAT")) {
            // acTL comes before the first IDAT, or the file is a still.
            if (!actl)
                break;
            if (!seenIdat && !frames_.empty() && frames_.back().fromIdat)
                lastHasData = true;
            if (!frames_.empty() && frames_.back().fromIdat)
                frames_.back().dataBytes += len;
            seenIdat = true;
        } else if (isType(head, "PLTE") && !seenIdat) {
            if (len > 768)
                break;
            plte_.resize(len);
            if (in.read(plte_.data(), len) != Status::Ok)
                break;
        } else if (isType(head, "tRNS") && !seenIdat) {
            if (len > 256)
                break;
            trns_.resize(len);
            if (in.read(trns_.data(), len) != Status::Ok)
                break;
        } else if (isType(head, "acTL")) {
            uint8_t b[8];
            if (!seenIdat && !actl && len == 8 && in.read(b, sizeof b) == Status::Ok) {
                numFrames = be32(b);
                plays_ = be32(b + 4);
                actl = numFrames > 0 && numFrames <= 0x7fffffffu;
            }
        } else if (isType(head, "fcTL") && actl) {
            if (!frames_.empty() && !lastHasData) {
                // A frame without data is passed over, as browsers pass it.
                frames_.pop_back();
            }
            if (frames_.size() >= numFrames)
                break;
            if (frames_.size() >= static_cast<size_t>(kMaxPages)) {
                tooMany_ = true;
                break;
            }
            uint8_t b[26];
            if (len != 26 || in.read(b, sizeof b) != Status::Ok || be32(b) != expectSeq) {
                defaultBad = frames_.empty() && !seenIdat;
                break;
            }
            ++expectSeq;
            Frame f;
            f.width = be32(b + 4);
            f.height = be32(b + 8);
            f.x = be32(b + 12);
            f.y = be32(b + 16);
            f.delayNum = static_cast<uint16_t>(b[20] << 8 | b[21]);
            f.delayDen = static_cast<uint16_t>(b[22] << 8 | b[23]);
            f.dispose = b[24];
            f.blend = b[25];
            f.fromIdat = !seenIdat;
            f.firstChunk = next;
            const bool inside = f.width > 0 && f.height > 0 &&
                                static_cast<uint64_t>(f.x) + f.width <= width() &&
                                static_cast<uint64_t>(f.y) + f.height <= height();
            const bool whole = f.x == 0 && f.y == 0 && f.width == width() && f.height == height();
            if (!inside || f.dispose > DisposePrevious || f.blend > BlendOver || (f.fromIdat && !whole)) {
                defaultBad = f.fromIdat;
                break;
            }
            frames_.push_back(f);
            lastHasData = false;
        } else if (isType(head, "fdAT") && actl) {
            uint8_t b[4];
            if (!seenIdat || frames_.empty() || frames_.back().fromIdat || len < 4 ||
                in.read(b, sizeof b) != Status::Ok)
                break;
            if (be32(b) != expectSeq) {
                // The frame is damaged: the animation ends before it.
                frames_.pop_back();
                lastHasData = true;
                break;
            }
            ++expectSeq;
            lastHasData = true;
            frames_.back().dataBytes += len - 4;
        } else if (isType(head, "IEND")) {
            break;
        }
        at = next;
    }
    if (!frames_.empty() && !lastHasData)
        frames_.pop_back();
    animated_ = actl && !frames_.empty() && !defaultBad;
    if (!animated_)
        frames_.clear();
    decide();
    return Status::Ok;
}

// Whether pages need alpha.
void ApngFile::decide()
{
    const int type = ihdr_[9];
    bool alpha = (type & 4) != 0;
    if (type == 3) {
        for (uint8_t a : trns_)
            alpha = alpha || a != 255;
    } else {
        alpha = alpha || !trns_.empty();
    }
    if (!frames_.empty()) {
        const Frame &first = frames_.front();
        alpha = alpha || first.x != 0 || first.y != 0 || first.width != width() || first.height != height();
        // The last frame's disposal changes no page.
        for (size_t k = 0; k + 1 < frames_.size(); ++k)
            alpha = alpha || frames_[k].dispose == DisposeBackground ||
                    (k == 0 && frames_[k].dispose == DisposePrevious);
    }
    alpha_ = alpha;
}

Status ApngFile::checkMemory(bool wide) const
{
    size_t canvas = 0;
    KEZ_TRY(checkPage(width(), height(), wide ? 64 : 32, canvas));
    uint64_t frame = 0, saved = 0;
    const uint64_t bps = wide ? 8 : 4;
    for (const Frame &f : frames_) {
        const uint64_t bytes = static_cast<uint64_t>(f.width) * f.height * bps;
        frame = std::max(frame, bytes);
        if (f.dispose == DisposePrevious)
            saved = std::max(saved, bytes);
    }
    uint64_t total = 0;
    if (!addOk(canvas, frame, total) || !addOk(total, saved, total) || total > maxPageBytes())
        return Status::TooLarge;
    return Status::Ok;
}

Status ApngFile::checkData(int index) const
{
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    const int type = ihdr_[9] <= 6 ? ihdr_[9] : 0;
    const uint64_t bits = static_cast<uint64_t>(std::max(channels[type], 1)) * bitDepth();
    for (int k = 0; k <= index && k < static_cast<int>(frames_.size()); ++k) {
        const Frame &f = frames_[static_cast<size_t>(k)];
        const uint64_t raw = ((f.width * bits + 7) / 8 + 1) * f.height;
        if (raw / 1032 > f.dataBytes + 64)
            return Status::Truncated;
    }
    return Status::Ok;
}

std::vector<uint8_t> ApngFile::frameHead(const Frame &f) const
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t ihdr[13];
    std::memcpy(ihdr, ihdr_, sizeof ihdr);
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<uint8_t>(f.width >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<uint8_t>(f.height >> (24 - 8 * i));
    }
    putChunk(out, "IHDR", ihdr, sizeof ihdr);
    if (!plte_.empty())
        putChunk(out, "PLTE", plte_.data(), plte_.size());
    // A palette's tRNS longer than the palette is cut to it, as browsers
    // read it (libpng would drop it).
    size_t trns = trns_.size();
    if (ihdr_[9] == 3 && !plte_.empty())
        trns = std::min(trns, plte_.size() / 3);
    if (trns > 0)
        putChunk(out, "tRNS", trns_.data(), trns);
    return out;
}

// A frame's data as a still PNG, read from the file as libpng asks for it.
class FrameSource : public ByteSource {
public:
    FrameSource(Stream &in, const ApngFile &file, const Frame &frame)
        : in_(in), frame_(frame), head_(file.frameHead(frame)), next_(frame.firstChunk)
    {
    }

    Status read(uint8_t *dst, size_t n) override
    {
        while (n > 0) {
            if (headAt_ < head_.size()) {
                const size_t take = std::min(n, head_.size() - headAt_);
                std::memcpy(dst, head_.data() + headAt_, take);
                headAt_ += take;
                dst += take;
                n -= take;
            } else if (dataLeft_ > 0) {
                const size_t take = static_cast<size_t>(std::min<uint64_t>(n, dataLeft_));
                KEZ_TRY(in_.read(dst, take));
                crcOut_ = pngCrc(crcOut_, dst, take);
                crcIn_ = pngCrc(crcIn_, dst, take);
                dataLeft_ -= take;
                dst += take;
                n -= take;
                if (dataLeft_ == 0)
                    KEZ_TRY(endChunk());
            } else if (!ended_) {
                KEZ_TRY(nextChunk());
            } else {
                return Status::Corrupt;
            }
        }
        return Status::Ok;
    }

private:
    // The chunk's CRC: made again for the IDAT when the file's is right,
    // else one that libpng refuses as the file's would be.
    Status endChunk()
    {
        uint8_t stored[4];
        KEZ_TRY(in_.read(stored, sizeof stored));
        head_.clear();
        headAt_ = 0;
        putBe32(head_, be32(stored) == crcIn_ ? crcOut_ : ~crcOut_);
        return Status::Ok;
    }

    void end()
    {
        head_.clear();
        headAt_ = 0;
        putChunk(head_, "IEND", nullptr, 0);
        ended_ = true;
    }

    void startIdat(uint32_t size)
    {
        head_.clear();
        headAt_ = 0;
        putBe32(head_, size);
        head_.insert(head_.end(), {'I', 'D', 'A', 'T'});
        crcOut_ = pngCrc(0, head_.data() + 4, 4);
        dataLeft_ = size;
    }

    // Finds the frame's next data chunk; after the last one, IEND.
    Status nextChunk()
    {
        for (;;) {
            uint8_t head[8];
            KEZ_TRY(in_.seek(next_));
            KEZ_TRY(in_.read(head, sizeof head));
            const uint32_t len = be32(head);
            if (len > 0x7fffffffu)
                return Status::Corrupt;
            next_ += 8 + static_cast<int64_t>(len) + 4;
            if (frame_.fromIdat) {
                if (isType(head, "IDAT")) {
                    inData_ = true;
                    crcIn_ = pngCrc(0, head + 4, 4);
                    startIdat(len);
                    if (len == 0)
                        return endChunk();
                    return Status::Ok;
                }
                if (inData_ || isType(head, "IEND")) {
                    end();
                    return Status::Ok;
                }
            } else {
                if (isType(head, "fdAT")) {
                    uint8_t seq[4];
                    if (len < 4)
                        return Status::Corrupt;
                    KEZ_TRY(in_.read(seq, sizeof seq));
                    crcIn_ = pngCrc(pngCrc(0, head + 4, 4), seq, 4);
                    startIdat(len - 4);
                    if (len == 4)
                        return endChunk();
                    return Status::Ok;
                }
                if (isType(head, "fcTL") || isType(head, "IEND")) {
                    end();
                    return Status::Ok;
                }
            }
        }
    }

    Stream &in_;
    const Frame &frame_;
    std::vector<uint8_t> head_; // bytes made here, handed out first
    size_t headAt_ = 0;
    int64_t next_;          // the next chunk of the file
    uint64_t dataLeft_ = 0; // data bytes of the current chunk still to hand out
    uint32_t crcIn_ = 0;    // of the file's chunk so far
    uint32_t crcOut_ = 0;   // of the IDAT made of it so far
    bool inData_ = false;
    bool ended_ = false;
};

void ApngFile::clearRect(const Frame &f)
{
    const size_t bps = canvasWide_ ? 8 : 4;
    for (uint32_t y = 0; y < f.height; ++y)
        std::memset(canvas_.data() + ((static_cast<size_t>(f.y) + y) * width() + f.x) * bps, 0,
                    f.width * bps);
}

void ApngFile::saveRect(const Frame &f)
{
    const size_t bps = canvasWide_ ? 8 : 4;
    const size_t n = static_cast<size_t>(f.width) * bps;
    saved_.resize(n * f.height);
    for (uint32_t y = 0; y < f.height; ++y)
        std::memcpy(saved_.data() + y * n,
                    canvas_.data() + ((static_cast<size_t>(f.y) + y) * width() + f.x) * bps, n);
}

void ApngFile::restoreRect(const Frame &f)
{
    const size_t bps = canvasWide_ ? 8 : 4;
    const size_t n = static_cast<size_t>(f.width) * bps;
    if (saved_.size() != n * f.height)
        return;
    for (uint32_t y = 0; y < f.height; ++y)
        std::memcpy(canvas_.data() + ((static_cast<size_t>(f.y) + y) * width() + f.x) * bps,
                    saved_.data() + y * n, n);
}

// Blends one row of straight-alpha pixels over the canvas, as browsers do.
void blendRow8(uint8_t *dst, const uint8_t *src, uint32_t count)
{
    for (uint32_t x = 0; x < count; ++x, dst += 4, src += 4) {
        const unsigned a = src[3];
        if (a == 0)
            continue;
        const unsigned da = dst[3];
        if (a == 255 || da == 0) {
            std::memcpy(dst, src, 4);
            continue;
        }
        const unsigned d = 255 * (a + da) - a * da;
        const unsigned sf = 255 * a, df = (255 - a) * da;
        for (int c = 0; c < 3; ++c)
            dst[c] = static_cast<uint8_t>((src[c] * sf + dst[c] * df) / d);
        dst[3] = static_cast<uint8_t>(d / 255);
    }
}

void blendRow16(uint8_t *dst, const uint8_t *src, uint32_t count)
{
    auto get = [](const uint8_t *p) { return static_cast<uint64_t>(p[0] | p[1] << 8); };
    auto put = [](uint8_t *p, uint64_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    for (uint32_t x = 0; x < count; ++x, dst += 8, src += 8) {
        const uint64_t a = get(src + 6);
        if (a == 0)
            continue;
        const uint64_t da = get(dst + 6);
        if (a == 65535 || da == 0) {
            std::memcpy(dst, src, 8);
            continue;
        }
        const uint64_t d = 65535 * (a + da) - a * da;
        const uint64_t sf = 65535 * a, df = (65535 - a) * da;
        for (int c = 0; c < 3; ++c)
            put(dst + 2 * c, (get(src + 2 * c) * sf + get(dst + 2 * c) * df) / d);
        put(dst + 6, d / 65535);
    }
}

Status ApngFile::decodeFrame(Stream &in, const Frame &f, bool wide, size_t pieceSize,
                             std::vector<uint8_t> &pixels, uint32_t &shown, bool &cut)
{
    const size_t bps = wide ? 8 : 4;
    const size_t rowBytes = static_cast<size_t>(f.width) * bps;
    pixels.assign(rowBytes * f.height, 0);
    std::vector<png_bytep> rows(f.height);
    for (uint32_t y = 0; y < f.height; ++y)
        rows[y] = pixels.data() + y * rowBytes;
    FrameSource source(in, *this, f);
    PngCodec codec(source);
    if (!codec.ok())
        return Status::NoMemory;
    codec.setPieceSize(pieceSize);
    int w = 0, h = 0, bpp = 0;
    bool repack = false;
    KEZ_TRY(codec.readInfo(PngCodec::Output::Bgra, wide, w, h, bpp, nullptr, repack));
    if (static_cast<uint32_t>(w) != f.width || static_cast<uint32_t>(h) != f.height ||
        bpp != (wide ? 64 : 32))
        return Status::Corrupt;
    int done = 0;
    const Status s = codec.readRows(rows.data(), h, done);
    cut = s == Status::Truncated || s == Status::ReadFailed;
    if (s != Status::Ok && !cut)
        return s;
    // A cut interlaced frame shows what its passes gave (the rest stays
    // transparent); a cut frame of rows its rows up to the cut.
    shown = !cut || codec.interlaced() ? f.height : static_cast<uint32_t>(done);
    return Status::Ok;
}

Status ApngFile::draw(Stream &in, int k, bool wide, bool &cut)
{
    const Frame &f = frames_[static_cast<size_t>(k)];
    const size_t bps = wide ? 8 : 4;
    const size_t rowBytes = static_cast<size_t>(f.width) * bps;
    std::vector<uint8_t> pixels;
    uint32_t shown = 0;
    KEZ_TRY(decodeFrame(in, f, wide, 0, pixels, shown, cut));
    // A cut frame once more in small pieces, which get closer to the cut.
    if (cut)
        KEZ_TRY(decodeFrame(in, f, wide, PngCodec::kCutPieceSize, pixels, shown, cut));
    if (cut && k == 0 && shown == 0)
        return Status::Truncated;
    const bool over = f.blend == BlendOver;
    for (uint32_t y = 0; y < shown; ++y) {
        uint8_t *dst = canvas_.data() + ((static_cast<size_t>(f.y) + y) * width() + f.x) * bps;
        const uint8_t *src = pixels.data() + y * rowBytes;
        if (!over)
            std::memcpy(dst, src, rowBytes);
        else if (wide)
            blendRow16(dst, src, f.width);
        else
            blendRow8(dst, src, f.width);
    }
    return Status::Ok;
}

Status ApngFile::compose(Stream &in, int index, bool wide)
{
    if (composed_ < 0 || composed_ > index || canvasWide_ != wide || canvas_.empty()) {
        const size_t bytes = static_cast<size_t>(width()) * height() * (wide ? 8 : 4);
        canvas_.assign(bytes, 0);
        canvasWide_ = wide;
        composed_ = -1;
        firstCut_ = -1;
        saved_.clear();
    }
    while (composed_ < index) {
        const int k = composed_ + 1;
        if (k > 0) {
            const Frame &before = frames_[static_cast<size_t>(k - 1)];
            if (before.dispose == DisposeBackground || (k - 1 == 0 && before.dispose == DisposePrevious))
                clearRect(before);
            else if (before.dispose == DisposePrevious)
                restoreRect(before);
        }
        const Frame &f = frames_[static_cast<size_t>(k)];
        saved_.clear();
        if (f.dispose == DisposePrevious && k > 0)
            saveRect(f);
        // From here on the canvas holds part of frame k.
        composed_ = k;
        bool cut = false;
        if (Status s = draw(in, k, wide, cut); s != Status::Ok) {
            composed_ = -1;
            return s;
        }
        if (cut && firstCut_ < 0)
            firstCut_ = k;
    }
    return firstCut_ >= 0 && firstCut_ <= index ? Status::Partial : Status::Ok;
}

void ApngFile::deliver(uint8_t *data, int bpp) const
{
    const int w = static_cast<int>(width()), h = static_cast<int>(height());
    const size_t stride = static_cast<size_t>(rowBytes(w, bpp));
    const size_t bps = canvasWide_ ? 8 : 4;
    const size_t sample = canvasWide_ ? 2 : 1;
    const bool alpha = bpp == 32 || bpp == 64;
    for (int y = 0; y < h; ++y) {
        const uint8_t *src = canvas_.data() + static_cast<size_t>(y) * w * bps;
        uint8_t *dst = topRow(data, stride, h, y);
        if (alpha) {
            std::memcpy(dst, src, static_cast<size_t>(w) * bps);
            continue;
        }
        for (int x = 0; x < w; ++x)
            std::memcpy(dst + static_cast<size_t>(x) * 3 * sample, src + static_cast<size_t>(x) * bps,
                        3 * sample);
    }
}

Remembered<ApngFile> gRemembered;

} // namespace

Status apngIsAnimated(Stream &in, bool &animated)
{
    std::unique_ptr<ApngFile> f;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, f, key));
    animated = f->animated();
    gRemembered.keep(std::move(key), std::move(f));
    return Status::Ok;
}

Status apngCount(Stream &in, int &count)
{
    std::unique_ptr<ApngFile> f;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, f, key));
    const bool tooMany = f->tooMany();
    count = f->pages();
    gRemembered.keep(std::move(key), std::move(f));
    return tooMany ? Status::TooManyPages : Status::Ok;
}

Status apngHeader(Stream &in, int index, bool extBpp, ImageInfo &info)
{
    std::unique_ptr<ApngFile> f;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, f, key));
    if (!f->animated() || index < 0 || index >= f->pages()) {
        gRemembered.keep(std::move(key), std::move(f));
        return Status::NoSuchImage;
    }
    // libpng judges the header as it would for a still picture.
    KEZ_TRY(in.seek(0));
    StreamSource source(in);
    PngCodec codec(source);
    if (!codec.ok())
        return Status::NoMemory;
    int w = 0, h = 0, bpp = 0;
    bool repack = false;
    KEZ_TRY(codec.readInfo(PngCodec::Output::Bgra, extBpp, w, h, bpp, nullptr, repack));
    if (static_cast<uint32_t>(w) != f->width() || static_cast<uint32_t>(h) != f->height())
        return Status::Corrupt;
    info.width = w;
    info.height = h;
    info.bpp = f->pageBpp(extBpp);
    size_t bytes = 0;
    Status fits = checkPage(info.width, info.height, info.bpp, bytes);
    if (fits == Status::Ok)
        fits = f->checkMemory(info.bpp >= 48);
    if (fits == Status::Ok)
        fits = f->checkData(index);
    // A refused page keeps the walked file too: the other pages of an
    // animation of thousands of frames are judged without walking it again.
    gRemembered.keep(std::move(key), std::move(f));
    return fits;
}

Status apngData(Stream &in, int index, bool extBpp, bool noIcc, const ImageInfo &info, uint8_t *data)
{
    std::unique_ptr<ApngFile> f;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, f, key));
    if (!f->animated() || index < 0 || index >= f->pages() ||
        static_cast<uint32_t>(info.width) != f->width() ||
        static_cast<uint32_t>(info.height) != f->height() || info.bpp != f->pageBpp(extBpp))
        return Status::BadArgument;
    const bool wide = info.bpp >= 48;
    KEZ_TRY(f->checkMemory(wide));
    const Status s = f->compose(in, index, wide);
    if (s != Status::Ok && s != Status::Partial)
        return s;
    f->deliver(data, info.bpp);
    if (!noIcc) {
        // The page as composed, in the colours the file's chunks describe.
        KEZ_TRY(in.seek(0));
        StreamSource source(in);
        PngCodec codec(source);
        int w = 0, h = 0, bpp = 0;
        bool repack = false;
        if (codec.ok() &&
            codec.readInfo(PngCodec::Output::Bgra, extBpp, w, h, bpp, nullptr, repack) == Status::Ok) {
            const bool grey = (codec.colourType() & PNG_COLOR_MASK_COLOR) == 0;
            const std::vector<uint8_t> profile = codec.colourProfile(grey);
            const ColourTransform colours(profile.data(), profile.size(), PixelLayout::page(info.bpp, grey));
            colours.convertRows(data, static_cast<size_t>(rowBytes(info.width, info.bpp)), info.width,
                                info.height);
        }
    }
    if (index + 1 == f->pages())
        f->dropCanvas();
    gRemembered.keep(std::move(key), std::move(f));
    return s;
}

Status apngDelay(Stream &in, int index, int &milliseconds)
{
    std::unique_ptr<ApngFile> f;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, f, key));
    const int pages = f->pages();
    if (index < 0 || index >= pages) {
        gRemembered.keep(std::move(key), std::move(f));
        return Status::NoSuchImage;
    }
    milliseconds = 0;
    if (f->animated() && pages > 1) {
        const Frame &fr = f->frame(index);
        // A denominator of 0 means hundredths of a second.
        const unsigned den = fr.delayDen == 0 ? 100 : fr.delayDen;
        const int ms = static_cast<int>((fr.delayNum * 1000u + den / 2) / den);
        // Browsers show frames of 10 ms or less for 100 ms.
        milliseconds = ms <= 10 ? 100 : ms;
    }
    gRemembered.keep(std::move(key), std::move(f));
    return Status::Ok;
}

Status apngLoops(Stream &in, int &loops)
{
    std::unique_ptr<ApngFile> f;
    FileKey key;
    KEZ_TRY(gRemembered.acquire(in, f, key));
    loops = f->loops();
    gRemembered.keep(std::move(key), std::move(f));
    return Status::Ok;
}

} // namespace kez::formats
