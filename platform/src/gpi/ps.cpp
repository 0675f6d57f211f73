// Device contexts, presentation spaces, colours, boxes, lines and bitmaps.
#include "ps.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace pm {

namespace {

// Implements the OS/2 drawing calls on top of in-memory 32-bit surfaces. Device contexts,
// presentation spaces and bitmaps live in handle maps inside the shared state; each exported call
// locks State::mutex, while the helpers in namespace pm take no lock and rely on the caller
// holding it. A drawing call looks up its space, has resolveTarget turn it into a surface, an
// origin and a clip region, shifts its coordinates by that origin, and writes through plot,
// fillBox or blitBits. Colours are stored as the caller gave them and resolved only when something
// is drawn.
constexpr LONG kMaxBitmapSide = 32768;
// Bounds the area as well as the sides: 32768 x 4096 is exactly 2^27 pels and passes, while 32768
// x 32768 passes the side test but is refused here.
constexpr uint64_t kMaxBitmapPels = 1ULL << 27; // 512 MB of BGRA

// Entries are 0xRRGGBB without alpha, indexed by colour number; defaultColor adds the opaque top
// byte, and GpiQueryColorIndex compares against the bare values.
const uint32_t kDefaultTable[16] = {0xFFFFFF, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF,
                                    0xFFFF00, 0x000000, 0x808080, 0x000080, 0x800000, 0x800080,
                                    0x008000, 0x008080, 0x808000, 0xCCCCCC};

std::shared_ptr<PresentationSpace> spaceHandle(HPS hps) {
    auto& spaces = state().spaces;
    auto it = spaces.find(hps);
    return it == spaces.end() ? nullptr : it->second;
}

// CLR_DEFAULT means black as a foreground and white as a background. resolveColor cannot tell the
// two apart and would answer black, so the case has to be settled before calling it.
uint32_t colorOf(const PresentationSpace& ps, LONG value, bool back) {
    if (value == CLR_DEFAULT)
        return back ? 0xFFFFFFFF : 0xFF000000;
    return resolveColor(ps, value);
}

// Writes one pel if a clip rectangle holds it and silently drops it otherwise. The row access has
// no bounds check of its own, so the clip must lie within the surface, which resolveTarget
// ensures.
void plot(Target& t, LONG x, LONG y, uint32_t c) {
    for (const RECTL& r : t.clip)
        if (contains(r, x, y)) {
            t.surface->row(y)[x] = c;
            return;
        }
}

// The + 1 converts to the exclusive upper-right edge of a RECTL, so x0 == x1 still fills a column
// one pel wide.
void fillBox(Target& t, LONG x0, LONG y0, LONG x1, LONG y1, uint32_t c) {
    // Inclusive corners in surface coordinates.
    fillRegion(*t.surface, t.clip, RECTL{x0, y0, x1 + 1, y1 + 1}, c);
}

// Returns null for a zero, negative or oversized side and also when memory runs out, so callers
// have one failure to test and bad_alloc does not leave the extern "C" functions. New bitmaps
// start out opaque white.
std::shared_ptr<Bitmap> makeBitmap(LONG cx, LONG cy) {
    if (cx <= 0 || cy <= 0 || cx > kMaxBitmapSide || cy > kMaxBitmapSide ||
        static_cast<uint64_t>(cx) * static_cast<uint64_t>(cy) > kMaxBitmapPels)
        return nullptr;
    try {
        auto bm = std::make_shared<Bitmap>();
        bm->surface.resize(cx, cy, 0xFFFFFFFF);
        return bm;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Describes a surface as blitBits input without copying it, so the surface must outlive the result
// and keep its size.
SourceBits surfaceSource(const Surface& s) {
    SourceBits src{};
    src.bits = reinterpret_cast<const uint8_t*>(s.row(0));
    src.width = s.width;
    src.height = s.height;
    src.bitCount = 32;
    // Row 0 is the bottom row and lies last in memory, so the row above it is at a lower address.
    // A surface 10 pels wide gives a stride of -40 bytes.
    src.stride = -static_cast<ptrdiff_t>(s.width) * 4;
    src.monoUsesColors = false;
    return src;
}

} // namespace

// The named values are tested before the range check, and an index outside 0 to 15 falls back to
// black instead of failing.
uint32_t defaultColor(LONG index) {
    if (index == CLR_WHITE)
        return 0xFFFFFFFF;
    if (index == CLR_BLACK || index == CLR_DEFAULT)
        return 0xFF000000;
    if (index >= 0 && index < 16)
        return 0xFF000000 | kDefaultTable[index];
    return 0xFF000000;
}

// The order decides the meaning: named colours hold in both modes, RGB mode then takes the value
// literally, and index mode tries the caller's table before the defaults. With no table entry, 2
// gives 0xFFFF0000; in RGB mode the same 2 gives 0xFF000002.
uint32_t resolveColor(const PresentationSpace& ps, LONG value) {
    if (value == CLR_WHITE || value == CLR_BLACK || value == CLR_DEFAULT)
        return defaultColor(value);
    if (ps.attrs.rgbMode)
        return 0xFF000000 | (static_cast<uint32_t>(value) & 0xFFFFFF);
    auto it = ps.attrs.table.find(value);
    if (it != ps.attrs.table.end())
        return 0xFF000000 | it->second;
    return defaultColor(value);
}

// The raw pointer is kept alive only by the entry in the spaces map. Use it while the mutex is
// held and not after destroySpace has run for that handle.
PresentationSpace* findSpace(HPS hps) {
    return spaceHandle(hps).get();
}

bool resolveTarget(PresentationSpace& ps, Target& t) {
    t.clip.clear();
    switch (ps.kind) {
    case PsKind::Window: {
        Window* w = findWindow(ps.hwnd);
        if (!w || w->destroying)
            return false;
        t.surface = &state().desktop;
        t.origin = screenOrigin(w);
        t.clip = visibleRegion(w);
        // A popup reaching past the desktop draws into its own surface.
        for (Window* top = w; top && top->hwnd != HWND_DESKTOP; top = findWindow(top->parent))
            if (top->ownSurface && top->parent == HWND_DESKTOP) {
                t.surface = top->ownSurface.get();
                Region local;
                for (const RECTL& r : t.clip)
                    local.push_back(offset(r, -top->x, -top->y));
                t.clip = local;
                t.origin = POINTL{t.origin.x - top->x, t.origin.y - top->y};
            }
        t.clip = intersect(t.clip, t.surface->rect());
        if (ps.paintClip)
            t.clip = intersect(t.clip, offset(*ps.paintClip, t.origin.x, t.origin.y));
        markDisplayDirty();
        return true;
    }
    case PsKind::Memory:
    case PsKind::Printer:
        if (!ps.bitmap)
            return false;
        t.surface = &ps.bitmap->surface;
        t.origin = POINTL{0, 0};
        t.clip = Region{t.surface->rect()};
        return true;
    }
    return false;
}

// Returns 0 for a missing or dying window. The clip rectangle is copied, so the caller's pointer
// need not outlive the call.
HPS createWindowSpace(HWND hwnd, const RECTL* paintClip, bool fromBeginPaint) {
    Window* w = findWindow(hwnd);
    if (!w || w->destroying)
        return 0;
    auto ps = std::make_shared<PresentationSpace>();
    ps->handle = newHandle();
    ps->kind = PsKind::Window;
    ps->hwnd = w->hwnd;
    if (paintClip)
        ps->paintClip = *paintClip;
    ps->fromBeginPaint = fromBeginPaint;
    ps->options = PU_PELS | GPIT_MICRO;
    state().spaces[ps->handle] = ps;
    return ps->handle;
}

void destroySpace(HPS hps) {
    auto ps = spaceHandle(hps);
    if (!ps)
        return;
    // Frees the bitmap for deletion or for selection elsewhere. A printer space shares its
    // context's page, which is never marked as selected, so it is left alone.
    if (ps->bitmap && ps->kind == PsKind::Memory)
        ps->bitmap->selectedIn = 0;
    state().spaces.erase(hps);
}

// The space's own font wins, then the nearest window up the parent chain that has one, then the
// system font. The desktop's font is still consulted before the climb stops there.
std::string spaceFont(const PresentationSpace& ps) {
    if (!ps.attrs.font.empty())
        return ps.attrs.font;
    if (ps.kind == PsKind::Window)
        for (Window* w = findWindow(ps.hwnd); w; w = findWindow(w->parent)) {
            if (!w->font.empty())
                return w->font;
            if (w->hwnd == HWND_DESKTOP)
                break;
        }
    return "9.WarpSans";
}

} // namespace pm

using namespace pm;

extern "C" {

HDC APIENTRY DevOpenDC(HAB, LONG lType, PCSZ, LONG, PDEVOPENDATA, HDC) {
    if (lType != OD_MEMORY && lType != OD_INFO)
        return 0; // printers come from PltCreatePrinterDC
    std::lock_guard lock(state().mutex);
    ensureInitialised();
    auto dc = std::make_shared<DeviceContext>();
    dc->handle = newHandle();
    dc->type = lType;
    state().contexts[dc->handle] = dc;
    return dc->handle;
}

HDC APIENTRY DevCloseDC(HDC hdc) {
    std::lock_guard lock(state().mutex);
    auto it = state().contexts.find(hdc);
    if (it == state().contexts.end())
        return 0;
    // The stored handle is looked up as well as tested, so one left over from a space that no
    // longer exists does not block closing.
    if (it->second->ps && findSpace(it->second->ps))
        return 0; // a presentation space is still associated
    state().contexts.erase(it);
    return 1;
}

// Needs an existing context and GPIA_ASSOC, and allows one live space per context.
HPS APIENTRY GpiCreatePS(HAB, HDC hdc, PSIZEL psizlSize, ULONG flOptions) {
    std::lock_guard lock(state().mutex);
    auto it = state().contexts.find(hdc);
    if (it == state().contexts.end() || !(flOptions & GPIA_ASSOC))
        return 0;
    auto& dc = it->second;
    if (dc->ps && findSpace(dc->ps))
        return 0;
    auto ps = std::make_shared<PresentationSpace>();
    ps->handle = newHandle();
    ps->hdc = hdc;
    ps->options = flOptions;
    if (psizlSize)
        ps->page = *psizlSize;
    // A context with a page gives a printer space that draws straight into that page, whose size
    // replaces the one the caller asked for. Otherwise the space has no bitmap, and drawing fails
    // until GpiSetBitmap selects one.
    if (dc->page) {
        ps->kind = PsKind::Printer;
        ps->bitmap = dc->page;
        ps->page = SIZEL{dc->page->surface.width, dc->page->surface.height};
    } else {
        ps->kind = PsKind::Memory;
    }
    dc->ps = ps->handle;
    state().spaces[ps->handle] = ps;
    return ps->handle;
}

BOOL APIENTRY GpiDestroyPS(HPS hps) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || ps->kind == PsKind::Window)
        return FALSE;
    // The context link is cleared first because ps dangles once destroySpace has erased the map
    // entry.
    if (auto it = state().contexts.find(ps->hdc); it != state().contexts.end())
        it->second->ps = 0;
    destroySpace(hps);
    return TRUE;
}

