// Shared pieces of the controls and dialogs: per-window data, drawing in the
// platform's grey 3-D look, notifications to the owner.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "os2.h"

namespace ctl {

// Data of one control window, kept beside the window and dropped on
// WM_DESTROY. Every access is on the window's own thread except lookups.
template <class T> class WindowData {
public:
    std::shared_ptr<T> get(HWND hwnd) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(hwnd);
        return it == map_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> make(HWND hwnd) {
        std::lock_guard lock(mutex_);
        auto& slot = map_[hwnd];
        slot = std::make_shared<T>();
        return slot;
    }
    void drop(HWND hwnd) {
        std::lock_guard lock(mutex_);
        map_.erase(hwnd);
    }

private:
    std::mutex mutex_;
    std::unordered_map<HWND, std::shared_ptr<T>> map_;
};

// Colours of the look.
constexpr LONG kFace = CLR_PALEGRAY;
constexpr LONG kShadow = CLR_DARKGRAY;
constexpr LONG kLight = CLR_WHITE;
constexpr LONG kText = CLR_BLACK;
constexpr LONG kDisabledText = CLR_DARKGRAY;
constexpr LONG kSelection = CLR_DARKBLUE;

void fill(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1, LONG color); // inclusive corners
void frameRect(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1, LONG color);
// Every other pel of the inclusive rectangle's edge: where the keyboard is.
void dottedRect(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1, LONG color);
// A 3-D edge around the inclusive rectangle: raised (light top-left) or sunken.
void bevel(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1, bool raised, int width = 1);
// Width in pels of the text as the window's font draws it (mnemonic marks
// not counted when mnemonic is set).
LONG textWidth(HPS hps, const std::string& text, bool mnemonic = false);
LONG textHeight(HPS hps);
void drawText(HPS hps, const std::string& text, RECTL r, LONG color, ULONG flags);

RECTL clientRect(HWND hwnd);
std::string windowText(HWND hwnd);
ULONG windowStyle(HWND hwnd);
USHORT windowId(HWND hwnd);
// WM_CONTROL to the owner: mp1 = (id, code), mp2 = the given value.
MRESULT notify(HWND hwnd, USHORT code, MPARAM mp2);
bool hasFocus(HWND hwnd);
bool isKeyDown(MPARAM mp1);
USHORT keyFlags(MPARAM mp1);
USHORT keyChar(MPARAM mp2);
USHORT keyVirtual(MPARAM mp2);
// Text without "~" marks and up to the first tab.
std::string plainText(const std::string& text, std::string* hint = nullptr);
// The mnemonic character (lower case) after "~", 0 when none.
char mnemonicOf(const std::string& text);

// The dialog font's average character width and height in pels, for
// converting dialog units.
SIZEL dialogCharSize(PCSZ font);

// Class procedures, registered with the system classes.
MRESULT EXPENTRY menuProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY buttonProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY staticProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY entryFieldProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY listBoxProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY comboBoxProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY spinButtonProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY valueSetProc(HWND, ULONG, MPARAM, MPARAM);
void registerControlClasses();

// Dialog helpers shared by the dialogs, message boxes and the file dialog.
HWND createDialog(HWND parent, HWND owner, const DLGTEMPLATE* tpl, PFNWP proc, PVOID createParams,
                  bool sendInit, PVOID word0 = nullptr);
// Items the file dialog's procedure passes to the help manager.
bool helpForWindow(HWND hwnd);

} // namespace ctl

namespace ctl {
HWND makeDialogFrame(HWND parent, HWND owner, PCSZ title, ULONG style, ULONG id, LONG x, LONG y, LONG cx,
                     LONG cy, PFNWP proc, PVOID word0);
HWND addDialogControl(HWND frame, PCSZ cls, PCSZ text, ULONG style, ULONG id, LONG x, LONG y, LONG cx,
                      LONG cy, const void* ctlData, PCSZ font);
void focusFirst(HWND frame);
} // namespace ctl
