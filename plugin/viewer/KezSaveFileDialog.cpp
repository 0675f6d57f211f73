// The export file dialog and its dialog procedure.
#include "viewer/KezSaveFileDialog.h"

#include <os2/pmctl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "imagelib/KezAccessor.h"
#include "viewer/WriterOptions.h"

namespace {

constexpr PCSZ kCaption = "KEZ Bitmap Viewer";
constexpr int kTypeTextSize = 101; // 100 characters and the terminating zero

// Null gives null, and so does a failed allocation. The copy is owned by the caller and goes back
// through std::free, as the destructor and freeTypeList do.
char* copyText(const char* text) {
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

// Copies at most limit characters and terminates.
void copyAtMost(char* target, const char* source, size_t limit) {
    // The source need not be terminated within limit, because the loop stops there first. The
    // target needs room for limit + 1 bytes.
    size_t n = 0;
    while (n < limit && source[n])
        ++n;
    std::memcpy(target, source, n);
    target[n] = '\0';
}

// Folds only a to z, so other characters must match exactly. The result is true only when both
// strings end at the same position.
bool sameIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
        char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

// The selected index of a list or combo box; LIT_NONE when none.
LONG selection(HWND control) {
    // LIT_NONE is -1, but SHORT1FROMMR yields an unsigned 16-bit value. Without the cast to SHORT,
    // 65535 would never compare equal to LIT_NONE.
    return static_cast<SHORT>(
        SHORT1FROMMR(WinSendMsg(control, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID)));
}

// Clearing the first byte beforehand makes a query that writes nothing look like an empty text,
// and both return false. The buffer is terminated whatever the control wrote.
bool itemText(HWND control, LONG index, char* buffer, int size) {
    buffer[0] = '\0';
    WinSendMsg(control, LM_QUERYITEMTEXT, MPFROM2SHORT(index, size), MPFROMP(buffer));
    buffer[size - 1] = '\0';
    return buffer[0] != '\0';
}

// The index of the library type whose long name is text; -1 when none.
int typeNamed(KezAccessor& accessor, const char* text) {
    int n = 0;
    if (accessor.Kez_query_n_filetypes(&n) != 0)
        return -1;
    for (int i = 0; i < n; ++i) {
        KezFileType type{};
        if (accessor.Kez_query_filetype(i, &type) == 0 && type.long_name &&
            std::strcmp(type.long_name, text) == 0)
            return i;
    }
    return -1;
}

} // namespace

KezSaveFileDialog::FileDialogFunction KezSaveFileDialog::fileDialog = WinFileDlg;

KezSaveFileDialog::KezSaveFileDialog(HMODULE module, HWND helpInstance, USHORT dialogId,
                                     KezAccessor* accessor, const char* title, const char* allTypesText)
    : accessor(accessor), module(module), helpInstance(helpInstance), dialogId(dialogId),
      title(copyText(title)), allTypesText(copyText(allTypesText)) {}

KezSaveFileDialog::~KezSaveFileDialog() {
    std::free(title);
    std::free(allTypesText);
}

void KezSaveFileDialog::prepare(Block& block, const char* name, size_t nameSize, const char* options,
                                size_t optionsSize) {
    // show may call this twice on the same block, so everything a first attempt left behind has to
    // go.
    std::memset(&block, 0, sizeof block);
    // With 64-bit pointers the record is larger than the platform's 328
    // bytes; its real size is what the dialog checks.
    block.record.cbSize = sizeof(FILEDLG);
    block.record.fl = FDS_CENTER | FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB;
    block.record.pszTitle = const_cast<PSZ>(title ? title : "Save as...");
    // The limit respects both the caller's buffer and szFullFile, each less its terminator. A
    // nameSize of 100 gives 99; a nameSize of 0 counts as 260 and is cut to CCHMAXPATH - 1, which
    // is 259.
    size_t nameLimit = std::min<size_t>(nameSize == 0 ? 260 : nameSize - 1, CCHMAXPATH - 1);
    if (name)
        copyAtMost(block.record.szFullFile, name, nameLimit);
    if (options && optionsSize > 0)
        copyAtMost(block.options, options, std::min<size_t>(optionsSize - 1, kOptionsSize - 1));
}

bool KezSaveFileDialog::show(HWND owner, char* name, size_t nameSize, char* options, size_t optionsSize) {
    Block block;
    prepare(block, name, nameSize, options, optionsSize);
    HWND shown = 0;
    // The custom dialog needs the accessor as well as the module, because buildTypeList, filter
    // and the preview code call it without a null check.
    if (module != 0 && accessor) {
        FILEDLG& fd = block.record;
        if (helpInstance)
            fd.fl |= FDS_HELPBUTTON;
        fd.hMod = module;
        fd.usDlgId = dialogId;
        fd.fl |= FDS_CUSTOM;
        fd.pfnDlgProc = thinProc;
        // thinProc gets back to this object through ulUser, so the object must outlive the modal
        // call.
        fd.ulUser = reinterpret_cast<uintptr_t>(this);
        if (buildTypeList(fd)) {
            shown = fileDialog(HWND_DESKTOP, owner, &fd);
            // Freed here rather than on OK or Cancel only, so that a dialog
            // closed any other way (or never shown) leaks nothing.
            freeTypeList(fd);
        }
    }
    // Reached without a template, without a type list, or when the custom dialog failed to open.
    // The record is prepared afresh so that FDS_CUSTOM, the module, the dialog id and the
    // procedure do not carry over into the plain dialog.
    if (!shown) {
        // The plain dialog: no options field, type list or preview; the
        // options text passes through unchanged.
        prepare(block, name, nameSize, options, optionsSize);
        shown = fileDialog(HWND_DESKTOP, owner, &block.record);
        if (!shown) {
            WinMessageBox(HWND_DESKTOP, owner, "File dialog not available.", kCaption, 0,
                          MB_OK | MB_ERROR | MB_MOVEABLE);
            return false;
        }
    }
    // A dialog that ran and was cancelled also returns a nonzero handle, so only lReturn tells OK
    // apart. On any other result name and options keep what the caller put there.
    if (block.record.lReturn != DID_OK)
        return false;
    size_t nameCapacity = nameSize == 0 ? 260 : nameSize;
    std::memset(name, 0, nameCapacity);
    copyAtMost(name, block.record.szFullFile, nameCapacity - 1);
    if (options && optionsSize > 0) {
        std::memset(options, 0, optionsSize);
        copyAtMost(options, block.options, optionsSize - 1);
    }
    return true;
}

bool KezSaveFileDialog::buildTypeList(FILEDLG& record) {
    int n = 0;
    if (accessor->Kez_query_n_filetypes(&n) != 0 || n < 0)
        n = 0;
    auto** list = static_cast<PSZ*>(std::calloc(static_cast<size_t>(n) + 2, sizeof(PSZ)));
    if (!list)
        return false;
    int at = 0;
    for (int i = 0; i < n; ++i) {
        KezFileType type{};
        if (accessor->Kez_query_filetype(i, &type) == 0 && type.long_name)
            list[at++] = const_cast<PSZ>(type.long_name);
    }
    list[at++] = allTypesText;
    list[at] = nullptr;
    record.papszITypeList = list;
    record.pszIType = nullptr;
    int guessed = -1;
    if (!startWithAllTypes_ && accessor->Kez_guess_filetype(record.szFullFile, &guessed) == 0) {
        KezFileType type{};
        if (accessor->Kez_query_filetype(guessed, &type) == 0 && type.long_name)
            record.pszIType = copyText(type.long_name);
    }
    if (!record.pszIType)
        record.pszIType = copyText(allTypesText);
    return true;
}

void KezSaveFileDialog::freeTypeList(FILEDLG& record) {
    // Only the array and the copied initial type were allocated by buildTypeList. The strings in
    // the array are borrowed; the all-types text among them is freed by the destructor.
    std::free(record.papszITypeList);
    std::free(record.pszIType);
    record.papszITypeList = nullptr;
    record.pszIType = nullptr;
}

MRESULT EXPENTRY KezSaveFileDialog::thinProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // The file dialog keeps its FILEDLG pointer in the window's user pointer. As long as none is
    // stored there is no object to forward to, and the message gets a zero result.
    auto* fd = static_cast<PFILEDLG>(WinQueryWindowPtr(hwnd, 0));
    if (!fd)
        return nullptr;
    return reinterpret_cast<KezSaveFileDialog*>(fd->ulUser)->fileDialogProc(hwnd, msg, mp1, mp2);
}