ULONG APIENTRY GpiQueryPS(HPS hps, PSIZEL psizlSize) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps)
        return GPI_ERROR;
    SIZEL size = ps->page;
    // A window space reports the window's present size. Other spaces report their page, or the
    // bitmap's size if either page side is 0: a 0 x 200 page with a 64 x 48 bitmap answers 64 x
    // 48.
    if (ps->kind == PsKind::Window) {
        Window* w = findWindow(ps->hwnd);
        size = w ? SIZEL{w->cx, w->cy} : SIZEL{0, 0};
    } else if ((size.cx == 0 || size.cy == 0) && ps->bitmap) {
        size = SIZEL{ps->bitmap->surface.width, ps->bitmap->surface.height};
    }
    if (psizlSize)
        *psizlSize = size;
    return ps->options ? ps->options : (PU_PELS | GPIT_MICRO);
}

// Saves only the attributes: colours, colour table, position and font. The selected bitmap is not
// part of it. The returned depth counts from 1 and is the id GpiRestorePS accepts.
LONG APIENTRY GpiSavePS(HPS hps) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps)
        return GPI_ERROR;
    ps->saved.push_back(ps->attrs);
    return static_cast<LONG>(ps->saved.size());
}

BOOL APIENTRY GpiRestorePS(HPS hps, LONG lPSid) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || lPSid == 0)
        return FALSE;
    LONG depth = static_cast<LONG>(ps->saved.size());
    // A negative id counts back from the newest save. With three saves, -1 gives level 3 and -3
    // gives level 1, while -4 gives 0 and is refused.
    LONG level = lPSid < 0 ? depth + lPSid + 1 : lPSid; // the saved level to return to
    if (level < 1 || level > depth)
        return FALSE;
    ps->attrs = ps->saved[level - 1];
    // Drops the restored level together with all newer ones, so a level can be restored only once.
    ps->saved.resize(level - 1);
    return TRUE;
}

