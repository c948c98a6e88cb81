/*
 * Runs one modal settings window from a row list: runPanel sizes and opens the window, lets the
 * panel's build function add lists and elements, then hands control to the message loop. Row k,
 * its element id and its settings field are tied together by position, so a message's element id
 * leads back to the setting it edits. Edits reach the settings at once, and leaving by Cancel
 * copies back the block saved when the loop began. Both the window and its contents are laid out
 * from one line unit, so the geometry formulas here have to change together.
 */
#include "panel/frame.h"

#include <cstdlib>
#include <cstring>

namespace kvr {

namespace {

// Constants of the window and element calls.
constexpr uint16_t kWindowWidth = 422;
constexpr uint32_t kRequestFlags = 0x10001E;
constexpr int32_t kPanelStyle = 64;
constexpr uint32_t kSliderStyle = 0x120000;
constexpr int32_t kQueueCapacity = 10;
constexpr int32_t kShortcutAttribute = 57;
constexpr int32_t kColourAttribute = 5;

// Right column (popups, sliders, colour buttons on current hosts) and the
// full width (text buttons, colour buttons on old hosts).
constexpr int32_t kRightX = 178;
constexpr int32_t kRightWidth = 236;
constexpr int32_t kColourWidth = 66;
constexpr int32_t kFullX = 8;
constexpr int32_t kFullWidth = 406;

// Rows repeat every u + 8 units after a top margin of 8. With u = 16, row 0 starts at 8 and row 1
// at 32; elements are u + 4 = 20 high, which leaves a gap of 4.
int32_t rowTop(int row, int32_t u) { return row * (u + 8) + 8; }
// Leaves 8 units below the last element. With u = 16 and 8 rows the area is 204 high, while the
// last element runs from 176 to 196.
int32_t rowAreaHeight(int rows, int32_t u) { return rows * (u + 8) + 12; }

// Gives -1 when this panel's row list lacks the row, so callers must test the result before
// indexing elementIds.
int rowIndex(const PanelFrame& frame, PanelRow row) {
    for (int k = 0; k < frame.rowCount; ++k) {
        if (frame.rows[k] == row) return k;
    }
    return -1;
}

void restoreSettings(const PanelState& state) {
    std::memcpy(settingsBlock, state.settingsBackup, P.settings.size);
}

// Runs the palette requester on `colour`; true (and `colour` replaced) when
// the user chose one.
bool askColour(uint32_t& colour) {
    // The whole record is zeroed so that the result word is never read
    // uninitialised when the host leaves it alone.
    PaletteRequest request{};
    // The requester starts from the present colour.
    request.colour = colour;
    if (vreqPaletteRequest(&request) != 0 || request.result != 1) return false;
    colour = request.colour;
    return true;
}

// Needs a row whose spec names a real settings field. The button keeps its own copy of the colour,
// so the element is changed along with the setting.
void chooseRowColour(const PanelFrame& frame, int row) {
    const Setting field = rowSpec(frame.rows[row]).field;
    uint32_t colour = static_cast<uint32_t>(settingAt(field));
    if (!askColour(colour)) return;
    setSettingAt(field, static_cast<int32_t>(colour));
    vgChangeElement(frame.request.window, frame.elementIds[row], kColourAttribute, colour, 1);
}

// The background button opens the requester of the stored background kind.
void chooseBackground() {
    // The kind is read at the moment of the click, so a change just made in the kind popup already
    // decides which requester opens.
    const auto kind = static_cast<BackgroundKind>(settingAt(Setting::backgroundKind));
    if (kind == BackgroundKind::colour) {
        uint32_t colour = static_cast<uint32_t>(settingAt(Setting::backgroundColour));
        if (askColour(colour)) setSettingAt(Setting::backgroundColour, static_cast<int32_t>(colour));
    } else if (kind == BackgroundKind::tile) {
        if constexpr (P.usesTileLibrary) {
            void* request = txAllocRequest(0);
            if (request == nullptr) return;
            txSetPrefs(request, tilePrefs());
            txSetTypes(request, 15);
            // Preferences are copied back only after a successful request with status 1; the
            // request is freed on either outcome.
            if (txRequest(request, 0) == 0 && txGetStatus(request) == 1) {
                txGetPrefs(request, tilePrefs(), static_cast<int32_t>(kTilePrefsSize));
            }
            txFreeRequest(request);
        }
    } else {
        if constexpr (P.usesHostScenes) {
            // Zero means no scene was chosen and keeps the stored one.
            const int32_t scene = mainSelectSceneRequester(0);
            if (scene != 0) setSettingAt(Setting::backgroundScene, scene);
        }
    }
}

// Row elements are searched first and the first match ends the call; the preview button is
// considered only when no row owns the element.
void handleOperated(const PanelFrame& frame, const PanelMessage& message) {
    for (int k = 0; k < frame.rowCount; ++k) {
        if (message.element != frame.elementIds[k]) continue;
        const RowSpec spec = rowSpec(frame.rows[k]);
        switch (spec.kind) {
            case ElementKind::popup:
            case ElementKind::slider:
                setSettingAt(spec.field, message.value);
                // The light mode decides which other rows can be used, so the rule runs again with
                // building false, which lets it re-enable rows as well as disable them.
                if (frame.rows[k] == PanelRow::lightMode) applyEnableRule(frame, message.value, false);
                break;
            case ElementKind::colourButton:
                chooseRowColour(frame, k);
                break;
            case ElementKind::textButton:
                chooseBackground();
                break;
            case ElementKind::none:
                break;
        }
        return;
    }
    if (message.element == frame.previewId) {
        if (opPreview(0) == -1) vgPointerBeep();
    }
}

}  // namespace

int32_t lineUnit() {
    return static_cast<int32_t>(vgGetFontHeightMonitor(vgGetDefaultMonitor())) +
           static_cast<int32_t>(vgGetAddHeight());
}

bool openWindow(PanelFrame& frame, int32_t titleId) {
    const int32_t u = lineUnit();
    const int32_t h1 = rowAreaHeight(frame.rowCount, u);
    frame.request = PanelRequest{};
    frame.request.width = kWindowWidth;
    // The sum is the row area, a gap of 10 and the preview strip of u + 20, matching createPanels.
    // With u = 16 and 8 rows: 204 + 10 + 36 = 250.
    frame.request.height = static_cast<uint16_t>(h1 + u + 30);
    frame.request.messageQueue = msgQCreate(kQueueCapacity, sizeof(PanelMessage), 0);
    frame.request.flags = kRequestFlags;
    frame.request.title = resGetString(frame.strings, titleId);
    // The queue is the host's to release; the operator never deletes it.
    return vreqCreateRequest(&frame.request) == 0;
}

void createPanels(PanelFrame& frame) {
    const int32_t u = lineUnit();
    const int32_t h1 = rowAreaHeight(frame.rowCount, u);
    frame.panel1 = vgCreatePanel(frame.request.window, 0, 0, kWindowWidth, h1, kPanelStyle, 0, 0);
    frame.panel2 =
        vgCreatePanel(frame.request.window, 0, h1 + 10, kWindowWidth, u + 20, kPanelStyle, 0, 0);
}

PopupList* newPopupList() {
    auto* list = static_cast<PopupList*>(std::calloc(1, sizeof(PopupList)));
    if (list != nullptr) lstInitList(list);
    return list;
}

void appendPopupItem(PopupList* list, uint32_t kind, const void* data) {
    // Accepts the null that newPopupList returns on failure, so list builders need no check of
    // their own.
    if (list == nullptr) return;
    auto* item = static_cast<PopupItem*>(std::calloc(1, sizeof(PopupItem)));
    if (item == nullptr) return;
    item->itemKind = kind;
    // Only the pointer is stored, so the strings or images behind it must outlive the list.
    item->data = data;
    lstAddTail(list, item);
}

void appendTextItem(PopupList* list, void* strings, int32_t stringId) {
    appendPopupItem(list, POPUP_ITEM_TEXT, resGetString(strings, stringId));
}

void appendGuiImageItem(PopupList* list, int32_t guiImageId) {
    appendPopupItem(list, POPUP_ITEM_IMAGE, resGetImage(vgGetGuiResource(guiImageId), guiImageId));
}

void addRowElements(PanelFrame& frame) {
    void* window = frame.request.window;
    for (int k = 0; k < frame.rowCount; ++k) {
        const RowSpec spec = rowSpec(frame.rows[k]);
        const int32_t u = lineUnit();
        const int32_t y = rowTop(k, u);
        const int32_t h = u + 4;
        const char* label = resGetString(frame.strings, spec.label);
        int32_t id = 0;
        switch (spec.kind) {
            case ElementKind::popup: {
                // The popup takes its index as 16 bits; an out-of-range stored
                // value is passed on as it is.
                const uint32_t current = static_cast<uint16_t>(settingAt(spec.field));
                // The list slot must already be filled by the panel's build function, since the
                // popup is given whatever the slot holds now.
                id = vgAddPopup(window, kRightX, y, kRightWidth, h,
                                frame.lists[static_cast<int>(spec.list)], current, label, 0, 0);
                break;
            }
            case ElementKind::colourButton: {
                const uint32_t colour = static_cast<uint32_t>(settingAt(spec.field));
                // oldHost has to be settled before this point; a later checkHostVersion would not
                // move buttons already made.
                if (frame.oldHost) {
                    id = vgAddPaletteButton(window, kFullX, y, kFullWidth, h, label, colour, 0, 0);
                } else {
                    id = vgAddPaletteButton(window, kRightX, y, kColourWidth, h, label, colour, 0, 0);
                }
                break;
            }
            case ElementKind::slider:
                id = vgAddSlider(window, kRightX, y, kRightWidth, h, 0, 100, settingAt(spec.field),
                                 label, resGetString(frame.strings, spec.valueText), kSliderStyle, 0);
                break;
            case ElementKind::textButton:
                id = vgAddTextButton(window, kFullX, y, kFullWidth, h, label, 0, 0);
                break;
            case ElementKind::none:
                break;
        }
        // Stored at the row's own index, which is how the message handler, enable rule and
        // shortcuts find the element.
        frame.elementIds[k] = id;
    }
    const int32_t u = lineUnit();
    const int32_t h1 = rowAreaHeight(frame.rowCount, u);
    // Sits 8 units inside the preview strip, whose top is h1 + 10, and ends 8 above its bottom.
    frame.previewId = vgAddTextButton(window, kFullX, h1 + 18, kFullWidth, u + 4,
                                      resGetString(frame.strings, kPreviewLabel), 0, 0);
}

void applyEnableRule(const PanelFrame& frame, int32_t mode, bool building) {
    const auto light = static_cast<LightMode>(mode);
    const bool positionAndColour = light != LightMode::off;
    // Off disables position, colour and intensity; flat disables intensity alone; every other mode
    // leaves all three usable.
    const bool intensity = light != LightMode::off && light != LightMode::flat;
    const struct {
        PanelRow row;
        bool enabled;
    } rule[] = {{PanelRow::lightPosition, positionAndColour},
                {PanelRow::lightColour, positionAndColour},
                {PanelRow::lightIntensity, intensity}};
    for (const auto& entry : rule) {
        const int k = rowIndex(frame, entry.row);
        if (k < 0) continue;
        if (!entry.enabled) {
            vgDisableElement(frame.request.window, frame.elementIds[k]);
        } else if (!building) {
            vgEnableElement(frame.request.window, frame.elementIds[k]);
        }
    }
}

void assignShortcuts(const PanelFrame& frame) {
    for (int k = 0; k < frame.rowCount; ++k) {
        vgChangeElement(frame.request.window, frame.elementIds[k], kShortcutAttribute,
                        rowSpec(frame.rows[k]).shortcut, 0);
    }
    vgChangeElement(frame.request.window, frame.previewId, kShortcutAttribute, kPreviewShortcut, 0);
}

void runEventLoop(PanelFrame& frame, PanelState& state) {
    // Must precede the first message, because edits overwrite the block directly and this copy is
    // the only way back.
    std::memcpy(state.settingsBackup, settingsBlock, P.settings.size);
    PanelMessage message{};
    for (;;) {
        vgMsgQReceive(&message, -1);
        using kvrabi::MessageKind;
        const auto kind = static_cast<MessageKind>(message.kind);
        if (kind == MessageKind::leaveKeeping) return;
        if (kind == MessageKind::leaveRestoring) {
            restoreSettings(state);
            return;
        }
        if (kind != MessageKind::operated) continue;
        // OK needs no copying, as the edits are already in the block.
        if (message.element == frame.request.okId) return;
        if (message.element == frame.request.cancelId) {
            restoreSettings(state);
            return;
        }
        handleOperated(frame, message);
    }
}

void closeWindow(PanelFrame& frame) {
    for (PopupList*& list : frame.lists) {
        if (list != nullptr) lstFreeList(list);  // frees the items and the list
        // Clearing the slot keeps a second call from freeing the same list again.
        list = nullptr;
    }
    if (frame.panel1 != nullptr) vgRemovePanel(frame.panel1);
    if (frame.panel2 != nullptr) vgRemovePanel(frame.panel2);
    vreqDeleteRequest(&frame.request);
}

void checkHostVersion(PanelFrame& frame) {
    if constexpr (P.checksHostVersion) {
        // Version 696 counts as old, 697 does not. Deliverables that skip the check keep oldHost
        // false.
        frame.oldHost = mainVersion(-1) < 697;
    }
}

void runPanel(const PanelKind& kind, PanelState& state) {
    PanelFrame frame;
    frame.rows = kind.rows;
    // Must not exceed kMaxPanelRows, the size of elementIds.
    frame.rowCount = kind.rowCount;
    frame.strings = resLoadStrings("kvr2_ops");
    if (kind.ownImages) frame.images = resLoadImages("kvr2_ops");
    // Shared by the refused-window exit and the normal one, so both release the same set.
    const auto releaseResources = [&] {
        if (kind.ownImages) resFreeImages(frame.images);
        resFreeStrings(frame.strings);
    };
    if (!openWindow(frame, kind.titleId)) {
        releaseResources();
        return;
    }
    createPanels(frame);
    // Runs after the window exists and before the shortcuts, which need the element ids it
    // produces.
    kind.build(frame);
    assignShortcuts(frame);
    runEventLoop(frame, state);
    // Comes before releaseResources because the popup items still point at strings and images
    // loaded above.
    closeWindow(frame);
    releaseResources();
}

}  // namespace kvr
