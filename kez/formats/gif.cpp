// GIF: every page has the size of the logical screen, grown to hold the
// first frame (see growScreen). Page i is what a browser shows at frame i,
// the frames 0..i drawn over each other at their offsets (clipped to the
// page), each earlier frame disposed of as its
// graphic control extension says (kept, restored to the background,
// restored to what was there before). When the first frame has a
// transparent index or does not cover the screen the page is 32 bits with
// alpha, as browsers show it: pixels no frame has drawn (and areas restored
// to the background) are transparent. Otherwise they hold the screen's
// background colour, and a page is 8 bits with the colour table when all its
// frames share one, else 24 bits. Transparent pixels of a frame leave what
// is below; indices past a frame's colour table (and all of a frame without
// one) are black.
// Interlaced images are put in order. A frame whose data ends early (a cut
// file, a damaged code stream) shows the rows decoded before the damage, and
// the page reads as partial.
// Written as 1, 4 and 8 bits through giflib; options "interlace" and
// "transcol=N" (transparent colour index).
//
// Reading does not use giflib: the records are walked here, each frame is
// checked, and the image data goes through our own LZW decoder (gif_lzw.h),
// which takes the minimum code sizes browsers take (giflib refuses those
// above 8) and decodes straight into the canvas.
//
// Reading page i needs frames 0..i. So that reading all pages of a file
// costs one walk and one decode of each frame, what is known of a file
// (frame offsets, and the canvas of the last page composed) is kept for the
// next call on the same file, on the same handle or a fresh one. Composition
// starts from that canvas when it holds an earlier page, else from the last
// frame at or before the page that covers the whole screen opaquely (what
// is below it does not matter), else from the first frame. The canvas is
// kept only where it fits the page cap beside the page; otherwise each page
// is composed straight into the caller's buffer.
#include "formats.h"

#include "gif_lzw.h"
#include "remember.h"

#include <algorithm>
#include <gif_lib.h>
#include <memory>
#include <vector>

namespace kez::formats {
namespace {

// Pages larger than this must have frame data that could plausibly fill
// them: one 12-bit LZW code yields at most 4096 pixels, so a frame needs at
// least width * height / 2730 bytes of data.
constexpr uint64_t kPlausibleBytes = uint64_t{64} << 20;
// Code bytes gathered from the data sub-blocks at a time.
constexpr size_t kChunkBytes = 64 * 1024;
// What a frame's decode needs besides the canvas and the page: the LZW
// decoder, the code bytes and one row of up to 65535 pixels.
constexpr uint64_t kDecoderBytes = sizeof(GifLzw) + kChunkBytes + 255 + 65536;

enum Disposal : uint8_t { Keep = 0, Background = 2, Previous = 3 };

// One image record of the file, as the walk found it.
struct Frame {
    int64_t at = 0;     // offset of the frame's ','
    int64_t dataAt = 0; // offset of its minimum code size byte
    int left = 0, top = 0, width = 0, height = 0;
    int transparent = -1; // transparent index of the graphic control extension
    uint8_t disposal = Keep;
    uint8_t localBits = 0; // a local table of 2 << (localBits - 1) colours; 0: none
    bool interlaced = false;
    uint16_t delay = 0;      // display time of the graphic control extension, 1/100 s
    bool samePalette = true; // this frame and all before it share frame 0's colours
    bool cut = false;        // the file ends inside the frame's data
    bool covers = false;     // opaque over the whole screen: hides everything before it
    uint64_t dataBytes = 0;  // bytes of LZW data found
    // Pixels of the largest clipped rectangle of this frame and those
    // before it that is restored to what was below it.
    uint64_t savedPixels = 0;
};

enum class Decoded : uint8_t { Unknown, Whole, Damaged };

// What is known of one file: screen, frames walked so far, and the canvas of
// the last page composed.
struct GifFile {
    int screenWidth = 0, screenHeight = 0; // of the page (0 in the file: the first frame's extent)
    int background = 0;
    int loops = -1;                   // NETSCAPE2.0 loop count as stored; -1: none
    std::vector<uint8_t> globalTable; // 3 bytes per colour
    std::vector<uint8_t> firstTable;  // frame 0's effective table; empty: none
    std::vector<Frame> frames;
    std::vector<Decoded> decoded; // per frame, once drawn
    int64_t walkAt = 0;           // where the walk goes on
    bool walkDone = false;
    Status walkEnd = Status::Ok; // why the walk stopped when no frame was found

    int composed = -1;           // canvas holds page `composed`
    int canvasBytes = 1;         // per pixel: 1 (indices), 3 (B, G, R), 4 (B, G, R, A)
    bool canvasDamaged = false;  // a damaged frame shows on the canvas
    std::vector<uint8_t> canvas; // top row first, no padding
    std::vector<uint8_t> saved;  // frame `composed`'s rectangle before it was drawn (disposal 3)