// Paints the clip region opaque white, whatever background colour is set.
BOOL APIENTRY GpiErase(HPS hps) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    Target t;
    if (!ps || !resolveTarget(*ps, t))
        return FALSE;
    for (const RECTL& r : t.clip)
        fillRegion(*t.surface, t.clip, r, 0xFFFFFFFF);
    return TRUE;
}

// Without LCOL_RESET, new entries are merged over those already in the table.
BOOL APIENTRY GpiCreateLogColorTable(HPS hps, ULONG flOptions, LONG lFormat, LONG lStart, LONG lCount,
                                     PLONG alTable) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || lCount < 0 || lCount > 65536 || (lCount > 0 && !alTable && lFormat != LCOLF_RGB))
        return FALSE;
    if (flOptions & LCOL_RESET) {
        ps->attrs.table.clear();
        ps->attrs.rgbMode = false;
    }
    switch (lFormat) {
    case LCOLF_RGB:
        // The table is kept but ignored in RGB mode. A later index format without LCOL_RESET
        // brings its entries back into use.
        ps->attrs.rgbMode = true;
        return TRUE;
    case LCOLF_CONSECRGB:
        if (lStart < 0)
            return FALSE;
        ps->attrs.rgbMode = false;
        // Entries get consecutive indexes: lStart 16 with lCount 2 sets 16 and 17.
        for (LONG i = 0; i < lCount; ++i)
            ps->attrs.table[lStart + i] = static_cast<uint32_t>(alTable[i]) & 0xFFFFFF;
        return TRUE;
    case LCOLF_INDRGB:
        // The array holds index and colour pairs, and lCount counts single values, so it must be
        // even.
        if (lCount % 2)
            return FALSE;
        ps->attrs.rgbMode = false;
        for (LONG i = 0; i < lCount; i += 2) {
            if (alTable[i] < 0)
                return FALSE;
            ps->attrs.table[alTable[i]] = static_cast<uint32_t>(alTable[i + 1]) & 0xFFFFFF;
        }
        return TRUE;
    default:
        return FALSE;
    }
}

