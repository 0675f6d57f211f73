/* Graphics of the platform stand-in: device contexts, presentation spaces,
 * bitmaps, colours, boxes and text. Surfaces are 32-bit BGRA; coordinates are
 * pels with y growing upwards from the lower-left corner. */
#ifndef OS2_PMGPI_H
#define OS2_PMGPI_H

#include "os2def.h"

OS2_EXTERN_C_BEGIN

#define GPI_ERROR 0L
#define GPI_OK 1L
#define GPI_ALTERROR (-1L)
#define HBM_ERROR ((HBITMAP)-1)

/* ---- Device contexts ------------------------------------------------------ */
#define OD_QUEUED 2L
#define OD_DIRECT 5L
#define OD_INFO 6L
#define OD_METAFILE 7L
#define OD_MEMORY 8L

typedef PSZ* PDEVOPENDATA;

PLTAPI HDC APIENTRY DevOpenDC(HAB hab, LONG lType, PCSZ pszToken, LONG lCount, PDEVOPENDATA pdopData,
                              HDC hdcComp);
PLTAPI HDC APIENTRY DevCloseDC(HDC hdc);

/* ---- Presentation spaces --------------------------------------------------- */
#define PU_ARBITRARY 0x0004L
#define PU_PELS 0x0008L
#define PU_LOMETRIC 0x000CL
#define GPIT_NORMAL 0x0000L
#define GPIT_MICRO 0x1000L
#define GPIA_NOASSOC 0x0000L
#define GPIA_ASSOC 0x4000L

/* A presentation space for a memory device context (its bitmap is chosen
 * with GpiSetBitmap) or for a printer context from PltOpenPrinterDC. */
PLTAPI HPS APIENTRY GpiCreatePS(HAB hab, HDC hdc, PSIZEL psizlSize, ULONG flOptions);
PLTAPI BOOL APIENTRY GpiDestroyPS(HPS hps);
/* The page size in pels; returns the PU_ and GPI flags the space was made
 * with, GPI_ERROR for a bad handle. */
PLTAPI ULONG APIENTRY GpiQueryPS(HPS hps, PSIZEL psizlSize);
/* Saves colours, mix, position, colour table and font on a stack; returns
 * the new depth, GPI_ERROR on failure. GpiRestorePS with a negative id pops
 * that many levels, with a positive id returns to that level. */
PLTAPI LONG APIENTRY GpiSavePS(HPS hps);
PLTAPI BOOL APIENTRY GpiRestorePS(HPS hps, LONG lPSid);
PLTAPI BOOL APIENTRY GpiErase(HPS hps);

/* ---- Colours ------------------------------------------------------------ */
#define CLR_FALSE (-5L)
#define CLR_TRUE (-4L)
#define CLR_DEFAULT (-3L)
#define CLR_WHITE (-2L)
#define CLR_BLACK (-1L)
#define CLR_BACKGROUND 0L
#define CLR_BLUE 1L
#define CLR_RED 2L
#define CLR_PINK 3L
#define CLR_GREEN 4L
#define CLR_CYAN 5L
#define CLR_YELLOW 6L
#define CLR_NEUTRAL 7L
#define CLR_DARKGRAY 8L
#define CLR_DARKBLUE 9L
#define CLR_DARKRED 10L
#define CLR_DARKPINK 11L
#define CLR_DARKGREEN 12L
#define CLR_DARKCYAN 13L
#define CLR_BROWN 14L
#define CLR_PALEGRAY 15L

#define RGB_BLACK 0x00000000L
#define RGB_WHITE 0x00FFFFFFL
#define RGB_RED 0x00FF0000L
#define RGB_GREEN 0x0000FF00L
#define RGB_BLUE 0x000000FFL

#define LCOL_RESET 0x0001L
#define LCOL_PURECOLOR 0x0004L
/* LCOLF_CONSECRGB: alTable holds RGB values for the indices lStart on;
 * LCOLF_INDRGB: pairs of (index, RGB); LCOLF_RGB: RGB mode, every colour
 * value is an RGB value (red << 16 | green << 8 | blue). */
#define LCOLF_CONSECRGB 0L
#define LCOLF_INDRGB 1L
#define LCOLF_RGB 2L

PLTAPI BOOL APIENTRY GpiCreateLogColorTable(HPS hps, ULONG flOptions, LONG lFormat, LONG lStart, LONG lCount,
                                            PLONG alTable);
/* The colour index that shows rgb (in RGB mode rgb itself); GPI_ALTERROR on
 * failure. */
PLTAPI LONG APIENTRY GpiQueryColorIndex(HPS hps, ULONG flOptions, LONG lRgbColor);
PLTAPI LONG APIENTRY GpiQueryRGBColor(HPS hps, ULONG flOptions, LONG lColorIndex);
/* GpiSetColor sets the colour of lines, areas, text and of the 0 bits of a
 * 1-bit bitmap; GpiSetBackColor the colour of the 1 bits of a 1-bit bitmap. */