    size_t heldBytes() const
    {
        return canvas.capacity() + saved.capacity() + frames.capacity() * sizeof(Frame) + decoded.capacity();
    }
};

KeptFiles<GifFile> gKept;
using Key = KeptFiles<GifFile>::Key;

// The rectangle of a frame on the page, clipped; false when nothing of it is
// on the page.
bool clipFrame(const GifFile &f, const Frame &fr, int &l, int &t, int &r, int &b)
{
    l = fr.left;
    t = fr.top;
    r = std::min(fr.left + fr.width, f.screenWidth);
    b = std::min(fr.top + fr.height, f.screenHeight);
    return r > l && b > t;
}

// The page holds the screen and the first frame, as browsers show it (a
// screen given as 0 is the first frame's extent). A page that grows past
// 64 MiB beyond the screen is kept to the screen (the frame clipped), so that
// a small file cannot ask for a huge page by an offset.
void growScreen(GifFile &f, const Frame &first)
{
    const int64_t w = std::max<int64_t>(f.screenWidth, int64_t{first.left} + first.width);
    const int64_t h = std::max<int64_t>(f.screenHeight, int64_t{first.top} + first.height);
    const bool zero = f.screenWidth == 0 || f.screenHeight == 0;
    if (!zero && static_cast<uint64_t>(w * h) * 4 > kPlausibleBytes &&
        (w > f.screenWidth || h > f.screenHeight))
        return;
    f.screenWidth = static_cast<int>(w);
    f.screenHeight = static_cast<int>(h);
}

// Skips a chain of data sub-blocks (length byte, data; 0 ends the chain) and
// counts its data bytes.
Status skipSubBlocks(Stream &in, uint64_t *bytes = nullptr)
{
    for (;;) {
        uint8_t len;
        KEZ_TRY(in.readU8(len));
        if (len == 0)
            return Status::Ok;
        if (bytes)
            *bytes += len;
        KEZ_TRY(in.skip(len));
    }
}

// Reads the screen descriptor and the global table.
Status readScreen(Stream &in, GifFile &f)
{
    uint8_t head[13];
    KEZ_TRY(in.seek(0));
    KEZ_TRY(in.read(head, sizeof head));
    if (std::memcmp(head, "GIF8", 4) != 0)
        return Status::BadMagic;
    f.screenWidth = head[6] | head[7] << 8;
    f.screenHeight = head[8] | head[9] << 8;
    f.background = head[11];
    if (head[10] & 0x80) {
        f.globalTable.resize(size_t{3} << ((head[10] & 7) + 1));
        KEZ_TRY(in.read(f.globalTable.data(), f.globalTable.size()));
    }
    f.walkAt = in.tell();
    return Status::Ok;
}

// Walks the records without decoding until frame `upTo` is known or the file
// ends. The file may end without its trailer after the last frame, or inside
// the last frame's data.
Status walkTo(Stream &in, GifFile &f, int upTo)
{
    if (f.walkDone || static_cast<int>(f.frames.size()) > upTo)
        return Status::Ok;
    KEZ_TRY(in.seek(f.walkAt));
    int transparent = -1;
    uint8_t disposal = Keep;
    uint16_t delay = 0;
    while (!f.walkDone && static_cast<int>(f.frames.size()) <= upTo) {
        const bool any = !f.frames.empty();
        auto stop = [&](Status why) {
            f.walkDone = true;
            f.walkEnd = why;
            return any ? Status::Ok : why;
        };
        uint8_t rec;
        if (Status s = in.readU8(rec); s != Status::Ok)
            return stop(s);
        if (rec == ',') {
            if (static_cast<int>(f.frames.size()) >= kMaxPages)
                return Status::TooManyPages;
            Frame fr;
            fr.at = in.tell() - 1;
            uint8_t desc[9];
            if (Status s = in.read(desc, sizeof desc); s != Status::Ok)
                return stop(s);
            fr.left = desc[0] | desc[1] << 8;
            fr.top = desc[2] | desc[3] << 8;
            fr.width = desc[4] | desc[5] << 8;
            fr.height = desc[6] | desc[7] << 8;
            fr.interlaced = (desc[8] & 0x40) != 0;
            fr.transparent = transparent;
            fr.disposal = disposal == Background || disposal == Previous ? disposal : uint8_t{Keep};
            fr.delay = delay;
            transparent = -1;
            disposal = Keep;
            delay = 0;
            std::vector<uint8_t> local;
            if (desc[8] & 0x80) {
                fr.localBits = static_cast<uint8_t>((desc[8] & 7) + 1);
                local.resize(size_t{3} << fr.localBits);
                if (Status s = in.read(local.data(), local.size()); s != Status::Ok)
                    return stop(s);
            }
            const std::vector<uint8_t> &table = fr.localBits ? local : f.globalTable;
            if (f.frames.empty()) {
                f.firstTable = table;
                growScreen(f, fr);
            }
            fr.samePalette = (f.frames.empty() || f.frames.back().samePalette) && table == f.firstTable;
            fr.savedPixels = f.frames.empty() ? 0 : f.frames.back().savedPixels;
            if (int l, t, r, b; fr.disposal == Previous && clipFrame(f, fr, l, t, r, b))
                fr.savedPixels = std::max<uint64_t>(fr.savedPixels, static_cast<uint64_t>(r - l) *
                                                                        static_cast<uint64_t>(b - t));
            fr.dataAt = in.tell();
            uint8_t codeSize;
            if (Status s = in.readU8(codeSize); s != Status::Ok)
                return stop(s);
            Status s = skipSubBlocks(in, &fr.dataBytes);
            if (s == Status::Truncated || s == Status::ReadFailed || s == Status::SeekFailed) {
                // The file ends inside the data: the frame shows what it has.
                fr.cut = true;
                f.frames.push_back(fr);
                f.decoded.push_back(Decoded::Unknown);
                f.walkDone = true;
                return Status::Ok;
            }
            KEZ_TRY(s);
            fr.covers = fr.left == 0 && fr.top == 0 && fr.width >= f.screenWidth &&
                        fr.height >= f.screenHeight && fr.transparent < 0;
            f.frames.push_back(fr);
            f.decoded.push_back(Decoded::Unknown);
            f.walkAt = in.tell();
        } else if (rec == '!') {
            uint8_t label, len;
            if (Status s = in.readU8(label); s != Status::Ok)
                return stop(s);
            if (Status s = in.readU8(len); s != Status::Ok)
                return stop(s);
            const bool more = len != 0; // a first block of length 0 ends the chain
            if (label == 0xf9 && len >= 4) {
                // Graphic control extension: disposal method and transparency
                // of the next image.
                uint8_t gce[4];
                if (Status s = in.read(gce, sizeof gce); s != Status::Ok)
                    return stop(s);
                disposal = (gce[0] >> 2) & 7;
                delay = static_cast<uint16_t>(gce[1] | gce[2] << 8);
                transparent = (gce[0] & 1) ? gce[3] : -1;
                len -= 4;
            } else if (label == 0xff && len == 11) {
                // Application extension: the loop count of NETSCAPE2.0 (or
                // its twin ANIMEXTS1.0) is in its first data sub-block.
                uint8_t app[11];
                if (Status s = in.read(app, sizeof app); s != Status::Ok)
                    return stop(s);
                len = 0;
                if (std::memcmp(app, "NETSCAPE2.0", 11) == 0 || std::memcmp(app, "ANIMEXTS1.0", 11) == 0) {
                    uint8_t sub;
                    if (Status s = in.readU8(sub); s != Status::Ok)
                        return stop(s);
                    uint8_t block[255];
                    if (Status s = in.read(block, sub); s != Status::Ok)
                        return stop(s);
                    if (sub >= 3 && (block[0] & 7) == 1 && f.loops < 0)
                        f.loops = block[1] | block[2] << 8;
                    if (sub == 0) {
                        // That was the chain's end.
                        f.walkAt = in.tell();
                        continue;
                    }
                }
            }
            if (more) {
                if (Status s = in.skip(len); s != Status::Ok)
                    return stop(s);
                if (Status s = skipSubBlocks(in); s != Status::Ok)
                    return stop(s);
            }
            f.walkAt = in.tell();
        } else if (rec == ';' || any) {
            // The trailer, or bytes after the last frame that are no record.
            f.walkDone = true;
        } else {
            return stop(Status::Corrupt);
        }
    }
    return Status::Ok;
}

// The kept state of this file, else a fresh one with the screen read.
Status openFile(Stream &in, std::unique_ptr<GifFile> &out, Key &key)
{
    KEZ_TRY(KeptFiles<GifFile>::key(in, key));
    out = gKept.take(key);
    if (out)
        return Status::Ok;
    auto f = std::make_unique<GifFile>();
    KEZ_TRY(readScreen(in, *f));
    out = std::move(f);
    return Status::Ok;
}

// Keeps the state for the next call. The canvas of the last page is dropped:
// no further page needs it.
void remember(Key key, std::unique_ptr<GifFile> f)
{
    if (f->walkDone && f->composed + 1 >= static_cast<int>(f->frames.size())) {
        f->composed = -1;
        std::vector<uint8_t>().swap(f->canvas);
        std::vector<uint8_t>().swap(f->saved);
    }
    gKept.keep(std::move(key), std::move(f));
}

// The 256 palette entries of a colour table (3 bytes per colour): indices
// past the table, and every index of a frame without any table, are black,
// as browsers show them.
void tablePalette(const std::vector<uint8_t> &table, KezRgb *palette)
{
    const size_t colours = std::min<size_t>(table.size() / 3, 256);
    for (size_t i = 0; i < 256; ++i)
        palette[i] = i < colours ? KezRgb{table[3 * i], table[3 * i + 1], table[3 * i + 2]} : KezRgb{0, 0, 0};
}

// The index that fills what no frame has drawn.
int fillIndex(const GifFile &f)
{
    const int t = f.frames.empty() ? -1 : f.frames[0].transparent;
    return t >= 0 ? t : f.background;
}

// The depth of page `index`: 32 bits when the first frame has a transparent
// index or leaves part of the screen undrawn (browsers show what no frame
// has drawn as transparent, not in the background colour), else 8 while
// every frame up to it shares the first frame's table.
int pageBpp(const GifFile &f, const Frame &fr)
{
    if (!f.frames.empty()) {
        const Frame &first = f.frames[0];
        if (first.transparent >= 0 || first.left != 0 || first.top != 0 || first.width < f.screenWidth ||
            first.height < f.screenHeight)
            return 32;
    }
    return fr.samePalette ? 8 : 24;
}

// Bytes of the clipped rectangle of the largest frame up to `index` that is
// restored to what was below it.
uint64_t savedBytes(const GifFile &f, int index, int pixelBytes)
{
    return f.frames[static_cast<size_t>(index)].savedPixels * static_cast<uint64_t>(pixelBytes);
}

uint64_t canvasBytesOf(const GifFile &f, int pixelBytes)
{
    return static_cast<uint64_t>(f.screenWidth) * static_cast<uint64_t>(f.screenHeight) *
           static_cast<uint64_t>(pixelBytes);
}

// Rows of pixels of `bytes` each, top row first, `stride` apart (negative
// for the page layout's bottom-up rows).
struct Target {
    uint8_t *top = nullptr;
    ptrdiff_t stride = 0;
    int bytes = 1;
    uint8_t *row(int y) const { return top + static_cast<ptrdiff_t>(y) * stride; }
};

// Page `index` composed on the kept canvas or straight into the page.
class Composer {
public:
    Composer(Stream &in, GifFile &f) : in_(in), f_(f) { tablePalette(f_.firstTable, firstPalette_); }