LONG APIENTRY GpiQueryColorIndex(HPS hps, ULONG, LONG lRgbColor) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || lRgbColor < 0 || lRgbColor > 0xFFFFFF)
        return GPI_ALTERROR;
    if (ps->attrs.rgbMode)
        return lRgbColor;
    // The nearest colour of the logical table, then of the default entries.
    auto distance = [](uint32_t a, uint32_t b) {
        // Squared distance over the three channels is enough for ranking. Its largest value, 3 *
        // 255 * 255 = 195075, fits an int easily.
        int dr = int((a >> 16) & 255) - int((b >> 16) & 255);
        int dg = int((a >> 8) & 255) - int((b >> 8) & 255);
        int db = int(a & 255) - int(b & 255);
        return dr * dr + dg * dg + db * db;
    };
    uint32_t want = static_cast<uint32_t>(lRgbColor);
    LONG best = 0;
    int bestDistance = INT32_MAX;
    for (auto& [index, rgb] : ps->attrs.table) {
        int d = distance(rgb, want);
        // The strict comparison lets the first of equal matches win, so table entries beat
        // defaults and lower indexes beat higher ones.
        if (d < bestDistance) {
            best = index;
            bestDistance = d;
        }
    }
    for (LONG i = 0; i < 16; ++i) {
        // An index the caller has redefined no longer names its default colour, so that default
        // must not compete. With an empty table, 0x0000F0 is 225 away from entry 1 and 12544 from
        // entry 9, so the answer is 1.
        if (ps->attrs.table.count(i))
            continue;
        int d = distance(kDefaultTable[i], want);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

LONG APIENTRY GpiQueryRGBColor(HPS hps, ULONG, LONG lColorIndex) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps)
        return GPI_ALTERROR;
    // Removing the alpha byte keeps the result non-negative, apart from the error value.
    return static_cast<LONG>(resolveColor(*ps, lColorIndex) & 0xFFFFFF);
}