KezSaveFileDialog::Block* KezSaveFileDialog::blockOf(HWND dialog) {
    // The record is the first member of the block.
    return reinterpret_cast<Block*>(WinQueryWindowPtr(dialog, 0));
}

void KezSaveFileDialog::clearValues(HWND dialog) {
    for (USHORT id : {ID_FORMAT, ID_WIDTH, ID_HEIGHT, ID_BITS, ID_PAGES})
        WinSetDlgItemText(dialog, id, "");
}

// Copies the entry field into the block, which lives in show and therefore outlasts the dialog
// window. This is how the options text gets back to show's caller.
void KezSaveFileDialog::storeOptions(HWND dialog) {
    Block* block = blockOf(dialog);
    if (block)
        WinQueryDlgItemText(dialog, ID_OPTIONS, kOptionsSize, block->options);
}

void KezSaveFileDialog::showDirectory(HWND dialog) {
    Block* block = blockOf(dialog);
    if (!block || directoryLabel_.empty())
        return;
    // The dialog keeps the folder it lists in the record's full file name.
    std::string folder(block->record.szFullFile, strnlen(block->record.szFullFile, CCHMAXPATH));
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder == shownDirectory_)
        return;
    shownDirectory_ = folder;
    // A long path keeps its end, where the folder's own name is.
    constexpr std::size_t kRoom = 40;
    if (folder.size() > kRoom)
        folder = "..." + folder.substr(folder.size() - (kRoom - 3));
    WinSetDlgItemText(dialog, DID_DIRECTORY_TXT, (directoryLabel_ + ": " + folder).c_str());
}