    // Composes page `index` into `page` (page layout, `pageBytes` per pixel).
    // `keepCanvas`: the canvas may be kept for the next page.
    Status compose(int index, uint8_t *page, size_t stride, int pageBytes, bool keepCanvas, bool &damaged)
    {
        const Target out{page + (static_cast<size_t>(f_.screenHeight) - 1) * stride,
                         -static_cast<ptrdiff_t>(stride), pageBytes};
        const bool kept = f_.composed >= 0 && f_.composed <= index && !f_.canvas.empty();
        if (kept && f_.composed == index) {
            copyCanvas(out);
            damaged = f_.canvasDamaged;
            return Status::Ok;
        }
        const bool last = f_.walkDone && index + 1 == static_cast<int>(f_.frames.size());
        if (kept && (last || !keepCanvas)) {
            // On from the kept canvas, in the page; the canvas goes. The
            // frame it holds is disposed of there, in the canvas's depth
            // (its saved rectangle has it).
            const int from = f_.composed;
            dispose(f_.frames[static_cast<size_t>(from)], canvasTarget());
            copyCanvas(out);
            Target t = out;
            dropCanvas();
            damaged_ = f_.canvasDamaged;
            KEZ_TRY(drawFrames(from + 1, index, t, index));
            damaged = damaged_;
            return Status::Ok;
        }
        if (kept) {
            Target t = canvasTarget();
            damaged_ = f_.canvasDamaged;
            dispose(f_.frames[static_cast<size_t>(f_.composed)], t);
            KEZ_TRY(drawFrames(f_.composed + 1, index, t, index));
            f_.canvasDamaged = damaged_;
            copyCanvas(out);
            damaged = damaged_;
            return Status::Ok;
        }
        // Afresh, from the nearest frame that hides all before it. If that
        // frame turns out damaged, from the one before.
        for (;;) {
            const int start = keyFrame(index);
            if (start > 0 && f_.decoded[static_cast<size_t>(start)] == Decoded::Unknown) {
                // Whether the key frame decodes whole is learnt first, on
                // one scratch row: a run of damaged key frames is then not
                // each filled and drawn with every frame after it.
                KEZ_TRY(probe(start));
                if (f_.decoded[static_cast<size_t>(start)] == Decoded::Damaged)
                    continue;
            }
            Target t = out;
            dropCanvas();
            if (keepCanvas && !last) {
                const int bytes = pageBytes == 4                                      ? 4
                                  : f_.frames[static_cast<size_t>(index)].samePalette ? 1
                                                                                      : 3;
                f_.canvas.resize(static_cast<size_t>(canvasBytesOf(f_, bytes)));
                f_.canvasBytes = bytes;
                t = canvasTarget();
            }
            fill(t);
            damaged_ = false;
            const Decoded before = f_.decoded[static_cast<size_t>(start)];
            KEZ_TRY(drawFrames(start, index, t, index));
            if (start > 0 && before == Decoded::Unknown &&
                f_.decoded[static_cast<size_t>(start)] == Decoded::Damaged)
                continue;
            if (!f_.canvas.empty()) {
                f_.canvasDamaged = damaged_;
                copyCanvas(out);
            }
            damaged = damaged_;
            return Status::Ok;
        }
    }

private:
    // Decodes frame `k` onto a single scratch row (every row of it drawn
    // there) and records whether it decoded whole.
    Status probe(int k)
    {
        const Frame &fr = f_.frames[static_cast<size_t>(k)];
        std::vector<uint8_t> row(static_cast<size_t>(f_.screenWidth) * 4);
        const Target scratch{row.data(), 0, 4};
        bool whole = true;
        KEZ_TRY(draw(fr, scratch, whole));
        f_.decoded[static_cast<size_t>(k)] = whole ? Decoded::Whole : Decoded::Damaged;
        return Status::Ok;
    }