BOOL APIENTRY GpiSetColor(HPS hps, LONG lColor) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps)
        return FALSE;
    // Stored unresolved and unchecked, so a later change of colour table or RGB mode also changes
    // what this value draws.
    ps->attrs.color = lColor;
    return TRUE;
}

LONG APIENTRY GpiQueryColor(HPS hps) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    return ps ? ps->attrs.color : CLR_NOINDEX;
}

BOOL APIENTRY GpiSetBackColor(HPS hps, LONG lColor) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps)
        return FALSE;
    ps->attrs.backColor = lColor;
    return TRUE;
}

LONG APIENTRY GpiQueryBackColor(HPS hps) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    return ps ? ps->attrs.backColor : CLR_NOINDEX;
}

BOOL APIENTRY GpiMove(HPS hps, PPOINTL pptlPoint) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || !pptlPoint)
        return FALSE;
    // Kept exactly as given; GpiBox and GpiLine clamp their own copies when they draw.
    ps->attrs.position = *pptlPoint;
    return TRUE;
}

BOOL APIENTRY GpiQueryCurrentPosition(HPS hps, PPOINTL pptlPoint) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || !pptlPoint)
        return FALSE;
    *pptlPoint = ps->attrs.position;
    return TRUE;
}

// Draws between the current position and the given point, with the corners in any order and both
// edges included. The current position does not move.
LONG APIENTRY GpiBox(HPS hps, LONG lControl, PPOINTL pptlPoint, LONG, LONG) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || !pptlPoint || lControl < DRO_FILL || lControl > DRO_OUTLINEFILL)
        return GPI_ERROR;
    Target t;
    if (!resolveTarget(*ps, t))
        return GPI_ERROR;
    POINTL a{clampCoord(ps->attrs.position.x), clampCoord(ps->attrs.position.y)};
    POINTL b{clampCoord(pptlPoint->x), clampCoord(pptlPoint->y)};
    LONG x0 = std::min(a.x, b.x) + t.origin.x, x1 = std::max(a.x, b.x) + t.origin.x;
    LONG y0 = std::min(a.y, b.y) + t.origin.y, y1 = std::max(a.y, b.y) + t.origin.y;
    uint32_t c = colorOf(*ps, ps->attrs.color, false);
    // DRO_FILL is a bit that DRO_OUTLINEFILL also contains. Border and interior share one colour,
    // so a single solid fill serves both.
    if (lControl & DRO_FILL) {
        fillBox(t, x0, y0, x1, y1, c);
    } else {
        // Four strips one pel thick; they overlap at the corners, which does no harm because the
        // colour is the same.
        fillBox(t, x0, y0, x1, y0, c);
        fillBox(t, x0, y1, x1, y1, c);
        fillBox(t, x0, y0, x0, y1, c);
        fillBox(t, x1, y0, x1, y1, c);
    }
    return GPI_OK;
}

