// GIF through giflib. Every page has the size of the logical screen: page i
// is what a browser shows at frame i, the frames 0..i drawn over each other
// at their offsets (clipped to the screen), each earlier frame disposed of as
// its graphic control extension says (kept, restored to the background,
// restored to what was there before). When the first frame has a
// transparent index the page is 32 bits with alpha, as browsers show it:
// pixels no frame has drawn (and areas restored to the background) are
// transparent. Otherwise they hold the screen's background colour, and a page
// is 8 bits with the colour table when all its frames share one, else 24
// bits. Transparent pixels of a frame leave what is below.
// Interlaced images are put in order. A frame whose data ends early (a cut
// file, a damaged code stream) shows the rows decoded before the damage.
// Written as 1, 4 and 8 bits; options "interlace" and "transcol=N"
// (transparent colour index).
//
// DGifSlurp is not used: it trusts the file. The records are walked here,
// each frame is checked, and every return value is tested, since giflib
// leaves its error code 0 on some failures. giflib decodes one frame at a
// time, from the offset the walk found.
//
// Reading page i needs frames 0..i. So that reading all pages of a file
// costs one walk and one decode of each frame, what is known of the file
// last read (frame offsets, and the canvas of the last page composed) is kept
// for the next call on the same handle; it is used only when the handle, the
// file size and the file's first bytes are the same, and every frame it
// decodes from it is checked against its remembered descriptor.
#include "formats.h"

#include <algorithm>
#include <gif_lib.h>
#include <memory>
#include <mutex>
#include <vector>

namespace kez::formats {
namespace {

// More frames than this is taken as a hostile file.
constexpr int kMaxFrames = 20000;
// Bytes of the file's start that identify it for the remembered state.
constexpr size_t kIdentityBytes = 4096;
// Pages larger than this must have frame data that could plausibly fill
// them: one 12-bit LZW code yields at most 4096 pixels, so a frame needs at
// least width * height / 2730 bytes of data.
constexpr uint64_t kPlausibleBytes = uint64_t{64} << 20;

enum Disposal : uint8_t { Keep = 0, Background = 2, Previous = 3 };

// One image record of the file, as the walk found it.
struct Frame {
    int64_t at = 0; // offset of the frame's ','
    int left = 0, top = 0, width = 0, height = 0;
    int transparent = -1; // transparent index of the graphic control extension
    uint8_t disposal = Keep;
    uint16_t delay = 0;      // display time of the graphic control extension, 1/100 s
    bool samePalette = true; // this frame and all before it share frame 0's colours
    bool cut = false;        // the file ends inside the frame's data
    uint64_t dataBytes = 0;  // bytes of LZW data found
};

// What is known of one file: screen, frames walked so far, and the canvas of
// the last page composed.
struct GifFile {
    int handle = -1;
    int64_t size = 0;
    std::vector<uint8_t> identity;

    int screenWidth = 0, screenHeight = 0; // of the page (0 in the file: the first frame's extent)
    int background = 0;
    int loops = -1;                   // NETSCAPE2.0 loop count as stored; -1: none
    std::vector<uint8_t> globalTable; // 3 bytes per colour
    std::vector<uint8_t> firstTable;  // frame 0's effective table; empty: none
    std::vector<Frame> frames;
    int64_t walkAt = 0; // where the walk goes on
    bool walkDone = false;
    Status walkEnd = Status::Ok; // why the walk stopped when no frame was found

