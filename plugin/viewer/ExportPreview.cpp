// The preview box of the export dialog: facts and a thumbnail of the file
// selected in the dialog's file list.
#include <os2/pmctl.h>
#include <os2/pmgpi.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "imagelib/KezAccessor.h"
#include "render/Scale.h"
#include "render/kezmem.h"
#include "viewer/KezSaveFileDialog.h"

namespace {

constexpr ScalerId kMitchell = 5;
constexpr int kFullPathSize = 2 * CCHMAXPATH;

// Rows are padded to whole 4-byte units: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
// units, 16 bytes. The 64-bit arithmetic lets a row that is too wide show up as -1 instead of
// wrapping.
int32_t rowBytes(int64_t width, int64_t bits) {
    int64_t bytes = (width * bits + 31) / 32 * 4;
    return bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

// rows * bytesPerRow when it fits the allocator's 31 bits; -1 otherwise.
int32_t imageBytes(int32_t bytesPerRow, int64_t rows) {
    // A -1 from rowBytes passes straight through, so callers can check just the final size.
    if (bytesPerRow < 0 || rows <= 0)
        return -1;
    int64_t total = static_cast<int64_t>(bytesPerRow) * rows;
    return total > INT32_MAX ? -1 : static_cast<int32_t>(total);
}

void setNumber(HWND dialog, USHORT id, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    WinSetDlgItemText(dialog, id, text);
}

} // namespace

// The bitmap is taken out of the control before it is deleted, so the control is not left with a
// dead handle. updatePreview sets a new bitmap without freeing the old one, so this has to run
// first.
void KezSaveFileDialog::deleteThumbnail(HWND dialog) {
    auto bitmap = static_cast<HBITMAP>(
        LONGFROMMR(WinSendDlgItemMsg(dialog, ID_THUMBNAIL, VM_QUERYITEM, MPFROM2SHORT(1, 1), MPVOID)));
    if (bitmap) {
        WinSendDlgItemMsg(dialog, ID_THUMBNAIL, VM_SETITEM, MPFROM2SHORT(1, 1), MPFROMLONG(0));
        GpiDeleteBitmap(bitmap);
    }
}

// Shrinks to fit but does not enlarge, and keeps the proportions: 1000 x 500 in 100 x 80 first
// becomes 160 x 80 by height, then 100 x 50 by width.
bool KezSaveFileDialog::thumbnailSize(int width, int height, int itemWidth, int itemHeight, int* thumbWidth,
                                      int* thumbHeight) {
    if (width <= 0 || height <= 0)
        return false;
    int64_t pw = width, ph = height;
    if (itemHeight < height) {
        pw = static_cast<int64_t>(width) * itemHeight / height;
        ph = itemHeight;
    }
    // Computed again from the original size, so the rounding of the first step does not carry
    // over.
    if (pw > itemWidth) {
        pw = itemWidth;
        ph = static_cast<int64_t>(itemWidth) * height / width;
    }
    *thumbWidth = static_cast<int>(pw);
    *thumbHeight = static_cast<int>(ph);
    // A long, thin image can round to nothing: 10000 x 10 in 100 x 80 gives a height of 0, and no
    // thumbnail is made.
    return pw > 0 && pw <= itemWidth && ph > 0 && ph <= itemHeight;
}

void KezSaveFileDialog::updatePreview(HWND dialog, const char* name, const char* options) {
    int type = -1;
    if (!accessor || accessor->Kez_guess_filetype(name, &type) != 0)
        return;
    KezFileType fileType{};
    if (accessor->Kez_query_filetype(type, &fileType) != 0)
        return;
    Block* block = blockOf(dialog);
    if (!block)
        return;
    char path[kFullPathSize];
    if (std::snprintf(path, sizeof path, "%s%s", block->record.szFullFile, name) >=
        static_cast<int>(sizeof path))
        return;
    int handle = accessor->Kez_io_open(path, KEZ_IO_READ);
    if (handle == -1)
        return;

    int count = 1;
    if (accessor->kez_read_imgcount(path, handle, type, &count) == 0)
        setNumber(dialog, ID_PAGES, count);
    else
        WinSetDlgItemText(dialog, ID_PAGES, "");

    auto fail = [&] {
        WinSetDlgItemText(dialog, ID_PAGES, "");
        accessor->Kez_io_close(handle);
    };
    char withDepth[kOptionsSize + 16];
    std::snprintf(withDepth, sizeof withDepth, "ext_bpp %s", options);
    KezHeader header{};
    if (accessor->Kez_read_header(path, handle, type, &header, withDepth) != 0) {
        fail();
        return;
    }
    int fullDepth = header.bpp;
    WinSetDlgItemText(dialog, ID_FORMAT, fileType.short_name ? fileType.short_name : "");
    setNumber(dialog, ID_WIDTH, header.width);
    setNumber(dialog, ID_HEIGHT, header.height);
    if (fullDepth <= 24) {
        setNumber(dialog, ID_BITS, fullDepth);
    } else {
        if (accessor->Kez_read_header(path, handle, type, &header, options) != 0) {
            fail();
            return;
        }
        if (header.bpp <= 24) {
            // The depth an export gets, then the file's own.
            char text[32];
            std::snprintf(text, sizeof text, "%d (%d)", header.bpp, fullDepth);
            WinSetDlgItemText(dialog, ID_BITS, text);
        } else {
            // The options themselves ask for the full depth; the thumbnail
            // is read without them.
            char reduced[kOptionsSize];
            std::snprintf(reduced, sizeof reduced, "%s", options);
            for (char* at = std::strstr(reduced, "ext_bpp"); at; at = std::strstr(at, "ext_bpp"))
                std::memset(at, ' ', 7);
            if (accessor->Kez_read_header(path, handle, type, &header, reduced) != 0) {
                fail();
                return;
            }
            setNumber(dialog, ID_BITS, fullDepth);
        }
    }

    MRESULT metrics =
        WinSendDlgItemMsg(dialog, ID_THUMBNAIL, VM_QUERYMETRICS, MPFROMSHORT(VMA_ITEMSIZE), MPVOID);
    int itemWidth = SHORT1FROMMR(metrics), itemHeight = SHORT2FROMMR(metrics);
    int pw = 0, ph = 0;
    HBITMAP bitmap = 0;
    if ((header.bpp <= 24 || header.bpp == 32) &&
        thumbnailSize(header.width, header.height, itemWidth, itemHeight, &pw, &ph) &&
        createPreviewBitmap(*accessor, WinQueryAnchorBlock(dialog), handle, type, header, pw, ph, &bitmap,
                            background_))
        WinSendDlgItemMsg(dialog, ID_THUMBNAIL, VM_SETITEM, MPFROM2SHORT(1, 1), MPFROMLONG(bitmap));
    accessor->Kez_io_close(handle);
}

bool KezSaveFileDialog::createPreviewBitmap(KezAccessor& accessor, HAB hab, int handle, int type,
                                            KezHeader& header, int width, int height, HBITMAP* bitmap,
                                            const ViewerBackground& background) {
    *bitmap = 0;
    KezRgb palette[256] = {};
    if (header.bpp <= 8 && accessor.Kez_read_palette(handle, type, &header, palette) != 0)
        return false;
    int32_t sourceSize = imageBytes(rowBytes(header.width, header.bpp), header.height);
    if (sourceSize <= 0)
        return false;
    KezmemBlock pixels(static_cast<unsigned char*>(kezmem_malloc(sourceSize)));
    if (!pixels)
        return false;
    if (accessor.Kez_read_data(handle, type, &header, pixels.get()) != 0)
        return false;
    int32_t targetSize = imageBytes(rowBytes(width, 24), height);
    KezmemBlock target(targetSize > 0 ? static_cast<unsigned char*>(kezmem_malloc(targetSize)) : nullptr);
    if (!target)
        return false;
    if (header.bpp == 32) {
        // Scaled with its alpha, then composed over the viewer's background
        // at the thumbnail's size, as the viewer shows a page at that zoom.
        const int32_t scaledRow = rowBytes(width, 32);
        KezmemBlock scaled(static_cast<unsigned char*>(kezmem_malloc(imageBytes(scaledRow, height))));
        KezmemBlock composed(static_cast<unsigned char*>(kezmem_malloc(imageBytes(scaledRow, height))));
        if (!scaled || !composed ||
            scaleColor(pixels.get(), header.width, header.height, scaled.get(), width, height, 32,
                       kMitchell) != ScaleResult::Ok)
            return false;
        pixels.reset();
        composeOverBackground(scaled.get(), scaledRow, height, 32, 0, 0, width, height, background, 0, 0,
                              composed.get());
        const int32_t targetRow = rowBytes(width, 24);
        for (int y = 0; y < height; ++y) {
            const unsigned char* from = composed.get() + static_cast<size_t>(y) * scaledRow;
            unsigned char* to = target.get() + static_cast<size_t>(y) * targetRow;
            std::memset(to, 0, static_cast<size_t>(targetRow));
            for (int x = 0; x < width; ++x) {
                to[3 * x] = from[4 * x];
                to[3 * x + 1] = from[4 * x + 1];
                to[3 * x + 2] = from[4 * x + 2];
            }
        }
    } else {
        // The expansion replaces the block when it succeeds and leaves it
        // when not.
        if (!expandTo24Bit(header, palette, pixels))
            return false;
        const ScaleResult scaled =
            scaleColor(pixels.get(), header.width, header.height, target.get(), width, height, 24, kMitchell);
        pixels.reset();
        if (scaled != ScaleResult::Ok)
            return false;
    }
    BITMAPINFOHEADER2 info{};
    info.cbFix = sizeof info;
    info.cx = static_cast<ULONG>(width);
    info.cy = static_cast<ULONG>(height);
    info.cPlanes = 1;
    info.cBitCount = 24;
    info.ulCompression = 0;
    info.cbImage = static_cast<ULONG>(targetSize);
    HDC dc = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, 0);
    if (!dc)
        return false;
    SIZEL size{width, height};
    HPS space = GpiCreatePS(hab, dc, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    if (!space) {
        DevCloseDC(dc);
        return false;
    }
    *bitmap = GpiCreateBitmap(space, &info, CBM_INIT, target.get(), reinterpret_cast<PBITMAPINFO2>(&info));
    GpiSetBitmap(space, 0);
    GpiDestroyPS(space);
    DevCloseDC(dc);
    return *bitmap != 0;
}

bool KezSaveFileDialog::expandTo24Bit(KezHeader& header, const KezRgb* palette, KezmemBlock& pixels) {
    int bits = header.bpp;
    if (bits == 24)
        return true;
    if (bits != 1 && bits != 4 && bits != 8)
        return false;
    int32_t sourceRow = rowBytes(header.width, bits);
    int32_t targetRow = rowBytes(header.width, 24); // (w * 3 + 3) cut down to a multiple of 4
    int32_t total = imageBytes(targetRow, header.height);
    if (sourceRow < 0 || total <= 0)
        return false;
    KezmemBlock expanded(static_cast<unsigned char*>(kezmem_malloc(total)));
    if (!expanded)
        return false;
    unsigned char* out = expanded.get();
    const unsigned char* in = pixels.get();
    for (int y = 0; y < header.height; ++y) {
        const unsigned char* row = in + static_cast<size_t>(y) * sourceRow;
        unsigned char* to = out + static_cast<size_t>(y) * targetRow;
        for (int x = 0; x < header.width; ++x) {
            int index = bits == 8   ? row[x]
                        : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F
                                    : (row[x / 8] >> (7 - x % 8)) & 1;
            // Blue, green, red.
            *to++ = palette[index].b;
            *to++ = palette[index].g;
            *to++ = palette[index].r;
        }
    }
    pixels = std::move(expanded);
    header.bpp = 24;
    return true;
}