LONG APIENTRY GpiLine(HPS hps, PPOINTL pptlEndPoint) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || !pptlEndPoint)
        return GPI_ERROR;
    Target t;
    if (!resolveTarget(*ps, t))
        return GPI_ERROR;
    uint32_t c = colorOf(*ps, ps->attrs.color, false);
    LONG x0 = clampCoord(ps->attrs.position.x) + t.origin.x,
         y0 = clampCoord(ps->attrs.position.y) + t.origin.y;
    LONG x1 = clampCoord(pptlEndPoint->x) + t.origin.x, y1 = clampCoord(pptlEndPoint->y) + t.origin.y;
    // The current position moves to the unclamped end point, and only after the target has
    // resolved, so a failed call leaves it unchanged. The start was read above and must stay ahead
    // of this.
    ps->attrs.position = *pptlEndPoint;
    // Horizontal and vertical lines, and single points, are filled as boxes, which spares a clip
    // search for each pel.
    if (x0 == x1 || y0 == y1) {
        fillBox(t, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), c);
        return GPI_OK;
    }
    // Bresenham's algorithm for all directions, with dy held negative so that one error term
    // serves both axes. From (0, 0) to (3, 1), err starts at 2 and the pels are (0, 0), (1, 0),
    // (2, 1) and (3, 1). The loop also ends after 65536 pels.
    LONG dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    LONG sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
    for (LONG n = 0; n < 1 << 16; ++n) {
        plot(t, x0, y0, c);
        if (x0 == x1 && y0 == y1)
            break;
        // Taken once before either step: both tests must use the old error, even though the first
        // one changes err.
        LONG e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    return GPI_OK;
}

LONG APIENTRY GpiSetPel(HPS hps, PPOINTL pptlPoint) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || !pptlPoint)
        return GPI_ERROR;
    Target t;
    if (!resolveTarget(*ps, t))
        return GPI_ERROR;
    // A point outside the clip is dropped by plot, and the call still returns GPI_OK.
    plot(t, pptlPoint->x + t.origin.x, pptlPoint->y + t.origin.y, colorOf(*ps, ps->attrs.color, false));
    return GPI_OK;
}

LONG APIENTRY GpiQueryPel(HPS hps, PPOINTL pptlPoint) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || !pptlPoint)
        return CLR_NOINDEX;
    Target t;
    if (!resolveTarget(*ps, t))
        return CLR_NOINDEX;
    LONG x = pptlPoint->x + t.origin.x, y = pptlPoint->y + t.origin.y;
    // Row access is unchecked, so the point must lie on the surface. The clip region plays no part
    // in reading.
    if (!contains(t.surface->rect(), x, y))
        return CLR_NOINDEX;
    return static_cast<LONG>(t.surface->row(y)[x] & 0xFFFFFF);
}

HBITMAP APIENTRY GpiCreateBitmap(HPS hps, PBITMAPINFOHEADER2 pbmpNew, ULONG flOptions, PBYTE pbInitData,
                                 PBITMAPINFO2 pbmiInfoTable) {
    std::lock_guard lock(state().mutex);
    // 16 bytes is the shortest header that reaches through cx, cy, the plane count and the bit
    // count.
    if (!findSpace(hps) || !pbmpNew || pbmpNew->cbFix < 16)
        return 0;
    auto bm = makeBitmap(static_cast<LONG>(pbmpNew->cx), static_cast<LONG>(pbmpNew->cy));
    if (!bm)
        return 0;
    if (flOptions & CBM_INIT) {
        SourceBits src;
        if (!pbInitData || !pbmiInfoTable || !readBitmapHeader(pbmiInfoTable, pbInitData, src))
            return 0;
        src.monoUsesColors = false;
        Target t{&bm->surface, {0, 0}, Region{bm->surface.rect()}};
        // Only the common lower-left part is copied, unscaled. A 100 x 50 source in an 80 x 60
        // bitmap fills 80 x 50 and leaves the top ten rows white. The target rectangle is
        // inclusive and the source exclusive, hence w - 1 against w.
        LONG w = std::min(src.width, bm->surface.width), h = std::min(src.height, bm->surface.height);
        blitBits(t, src, RECTL{0, 0, w - 1, h - 1}, RECTL{0, 0, w, h}, 0, 0);
    }
    // Registered last, so a failed initialisation leaves no handle behind and the bitmap frees
    // itself.
    bm->handle = newHandle();
    state().bitmaps[bm->handle] = bm;
    return bm->handle;
}

