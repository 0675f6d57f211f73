// The export dialog: the platform's file dialog with the viewer's custom
// template (options field, file types of the image library, a file filter by
// type and pattern, extension change on a type change, a preview box), or
// the plain file dialog when the template cannot be shown.
#pragma once

#include <os2.h>
#include <os2/pmstddlg.h>
#include <os2/pmwin.h>

#include <cstddef>
#include <string>

#include "render/kezmem.h"
#include "viewer/ViewerBackground.h"

class KezAccessor;
struct KezHeader;
struct KezRgb;

class KezSaveFileDialog {
public:
    static constexpr int kOptionsSize = 501; // 500 characters and the terminating zero

    // module 0 means no custom template; helpInstance 0 means no help.
    // Both texts are copied (a copy that cannot be made stays null).
    KezSaveFileDialog(HMODULE module, HWND helpInstance, USHORT dialogId, KezAccessor* accessor,
                      const char* title, const char* allTypesText);
    ~KezSaveFileDialog();
    KezSaveFileDialog(const KezSaveFileDialog&) = delete;
    KezSaveFileDialog& operator=(const KezSaveFileDialog&) = delete;

    // What shows through transparent pixels in the preview (the viewer's
    // background), and the text for a type whose writer takes no options.
    void setBackground(const ViewerBackground& background) { background_ = background; }
    void setNoOptionsText(const char* text) { noOptionsText_ = text ? text : ""; }
    // The type list starts at the all-types entry whatever the name: for a
    // name the viewer offers rather than one the person chose before.
    void setStartWithAllTypes(bool on) { startWithAllTypes_ = on; }

    // Runs the dialog modally; true when the user confirmed a name, which is
    // then in name, with the options text in options. Sizes of 0 count as
    // 260 for the name.
    bool show(HWND owner, char* name, size_t nameSize, char* options, size_t optionsSize);

    // Sets the record's type list (the library's long names and the
    // all-types text) and initial type; false when the list cannot be made.
    bool buildTypeList(FILEDLG& record);
    // Frees what buildTypeList made and clears both record fields.
    static void freeTypeList(FILEDLG& record);

    MRESULT fileDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

    // A new allocation (free with std::free) holding name with the first
    // extension of the library type whose long name is typeText; false when
    // there is no such type or it has no extension.
    static bool changeExtension(KezAccessor& accessor, const char* name, const char* typeText,
                                char** newName);

    // The preview box.
    static void deleteThumbnail(HWND dialog);
    void updatePreview(HWND dialog, const char* name, const char* options);
    // A 32-bit page is composed over the background, as the viewer shows it.
    static bool createPreviewBitmap(KezAccessor& accessor, HAB hab, int handle, int type, KezHeader& header,
                                    int width, int height, HBITMAP* bitmap,
                                    const ViewerBackground& background = ViewerBackground::white());
    // Expands a 1-, 4- or 8-bit picture to 24 bits: the new block replaces
    // pixels on success; on failure pixels stay as they were.
    static bool expandTo24Bit(KezHeader& header, const KezRgb* palette, KezmemBlock& pixels);
    // The thumbnail's size for a width x height page in an itemWidth x
    // itemHeight value set item; false when it would be empty.
    static bool thumbnailSize(int width, int height, int itemWidth, int itemHeight, int* thumbWidth,
                              int* thumbHeight);

    // Control ids of the custom template beyond the standard ones.
    enum : USHORT {
        ID_OPTIONS = 4098,
        ID_OPTION_WORDS = 4099, // the chosen type's option words
        ID_THUMBNAIL = 4112,
        ID_FORMAT = 4103,
        ID_WIDTH = 4105,
        ID_HEIGHT = 4107,
        ID_BITS = 4109,
        ID_PAGES = 4111,
    };
    static constexpr USHORT kHelpPanel = 2000;

    // The platform's file dialog; tests put a failing one here to reach the
    // "not available" path, which the platform itself does not offer.
    using FileDialogFunction = HWND(APIENTRY*)(HWND parent, HWND owner, PFILEDLG record);
    static FileDialogFunction fileDialog;

private:
    // The record the file dialog works on, with the options text behind it.
    struct Block {
        FILEDLG record;
        char options[kOptionsSize];
    };

    static MRESULT EXPENTRY thinProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
    static Block* blockOf(HWND dialog);
    void prepare(Block& block, const char* name, size_t nameSize, const char* options, size_t optionsSize);
    static void clearValues(HWND dialog);
    static void storeOptions(HWND dialog);
    bool filter(HWND dialog, const char* fileName);
    // The folder the dialog lists, in the directory label.
    void showDirectory(HWND dialog);
    // The option words of the chosen type (the type list's, or the file
    // name's for all types) beside the Options field.
    void showOptionWords(HWND dialog);

    KezAccessor* accessor;
    HMODULE module;
    HWND helpInstance;
    USHORT dialogId;
    char* title;
    char* allTypesText;
    ViewerBackground background_ = ViewerBackground::white();
    std::string noOptionsText_ = "no options";
    std::string directoryLabel_; // the template's text of the directory label
    std::string shownDirectory_;
    bool startWithAllTypes_ = false;
};