    // The last frame at or before `index` known to hide everything before it.
    int keyFrame(int index) const
    {
        for (int k = index; k > 0; --k) {
            const Frame &fr = f_.frames[static_cast<size_t>(k)];
            if (fr.covers && !fr.cut && f_.decoded[static_cast<size_t>(k)] != Decoded::Damaged)
                return k;
        }
        return 0;
    }

    Target canvasTarget() const
    {
        return {const_cast<uint8_t *>(f_.canvas.data()),
                static_cast<ptrdiff_t>(f_.screenWidth) * f_.canvasBytes, f_.canvasBytes};
    }

    void dropCanvas()
    {
        f_.composed = -1;
        std::vector<uint8_t>().swap(f_.canvas);
        f_.saved.clear();
    }

    // Draws frames from..to on `t`, disposing of each before the next; the
    // canvas (when `t` is it) then holds page `to`.
    Status drawFrames(int from, int to, Target &t, int index)
    {
        for (int k = from; k <= to; ++k) {
            const Frame &fr = f_.frames[static_cast<size_t>(k)];
            if (!fr.samePalette && t.bytes == 1)
                toRgb(t);
            f_.saved.clear();
            if (fr.disposal == Previous && k < index + (f_.canvas.empty() ? 0 : 1))
                save(fr, t);
            if (!f_.canvas.empty())
                f_.composed = k;
            bool whole = true;
            KEZ_TRY(draw(fr, t, whole));
            if (fr.width > 0 && fr.height > 0)
                f_.decoded[static_cast<size_t>(k)] = whole ? Decoded::Whole : Decoded::Damaged;
            if (!whole)
                damaged_ = true;
            else if (fr.covers)
                damaged_ = false;
            if (k < to)
                dispose(fr, t);
        }
        return Status::Ok;
    }

