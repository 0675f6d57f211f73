// The exported C entries: argument checks, the private area of KezHeader, and
// the mapping of internal results to public codes.
#include "kez.h"

#include "format.h"
#include "io.h"
#include "registry.h"

#include <cctype>
#include <cstring>
#include <new>

// Gives an entry its plain C name and default visibility, so that it stays exported even when the
// library is built with hidden symbols.
#define KEZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace kez {
namespace {

constexpr uint32_t kPrivMagic = 0x314b455a; // "ZEK1"

// Layout of KezHeader::priv. Width, height and depth are kept as well so that
// a header changed by the caller between the calls is refused rather than
// decoded into a buffer of the wrong size.
struct Priv {
    uint32_t magic;
    int32_t type;
    int32_t width;
    int32_t height;
    int32_t bpp;
    int32_t damaged; // the last readData gave Status::Partial
    KezRgb palette[256];
    // Plain bytes that belong to the format's own reader, such as XpmState, handed back unchanged
    // to its readData.
    uint8_t state[kFormatStateSize];
};
// The fields before state take 5 * 4 + 768 = 788 bytes, which leaves at most 1212 of the 2000 for
// it. A larger record has to fail here, as storeInfo copies the whole of it into priv.
static_assert(sizeof(Priv) <= KEZ_HEADER_PRIVATE_SIZE);
// The record travels through priv by memcpy, which is defined only for such types; a member that
// owned memory would never be released.
static_assert(std::is_trivially_copyable_v<Priv>);

void storeInfo(KezHeader &h, int type, const ImageInfo &info)
{
    // Zeroed first, so that no stray stack bytes reach the caller's header. The sizes go both into
    // priv and into the public fields, and loadInfo later compares the two.
    Priv p{};
    p.magic = kPrivMagic;
    p.type = type;
    p.width = info.width;
    p.height = info.height;
    p.bpp = info.bpp;
    std::memcpy(p.palette, info.palette, sizeof p.palette);
    std::memcpy(p.state, info.state.data(), sizeof p.state);
    std::memcpy(h.priv, &p, sizeof p);
    h.width = info.width;
    h.height = info.height;
    h.bpp = info.bpp;
}

Status loadInfo(const KezHeader &h, int type, ImageInfo &info)
{
    Priv p;
    std::memcpy(&p, h.priv, sizeof p);
    // The magic comes first: without it the other fields mean nothing. The stored type is the
    // resolved index, so a later call must name that index and not -1.
    if (p.magic != kPrivMagic)
        return Status::BadArgument;
    if (p.type != type || p.width != h.width || p.height != h.height || p.bpp != h.bpp)
        return Status::BadArgument;
    info.width = p.width;
    info.height = p.height;
    info.bpp = p.bpp;
    std::memcpy(info.palette, p.palette, sizeof p.palette);
    std::memcpy(info.state.data(), p.state, sizeof p.state);
    return Status::Ok;
}

// The format for `type`; -1 recognises it from the stream's first bytes.
Status resolveFormat(Stream &in, int &type)
{
    // type is changed in place, so the caller goes on with the recognised index. A type given
    // explicitly is only checked to exist, not compared with the content of the file.
    if (type != -1)
        return formatAt(type) != nullptr ? Status::Ok : Status::BadType;
    uint8_t prefix[kPrefixSize];
    size_t got = 0;
    // Recognition leaves the stream behind the prefix, which is why the callers seek back to 0
    // before they ask the format. For a file shorter than the prefix, only the bytes in got are
    // judged.
    KEZ_TRY(in.seek(0));
    KEZ_TRY(in.readSome(prefix, sizeof prefix, got));
    type = recogniseFormat(prefix, got);
    return type < 0 ? Status::UnknownType : Status::Ok;
}

Status readHeader(const char *fileName, int handle, int &type, KezHeader *header, const char *options)
{
    if (header == nullptr || handle < 0)
        return Status::BadArgument;
    Stream in(handle);
    // This must succeed before formatAt gives a usable f. *header is written only at the end, by
    // storeInfo, so a failure on the way leaves it as it was.
    KEZ_TRY(resolveFormat(in, type));
    const Format *f = formatAt(type);
    Options opts(options);
    ReadRequest req;
    long index = 0;
    KEZ_TRY(opts.integer("index", 0, 0x7fffffff, 0, index));
    req.index = static_cast<int>(index);
    req.extBpp = opts.has("ext_bpp");
    req.options = &opts;
    req.fileName = fileName;
    ImageInfo info;
    KEZ_TRY(in.seek(0));
    // The entries have C linkage and their callers expect codes, so running out of memory in a
    // reader must not leave as an exception.
    try {
        KEZ_TRY(f->readHeader(in, req, info));
    } catch (const std::bad_alloc &) {
        return Status::NoMemory;
    }
    size_t bytes = 0;
    KEZ_TRY(checkPage(info.width, info.height, info.bpp, bytes));
    // Direct-colour images get a grey ramp, so that the palette is never
    // left undefined.
    if (info.bpp > 8)
        info.greyPalette(256);
    storeInfo(*header, type, info);
    return Status::Ok;
}

Status readData(int handle, int type, KezHeader *header, unsigned char *data)
{
    if (header == nullptr || data == nullptr || handle < 0)
        return Status::BadArgument;
    const Format *f = formatAt(type);
    if (f == nullptr)
        return Status::BadType;
    ImageInfo info;
    KEZ_TRY(loadInfo(*header, type, info));
    size_t bytes = 0;
    KEZ_TRY(checkPage(info.width, info.height, info.bpp, bytes));
    Stream in(handle);
    Status s = in.seek(0);
    if (s == Status::Ok) {
        try {
            s = f->readData(in, info, data);
        } catch (const std::bad_alloc &) {
            s = Status::NoMemory;
        }
    }
    // A picture read as far as it could be is a success whose header keeps
    // the mark.
    const bool partial = s == Status::Partial;
    if (partial)
        s = Status::Ok;
    {
        Priv p;
        std::memcpy(&p, header->priv, sizeof p);
        p.damaged = partial ? 1 : 0;
        std::memcpy(header->priv, &p, sizeof p);
    }
    // A failed decode leaves a defined buffer, never half-written garbage.
    if (s != Status::Ok) {
        std::memset(data, 0, bytes);
        return s;
    }
    // Row padding (and unused low bits of the last byte) is always zero, so
    // that no reader leaves the caller's uninitialised memory in it.
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    const uint64_t bits = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.bpp);
    const size_t used = static_cast<size_t>(bits / 8);
    const unsigned spare = static_cast<unsigned>(bits % 8);
    for (int y = 0; y < info.height; ++y) {
        uint8_t *row = data + static_cast<size_t>(y) * stride;
        size_t from = used;
        if (spare) {
            row[used] &= static_cast<uint8_t>(0xff00u >> spare);
            ++from;
        }
        if (from < stride)
            std::memset(row + from, 0, stride - from);
    }
    return Status::Ok;
}

