// The viewer's three small windows: image information, preferences and the
// About box. Both dialogs are modal, owned by the viewer's client window, and
// get the viewer as their creation parameter.
#pragma once

#include <os2.h>
#include <os2/pmwin.h>

#include <string>

class KezBitmapViewer;

// Format, size, depth and page count of the current page.
MRESULT EXPENTRY imageInfoDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// The resampling filter and the pages rendered ahead; OK applies both and
// writes to the preferences file only the keys it holds that changed.
MRESULT EXPENTRY preferencesDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The About text for the image library's version (e.g. 173 is 1.73) with the
// second line in the viewer's language.
std::string aboutText(int libraryVersion, const char* secondLine);
// Shows the About box over the viewer's client window.
void showAboutBox(KezBitmapViewer& viewer);

// Caption of the dialogs and message boxes.
inline constexpr const char* kViewerCaption = "KEZ Bitmap Viewer";