void KezSaveFileDialog::showOptionWords(HWND dialog) {
    HWND types = WinWindowFromID(dialog, DID_FILTER_CB);
    char typeText[kTypeTextSize] = "";
    LONG selected = selection(types);
    if (selected != LIT_NONE)
        itemText(types, selected, typeText, sizeof typeText);
    int type = typeNamed(*accessor, typeText);
    if (type < 0) {
        // All types: the one the file name's extension names.
        char name[CCHMAXPATH + 1] = "";
        WinQueryDlgItemText(dialog, DID_FILENAME_ED, sizeof name - 1, name);
        if (!name[0] || accessor->Kez_guess_filetype(name, &type) != 0)
            type = -1;
    }
    KezFileType fileType{};
    std::string text;
    if (type >= 0 && accessor->Kez_query_filetype(type, &fileType) == 0 && fileType.short_name) {
        const char* words = writerOptionWords(fileType.short_name);
        text = std::string(fileType.short_name) + ": " + (words ? words : noOptionsText_.c_str());
    }
    WinSetDlgItemText(dialog, ID_OPTION_WORDS, text.c_str());
}

// True keeps the file in the list. It has to pass two tests: the pattern in the file name field,
// then the selected type.
bool KezSaveFileDialog::filter(HWND dialog, const char* fileName) {
    char pattern[CCHMAXPATH + 1] = "";
    WinQueryDlgItemText(dialog, DID_FILENAME_ED, sizeof pattern - 1, pattern);
    if (pattern[0]) {
        char target[261] = "";
        // Editing the name with the pattern leaves a matching name as it was: a.bmp with *.bmp
        // stays a.bmp, while a.gif turns into a.bmp and is rejected. A plain name such as pic.bmp
        // in the field yields itself for every file, so the comparison with the pattern keeps it
        // from hiding the whole list.
        if (DosEditName(1, fileName, pattern, reinterpret_cast<PBYTE>(target), sizeof target) == NO_ERROR &&
            !sameIgnoringCase(target, pattern) && !sameIgnoringCase(target, fileName))
            return false;
    }
    char typeText[kTypeTextSize] = "";
    HWND types = WinWindowFromID(dialog, DID_FILTER_CB);
    LONG selected = selection(types);
    if (selected != LIT_NONE)
        itemText(types, selected, typeText, sizeof typeText);
    else
        WinQueryWindowText(types, sizeof typeText, typeText);
    int type = typeNamed(*accessor, typeText);
    int guessed = -1;
    bool known = accessor->Kez_guess_filetype(fileName, &guessed) == 0;
    // With a library type selected, only files guessed to be exactly that type stay.
    if (type >= 0)
        return known && guessed == type;
    // A text that is neither a library type nor the all-types text does not filter at all. The
    // all-types text keeps the files for which a type can be guessed.
    if (!allTypesText || std::strcmp(typeText, allTypesText) != 0)
        return true;
    return known && guessed != -1;
}

