// The light and background panel (action 4, control 1).
#include "operator/actions.h"
#include "panel/frame.h"

namespace kvr {

namespace {

// Light mode texts, light position images (values 0 to 8) and background
// kind texts.
constexpr int32_t kLightModeTexts[] = {182, 183, 184};
constexpr int32_t kLightPositionImages[] = {33, 21, 22, 23, 24, 25, 26, 27, 28};
constexpr int32_t kBackgroundKindTexts[] = {194, 195, 196};

// Builds the lists the deliverable's rows use, in a fixed order.
void buildSettingsLists(PanelFrame& frame) {
    constexpr auto& rows = P.settingsRows;
    if constexpr (rowsUseList(rows, PopupListId::lightMode)) {
        PopupList* list = newPopupList();
        for (int32_t id : kLightModeTexts) appendTextItem(list, frame.strings, id);
        frame.lists[static_cast<int>(PopupListId::lightMode)] = list;
    }
    if constexpr (rowsUseList(rows, PopupListId::lightPosition)) {
        PopupList* list = newPopupList();
        for (int32_t id : kLightPositionImages) appendGuiImageItem(list, id);
        frame.lists[static_cast<int>(PopupListId::lightPosition)] = list;
    }
    if constexpr (rowsUseList(rows, PopupListId::backgroundKind)) {
        PopupList* list = newPopupList();
        for (int32_t id : kBackgroundKindTexts) appendTextItem(list, frame.strings, id);
        frame.lists[static_cast<int>(PopupListId::backgroundKind)] = list;
    }
}

}  // namespace

// Opens the modal settings panel and returns when it is closed. Every change
// goes into the settings block at once; Cancel restores the block as it was
// when the panel opened.
void runSettingsPanel() {
    PanelFrame frame;
    frame.rows = P.settingsRows;
    frame.rowCount = rowCount(P.settingsRows);
    frame.strings = resLoadStrings("kvr2_ops");
    if (!openWindow(frame, kSettingsTitle)) {
        resFreeStrings(frame.strings);
        return;
    }
    createPanels(frame);
    buildSettingsLists(frame);
    if constexpr (P.checksHostVersion) {
        frame.oldHost = mainVersion(-1) < 697;
    }
    addRowElements(frame);
    applyEnableRule(frame, settingAt(Setting::lightMode), true);
    assignShortcuts(frame);
    runEventLoop(frame);
    closeWindow(frame);
    resFreeStrings(frame.strings);
}

}  // namespace kvr
