// The standard file dialog: the built-in template or the caller's custom one
// (the standard ids 257 to 268 take part, further controls are the
// caller's), the caller's procedure in front of WinDefFileDlgProc, listing of
// the directories and files of the Linux file system with FDM_FILTER asked
// for every file, and the result in the FILEDLG record.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../controls/controls.h"

namespace ctl {
namespace {

// Runs the standard dialog for choosing one file, modal or modeless. WinFileDlg picks a template,
// stores the caller's FILEDLG in the dialog's window word and sends WM_INITDLG, on which
// initialise splits the given name into a directory and a name or pattern. From then on szFullFile
// holds the current directory with a slash at its end, and fillLists reads it from there. On OK,
// confirm replaces it with the full name chosen and dismisses the dialog. The record must
// therefore live as long as the dialog.
constexpr PCSZ kFont = "9.WarpSans";

// The built-in template, in dialog units.
const DLGITEMTEMPLATE kStandardItems[] = {
    {WC_STATIC, "File ~name:", SS_TEXT | DT_LEFT | DT_VCENTER | DT_MNEMONIC | WS_VISIBLE, DID_FILENAME_TXT, 6,
     172, 60, 8, kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_ENTRYFIELD, "", ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP | WS_GROUP | WS_VISIBLE, DID_FILENAME_ED, 8,
     162, 236, 7, kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_STATIC, "Drive:", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, DID_DRIVE_TXT, 6, 146, 60, 8, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_COMBOBOX, "", CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP | WS_VISIBLE, DID_DRIVE_CB, 6, 100, 110, 45,
     kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_STATIC, "File type:", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, DID_FILTER_TXT, 126, 146, 60, 8,
     kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_COMBOBOX, "", CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP | WS_VISIBLE, DID_FILTER_CB, 126, 80, 120, 65,
     kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_STATIC, "Directory:", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, DID_DIRECTORY_TXT, 6, 118, 110, 8,
     kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_LISTBOX, "", LS_HORZSCROLL | WS_TABSTOP | WS_GROUP | WS_VISIBLE, DID_DIRECTORY_LB, 6, 24, 110, 92,
     kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_STATIC, "File:", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, DID_FILES_TXT, 126, 118, 110, 8, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_LISTBOX, "", LS_HORZSCROLL | WS_TABSTOP | WS_GROUP | WS_VISIBLE, DID_FILES_LB, 126, 24, 120, 92,
     kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_BUTTON, "~OK", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_GROUP | WS_VISIBLE, DID_OK, 6, 4, 50, 14,
     kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_BUTTON, "Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, DID_CANCEL, 60, 4, 50, 14, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_BUTTON, "~Apply", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, DID_APPLY_PB, 114, 4, 50, 14, kFont,
     DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
    {WC_BUTTON, "Help", BS_PUSHBUTTON | BS_HELP | BS_NOPOINTERFOCUS | WS_TABSTOP | WS_VISIBLE, DID_HELP_PB,
     196, 4, 50, 14, kFont, DLG_NOCOLOR, DLG_NOCOLOR, nullptr},
};
// The title is empty because initialise sets the real one. WS_VISIBLE is absent, so the dialog
// stays hidden until its lists are filled.
const DLGTEMPLATE kStandard = {"",
                               0,
                               FCF_TITLEBAR | FCF_DLGBORDER,
                               0,
                               0,
                               252,
                               184,
                               kFont,
                               sizeof kStandardItems / sizeof kStandardItems[0],
                               kStandardItems};

// The pointer comes from the window word that createDialog sets before the dialog procedure gets
// its first message.
PFILEDLG recordOf(HWND dlg) {
    return static_cast<PFILEDLG>(WinQueryWindowPtr(dlg, 0));
}

std::string itemText(HWND dlg, ULONG id) {
    // A missing control gives an empty string, and longer text is cut to fit the buffer.
    char buf[CCHMAXPATH + 1] = "";
    WinQueryDlgItemText(dlg, id, sizeof buf, buf);
    return buf;
}

bool hasWildcards(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

bool equalNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The name matches the pattern when DosEditName leaves it as it is.
bool matchesPattern(const std::string& name, const std::string& pattern) {
    char target[CCHMAXPATH + 1];
    // For a.txt the pattern *.txt yields a.txt again, a match; for a.doc it yields a.txt, which
    // differs. Since case is ignored, *.TXT lets a.txt through as well.
    if (DosEditName(1, name.c_str(), pattern.c_str(), reinterpret_cast<PBYTE>(target), sizeof target) !=
        NO_ERROR)
        return false;
    return equalNoCase(target, name);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
    // read does not, and a broken link is thus listed as a file.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string withSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

std::string normalise(const std::string& path) {
    char resolved[PATH_MAX];
    // Resolves links and dot parts, so that going up does not pile up .. in the path. If that
    // fails, the path is kept as given.
    if (::realpath(path.c_str(), resolved))
        return withSlash(resolved);
    return withSlash(path);
}

std::string currentDirectory(HWND dlg) {
    PFILEDLG fd = recordOf(dlg);
    return fd ? std::string(fd->szFullFile, strnlen(fd->szFullFile, sizeof fd->szFullFile))
              : std::string("/");
}

void setDirectory(HWND dlg, const std::string& dir) {
    PFILEDLG fd = recordOf(dlg);
    if (!fd)
        return;
    std::string d = withSlash(dir);
    // A directory that is too long is ignored and the former one stays. The limit leaves room for
    // the terminating zero, which the memset below provides.
    if (d.size() >= CCHMAXPATH)
        return;
    std::memset(fd->szFullFile, 0, sizeof fd->szFullFile);
    std::memcpy(fd->szFullFile, d.data(), d.size());
}

// Lists the directory: subdirectories in 264, and in 266 the files that
// the typed pattern and the dialog procedure's FDM_FILTER let through.
void fillLists(HWND dlg) {
    std::string dir = currentDirectory(dlg);
    std::string pattern = itemText(dlg, DID_FILENAME_ED);
    // Only a bare pattern filters the list. A plain name does not, and a pattern with a slash
    // could match no entry, since entries are names without a path.
    if (!hasWildcards(pattern) || pattern.find('/') != std::string::npos)
        pattern.clear();
    std::vector<std::string> dirs, files;
    // If the directory cannot be opened, the lists are still emptied below, and .. remains as the
    // way out.
    if (DIR* d = ::opendir(dir.c_str())) {
        size_t count = 0;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            // Keeps at most 20000 entries, so that a huge directory cannot flood the lists. The
            // dot entries are tested first and do not count.
            if (name == "." || name == ".." || ++count > 20000)
                continue;
            (isDirectory(dir + name) ? dirs : files).push_back(name);
        }
        ::closedir(d);
    }
    // Sorted by byte value, so capital letters come before small ones: B stands before a.
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    HWND dirList = WinWindowFromID(dlg, DID_DIRECTORY_LB), fileList = WinWindowFromID(dlg, DID_FILES_LB);
    WinSendMsg(dirList, LM_DELETEALL, MPVOID, MPVOID);
    // The .. skipped while reading is put in by hand as the first item, except at the root, which
    // has nothing above it.
    if (dir != "/")
        WinSendMsg(dirList, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(".."));
    for (auto& name : dirs)
        WinSendMsg(dirList, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(name.c_str()));
    WinSendMsg(fileList, LM_DELETEALL, MPVOID, MPVOID);
    std::string type = itemText(dlg, DID_FILTER_CB);
    for (auto& name : files) {
        if (!pattern.empty() && !matchesPattern(name, pattern))
            continue;
        // Sent to the dialog rather than decided here, so the caller's procedure has the first
        // say; a zero answer leaves the file out. Only names that passed the typed pattern are
        // asked about. The type is null when none is selected, and both strings are valid only
        // during the call.
        if (!WinSendMsg(dlg, FDM_FILTER, MPFROMP(const_cast<char*>(name.c_str())),
                        MPFROMP(type.empty() ? nullptr : const_cast<char*>(type.c_str()))))
            continue;
        WinSendMsg(fileList, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(name.c_str()));
    }
}

void changeDirectory(HWND dlg, const std::string& to) {
    std::string dir = currentDirectory(dlg);
    // From /usr/lib/ the item .. gives /usr/lib/.. here, which normalise turns into /usr/.
    std::string target = to == ".." ? dir + ".." : (to[0] == '/' ? to : dir + to);
    if (!isDirectory(target))
        return;
    setDirectory(dlg, normalise(target));
    fillLists(dlg);
}

void initialise(HWND dlg) {
    PFILEDLG fd = recordOf(dlg);
    if (!fd)
        return;
    // The full file name splits into the directory (kept in the record from
    // now on) and the name or pattern shown in the name field.
    // A name that fills the whole field without a terminating zero is
    // taken as it stands, never read beyond.
    std::string full(fd->szFullFile, strnlen(fd->szFullFile, sizeof fd->szFullFile));
    if (full.size() >= CCHMAXPATH)
        full.clear(); // no room for its zero: not a name
    std::string dir, name;
    if (full.empty()) {
        char cwd[PATH_MAX];
        dir = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    } else if (isDirectory(full)) {
        // The name stays empty, so the dialog opens inside the directory given.
        dir = full;
    } else if (size_t slash = full.rfind('/'); slash != std::string::npos) {
        dir = full.substr(0, slash + 1);
        name = full.substr(slash + 1);
        // If the directory does not exist, the working directory stands in for it and the name is
        // kept.
        if (!isDirectory(dir)) {
            char cwd[PATH_MAX];
            dir = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
        }
    } else {
        char cwd[PATH_MAX];
        dir = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
        name = full;
    }
    setDirectory(dlg, normalise(dir));
    HWND nameField = WinWindowFromID(dlg, DID_FILENAME_ED);
    WinSendMsg(nameField, EM_SETTEXTLIMIT, MPFROMSHORT(CCHMAXPATH - 1), MPVOID);
    // Must come before fillLists, which reads its pattern from this field.
    WinSetWindowText(nameField, name.c_str());
    // Asking for the changed flag also clears it, so the text set here does not pass for typing by
    // the user.
    WinSendMsg(nameField, EM_QUERYCHANGED, MPVOID, MPVOID);
    HWND drives = WinWindowFromID(dlg, DID_DRIVE_CB);
    // Linux has a single root and no drive letters, so the box gets this one entry.
    WinSendMsg(drives, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("/"));
    WinSendMsg(drives, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
    HWND types = WinWindowFromID(dlg, DID_FILTER_CB);
    LONG initial = LIT_NONE;
    // The first type equal to pszIType becomes the selection. If none is equal, nothing is
    // selected and FDM_FILTER gets a null type. The list ends at its null pointer, or after 1000
    // entries.
    for (int i = 0; fd->papszITypeList && fd->papszITypeList[i] && i < 1000; ++i) {
        WinSendMsg(types, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(fd->papszITypeList[i]));
        if (fd->pszIType && std::strcmp(fd->pszIType, fd->papszITypeList[i]) == 0 && initial == LIT_NONE)
            initial = i;
    }
    if (!fd->papszITypeList) {
        WinSendMsg(types, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("<All Files>"));
        initial = 0;
    }
    if (initial != LIT_NONE)
        WinSendMsg(types, LM_SELECTITEM, MPFROMSHORT(initial), MPFROMSHORT(TRUE));
    if (!(fd->fl & FDS_HELPBUTTON))
        WinShowWindow(WinWindowFromID(dlg, DID_HELP_PB), FALSE);
    // With a custom template the button is left as the template made it.
    if (!(fd->fl & FDS_APPLYBUTTON) && !(fd->fl & FDS_CUSTOM))
        WinShowWindow(WinWindowFromID(dlg, DID_APPLY_PB), FALSE);
    // A Save-as dialog lists the files only with FDS_ENABLEFILELB.
    if ((fd->fl & FDS_SAVEAS_DIALOG) && !(fd->fl & FDS_ENABLEFILELB))
        WinEnableWindow(WinWindowFromID(dlg, DID_FILES_LB), FALSE);
    PCSZ title = fd->pszTitle ? fd->pszTitle : (fd->fl & FDS_SAVEAS_DIALOG) ? "Save As" : "Open";
    WinSetWindowText(dlg, title);
    if (fd->pszOKButton)
        WinSetDlgItemText(dlg, DID_OK, fd->pszOKButton);
    // Comes after the name and the type are set, as it reads both. It sends FDM_FILTER while
    // WM_INITDLG is still being handled, so the caller's procedure must be ready for that.
    fillLists(dlg);
    // Centred over the owner (the desktop when there is none) and kept on
    // the desktop, or placed at the record's position.
    SWP swp;
    WinQueryWindowPos(dlg, &swp);
    if (fd->fl & FDS_CENTER) {
        LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN),
             sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
        RECTL area{0, 0, sw, sh};
        HWND owner = WinQueryWindow(dlg, QW_OWNER);
        // The rectangle is in the owner's own coordinates; its two corners are mapped to the
        // desktop as two points.
        if (owner && owner != HWND_DESKTOP && WinQueryWindowRect(owner, &area))
            WinMapWindowPoints(owner, HWND_DESKTOP, reinterpret_cast<PPOINTL>(&area), 2);
        // With an owner from 100 to 500 and a dialog 300 wide, x is 100 + (400 - 300) / 2 = 150.
        LONG x = area.xLeft + (area.xRight - area.xLeft - swp.cx) / 2;
        LONG y = area.yBottom + (area.yTop - area.yBottom - swp.cy) / 2;
        // The inner maximum keeps the upper bound from falling below zero, which std::clamp does
        // not allow. A dialog wider than the screen is placed at 0.
        x = std::clamp<LONG>(x, 0, std::max<LONG>(0, sw - swp.cx));
        y = std::clamp<LONG>(y, 0, std::max<LONG>(0, sh - swp.cy));
        WinSetWindowPos(dlg, HWND_TOP, x, y, 0, 0, SWP_MOVE);
    } else {
        WinSetWindowPos(dlg, HWND_TOP, fd->x, fd->y, 0, 0, SWP_MOVE);
    }
}

// OK: a pattern refreshes the lists, a directory is entered, a name ends
// the dialog with the full name in the record.
void confirm(HWND dlg) {
    PFILEDLG fd = recordOf(dlg);
    if (!fd)
        return;
    std::string name = itemText(dlg, DID_FILENAME_ED);
    if (name.empty())
        return;
    if (hasWildcards(name)) {
        fillLists(dlg);
        return;
    }
    // The current directory ends in a slash, so a relative name can simply be added to it.
    std::string full = name[0] == '/' ? name : currentDirectory(dlg) + name;
    if (isDirectory(full)) {
        changeDirectory(dlg, full);
        // Left in place, the directory's name would be tried again, relative to the new directory,
        // at the next OK.
        WinSetDlgItemText(dlg, DID_FILENAME_ED, "");
        return;
    }
    struct stat st {};
    if ((fd->fl & FDS_OPEN_DIALOG) && ::stat(full.c_str(), &st) != 0)
        return; // an Open dialog needs an existing file
    // The dialog stays open, since the record could not hold the name with its terminating zero.
    if (full.size() >= CCHMAXPATH)
        return;
    // From here on the field is the result and no longer the current directory.
    std::memset(fd->szFullFile, 0, sizeof fd->szFullFile);
    std::memcpy(fd->szFullFile, full.data(), full.size());
    fd->lReturn = DID_OK;
    fd->ulFQFCount = 1;
    // Dismissed last, so that the record is complete when the modal loop ends.
    WinDismissDlg(dlg, DID_OK);
}

} // namespace
} // namespace ctl

using namespace ctl;

extern "C" {

MRESULT APIENTRY WinDefFileDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        initialise(hwnd);
        return MRFROMLONG(FALSE);
    case FDM_FILTER:
        // Lets every file through when the caller's procedure passes the question on.
        return MRFROMLONG(TRUE);
    case FDM_VALIDATE:
        return MRFROMLONG(TRUE);
    case WM_CONTROL: {
        USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
        if (id == DID_DIRECTORY_LB && code == LN_ENTER) {
            HWND list = WinWindowFromID(hwnd, DID_DIRECTORY_LB);
            // The answer is a 16-bit number. The cast turns 0xFFFF, which stands for no selection,
            // into -1, and the test below then rejects it.
            LONG i = static_cast<SHORT>(
                SHORT1FROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID)));
            char name[CCHMAXPATH] = "";
            if (i >= 0 && WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof name), MPFROMP(name)))
                changeDirectory(hwnd, name);
        } else if (id == DID_FILES_LB && code == LN_SELECT) {
            HWND list = WinWindowFromID(hwnd, DID_FILES_LB);
            LONG i = static_cast<SHORT>(
                SHORT1FROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID)));
            char name[CCHMAXPATH] = "";
            if (i >= 0 && WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof name), MPFROMP(name)))
                WinSetDlgItemText(hwnd, DID_FILENAME_ED, name);
        } else if (id == DID_FILES_LB && code == LN_ENTER) {
            // confirm reads the name field and not the list, so it relies on LN_SELECT having put
            // the name there.
            confirm(hwnd);
        } else if (id == DID_FILTER_CB && code == CBN_LBSELECT) {
            fillLists(hwnd);
        }
        return nullptr;
    }
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
            confirm(hwnd);
            return nullptr;
        case DID_CANCEL:
            if (PFILEDLG fd = recordOf(hwnd))
                fd->lReturn = DID_CANCEL;
            WinDismissDlg(hwnd, DID_CANCEL);
            return nullptr;
        case DID_APPLY_PB:
            fillLists(hwnd);
            return nullptr;
        // Other commands end here on purpose: WinDefDlgProc would dismiss the dialog for any of
        // them, the Help button included.
        default:
            return nullptr;
        }
    default:
        // Keyboard moves, closing and the release of the dialog's record at WM_DESTROY are all
        // done there, so these messages must get through.
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