    // The canvas into the page, in the page's depth.
    void copyCanvas(const Target &out) const
    {
        const Target c = canvasTarget();
        const size_t w = static_cast<size_t>(f_.screenWidth);
        for (int y = 0; y < f_.screenHeight; ++y) {
            const uint8_t *src = c.row(y);
            uint8_t *dst = out.row(y);
            if (c.bytes == out.bytes) {
                std::memcpy(dst, src, w * static_cast<size_t>(c.bytes));
            } else {
                // Indices on a page of colours.
                for (size_t x = 0; x < w; ++x) {
                    const KezRgb &p = firstPalette_[src[x]];
                    dst[3 * x] = p.b;
                    dst[3 * x + 1] = p.g;
                    dst[3 * x + 2] = p.r;
                }
            }
        }
    }

    // Indices become the colours of frame 0's table (the canvas only: the
    // page is made in its own depth from the start).
    void toRgb(Target &t)
    {
        std::vector<uint8_t> rgb(f_.canvas.size() * 3);
        for (size_t i = 0; i < f_.canvas.size(); ++i) {
            const KezRgb &c = firstPalette_[f_.canvas[i]];
            rgb[3 * i] = c.b;
            rgb[3 * i + 1] = c.g;
            rgb[3 * i + 2] = c.r;
        }
        f_.canvas.swap(rgb);
        f_.canvasBytes = 3;
        t = canvasTarget();
    }

    // What no frame has drawn: the fill colour, transparent on pages with
    // alpha (its colour that of the transparent index, for readers that
    // ignore the alpha).
    void fillRow(uint8_t *row, int from, int to, const Target &t) const
    {
        const int fill = fillIndex(f_);
        const KezRgb &c = firstPalette_[fill];
        if (t.bytes == 1) {
            std::memset(row + from, fill, static_cast<size_t>(to - from));
            return;
        }
        for (int x = from; x < to; ++x) {
            uint8_t *p = row + static_cast<size_t>(x) * t.bytes;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            if (t.bytes == 4)
                p[3] = 0;
        }
    }

    void fill(const Target &t) const
    {
        for (int y = 0; y < f_.screenHeight; ++y)
            fillRow(t.row(y), 0, f_.screenWidth, t);
    }

    void save(const Frame &fr, const Target &t)
    {
        int l, tp, r, b;
        if (!clipFrame(f_, fr, l, tp, r, b))
            return;
        const size_t n = static_cast<size_t>(r - l) * t.bytes;
        for (int y = tp; y < b; ++y) {
            const uint8_t *row = t.row(y) + static_cast<size_t>(l) * t.bytes;
            f_.saved.insert(f_.saved.end(), row, row + n);
        }
    }

    void dispose(const Frame &fr, const Target &t)
    {
        int l, tp, r, b;
        if (fr.disposal == Keep || !clipFrame(f_, fr, l, tp, r, b))
            return;
        const size_t n = static_cast<size_t>(r - l) * t.bytes;
        if (fr.disposal == Previous && f_.saved.size() != n * static_cast<size_t>(b - tp))
            return;
        for (int y = tp; y < b; ++y) {
            uint8_t *row = t.row(y);
            if (fr.disposal == Previous)
                std::memcpy(row + static_cast<size_t>(l) * t.bytes,
                            f_.saved.data() + static_cast<size_t>(y - tp) * n, n);
            else
                fillRow(row, l, r, t);
        }
        f_.saved.clear();
    }