    int composed = -1;           // canvas holds page `composed`
    bool rgb = false;            // canvas has 3 bytes (B, G, R) per pixel, else indices
    bool alpha = false;          // canvas has 4 bytes (B, G, R, A) per pixel
    std::vector<uint8_t> canvas; // top row first, no padding
    std::vector<uint8_t> saved;  // frame `composed`'s rectangle before it was drawn (disposal 3)
};

std::mutex gRememberedLock;
std::unique_ptr<GifFile> gRemembered;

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
// ends. giflib is not used here: it keeps a record of every frame it passes,
// which makes walking long animations slow. The file may end without its
// trailer after the last frame, or inside the last frame's data.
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
            if (static_cast<int>(f.frames.size()) >= kMaxFrames)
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
            fr.transparent = transparent;
            fr.disposal = disposal == Background || disposal == Previous ? disposal : uint8_t{Keep};
            fr.delay = delay;
            transparent = -1;
            disposal = Keep;
            delay = 0;
            std::vector<uint8_t> local;
            if (desc[8] & 0x80) {
                local.resize(size_t{3} << ((desc[8] & 7) + 1));
                if (Status s = in.read(local.data(), local.size()); s != Status::Ok)
                    return stop(s);
            }
            const std::vector<uint8_t> &table = (desc[8] & 0x80) ? local : f.globalTable;
            if (f.frames.empty()) {
                f.firstTable = table;
                if (f.screenWidth == 0)
                    f.screenWidth = fr.left + fr.width;
                if (f.screenHeight == 0)
                    f.screenHeight = fr.top + fr.height;
            }
            fr.samePalette = (f.frames.empty() || f.frames.back().samePalette) && table == f.firstTable;
            uint8_t codeSize;
            if (Status s = in.readU8(codeSize); s != Status::Ok)
                return stop(s);
            Status s = skipSubBlocks(in, &fr.dataBytes);
            if (s == Status::Truncated || s == Status::ReadFailed) {
                // The file ends inside the data: the frame shows what it has.
                fr.cut = true;
                f.frames.push_back(fr);
                f.walkDone = true;
                return Status::Ok;
            }
            KEZ_TRY(s);
            f.frames.push_back(fr);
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

// The remembered state when it belongs to this file, else a fresh one with
// the screen read.
Status openFile(Stream &in, std::unique_ptr<GifFile> &out, bool remembered = true)
{
    int64_t size = 0;
    KEZ_TRY(in.size(size));
    std::vector<uint8_t> identity(static_cast<size_t>(std::min<int64_t>(size, kIdentityBytes)));
    KEZ_TRY(in.seek(0));
    KEZ_TRY(in.read(identity.data(), identity.size()));
    {
        std::lock_guard<std::mutex> lock(gRememberedLock);
        if (remembered && gRemembered && gRemembered->handle == in.handle() && gRemembered->size == size &&
            gRemembered->identity == identity) {
            out = std::move(gRemembered);
            return Status::Ok;
        }
    }
    auto f = std::make_unique<GifFile>();
    f->handle = in.handle();
    f->size = size;
    f->identity = std::move(identity);
    KEZ_TRY(readScreen(in, *f));
    out = std::move(f);
    return Status::Ok;
}

// Keeps the state for the next call. The canvas of the last page is dropped:
// no further page needs it.
void remember(std::unique_ptr<GifFile> f)
{
    if (f->walkDone && f->composed + 1 >= static_cast<int>(f->frames.size())) {
        f->composed = -1;
        std::vector<uint8_t>().swap(f->canvas);
        std::vector<uint8_t>().swap(f->saved);
    }
    std::lock_guard<std::mutex> lock(gRememberedLock);
    gRemembered = std::move(f);
}

int onRead(GifFileType *gif, GifByteType *buffer, int length)
{
    auto *in = static_cast<Stream *>(gif->UserData);
    size_t got = 0;
    if (length <= 0 || in->readSome(buffer, static_cast<size_t>(length), got) != Status::Ok)
        return 0;
    return static_cast<int>(got);
}

int onWrite(GifFileType *gif, const GifByteType *buffer, int length)
{
    auto *out = static_cast<Stream *>(gif->UserData);
    if (length < 0 || out->write(buffer, static_cast<size_t>(length)) != Status::Ok)
        return 0;
    return length;
}

Status mapError(int code)
{
    switch (code) {
    case D_GIF_ERR_READ_FAILED: return Status::Truncated;
    case D_GIF_ERR_NOT_GIF_FILE: return Status::BadMagic;
    case D_GIF_ERR_NO_SCRN_DSCR:
    case D_GIF_ERR_NO_IMAG_DSCR: return Status::BadHeader;
    case D_GIF_ERR_NOT_ENOUGH_MEM: return Status::NoMemory;
    case E_GIF_ERR_WRITE_FAILED: return Status::WriteFailed;
    default: return Status::Corrupt;
    }
}

// Owner of one giflib decoder.
class GifReader {
public:
    explicit GifReader(Stream &in)
    {
        int err = 0;
        gif_ = DGifOpen(&in, onRead, &err);
        openStatus_ = gif_ ? Status::Ok : mapError(err);
    }
    ~GifReader()
    {
        if (gif_) {
            int err;
            DGifCloseFile(gif_, &err);
        }
    }
    GifReader(const GifReader &) = delete;
    GifReader &operator=(const GifReader &) = delete;

    Status open() const { return openStatus_; }
    GifFileType *gif() const { return gif_; }
    Status error() const { return gif_->Error != 0 ? mapError(gif_->Error) : Status::Corrupt; }