PLTAPI BOOL APIENTRY GpiSetColor(HPS hps, LONG lColor);
PLTAPI LONG APIENTRY GpiQueryColor(HPS hps);
PLTAPI BOOL APIENTRY GpiSetBackColor(HPS hps, LONG lColor);
PLTAPI LONG APIENTRY GpiQueryBackColor(HPS hps);

/* ---- Drawing ------------------------------------------------------------ */
#define DRO_FILL 1L
#define DRO_OUTLINE 2L
#define DRO_OUTLINEFILL 3L

PLTAPI BOOL APIENTRY GpiMove(HPS hps, PPOINTL pptlPoint);
PLTAPI BOOL APIENTRY GpiQueryCurrentPosition(HPS hps, PPOINTL pptlPoint);
/* A box from the current position to pptlPoint, both corners inclusive;
 * rounded corners are drawn square. */
PLTAPI LONG APIENTRY GpiBox(HPS hps, LONG lControl, PPOINTL pptlPoint, LONG lHRound, LONG lVRound);
/* A line from the current position to pptlEndPoint, both ends inclusive. */
PLTAPI LONG APIENTRY GpiLine(HPS hps, PPOINTL pptlEndPoint);
PLTAPI LONG APIENTRY GpiSetPel(HPS hps, PPOINTL pptlPoint);
/* The colour of a pel as RGB, CLR_NOINDEX (-254) outside the surface. */
#define CLR_NOINDEX (-254L)
PLTAPI LONG APIENTRY GpiQueryPel(HPS hps, PPOINTL pptlPoint);

/* ---- Bitmaps ------------------------------------------------------------ */
#define ROP_SRCCOPY 0x00CCL
#define ROP_SRCPAINT 0x00EEL
#define ROP_SRCAND 0x0088L
#define ROP_PATCOPY 0x00F0L
#define ROP_ZERO 0x0000L
#define ROP_ONE 0x00FFL
#define BBO_OR 0L
#define BBO_AND 1L
#define BBO_IGNORE 2L
#define CBM_INIT 0x0004L

#pragma pack(push, 1)
typedef struct _RGB2 {
    BYTE bBlue;
    BYTE bGreen;
    BYTE bRed;
    BYTE fcOptions;
} RGB2, *PRGB2;

typedef struct _BITMAPINFOHEADER2 {
    ULONG cbFix;
    ULONG cx;
    ULONG cy;
    USHORT cPlanes;
    USHORT cBitCount;
    ULONG ulCompression;
    ULONG cbImage;
    ULONG cxResolution;
    ULONG cyResolution;
    ULONG cclrUsed;
    ULONG cclrImportant;
    USHORT usUnits;
    USHORT usReserved;
    USHORT usRecording;
    USHORT usRendering;
    ULONG cSize1;
    ULONG cSize2;
    ULONG ulColorEncoding;
    ULONG ulIdentifier;
} BITMAPINFOHEADER2, *PBITMAPINFOHEADER2;

typedef struct _BITMAPINFO2 {
    ULONG cbFix;
    ULONG cx;
    ULONG cy;
    USHORT cPlanes;
    USHORT cBitCount;
    ULONG ulCompression;
    ULONG cbImage;
    ULONG cxResolution;
    ULONG cyResolution;
    ULONG cclrUsed;
    ULONG cclrImportant;
    USHORT usUnits;
    USHORT usReserved;
    USHORT usRecording;
    USHORT usRendering;
    ULONG cSize1;
    ULONG cSize2;
    ULONG ulColorEncoding;
    ULONG ulIdentifier;
    RGB2 argbColor[1];
} BITMAPINFO2, *PBITMAPINFO2;
#pragma pack(pop)

/* Draws pBits, a bottom-up bitmap of 1, 4, 8, 24, 32, 48 or 64 bits per pel
 * (rows padded to 4 bytes; 24 bits blue, green, red; 32 bits blue, green,
 * red, extra; 48 and 64 bits the same with 16-bit values, of which the high
 * byte is shown), whose header and colour table pbmi describes (the table
 * follows the cbFix bytes of the header; cclrUsed entries, or 2^bits when 0).
 * aptlPoints holds 4 points: target lower-left and upper-right (all edges
 * inclusive), source lower-left (inclusive) and upper-right (exclusive).
 * Different sizes stretch or compress by stepping. 1-bit bitmaps ignore their
 * colour table: 0 bits take the colour of GpiSetColor and 1 bits the colour of
 * GpiSetBackColor. Only ROP_SRCCOPY is supported. Returns GPI_OK, or
 * GPI_ERROR for a bad handle, header, point count or source rectangle. */
PLTAPI LONG APIENTRY GpiDrawBits(HPS hps, PVOID pBits, PBITMAPINFO2 pbmiInfoTable, LONG lCount,
                                 PPOINTL aptlPoints, LONG lRop, ULONG flOptions);
/* A bitmap of the header's size; with CBM_INIT filled from pbInitData as
 * GpiDrawBits would draw it (1-bit bitmaps through their colour table). */