Status write(int handle, int type, const KezHeader *header, const KezRgb *palette, const unsigned char *data,
             const char *options)
{
    // Only width, height and bpp of the header are used, so a record that never went through
    // Kez_read_header will do. The writer is not called until the checks down to checkPage have
    // passed.
    if (header == nullptr || data == nullptr || handle < 0)
        return Status::BadArgument;
    const Format *f = formatAt(type);
    if (f == nullptr)
        return Status::BadType;
    if (f->write == nullptr)
        return Status::Unsupported;
    int bit = 0;
    switch (header->bpp) {
    case 1: bit = KEZ_FT_WRITE_1; break;
    case 4: bit = KEZ_FT_WRITE_4; break;
    case 8: bit = KEZ_FT_WRITE_8; break;
    case 24: bit = KEZ_FT_WRITE_24; break;
    case 32: bit = KEZ_FT_WRITE_32; break;
    case 48: bit = KEZ_FT_WRITE_48; break;
    case 64: bit = KEZ_FT_WRITE_64; break;
    default: return Status::BadArgument;
    }
    // A 32-bit picture, for example, is refused for kXpm, whose flags stop at 24 bits; its writer
    // counts on that.
    if ((f->flags & bit) == 0)
        return Status::Unsupported;
    if (header->bpp <= 8 && palette == nullptr)
        return Status::BadArgument;
    size_t bytes = 0;
    Status s = checkPage(header->width, header->height, header->bpp, bytes);
    // The size comes from the caller and not from a file, so a bad one is reported as a bad
    // argument.
    if (s != Status::Ok)
        return s == Status::BadHeader ? Status::BadArgument : s;
    Options opts(options);
    WriteRequest req;
    req.width = header->width;
    req.height = header->height;
    req.bpp = header->bpp;
    req.palette = palette;
    req.data = data;
    req.stride = static_cast<size_t>(rowBytes(header->width, header->bpp));
    req.options = &opts;
    Stream out(handle);
    try {
        KEZ_TRY(f->write(out, req));
    } catch (const std::bad_alloc &) {
        return Status::NoMemory;
    }
    // The status of the flush is the result, so an error that shows only there still reaches the
    // caller.
    return out.flush();
}