    // Reads the image descriptor of the frame whose ',' is at `at` (found by
    // the walk), after the stream was opened by DGifOpen.
    Status frameAt(Stream &in, int64_t at)
    {
        KEZ_TRY(in.seek(at));
        GifRecordType type;
        if (DGifGetRecordType(gif_, &type) == GIF_ERROR)
            return error();
        if (type != IMAGE_DESC_RECORD_TYPE)
            return Status::Corrupt;
        if (DGifGetImageDesc(gif_) == GIF_ERROR)
            return error();
        return Status::Ok;
    }

private:
    GifFileType *gif_ = nullptr;
    Status openStatus_;
};

// Palette entries of a colour table (3 bytes per colour); no table at all
// gives a grey ramp, as most viewers do.
void tablePalette(const std::vector<uint8_t> &table, KezRgb *palette, int &colours)
{
    if (table.empty()) {
        colours = 256;
        for (int i = 0; i < 256; ++i)
            palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
        return;
    }
    colours = static_cast<int>(std::min<size_t>(table.size() / 3, 256));
    for (int i = 0; i < colours; ++i)
        palette[i] = {table[3 * i], table[3 * i + 1], table[3 * i + 2]};
}

void framePalette(const GifFileType *g, KezRgb *palette, int &colours)
{
    const ColorMapObject *map = g->Image.ColorMap ? g->Image.ColorMap : g->SColorMap;
    std::vector<uint8_t> table;
    if (map != nullptr && map->Colors != nullptr)
        for (int i = 0; i < map->ColorCount && i < 256; ++i)
            table.insert(table.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    tablePalette(table, palette, colours);
}

// The index that fills what no frame has drawn.
int fillIndex(const GifFile &f)
{
    const int colours = f.firstTable.empty() ? 256 : static_cast<int>(f.firstTable.size() / 3);
    const int t = f.frames.empty() ? -1 : f.frames[0].transparent;
    const int v = t >= 0 ? t : f.background;
    return v < colours ? v : 0;
}

// The depth of page `index`: 32 bits when the first frame has a transparent
// index, else 8 while every frame up to it shares the first frame's table.
int pageBpp(const GifFile &f, const Frame &fr)
{
    if (!f.frames.empty() && f.frames[0].transparent >= 0)
        return 32;
    return fr.samePalette ? 8 : 24;
}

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

// Page `index` composed on the canvas: from the remembered page when it is
// an earlier one of the same file, else from an empty canvas.
class Composer {
public:
    Composer(Stream &in, GifFile &f) : in_(in), f_(f) {}

    Status compose(int index)
    {
        const size_t pixels = static_cast<size_t>(f_.screenWidth) * static_cast<size_t>(f_.screenHeight);
        tablePalette(f_.firstTable, firstPalette_, firstColours_);
        if (f_.composed > index || f_.composed < 0 || f_.canvas.empty()) {
            f_.alpha = f_.frames[0].transparent >= 0;
            f_.rgb = f_.alpha;
            if (f_.alpha) {
                // Transparent, with the colour of the transparent index below,
                // for readers that ignore the alpha.
                f_.canvas.resize(pixels * 4);
                clearAlpha(f_.canvas.data(), pixels);
            } else
                f_.canvas.assign(pixels, static_cast<uint8_t>(fillIndex(f_)));
            f_.saved.clear();
            f_.composed = -1;
        } else if (f_.composed < index) {
            dispose(f_.frames[static_cast<size_t>(f_.composed)]);
        }
        while (f_.composed < index) {
            const int k = f_.composed + 1;
            const Frame &fr = f_.frames[static_cast<size_t>(k)];
            if (!fr.samePalette && !f_.rgb)
                toRgb();
            f_.saved.clear();
            if (fr.disposal == Previous)
                save(fr);
            // From here on the canvas holds part of frame k.
            f_.composed = k;
            KEZ_TRY(draw(fr));
            if (k < index)
                dispose(fr);
        }
        return Status::Ok;
    }

private:
    // Indices become the colours of frame 0's table.
    void toRgb()
    {
        std::vector<uint8_t> rgb(f_.canvas.size() * 3);
        for (size_t i = 0; i < f_.canvas.size(); ++i) {
            const KezRgb &c = firstPalette_[f_.canvas[i] < firstColours_ ? f_.canvas[i] : 0];
            rgb[3 * i] = c.b;
            rgb[3 * i + 1] = c.g;
            rgb[3 * i + 2] = c.r;
        }
        f_.canvas.swap(rgb);
        f_.rgb = true;
    }

    size_t pixelBytes() const { return f_.alpha ? 4 : f_.rgb ? 3 : 1; }

    // Transparent pixels of the fill colour.
    void clearAlpha(uint8_t *row, size_t count) const
    {
        const int fill = fillIndex(f_);
        const KezRgb &c = firstPalette_[fill < firstColours_ ? fill : 0];
        for (size_t x = 0; x < count; ++x) {
            row[4 * x] = c.b;
            row[4 * x + 1] = c.g;
            row[4 * x + 2] = c.r;
            row[4 * x + 3] = 0;
        }
    }

    void save(const Frame &fr)
    {
        int l, t, r, b;
        if (!clipFrame(f_, fr, l, t, r, b))
            return;
        const size_t n = static_cast<size_t>(r - l) * pixelBytes();
        for (int y = t; y < b; ++y) {
            const uint8_t *row =
                f_.canvas.data() + (static_cast<size_t>(y) * f_.screenWidth + l) * pixelBytes();
            f_.saved.insert(f_.saved.end(), row, row + n);
        }
    }

    void dispose(const Frame &fr)
    {
        int l, t, r, b;
        if (fr.disposal == Keep || !clipFrame(f_, fr, l, t, r, b))
            return;
        const size_t n = static_cast<size_t>(r - l) * pixelBytes();
        if (fr.disposal == Previous && f_.saved.size() != n * static_cast<size_t>(b - t))
            return;
        const int fill = fillIndex(f_);
        const KezRgb &c = firstPalette_[fill < firstColours_ ? fill : 0];
        for (int y = t; y < b; ++y) {
            uint8_t *row = f_.canvas.data() + (static_cast<size_t>(y) * f_.screenWidth + l) * pixelBytes();
            if (fr.disposal == Previous) {
                std::memcpy(row, f_.saved.data() + static_cast<size_t>(y - t) * n, n);
            } else if (f_.alpha) {
                clearAlpha(row, static_cast<size_t>(r - l));
            } else if (!f_.rgb) {
                std::memset(row, fill, n);
            } else {
                for (int x = 0; x < r - l; ++x) {
                    row[3 * x] = c.b;
                    row[3 * x + 1] = c.g;
                    row[3 * x + 2] = c.r;
                }
            }
        }
        f_.saved.clear();
    }

    // Draws the rows of the frame that decode; a frame whose data ends early
    // or is damaged keeps the rows before the damage.
    Status draw(const Frame &fr)
    {
        int l, t, r, b;
        if (fr.width == 0 || fr.height == 0 || !clipFrame(f_, fr, l, t, r, b))
            return Status::Ok;
        KEZ_TRY(in_.seek(0));
        GifReader reader(in_);
        KEZ_TRY(reader.open());
        KEZ_TRY(reader.frameAt(in_, fr.at));
        const GifImageDesc d = reader.gif()->Image;
        if (d.Left != fr.left || d.Top != fr.top || d.Width != fr.width || d.Height != fr.height)
            return Status::Corrupt;
        KezRgb pal[256];
        int colours;
        framePalette(reader.gif(), pal, colours);
        std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
        // Row order of an interlaced frame: four passes.
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const int passes = d.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
            for (int y = start; y < d.Height; y += step) {
                if (DGifGetLine(reader.gif(), line.data(), d.Width) == GIF_ERROR)
                    return reader.gif()->Error == D_GIF_ERR_NOT_ENOUGH_MEM ? Status::NoMemory : Status::Ok;
                const int sy = d.Top + y;
                if (sy >= b)
                    continue;
                uint8_t *row = f_.canvas.data() + static_cast<size_t>(sy) * f_.screenWidth * pixelBytes();
                for (int x = l; x < r; ++x) {
                    const int v = line[static_cast<size_t>(x - d.Left)];
                    if (v == fr.transparent)
                        continue;
                    // Indices beyond the colour table become the first colour.
                    const int i = v < colours ? v : 0;
                    if (f_.alpha) {
                        row[4 * x] = pal[i].b;
                        row[4 * x + 1] = pal[i].g;
                        row[4 * x + 2] = pal[i].r;
                        row[4 * x + 3] = 255;
                    } else if (f_.rgb) {
                        row[3 * x] = pal[i].b;
                        row[3 * x + 1] = pal[i].g;
                        row[3 * x + 2] = pal[i].r;
                    } else {
                        row[x] = static_cast<uint8_t>(i);
                    }
                }
            }
        }
        return Status::Ok;
    }

    Stream &in_;
    GifFile &f_;
    KezRgb firstPalette_[256];
    int firstColours_ = 0;
};

struct GifState {
    int32_t index;
};

Status gifCount(Stream &in, int &count)
{
    std::unique_ptr<GifFile> f;
    KEZ_TRY(openFile(in, f));
    KEZ_TRY(walkTo(in, *f, kMaxFrames));
    count = static_cast<int>(f->frames.size());
    const Status end = f->walkEnd;
    remember(std::move(f));
    return count > 0 ? Status::Ok : (end != Status::Ok ? end : Status::Corrupt);
}

// A frame's display time. A file of one frame is no animation (0); browsers
// show frames of less than 20 ms (most often given as 0) for 100 ms.
Status gifDelay(Stream &in, int index, int &milliseconds)
{
    std::unique_ptr<GifFile> f;
    KEZ_TRY(openFile(in, f));
    KEZ_TRY(walkTo(in, *f, std::min(index + 1, kMaxFrames - 1)));
    const int frames = static_cast<int>(f->frames.size());
    if (index >= frames) {
        const Status end = frames == 0 && f->walkEnd != Status::Ok ? f->walkEnd : Status::NoSuchImage;
        remember(std::move(f));
        return end;
    }
    const int ms = f->frames[static_cast<size_t>(index)].delay * 10;
    milliseconds = frames == 1 ? 0 : (ms < 20 ? 100 : ms);
    remember(std::move(f));
    return Status::Ok;
}

// Plays in all: NETSCAPE2.0's count is the repetitions after the first play
// (0: for ever), as browsers read it.
Status gifLoops(Stream &in, int &loops)
{
    std::unique_ptr<GifFile> f;
    KEZ_TRY(openFile(in, f));
    // The extension may stand anywhere before the trailer; a file with too
    // many frames keeps what the walk found.
    if (Status s = walkTo(in, *f, kMaxFrames); s != Status::Ok && s != Status::TooManyPages)
        return s;
    loops = f->loops < 0 ? -1 : f->loops == 0 ? 0 : f->loops + 1;
    remember(std::move(f));
    return Status::Ok;
}

Status gifHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    std::unique_ptr<GifFile> f;
    KEZ_TRY(openFile(in, f));
    KEZ_TRY(walkTo(in, *f, req.index));
    if (req.index >= static_cast<int>(f->frames.size())) {
        remember(std::move(f));
        return Status::NoSuchImage;
    }
    const Frame &fr = f->frames[static_cast<size_t>(req.index)];
    if (fr.width == 0 || fr.height == 0)
        return Status::BadHeader;
    info.width = f->screenWidth;
    info.height = f->screenHeight;
    info.bpp = pageBpp(*f, fr);
    size_t bytes = 0;
    KEZ_TRY(checkPage(info.width, info.height, info.bpp, bytes));
    // A small file that declares a huge frame is refused before anyone
    // allocates a page for it.
    const uint64_t framePixels = static_cast<uint64_t>(fr.width) * static_cast<uint64_t>(fr.height);
    if (bytes > kPlausibleBytes && framePixels / 2730 > fr.dataBytes + 16)
        return Status::Truncated;
    if (info.bpp == 8) {
        int colours;
        tablePalette(f->firstTable, info.palette, colours);
    }
    info.setState(GifState{req.index});
    remember(std::move(f));
    return Status::Ok;
}

Status gifData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const int index = info.getState<GifState>().index;
    std::unique_ptr<GifFile> f;
    KEZ_TRY(openFile(in, f));
    KEZ_TRY(walkTo(in, *f, index));
    if (index < 0 || index >= static_cast<int>(f->frames.size()))
        return Status::BadArgument;
    const Frame &fr = f->frames[static_cast<size_t>(index)];
    if (info.width != f->screenWidth || info.height != f->screenHeight || info.bpp != pageBpp(*f, fr))
        return Status::BadArgument;
    Status s = Composer(in, *f).compose(index);
    if (s == Status::Corrupt) {
        // The remembered state may not fit the file after all: once more
        // from a fresh walk.
        KEZ_TRY(openFile(in, f, false));
        KEZ_TRY(walkTo(in, *f, index));
        if (index >= static_cast<int>(f->frames.size()) || info.width != f->screenWidth ||
            info.height != f->screenHeight || info.bpp != pageBpp(*f, f->frames[static_cast<size_t>(index)]))
            return Status::Corrupt;
        s = Composer(in, *f).compose(index);
    }
    KEZ_TRY(s);
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    const size_t used = static_cast<size_t>(info.width) * (info.bpp / 8);
    for (int y = 0; y < info.height; ++y)
        std::memcpy(topRow(data, stride, info.height, y), f->canvas.data() + static_cast<size_t>(y) * used,
                    used);
    remember(std::move(f));
    return Status::Ok;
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
