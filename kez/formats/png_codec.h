// The owner of one libpng read or write structure, shared by the still PNG
// reader (png.cpp) and the APNG frames (apng.cpp), and the byte sources it
// reads from: the file itself, or a frame's data presented as a still PNG.
#pragma once

#include "colour_profile.h"
#include "format.h"

#include <cstring>
#include <png.h>
#include <vector>

namespace kez::formats {

// Where libpng's bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Exactly n bytes, or the reason there are not.
    virtual Status read(uint8_t *dst, size_t n) = 0;
};

// The file's own bytes, from the stream's position (its signature), with a
// palette picture's chunks as browsers read them (libpng alone would make
// indices past a short palette black and drop a tRNS chunk longer than the
// palette): a short PLTE padded with its last colour, and tRNS cut to the
// palette's own entries, padded with the last one's alpha where it gives
// it. The chunks changed get their CRC made again.
class StreamSource : public ByteSource {
public:
    explicit StreamSource(Stream &in) : in_(in) {}
    Status read(uint8_t *dst, size_t n) override;

private:
    // Reads the signature or the next chunk's header (with the whole chunk
    // where it is IHDR or a tRNS to cut) into pending_.
    Status nextUnit();
    // A whole chunk of that type and data into pending_.
    void putChunk(const char *type, const uint8_t *data, uint32_t len);

    Stream &in_;
    std::vector<uint8_t> pending_; // bytes read ahead for libpng
    size_t pendingAt_ = 0;
    uint64_t passLeft_ = 0; // bytes of the current chunk passed straight on
    bool started_ = false;
    int colourType_ = -1;
    uint32_t paletteEntries_ = 0; // in the file's PLTE
    uint32_t fullPalette_ = 0;    // 2^depth
};

// CRC-32 of PNG chunks (ISO 3309, as zlib's crc32): `crc` is the value of the
// bytes before, 0 to start.
uint32_t pngCrc(uint32_t crc, const uint8_t *data, size_t n);

// libpng reports errors by longjmp to the setjmp in the member functions; no
// object with a destructor lives in the frames that longjmp crosses.
class PngCodec {
public:
    // What readInfo sets up: the page layout of the still reader; that
    // layout with 16-bit samples kept (grey as 16-bit grey, little-endian,
    // for a conversion at 16 bits); or the blue, green, red, alpha samples of
    // an APNG frame (8 bits, or 16 little-endian with `extBpp` on a 16-bit
    // file).
    enum class Output { Page, Wide, Bgra };

    explicit PngCodec(ByteSource &source);
    explicit PngCodec(Stream &out);
    ~PngCodec();
    PngCodec(const PngCodec &) = delete;
    PngCodec &operator=(const PngCodec &) = delete;

    bool ok() const { return png_ != nullptr && info_ != nullptr; }
    // libpng asks for image data in pieces (8 KiB by default), and a cut
    // file loses the piece the cut is in: a cut file is read again in small
    // pieces. Takes effect with readInfo.
    void setPieceSize(size_t bytes) { pieceSize_ = bytes; }
    static constexpr size_t kCutPieceSize = 16;
    // Bytes of one row as stored in the file (before any transform).
    size_t fileRowBytes() const { return fileRowBytes_; }
    int colourType() const { return colourType_; }
    int bitDepth() const { return bitDepth_; }
    bool interlaced() const { return passes_ > 1; }
    // A palette picture delivered as a palette page (not expanded to alpha).
    bool palettePage() const { return colourType_ == PNG_COLOR_TYPE_PALETTE && !expandedPalette_; }

    // Reads the header and sets up the transforms. `bpp` is the page depth
    // (Output::Page), 16, 48 or 64 (Output::Wide on a 16-bit file) or 32/64
    // (Output::Bgra).
    Status readInfo(Output output, bool extBpp, int &width, int &height, int &bpp, KezRgb *palette,
                    bool &repack2);
    // Reads every pass into `rows` (top row first). When the data end early,
    // `done` is the number of rows read whole (of a file without passes), or
    // the height when an interlaced file got past its first pass.
    Status readRows(png_bytep *rows, int height, int &done);

    // The ICC profile of the stored colours after readInfo, from the chunks
    // that describe them (see png.cpp); empty when they are sRGB or nothing
    // says. `grey`: a grey profile for gAMA and cICP.
    std::vector<uint8_t> colourProfile(bool grey) const;

    Status write(const WriteRequest &req, png_bytep *rows, int colourType, int depth, const KezRgb *pal,
                 int nPal);

    // The last error libpng reported was a chunk's wrong CRC (rather than
    // damaged image data).
    bool crcFailed() const { return crcFailed_; }

private:
    Status failure() const
    {
        return status_ != Status::Ok ? status_ : (writing_ ? Status::WriteFailed : Status::Corrupt);
    }
    bool paletteHasAlpha();
    bool cicpProfile(bool grey, std::vector<uint8_t> &out) const;

    static PngCodec *self(png_structp p) { return static_cast<PngCodec *>(png_get_io_ptr(p)); }
    static void onError(png_structp p, png_const_charp message)
    {
        if (auto *c = static_cast<PngCodec *>(png_get_error_ptr(p)))
            c->crcFailed_ = std::strstr(message, "CRC error") != nullptr;
        png_longjmp(p, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}
    static void onRead(png_structp p, png_bytep data, size_t n);
    static void onWrite(png_structp p, png_bytep data, size_t n);
    static void onFlush(png_structp) {}

    ByteSource *source_ = nullptr;
    bool crcFailed_ = false;
    Stream *out_ = nullptr;
    bool writing_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    int passes_ = 1;
    size_t pieceSize_ = 0;
    size_t fileRowBytes_ = 0;
    int colourType_ = 0;
    int bitDepth_ = 0;
    bool expandedPalette_ = false;
    Status status_ = Status::Ok;
};

} // namespace kez::formats