    // The colour table of a frame: its local one, else the global one.
    Status frameTable(const Frame &fr, std::vector<uint8_t> &table)
    {
        // The descriptor is read again: kept records that do not fit the
        // file (another file of the same size and ends behind replaced I/O
        // functions) are found out.
        uint8_t desc[10];
        KEZ_TRY(in_.seek(fr.at));
        KEZ_TRY(in_.read(desc, sizeof desc));
        if (desc[0] != ',' || (desc[1] | desc[2] << 8) != fr.left || (desc[3] | desc[4] << 8) != fr.top ||
            (desc[5] | desc[6] << 8) != fr.width || (desc[7] | desc[8] << 8) != fr.height)
            return Status::Corrupt;
        if (fr.localBits == 0) {
            table = f_.globalTable;
            return Status::Ok;
        }
        table.resize(size_t{3} << fr.localBits);
        return in_.read(table.data(), table.size());
    }

    // The next code bytes from the data sub-blocks into chunk_; false at the
    // chain's end or where the file ends.
    bool nextChunk()
    {
        if (blocksEnded_)
            return false;
        size_t n = 0;
        while (n + 255 <= chunk_.size()) {
            uint8_t len;
            if (in_.readU8(len) != Status::Ok || len == 0) {
                blocksEnded_ = true;
                break;
            }
            size_t got = 0;
            while (got < len) {
                size_t part = 0;
                if (in_.readSome(chunk_.data() + n + got, len - got, part) != Status::Ok || part == 0)
                    break;
                got += part;
            }
            n += got;
            if (got < len) {
                blocksEnded_ = true;
                break;
            }
        }
        lzw_.feed(chunk_.data(), n);
        return n > 0;
    }

    // `count` pixels of the frame into `out`; false where the data ends or is
    // damaged first.
    bool decodePixels(uint8_t *out, size_t count)
    {
        size_t got = 0;
        while (got < count) {
            got += lzw_.decode(out + got, count - got);
            if (got == count)
                break;
            if (!lzw_.needsInput() || !nextChunk())
                return false;
        }
        return true;
    }

    // Draws the rows of the frame that decode; `whole` false when its data
    // ends early or is damaged (the rows before stay).
    Status draw(const Frame &fr, const Target &t, bool &whole)
    {
        int l, tp, r, b;
        whole = true;
        if (fr.width == 0 || fr.height == 0 || !clipFrame(f_, fr, l, tp, r, b))
            return Status::Ok;
        std::vector<uint8_t> table;
        KEZ_TRY(frameTable(fr, table));
        KezRgb pal[256];
        tablePalette(table, pal);
        // Each index as it goes on the target: index (1 byte), B, G, R
        // (and A).
        uint8_t map[256][4];
        for (int v = 0; v < 256; ++v) {
            map[v][0] = t.bytes == 1 ? static_cast<uint8_t>(v) : pal[v].b;
            map[v][1] = pal[v].g;
            map[v][2] = pal[v].r;
            map[v][3] = 255;
        }
        const bool plain = t.bytes == 1 && fr.transparent < 0;

        KEZ_TRY(in_.seek(fr.dataAt));
        uint8_t codeSize;
        KEZ_TRY(in_.readU8(codeSize));
        if (!lzw_.start(codeSize)) {
            whole = false;
            return Status::Ok;
        }
        chunk_.resize(kChunkBytes);
        blocksEnded_ = false;
        std::vector<uint8_t> line(static_cast<size_t>(fr.width));
        // Row order of an interlaced frame: four passes.
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const int passes = fr.interlaced ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = fr.interlaced ? kStart[pass] : 0, step = fr.interlaced ? kStep[pass] : 1;
            for (int y = start; y < fr.height; y += step) {
                const int sy = fr.top + y;
                uint8_t *row = sy < b ? t.row(sy) : nullptr;
                // A row the data ends inside is not drawn: what is below it
                // shows, as browsers show it.
                if (!decodePixels(line.data(), line.size())) {
                    whole = false;
                    return Status::Ok;
                }
                if (!row)
                    continue;
                const uint8_t *src = line.data() + (l - fr.left);
                if (plain) {
                    std::memcpy(row + l, src, static_cast<size_t>(r - l));
                } else if (t.bytes == 1) {
                    for (int x = l; x < r; ++x, ++src)
                        if (*src != fr.transparent)
                            row[x] = map[*src][0];
                } else {
                    uint8_t *p = row + static_cast<size_t>(l) * t.bytes;
                    for (int x = l; x < r; ++x, ++src, p += t.bytes) {
                        if (*src == fr.transparent)
                            continue;
                        std::memcpy(p, map[*src], static_cast<size_t>(t.bytes));
                    }
                }
            }
        }
        return Status::Ok;
    }