MRESULT KezSaveFileDialog::fileDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: {
        MRESULT result = WinDefFileDlgProc(hwnd, msg, mp1, mp2);
        HWND options = WinWindowFromID(hwnd, ID_OPTIONS);
        WinSendMsg(options, EM_SETTEXTLIMIT, MPFROMSHORT(kOptionsSize - 1), MPVOID);
        if (Block* block = blockOf(hwnd)) {
            WinSetWindowText(options, block->options);
            if (block->record.pszTitle)
                WinSetWindowText(hwnd, block->record.pszTitle);
        }
        WinSendMsg(options, EM_QUERYCHANGED, MPVOID, MPVOID);
        clearValues(hwnd);
        WinSendDlgItemMsg(hwnd, ID_THUMBNAIL, VM_SETITEM, MPFROM2SHORT(1, 1), MPFROMLONG(0));
        char label[64] = "";
        WinQueryDlgItemText(hwnd, DID_DIRECTORY_TXT, sizeof label, label);
        directoryLabel_ = label;
        shownDirectory_.clear();
        showDirectory(hwnd);
        showOptionWords(hwnd);
        // The name is selected, so that typing replaces it.
        char name[CCHMAXPATH] = "";
        const LONG length = WinQueryDlgItemText(hwnd, DID_FILENAME_ED, sizeof name, name);
        WinSendDlgItemMsg(hwnd, DID_FILENAME_ED, EM_SETSEL, MPFROM2SHORT(0, length), MPVOID);
        return result;
    }
    case WM_HELP:
        if (helpInstance) {
            WinSendMsg(helpInstance, HM_DISPLAY_HELP, MPFROMSHORT(kHelpPanel), MPFROMSHORT(HM_RESOURCEID));
            return MRFROMLONG(TRUE);
        }
        return WinDefFileDlgProc(hwnd, msg, mp1, mp2);
    case WM_ACTIVATE:
        if (helpInstance && HWNDFROMMP(mp2) == hwnd)
            WinAssociateHelpInstance(SHORT1FROMMP(mp1) ? helpInstance : 0, hwnd);
        return WinDefFileDlgProc(hwnd, msg, mp1, mp2);
    case WM_COMMAND: {
        USHORT command = SHORT1FROMMP(mp1);
        if (command != DID_OK && command != DID_CANCEL)
            return WinDefFileDlgProc(hwnd, msg, mp1, mp2);
        storeOptions(hwnd);
        deleteThumbnail(hwnd);
        MRESULT result = WinDefFileDlgProc(hwnd, msg, mp1, mp2);
        // OK on a folder's name enters the folder and the dialog stays.
        if (command == DID_OK && WinIsWindow(0, hwnd))
            showDirectory(hwnd);
        return result;
    }
    case WM_FOCUSCHANGE: {
        MRESULT result = WinDefFileDlgProc(hwnd, msg, mp1, mp2);
        HWND options = WinWindowFromID(hwnd, ID_OPTIONS);
        if (HWNDFROMMP(mp1) == options && options && WinSendMsg(options, EM_QUERYCHANGED, MPVOID, MPVOID)) {
            // Selecting the file again refreshes the preview with the new
            // options.
            HWND files = WinWindowFromID(hwnd, DID_FILES_LB);
            LONG selected = selection(files);
            if (selected != LIT_NONE) {
                WinSendMsg(files, LM_SELECTITEM, MPFROMSHORT(selected), MPFROMLONG(FALSE));
                WinSendMsg(files, LM_SELECTITEM, MPFROMSHORT(selected), MPFROMLONG(TRUE));
            }
        }
        return result;
    }
    case WM_CONTROL: {
        USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
        if (id == DID_DIRECTORY_LB && code == LN_ENTER) {
            MRESULT result = WinDefFileDlgProc(hwnd, msg, mp1, mp2);
            showDirectory(hwnd);
            return result;
        }
        if (id == DID_FILENAME_ED && code == EN_CHANGE) {
            MRESULT result = WinDefFileDlgProc(hwnd, msg, mp1, mp2);
            showOptionWords(hwnd);
            return result;
        }
        if (id == DID_FILES_LB && code == LN_SELECT) {
            MRESULT result = WinDefFileDlgProc(hwnd, msg, mp1, mp2);
            HWND files = WinWindowFromID(hwnd, DID_FILES_LB);
            LONG selected = selection(files);
            clearValues(hwnd);
            deleteThumbnail(hwnd);
            if (selected != LIT_NONE) {
                storeOptions(hwnd);
                char name[CCHMAXPATH] = "";
                itemText(files, selected, name, sizeof name);
                WinSetDlgItemText(hwnd, DID_FILENAME_ED, name);
                int type = -1;
                if (name[0] && accessor->Kez_guess_filetype(name, &type) == 0) {
                    char options[kOptionsSize] = "";
                    WinQueryDlgItemText(hwnd, ID_OPTIONS, sizeof options, options);
                    updatePreview(hwnd, name, options);
                }
                showOptionWords(hwnd);
            }
            return result;
        }
        if (id == DID_FILTER_CB && code == CBN_EFCHANGE) {
            MRESULT result = WinDefFileDlgProc(hwnd, msg, mp1, mp2);
            HWND types = WinWindowFromID(hwnd, DID_FILTER_CB);
            LONG selected = selection(types);
            char name[CCHMAXPATH + 1] = "";
            WinQueryDlgItemText(hwnd, DID_FILENAME_ED, sizeof name - 1, name);
            if (selected != LIT_NONE && name[0]) {
                char typeText[kTypeTextSize] = "";
                itemText(types, selected, typeText, sizeof typeText);
                char* renamed = nullptr;
                if (changeExtension(*accessor, name, typeText, &renamed)) {
                    WinSetDlgItemText(hwnd, DID_FILENAME_ED, renamed);
                    std::free(renamed);
                    clearValues(hwnd);
                    deleteThumbnail(hwnd);
                    WinSendDlgItemMsg(hwnd, DID_FILES_LB, LM_SELECTITEM, MPFROMSHORT(LIT_NONE),
                                      MPFROMLONG(FALSE));
                }
            }
            showOptionWords(hwnd);
            return result;
        }
        return WinDefFileDlgProc(hwnd, msg, mp1, mp2);
    }
    case FDM_FILTER:
        return MRFROMLONG(filter(hwnd, static_cast<const char*>(PVOIDFROMMP(mp1))) ? TRUE : FALSE);
    default:
        return WinDefFileDlgProc(hwnd, msg, mp1, mp2);
    }
}