HWND APIENTRY WinFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild) {
    // The size is checked before any other field is read.
    if (!pfild || pfild->cbSize < 328)
        return 0;
    const DLGTEMPLATE* tpl = &kStandard;
    if (pfild->fl & FDS_CUSTOM) {
        PVOID data = nullptr;
        ULONG size = 0;
        if (DosGetResource(pfild->hMod, RT_DIALOG, pfild->usDlgId, &data) != NO_ERROR || !data ||
            DosQueryResourceSize(pfild->hMod, RT_DIALOG, pfild->usDlgId, &size) != NO_ERROR ||
            size < sizeof(DLGTEMPLATE))
            return 0;
        tpl = static_cast<const DLGTEMPLATE*>(data);
    }
    // Cleared so that a result from an earlier use of the record is not taken for this one.
    pfild->lReturn = 0;
    pfild->lSRC = 0;
    PFNWP proc = pfild->pfnDlgProc ? pfild->pfnDlgProc : WinDefFileDlgProc;
    // WM_INITDLG is held back, because initialise should run only after the controls are checked
    // and the id is set.
    HWND dlg =
        createDialog(hwndParent ? hwndParent : HWND_DESKTOP, hwndOwner, tpl, proc, nullptr, false, pfild);
    if (!dlg)
        return 0;
    // The standard controls must be there.
    for (ULONG id : {DID_FILENAME_ED, DID_DIRECTORY_LB, DID_FILES_LB, DID_FILTER_CB, DID_OK, DID_CANCEL})
        if (!WinWindowFromID(dlg, id)) {
            // The drive box, the labels, Apply and Help are not required, so a custom template may
            // do without them.
            WinDestroyWindow(dlg);
            return 0;
        }
    WinSetWindowUShort(dlg, QWS_ID, (pfild->fl & FDS_CUSTOM) ? pfild->usDlgId : DID_FILE_DIALOG);
    WinSendMsg(dlg, WM_INITDLG, MPFROMHWND(0), MPFROMP(pfild));
    // The dialog lives on after the return: the caller has to destroy it, and finds the outcome in
    // lReturn.
    if (pfild->fl & FDS_MODELESS) {
        WinShowWindow(dlg, TRUE);
        focusFirst(dlg);
        return dlg;
    }
    ULONG result = WinProcessDlg(dlg);
    // Covers other endings too, such as WM_QUIT or a dialog destroyed while it ran.
    if (result != DID_OK)
        pfild->lReturn = DID_CANCEL;
    WinDestroyWindow(dlg);
    // The window is gone by now, so the handle only says that the dialog ran; the answer is in the
    // record.
    return dlg;
}

} // extern "C"
