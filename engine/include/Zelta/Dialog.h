#pragma once

// A small modal dialog window for the program's own settings screens: the
// program describes the controls (in dialog units, as a resource template
// would) and answers initialisation and commands; the engine draws it and
// runs its event loop.

#include <cstddef>
#include <string>

#include "Zelta/Export.h"
#include "Zelta/Window.h"

namespace Zelta {

enum DialogControlKind {
    DIALOG_DEFAULT_BUTTON,  // Enter presses it while no other button has the focus
    DIALOG_BUTTON,          // the one with id 2 is also pressed by Escape and the close button
    DIALOG_GROUP_BOX,
    DIALOG_RADIO,           // radios between two group starts exclude each other
    DIALOG_CHECK_BOX,
    DIALOG_COMBO_BOX,       // a drop-down list
    DIALOG_TEXT_BOX,        // read-only, several lines, scrolls
    DIALOG_PICTURE,         // an image scaled to the control
    DIALOG_LABEL,           // text on the dialog, several lines, no frame
};

struct DialogControl {
    int id;  // commands name the control by it; -1 for controls that give none
    DialogControlKind kind;
    const char* text;  // UTF-8
    int x, y, width, height;  // dialog units
    int groupStart;           // radios: this one begins a new group
};

struct DialogTemplate {
    const char* caption;  // UTF-8
    int width, height;    // dialog units
    const DialogControl* controls;
    std::size_t controlCount;
};

// The open dialog, as its procedure sees it. Ids that name no control of the
// right kind are ignored (queries answer 0 or -1).
class IDialog {
public:
    virtual void SetCheck(int id, int checked) = 0;
    virtual int GetCheck(int id) = 0;
    virtual void AddItem(int id, const char* text) = 0;
    virtual void SetSelection(int id, int index) = 0;
    // -1 when nothing is selected.
    virtual int GetSelection(int id) = 0;
    virtual void SetText(int id, const char* text) = 0;
    virtual void EnableControl(int id, int enabled) = 0;
    // PNG bytes; a picture that cannot be decoded leaves the control empty.
    virtual void SetPicture(int id, const void* png, std::size_t size) = 0;
    virtual void SetIcon(const void* png, std::size_t size) = 0;
    // The output that holds the dialog: its name as the engine's output
    // list gives it and its desktop rectangle {left, top, width, height};
    // 0 when the window system cannot tell.
    virtual int GetMonitor(std::string& name, int rect[4]) = 0;
    // Where the control sits in the dialog's window, in pixels {x, y,
    // width, height}; 0 for an unknown id.
    virtual int GetControlRect(int id, int rect[4]) = 0;
    // Where a drop-down box's list shows its rows while it is open, in
    // pixels {x, y, width, height}, rows as tall as the closed box: below
    // it, or above it when they do not all fit below; where neither side
    // holds them all, the rows that fit on the roomier side, which scroll.
    // 0 for an id that names no drop-down box.
    virtual int GetDroppedControlRect(int id, int rect[4]) = 0;
    // Closes the dialog after the current command; RunModalDialog returns result.
    virtual void End(int result) = 0;

protected:
    ~IDialog() = default;
};

class IDialogProcedure {
public:
    virtual void OnInitDialog(IDialog& dialog) = 0;
    // 1 when the command was handled.
    virtual int OnCommand(IDialog& dialog, int id) = 0;

protected:
    ~IDialogProcedure() = default;
};

// Shows the dialog centred on the first output and runs it until its
// procedure ends it. The keyboard works it as a system dialog's: the focus
// starts on the default button, Tab and Shift+Tab move it round the enabled
// buttons, check boxes, drop-down and text boxes and the checked radio of
// each group, and a dotted ring shows where it is; Space presses the focused
// control, Enter the focused button or else the default one, Escape the one
// with id 2; the arrows move within the focused radio group (checking the
// radio) and step the focused drop-down box, which F4 or Alt+Down opens. Without showing anything: -1 when there is no screen to
// show it on (no display, or a headless video driver); -2 when the screen
// cannot show it (no font for its text, a window the window system refuses),
// and then the reason goes to standard error.
ZELTA_API int RunModalDialog(const DialogTemplate& dialog, IDialogProcedure& procedure);

// A window icon from PNG bytes, for ICore::SetWindowIcons; null when the
// bytes do not decode. Icons live for the whole process.
ZELTA_API HICON CreateIconFromPng(const void* png, std::size_t size);

}  // namespace Zelta
