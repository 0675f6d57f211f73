// Resource and command ids of the viewer window. The German resources use the
// English ids plus 300 (the file dialog template uses 6000 and 7000).
#pragma once

namespace viewer_ids {

inline constexpr unsigned short kGermanOffset = 300;

// Frame resources (menu bar of the full-page frame and accelerator table).
inline constexpr unsigned short MAIN_RESOURCES = 700;
inline constexpr unsigned short IMAGE_INFO_DIALOG = 701;
inline constexpr unsigned short PREFERENCES_DIALOG = 702;
inline constexpr unsigned short EMBEDDED_POPUP = 710;
inline constexpr unsigned short FULLPAGE_POPUP = 711;
inline constexpr unsigned short HELP_TABLE = 712;
inline constexpr unsigned short FILE_DIALOG = 6000;
inline constexpr unsigned short FILE_DIALOG_GERMAN = 7000;

// Panels of the help files: the export dialog's and the viewer's own.
inline constexpr unsigned short HELP_PANEL_EXPORT = 2000;
inline constexpr unsigned short HELP_PANEL_VIEWER = 2001;

// Strings.
inline constexpr unsigned short STR_UNSUPPORTED_FORMAT = 713;
inline constexpr unsigned short STR_EXPORT_TITLE = 714;
inline constexpr unsigned short STR_OVERWRITE_QUESTION = 715;
inline constexpr unsigned short STR_ALL_TYPES = 716;
inline constexpr unsigned short STR_EXTENSION_ERROR = 717;
inline constexpr unsigned short STR_SIMPLE_NAME = 718;
inline constexpr unsigned short STR_NEAREST_NEIGHBOR_NAME = 719;
// Texts of the play command while paused and while playing, in a bundle of
// their own (ids 736 to 751, German 1036 to 1051).
inline constexpr unsigned short STR_PLAY = 736;
inline constexpr unsigned short STR_PAUSE = 737;

// Submenus.
inline constexpr unsigned short MENU_FILE = 1310;
inline constexpr unsigned short MENU_BITMAP = 1320;
inline constexpr unsigned short MENU_VIEW = 1330;
inline constexpr unsigned short MENU_PAGE = 1331;
inline constexpr unsigned short MENU_HELP = 1350;

} // namespace viewer_ids

// Commands delivered with WM_COMMAND to the viewer's client window.
enum ViewerCommand : unsigned short {
    CMD_EXPORT_PAGE = 1311,
    CMD_FLIP_HORIZONTAL = 1321,
    CMD_FLIP_VERTICAL = 1322,
    CMD_TRANSPOSE = 1323,
    CMD_ROTATE_CW = 1324,
    CMD_ROTATE_CCW = 1325,
    CMD_PLAY = 1326, // plays or pauses an animation
    CMD_FIRST_PAGE = 1332,
    CMD_PREVIOUS_PAGE = 1333,
    CMD_NEXT_PAGE = 1334,
    CMD_LAST_PAGE = 1335,
    CMD_ZOOM_OUT = 1336,
    CMD_ZOOM_IN = 1337,
    CMD_ACTUAL_SIZE = 1338,
    CMD_FIT_WINDOW = 1339,
    CMD_FIT_WIDTH = 1340,
    CMD_PREFERENCES = 1341,
    CMD_IMAGE_INFO = 1351,
    CMD_ABOUT = 1352,
    CMD_VIEWER_HELP = 1353, // the viewer's help panel (F1)
};
