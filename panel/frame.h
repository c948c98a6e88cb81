// The frame both panels share: the window request, the layout rule, the
// popup lists, element creation from the row table, the enable rule, the
// event loop and the single clean-up path.
#ifndef KVR_PANEL_FRAME_H
#define KVR_PANEL_FRAME_H

#include <cstdint>

#include "base/host_api.h"
#include "base/settings.h"
#include "deliverables/active.h"
#include "panel/panel_state.h"
#include "panel/rows.h"

namespace kvr {

// Everything one open panel holds; lives in the panel operation.
struct PanelFrame {
    PanelRequest request = {};
    void* panel1 = nullptr;
    void* panel2 = nullptr;
    void* strings = nullptr;
    void* images = nullptr;  // the scene panel's own image set
    PopupList* lists[kPopupListCount] = {};
    const PanelRow* rows = nullptr;
    int rowCount = 0;
    int32_t elementIds[kMaxPanelRows] = {};
    int32_t previewId = 0;
    bool oldHost = false;  // a host older than version 697 (colour buttons, mirror image)
};

// U of the layout rule: the default monitor's font height plus the GUI's
// extra line height, asked of the host afresh on every call.
int32_t lineUnit();

// Fills the request record for `rows` rows with the given title string and
// asks the host for the window. False when the host refused it; then
// nothing but the request's message queue was made.
bool openWindow(PanelFrame& frame, int32_t titleId);

// Creates panel 1 (the rows) and panel 2 (the preview strip).
void createPanels(PanelFrame& frame);

// A new popup list, empty; null when it could not be allocated.
PopupList* newPopupList();
// Appends a text (POPUP_ITEM_TEXT) or image (POPUP_ITEM_IMAGE) item.
void appendPopupItem(PopupList* list, uint32_t kind, const void* data);
void appendTextItem(PopupList* list, void* strings, int32_t stringId);
void appendGuiImageItem(PopupList* list, int32_t guiImageId);

// Adds one element per row, each with its current value from the settings
// block, then the preview button in panel 2. The lists must be built.
void addRowElements(PanelFrame& frame);

// The enable rule for light mode `mode`. While building only the disabling
// half applies (the elements start enabled).
void applyEnableRule(const PanelFrame& frame, int32_t mode, bool building);

// Gives every row element and the preview button its keyboard shortcut.
void assignShortcuts(const PanelFrame& frame);

// Copies the block into the state's settings backup and runs the message
// loop until the panel is left; Cancel and message kind 6 restore the copy.
void runEventLoop(PanelFrame& frame, PanelState& state);

// Releases the lists, removes the panels, deletes the request.
void closeWindow(PanelFrame& frame);

// Records whether the host is older than version 697, for deliverables
// that ask.
void checkHostVersion(PanelFrame& frame);

// What sets one panel apart: its rows and title, whether it loads its own
// image set, and what it builds between creating its panels and giving the
// shortcuts (lists, host version, row elements, enable rule), in its order.
struct PanelKind {
    const PanelRow* rows;
    int rowCount;
    int32_t titleId;
    bool ownImages;
    void (*build)(PanelFrame& frame);
};

// Runs a modal panel until it is closed: loads its resources, opens the
// window, creates the panels, builds, gives the shortcuts, runs the event
// loop, then closes the window and releases the resources. A window the
// host refuses releases the resources only.
void runPanel(const PanelKind& kind, PanelState& state);

}  // namespace kvr

#endif