PLTAPI HBITMAP APIENTRY GpiCreateBitmap(HPS hps, PBITMAPINFOHEADER2 pbmpNew, ULONG flOptions,
                                        PBYTE pbInitData, PBITMAPINFO2 pbmiInfoTable);
PLTAPI BOOL APIENTRY GpiDeleteBitmap(HBITMAP hbm);
/* Selects hbm (0: none) into a memory presentation space; returns the
 * previous bitmap, or HBM_ERROR. A bitmap is selected into one space at most. */
PLTAPI HBITMAP APIENTRY GpiSetBitmap(HPS hps, HBITMAP hbm);
PLTAPI BOOL APIENTRY GpiQueryBitmapParameters(HBITMAP hbm, PBITMAPINFOHEADER2 pbmpData);
/* Reads lScans rows from row lScanStart (bottom-up) of the bitmap selected in
 * hps into pbBuffer, as 24 or 32 bits per pel (pbmi->cBitCount). Returns the
 * rows read, GPI_ALTERROR on failure. */
PLTAPI LONG APIENTRY GpiQueryBitmapBits(HPS hps, LONG lScanStart, LONG lScans, PBYTE pbBuffer,
                                        PBITMAPINFO2 pbmi);
/* Copies from hpsSource (a memory space) into hpsTarget: 3 points (target
 * lower-left and upper-right inclusive, source lower-left) or 4 points
 * (source upper-right exclusive, stretching). ROP_SRCCOPY only. */
PLTAPI LONG APIENTRY GpiBitBlt(HPS hpsTarget, HPS hpsSource, LONG lCount, PPOINTL aptlPoints, LONG lRop,
                               ULONG flOptions);

#define DBM_NORMAL 0x0000L
#define DBM_STRETCH 0x0004L
/* Draws hbm's pwrcSrc part (null: all) at pptlDst, or stretched into
 * (PRECTL)pptlDst with DBM_STRETCH. */
PLTAPI BOOL APIENTRY WinDrawBitmap(HPS hpsDst, HBITMAP hbm, PRECTL pwrcSrc, PPOINTL pptlDst, LONG clrFore,
                                   LONG clrBack, ULONG fl);

/* ---- Text --------------------------------------------------------------- */
/* Fonts are chosen by presentation parameter or GpiSetFontNameSize as
 * "points.face" ("9.WarpSans"); every face maps to DejaVu Sans at that point
 * size at 96 pels per inch, and "Bold" in the face name to its bold cut. */
#define FACESIZE 32
typedef struct _FONTMETRICS {
    CHAR szFamilyname[FACESIZE];
    CHAR szFacename[FACESIZE];
    LONG lMaxAscender;
    LONG lMaxDescender;
    LONG lMaxBaselineExt;
    LONG lAveCharWidth;
    LONG lMaxCharInc;
    LONG lEmHeight;
    LONG lInternalLeading;
    LONG lExternalLeading;
} FONTMETRICS, *PFONTMETRICS;

PLTAPI BOOL APIENTRY GpiSetFontNameSize(HPS hps, PCSZ pszNameSize);
PLTAPI BOOL APIENTRY GpiQueryFontMetrics(HPS hps, LONG lMetricsLength, PFONTMETRICS pfmMetrics);
/* Draws lCount bytes of UTF-8 or Latin-1 text (a byte sequence that is not
 * UTF-8 is read as Latin-1) with its baseline starting at pptlPoint, in the
 * current colour. */
PLTAPI LONG APIENTRY GpiCharStringAt(HPS hps, PPOINTL pptlPoint, LONG lCount, PCSZ pchString);
PLTAPI LONG APIENTRY GpiCharString(HPS hps, LONG lCount, PCSZ pchString);

#define TXTBOX_TOPLEFT 0L
#define TXTBOX_BOTTOMLEFT 1L
#define TXTBOX_TOPRIGHT 2L
#define TXTBOX_BOTTOMRIGHT 3L
#define TXTBOX_CONCAT 4L
#define TXTBOX_COUNT 5L
PLTAPI BOOL APIENTRY GpiQueryTextBox(HPS hps, LONG lCount1, PCSZ pchString, LONG lCount2, PPOINTL aptlPoints);

#define DT_LEFT 0x0000
#define DT_QUERYEXTENT 0x0002
#define DT_CENTER 0x0100
#define DT_RIGHT 0x0200
#define DT_TOP 0x0000
#define DT_VCENTER 0x0400
#define DT_BOTTOM 0x0800
#define DT_ERASERECT 0x8000
#define DT_MNEMONIC 0x2000
/* Draws one line of text (lCount -1: up to the terminating zero) aligned in
 * prcl; DT_MNEMONIC hides "~" and underlines the next character; returns the
 * characters drawn. */
PLTAPI LONG APIENTRY WinDrawText(HPS hps, LONG cchText, PCSZ lpchText, PRECTL prcl, LONG clrFore,
                                 LONG clrBack, ULONG flCmd);

OS2_EXTERN_C_END

#endif