bool KezSaveFileDialog::changeExtension(KezAccessor& accessor, const char* name, const char* typeText,
                                        char** newName) {
    *newName = nullptr;
    int index = typeNamed(accessor, typeText);
    if (index < 0)
        return false;
    KezFileType type{};
    if (accessor.Kez_query_filetype(index, &type) != 0 || !type.extension)
        return false;
    // The extension field may list several words separated by spaces. The first one is used, so
    // "JPG JPEG" gives JPG.
    const char* word = type.extension;
    while (*word == ' ')
        ++word;
    size_t wordLength = std::strcspn(word, " ");
    if (wordLength == 0)
        return false;
    // Drive and directory end at the last separator; the extension starts
    // at the last dot after it.
    const char* fileStart = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':')
            fileStart = p + 1;
    const char* dot = std::strrchr(fileStart, '.');
    // Dots in directory names do not count: C:\a.b\pic has no dot after the last separator, so all
    // 10 characters are kept and BMP gives C:\a.b\pic.BMP. C:\a.b\pic.gif is cut at 10 as well and
    // gives the same result.
    size_t baseEnd = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    auto* out = static_cast<char*>(std::malloc(baseEnd + 1 + wordLength + 1));
    if (!out)
        return false;
    std::memcpy(out, name, baseEnd);
    out[baseEnd] = '.';
    std::memcpy(out + baseEnd + 1, word, wordLength);
    out[baseEnd + 1 + wordLength] = '\0';
    *newName = out;
    return true;
}