char upper(char c)
{
    // The cast matters: toupper is undefined for negative values other than EOF.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// True when `word` (any case) is one of the blank-separated words of `list`.
bool listHasWord(const char *list, const char *word, size_t wordLen)
{
    const char *p = list;
    while (*p) {
        while (*p == ' ')
            ++p;
        const char *start = p;
        while (*p && *p != ' ')
            ++p;
        size_t len = static_cast<size_t>(p - start);
        // Lengths are compared first, so "tif" matches only the first word of "TIF TIFF". Blanks
        // at the end of the list give a word of length 0, which is passed over, and an empty word
        // never matches.
        if (len == wordLen && len > 0) {
            bool same = true;
            for (size_t i = 0; i < len && same; ++i)
                same = upper(start[i]) == upper(word[i]);
            if (same)
                return true;
        }
    }
    return false;
}

} // namespace
} // namespace kez

using namespace kez;

KEZ_EXPORT int Kez_version(void)
{
    return KEZ_VERSION;
}
// There is nothing to set up or release, so repeated calls change nothing.
KEZ_EXPORT void Kez_init(void) {}
KEZ_EXPORT void Kez_deinit(void) {}

KEZ_EXPORT const char *Kez_err(int code)
{
    return errorText(code);
}

// The six file entries from here on pass their arguments on unchanged; checks and the choice of
// functions are left to the io namespace.
KEZ_EXPORT int Kez_io_open(const char *file_name, int mode)
{
    return io::open(file_name, mode);
}
KEZ_EXPORT int Kez_io_create(const char *file_name, int mode)
{
    return io::create(file_name, mode);
}
KEZ_EXPORT int Kez_io_close(int handle)
{
    return io::close(handle);
}
KEZ_EXPORT long Kez_io_lseek(int handle, long offset, int whence)
{
    return io::lseek(handle, offset, whence);
}
KEZ_EXPORT int Kez_io_read(int handle, void *buffer, int length)
{
    return io::read(handle, buffer, length);
}
KEZ_EXPORT int Kez_io_write(int handle, const void *buffer, int length)
{
    return io::write(handle, buffer, length);
}

KEZ_EXPORT void kez_io_setup(KezIoOpenFn open_fn, KezIoCreateFn create_fn, KezIoCloseFn close_fn,
                             KezIoLseekFn lseek_fn, KezIoReadFn read_fn, KezIoWriteFn write_fn)
{
    io::setup(open_fn, create_fn, close_fn, lseek_fn, read_fn, write_fn);
}

KEZ_EXPORT void kez_restore_io_setup(void)
{
    io::restore();
}

KEZ_EXPORT int Kez_query_n_filetypes(int *count)
{
    if (count == nullptr)
        return publicCode(Status::BadArgument);
    *count = formatCount();
    return KEZ_OK;
}

KEZ_EXPORT int Kez_query_filetype(int type, KezFileType *out)
{
    if (out == nullptr)
        return publicCode(Status::BadArgument);
    const Format *f = formatAt(type);
    if (f == nullptr)
        return publicCode(Status::BadType);
    // Only pointers are copied; the texts stay with the Format entry.
    out->short_name = f->shortName;
    out->long_name = f->longName;
    out->extension = f->extensions;
    out->flags = f->flags;
    return KEZ_OK;
}

KEZ_EXPORT int Kez_guess_filetype(const char *file_name, int *type)
{
    if (file_name == nullptr || type == nullptr)
        return publicCode(Status::BadArgument);
    // Both kinds of separator end the directory part, so a dot in a directory name is not taken
    // for an extension: "a.b\pic.tif" gives "tif", and "a.b/pic" has none.
    const char *slash = std::strrchr(file_name, '/');
    const char *base = slash ? slash + 1 : file_name;
    const char *back = std::strrchr(base, '\\');
    if (back)
        base = back + 1;
    const char *dot = std::strrchr(base, '.');
    if (dot == nullptr || dot[1] == '\0')
        return publicCode(Status::UnknownType);
    const char *ext = dot + 1;
    size_t len = std::strlen(ext);
    // The first type that lists the extension wins, so the table order decides between types that
    // share one.
    for (int i = 0; i < formatCount(); ++i) {
        if (listHasWord(formatAt(i)->extensions, ext, len)) {
            *type = i;
            return KEZ_OK;
        }
    }
    return publicCode(Status::UnknownType);
}