BOOL APIENTRY GpiDeleteBitmap(HBITMAP hbm) {
    std::lock_guard lock(state().mutex);
    auto it = state().bitmaps.find(hbm);
    // A bitmap selected into a memory space cannot be deleted until it is deselected or that space
    // is destroyed.
    if (it == state().bitmaps.end() || it->second->selectedIn)
        return FALSE;
    state().bitmaps.erase(it);
    return TRUE;
}

// Selects a bitmap into a memory space and returns the previous one, or 0 if there was none;
// passing 0 just deselects. A bitmap can be in one space at a time, and every check comes before
// the first change.
HBITMAP APIENTRY GpiSetBitmap(HPS hps, HBITMAP hbm) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || ps->kind != PsKind::Memory)
        return HBM_ERROR;
    std::shared_ptr<Bitmap> bm;
    if (hbm) {
        auto it = state().bitmaps.find(hbm);
        if (it == state().bitmaps.end())
            return HBM_ERROR;
        bm = it->second;
        if (bm->selectedIn && bm->selectedIn != hps)
            return HBM_ERROR;
    }
    HBITMAP previous = ps->bitmap ? ps->bitmap->handle : 0;
    // The old mark is cleared before the new one is set. In the other order, selecting the same
    // bitmap again would leave it unmarked and open to deletion.
    if (ps->bitmap)
        ps->bitmap->selectedIn = 0;
    ps->bitmap = bm;
    if (bm)
        bm->selectedIn = hps;
    return previous;
}

BOOL APIENTRY GpiQueryBitmapParameters(HBITMAP hbm, PBITMAPINFOHEADER2 pbmpData) {
    std::lock_guard lock(state().mutex);
    auto it = state().bitmaps.find(hbm);
    if (it == state().bitmaps.end() || !pbmpData || pbmpData->cbFix < 16)
        return FALSE;
    // The caller's cbFix limits how much is written back: 16 yields just the leading fields, and
    // anything past the full structure stays untouched.
    ULONG cbFix = std::min<ULONG>(pbmpData->cbFix, sizeof(BITMAPINFOHEADER2));
    BITMAPINFOHEADER2 h{};
    h.cbFix = cbFix;
    h.cx = static_cast<ULONG>(it->second->surface.width);
    h.cy = static_cast<ULONG>(it->second->surface.height);
    h.cPlanes = 1;
    h.cBitCount = 32;
    std::memcpy(pbmpData, &h, cbFix);
    return TRUE;
}

// Copies rows upward from lScanStart, row 0 being the bottom, and returns how many were copied.
// The caller sets cBitCount to 24 or 32 and supplies a buffer that holds that many padded rows.
LONG APIENTRY GpiQueryBitmapBits(HPS hps, LONG lScanStart, LONG lScans, PBYTE pbBuffer, PBITMAPINFO2 pbmi) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hps);
    if (!ps || !ps->bitmap || !pbBuffer || !pbmi || lScanStart < 0 || lScans < 0)
        return GPI_ALTERROR;
    int bits = pbmi->cBitCount;
    if (bits != 24 && bits != 32)
        return GPI_ALTERROR;
    const Surface& s = ps->bitmap->surface;
    // Rows are padded to 4 bytes: 5 pels at 24 bits take 15 bytes and occupy 16.
    size_t stride = ((static_cast<size_t>(s.width) * bits + 31) / 32) * 4;
    // Rows past the top are left out: height 10, start 8 and 5 scans give 2, and a start beyond
    // the height gives 0.
    LONG rows = std::max<LONG>(0, std::min(lScans, s.height - lScanStart));
    for (LONG r = 0; r < rows; ++r) {
        const uint32_t* in = s.row(lScanStart + r);
        uint8_t* out = pbBuffer + static_cast<size_t>(r) * stride;
        std::memset(out, 0, stride);
        for (LONG x = 0; x < s.width; ++x) {
            uint32_t p = in[x];
            uint8_t* o = out + static_cast<size_t>(x) * (bits / 8);
            o[0] = p & 255;
            o[1] = (p >> 8) & 255;
            o[2] = (p >> 16) & 255;
            if (bits == 32)
                o[3] = 0;
        }
    }
    pbmi->cx = static_cast<ULONG>(s.width);
    pbmi->cy = static_cast<ULONG>(s.height);
    return rows;
}