    Stream &in_;
    GifFile &f_;
    KezRgb firstPalette_[256];
    bool damaged_ = false;
    GifLzw lzw_;
    std::vector<uint8_t> chunk_;
    bool blocksEnded_ = false;
};

struct GifState {
    int32_t index;
};

Status gifCount(Stream &in, int &count)
{
    std::unique_ptr<GifFile> f;
    Key key;
    KEZ_TRY(openFile(in, f, key));
    KEZ_TRY(walkTo(in, *f, kMaxPages));
    count = static_cast<int>(f->frames.size());
    const Status end = f->walkEnd;
    remember(std::move(key), std::move(f));
    return count > 0 ? Status::Ok : (end != Status::Ok ? end : Status::Corrupt);
}

// A frame's display time. A file of one frame is no animation (0); browsers
// show frames of less than 20 ms (most often given as 0) for 100 ms.
Status gifDelay(Stream &in, int index, int &milliseconds)
{
    std::unique_ptr<GifFile> f;
    Key key;
    KEZ_TRY(openFile(in, f, key));
    KEZ_TRY(walkTo(in, *f, std::min(index + 1, kMaxPages - 1)));
    const int frames = static_cast<int>(f->frames.size());
    if (index >= frames) {
        const Status end = frames == 0 && f->walkEnd != Status::Ok ? f->walkEnd : Status::NoSuchImage;
        remember(std::move(key), std::move(f));
        return end;
    }
    const int ms = f->frames[static_cast<size_t>(index)].delay * 10;
    milliseconds = frames == 1 ? 0 : (ms < 20 ? 100 : ms);
    remember(std::move(key), std::move(f));
    return Status::Ok;
}

// Plays in all: NETSCAPE2.0's count is the repetitions after the first play
// (0: for ever), as browsers read it.
Status gifLoops(Stream &in, int &loops)
{
    std::unique_ptr<GifFile> f;
    Key key;
    KEZ_TRY(openFile(in, f, key));
    // The extension may stand anywhere before the trailer; a file with too
    // many frames keeps what the walk found.
    if (Status s = walkTo(in, *f, kMaxPages); s != Status::Ok && s != Status::TooManyPages)
        return s;
    loops = f->loops < 0 ? -1 : f->loops == 0 ? 0 : f->loops + 1;
    remember(std::move(key), std::move(f));
    return Status::Ok;
}

// Whether page `index` may keep a canvas beside it within the page cap, and
// whether it can be read at all: the page, the rectangle saved for a frame
// restored to what was below it, and the decoder must fit.
Status fitMemory(const GifFile &f, int index, uint64_t pageBytes, int pixelBytes, bool &keepCanvas)
{
    const uint64_t cap = maxPageBytes();
    uint64_t need = 0;
    if (!addOk(pageBytes, savedBytes(f, index, pixelBytes), need) || !addOk(need, kDecoderBytes, need) ||
        need > cap)
        return Status::TooLarge;
    // The canvas is of indices while a page of colours is made from it;
    // making them colours takes both for a moment.
    const uint64_t canvas = canvasBytesOf(f, pixelBytes == 3 ? 4 : pixelBytes);
    uint64_t withCanvas = 0;
    keepCanvas = addOk(need, canvas, withCanvas) && withCanvas <= cap;
    return Status::Ok;
}

// The size and depth of page `index`, and whether it can be read.
Status judgePage(GifFile &f, int index, ImageInfo &info)
{
    // A frame of no pixels draws nothing (its page equals the one before).
    const Frame &fr = f.frames[static_cast<size_t>(index)];
    info.width = f.screenWidth;
    info.height = f.screenHeight;
    info.bpp = pageBpp(f, fr);
    size_t bytes = 0;
    KEZ_TRY(checkPage(info.width, info.height, info.bpp, bytes));
    // A small file that declares a huge frame is refused before anyone
    // allocates a page for it.
    const uint64_t framePixels = static_cast<uint64_t>(fr.width) * static_cast<uint64_t>(fr.height);
    if (bytes > kPlausibleBytes && framePixels / 2730 > fr.dataBytes + 16)
        return Status::Truncated;
    bool keepCanvas = false;
    return fitMemory(f, index, bytes, info.bpp / 8, keepCanvas);
}

Status gifHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    std::unique_ptr<GifFile> f;
    Key key;
    KEZ_TRY(openFile(in, f, key));
    // One frame beyond: whether this is the last page, which keeps no canvas.
    KEZ_TRY(walkTo(in, *f, std::min(req.index + 1, kMaxPages - 1)));
    if (req.index >= static_cast<int>(f->frames.size())) {
        remember(std::move(key), std::move(f));
        return Status::NoSuchImage;
    }
    // A refused page keeps the walked file too: the other pages of an
    // animation of thousands of frames are judged without walking it again.
    const Status fits = judgePage(*f, req.index, info);
    if (fits != Status::Ok) {
        remember(std::move(key), std::move(f));
        return fits;
    }
    if (info.bpp == 8)
        tablePalette(f->firstTable, info.palette);
    info.setState(GifState{req.index});
    remember(std::move(key), std::move(f));
    return Status::Ok;
}