namespace {

// The common part of the per-file queries: resolves the type, and when the
// format answers the query (`has`), rewinds the file and asks it (`ask`; out
// of memory is a code, not an exception); a format without it gives `absent`.
template <typename Has, typename Ask>
int queryFile(int handle, int type, int *result, int absent, Has has, Ask ask)
{
    // *result is written only on success, so after an error the caller's variable keeps its old
    // value.
    Stream in(handle);
    Status s = resolveFormat(in, type);
    if (s != Status::Ok)
        return publicCode(s);
    const Format *f = formatAt(type);
    int value = absent;
    // The type has been resolved even if the format lacks the query, so an unrecognised file gives
    // an error and not the absent value.
    if (has(f)) {
        s = in.seek(0);
        if (s == Status::Ok) {
            try {
                s = ask(f, in, value);
            } catch (const std::bad_alloc &) {
                s = Status::NoMemory;
            }
        }
        if (s != Status::Ok)
            return publicCode(s);
    }
    *result = value;
    return KEZ_OK;
}

} // namespace

KEZ_EXPORT int kez_read_imgcount(const char *file_name, int handle, int type, int *count)
{
    (void)file_name;
    if (count == nullptr || handle < 0)
        return publicCode(Status::BadArgument);
    // A format without an image counter is taken to hold one image.
    return queryFile(
        handle, type, count, 1, [](const Format *f) { return f->imageCount != nullptr; },
        [](const Format *f, Stream &in, int &n) { return f->imageCount(in, n); });
}

KEZ_EXPORT int kez_read_delay(const char *file_name, int handle, int type, int index, int *milliseconds)
{
    (void)file_name;
    if (milliseconds == nullptr || handle < 0 || index < 0)
        return publicCode(Status::BadArgument);
    return queryFile(
        handle, type, milliseconds, 0, [](const Format *f) { return f->frameDelay != nullptr; },
        [index](const Format *f, Stream &in, int &ms) { return f->frameDelay(in, index, ms); });
}

KEZ_EXPORT int kez_read_loops(const char *file_name, int handle, int type, int *loops)
{
    (void)file_name;
    if (loops == nullptr || handle < 0)
        return publicCode(Status::BadArgument);
    return queryFile(
        handle, type, loops, -1, [](const Format *f) { return f->loopCount != nullptr; },
        [](const Format *f, Stream &in, int &n) { return f->loopCount(in, n); });
}

KEZ_EXPORT int Kez_read_header(const char *file_name, int handle, int type, KezHeader *header,
                               const char *options)
{
    return publicCode(readHeader(file_name, handle, type, header, options));
}

KEZ_EXPORT int Kez_read_palette(int handle, int type, KezHeader *header, KezRgb *palette)
{
    (void)handle;
    if (header == nullptr || palette == nullptr)
        return publicCode(Status::BadArgument);
    // Tested before loadInfo, so that an index out of range gives BadType and not the BadArgument
    // of a mismatch.
    if (formatAt(type) == nullptr)
        return publicCode(Status::BadType);
    ImageInfo info;
    Status s = loadInfo(*header, type, info);
    if (s != Status::Ok)
        return publicCode(s);
    // The file is not read: readHeader has already stored the palette, or the grey ramp above 8
    // bits, in priv.
    std::memcpy(palette, info.palette, sizeof info.palette);
    return KEZ_OK;
}

KEZ_EXPORT int Kez_read_data(int handle, int type, KezHeader *header, unsigned char *data)
{
    return publicCode(readData(handle, type, header, data));
}

KEZ_EXPORT int kez_read_damaged(const KezHeader *header, int *damaged)
{
    if (header == nullptr || damaged == nullptr)
        return publicCode(Status::BadArgument);
    Priv p;
    std::memcpy(&p, header->priv, sizeof p);
    if (p.magic != kPrivMagic)
        return publicCode(Status::BadArgument);
    *damaged = p.damaged != 0 ? 1 : 0;
    return KEZ_OK;
}

KEZ_EXPORT int Kez_write(const char *file_name, int handle, int type, const KezHeader *header,
                         const KezRgb *palette, const unsigned char *data, const char *options)
{
    (void)file_name;
    return publicCode(write(handle, type, header, palette, data, options));
}