// The first two points are the target corners, both inclusive. The third is the source's
// lower-left corner and the optional fourth its exclusive upper-right. The source space must have
// a bitmap, so a window space cannot be one.
LONG APIENTRY GpiBitBlt(HPS hpsTarget, HPS hpsSource, LONG lCount, PPOINTL aptlPoints, LONG lRop, ULONG) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* dst = findSpace(hpsTarget);
    PresentationSpace* srcPs = findSpace(hpsSource);
    if (!dst || !srcPs || !srcPs->bitmap || !aptlPoints || (lCount != 3 && lCount != 4) ||
        lRop != ROP_SRCCOPY)
        return GPI_ERROR;
    Target t;
    if (!resolveTarget(*dst, t))
        return GPI_ERROR;
    const POINTL* p = aptlPoints;
    RECTL d{p[0].x + t.origin.x, p[0].y + t.origin.y, p[1].x + t.origin.x, p[1].y + t.origin.y};
    if (d.xRight < d.xLeft || d.yTop < d.yBottom)
        return GPI_ERROR;
    // With three points the source takes the target's size, and the + 1 turns inclusive corners
    // into an exclusive edge: target (10, 10) to (19, 14) with source (0, 0) reads {0, 0, 10, 5}.
    RECTL s{p[2].x, p[2].y, p[2].x + (d.xRight - d.xLeft + 1), p[2].y + (d.yTop - d.yBottom + 1)};
    if (lCount == 4)
        s = RECTL{p[2].x, p[2].y, p[3].x, p[3].y};
    // A copy within one surface reads from a snapshot.
    Surface snapshot;
    const Surface* from = &srcPs->bitmap->surface;
    if (from == t.surface) {
        snapshot = *from;
        from = &snapshot;
    }
    SourceBits src = surfaceSource(*from);
    // A source reaching outside its bitmap fails the whole call; WinDrawBitmap trims it instead.
    if (empty(s) || s.xLeft < 0 || s.yBottom < 0 || s.xRight > src.width || s.yTop > src.height)
        return GPI_ERROR;
    blitBits(t, src, d, s, 0, 0);
    return GPI_OK;
}

BOOL APIENTRY WinDrawBitmap(HPS hpsDst, HBITMAP hbm, PRECTL pwrcSrc, PPOINTL pptlDst, LONG, LONG, ULONG fl) {
    std::lock_guard lock(state().mutex);
    PresentationSpace* ps = findSpace(hpsDst);
    auto it = state().bitmaps.find(hbm);
    if (!ps || it == state().bitmaps.end() || !pptlDst)
        return FALSE;
    Target t;
    if (!resolveTarget(*ps, t))
        return FALSE;
    const Surface& bs = it->second->surface;
    RECTL s = pwrcSrc ? intersect(*pwrcSrc, bs.rect()) : bs.rect();
    if (empty(s))
        return FALSE;
    RECTL d;
    if (fl & DBM_STRETCH) {
        // With DBM_STRETCH, pptlDst must point to a whole RECTL, not a single point. Its
        // upper-right corner is exclusive, so 1 is taken off for blitBits.
        const RECTL* r = reinterpret_cast<const RECTL*>(pptlDst);
        d = RECTL{r->xLeft, r->yBottom, r->xRight - 1, r->yTop - 1};
    } else {
        d = RECTL{pptlDst->x, pptlDst->y, pptlDst->x + (s.xRight - s.xLeft) - 1,
                  pptlDst->y + (s.yTop - s.yBottom) - 1};
    }
    // An empty target rectangle counts as success with nothing to draw, whereas an empty source
    // above is a failure.
    if (d.xRight < d.xLeft || d.yTop < d.yBottom)
        return TRUE;
    d = offset(d, t.origin.x, t.origin.y);
    Surface snapshot;
    const Surface* from = &bs;
    // The bitmap may be the one selected into the target space; reading from a copy keeps pels
    // already drawn from being read back as source.
    if (from == t.surface) {
        snapshot = bs;
        from = &snapshot;
    }
    blitBits(t, surfaceSource(*from), d, s, 0, 0);
    return TRUE;
}

} // extern "C"