Status gifData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const int index = info.getState<GifState>().index;
    std::unique_ptr<GifFile> f;
    Key key;
    KEZ_TRY(openFile(in, f, key));
    KEZ_TRY(walkTo(in, *f, std::min(index + 1, kMaxPages - 1)));
    if (index < 0 || index >= static_cast<int>(f->frames.size()))
        return Status::BadArgument;
    const Frame &fr = f->frames[static_cast<size_t>(index)];
    if (info.width != f->screenWidth || info.height != f->screenHeight || info.bpp != pageBpp(*f, fr))
        return Status::BadArgument;
    size_t bytes = 0;
    KEZ_TRY(checkPage(info.width, info.height, info.bpp, bytes));
    bool keepCanvas = false;
    KEZ_TRY(fitMemory(*f, index, bytes, info.bpp / 8, keepCanvas));
    bool damaged = false;
    Status s = Composer(in, *f).compose(index, data, static_cast<size_t>(rowBytes(info.width, info.bpp)),
                                        info.bpp / 8, keepCanvas, damaged);
    if (s == Status::Corrupt) {
        // The kept records may not fit the file after all: once more from a
        // fresh walk.
        f = std::make_unique<GifFile>();
        KEZ_TRY(readScreen(in, *f));
        KEZ_TRY(walkTo(in, *f, std::min(index + 1, kMaxPages - 1)));
        if (index >= static_cast<int>(f->frames.size()) || info.width != f->screenWidth ||
            info.height != f->screenHeight || info.bpp != pageBpp(*f, f->frames[static_cast<size_t>(index)]))
            return Status::Corrupt;
        KEZ_TRY(fitMemory(*f, index, bytes, info.bpp / 8, keepCanvas));
        damaged = false;
        s = Composer(in, *f).compose(index, data, static_cast<size_t>(rowBytes(info.width, info.bpp)),
                                     info.bpp / 8, keepCanvas, damaged);
    }
    KEZ_TRY(s);
    remember(std::move(key), std::move(f));
    return damaged ? Status::Partial : Status::Ok;
}

int onWrite(GifFileType *gif, const GifByteType *buffer, int length)
{
    auto *out = static_cast<Stream *>(gif->UserData);
    if (length < 0 || out->write(buffer, static_cast<size_t>(length)) != Status::Ok)
        return 0;
    return length;
}

// Owner of one giflib encoder.
class GifWriter {
public:
    explicit GifWriter(Stream &out)
    {
        int err = 0;
        gif_ = EGifOpen(&out, onWrite, &err);
    }
    ~GifWriter()
    {
        if (gif_) {
            int err;
            EGifCloseFile(gif_, &err);
        }
        if (map_)
            GifFreeMapObject(map_);
    }
    GifWriter(const GifWriter &) = delete;
    GifWriter &operator=(const GifWriter &) = delete;

    Status write(const WriteRequest &req, long transparent, bool interlace)
    {
        if (gif_ == nullptr)
            return Status::NoMemory;
        const int colours = 1 << req.bpp;
        map_ = GifMakeMapObject(colours, nullptr);
        if (map_ == nullptr)
            return Status::NoMemory;
        for (int i = 0; i < colours; ++i)
            map_->Colors[i] = {req.palette[i].r, req.palette[i].g, req.palette[i].b};
        EGifSetGifVersion(gif_, transparent >= 0);
        if (EGifPutScreenDesc(gif_, req.width, req.height, 8, 0, map_) == GIF_ERROR)
            return fail();
        if (transparent >= 0) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
            gcb.TransparentColor = static_cast<int>(transparent);
            GifByteType ext[4];
            size_t n = EGifGCBToExtension(&gcb, ext);
            if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_ERROR)
                return fail();
        }
        if (EGifPutImageDesc(gif_, 0, 0, req.width, req.height, interlace, nullptr) == GIF_ERROR)
            return fail();
        std::vector<GifPixelType> line(static_cast<size_t>(req.width));
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const int passes = interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = interlace ? kStart[pass] : 0, step = interlace ? kStep[pass] : 1;
            for (int y = start; y < req.height; y += step) {
                const uint8_t *row = req.topRow(y);
                for (int x = 0; x < req.width; ++x) {
                    if (req.bpp == 8)
                        line[x] = row[x];
                    else if (req.bpp == 4)
                        line[x] = (x & 1) ? row[x >> 1] & 0x0f : row[x >> 1] >> 4;
                    else
                        line[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
                }
                if (EGifPutLine(gif_, line.data(), req.width) == GIF_ERROR)
                    return fail();
            }
        }
        int err = 0;
        int rc = EGifCloseFile(gif_, &err);
        gif_ = nullptr;
        return rc == GIF_ERROR ? Status::WriteFailed : Status::Ok;
    }

private:
    Status fail() const
    {
        return gif_->Error == E_GIF_ERR_NOT_ENOUGH_MEM ? Status::NoMemory : Status::WriteFailed;
    }

    GifFileType *gif_ = nullptr;
    ColorMapObject *map_ = nullptr;
};

Status gifWrite(Stream &out, const WriteRequest &req)
{
    long transparent = -1;
    KEZ_TRY(req.options->integer("transcol", 0, (1 << req.bpp) - 1, -1, transparent));
    GifWriter w(out);
    return w.write(req, transparent, req.options->has("interlace"));
}

bool gifRecognise(const uint8_t *p, size_t n)
{
    return n >= 6 && std::memcmp(p, "GIF8", 4) == 0 && (p[4] == '7' || p[4] == '9') && p[5] == 'a';
}

} // namespace

// clang-format off
const Format kGif = {"GIF", "CompuServe Graphics Interchange Format", "GIF",
                     KEZ_FT_READ | KEZ_FT_MULTIIMAGE | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8,
                     gifRecognise, gifCount, gifHeader, gifData, gifWrite, prefixNeed<6>(), gifDelay, gifLoops};
// clang-format on

} // namespace kez::formats
