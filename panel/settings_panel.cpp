// The light and background panel (action 4, control 1).
#include "panel/frame.h"
#include "panel/panels.h"

namespace kvr {

namespace {

// Light mode texts, light position images (values 0 to 8) and background
// kind texts.
constexpr int32_t kLightModeTexts[] = {182, 183, 184};
constexpr int32_t kLightPositionImages[] = {33, 21, 22, 23, 24, 25, 26, 27, 28};
constexpr int32_t kBackgroundKindTexts[] = {194, 195, 196};

// Builds the three lists in a fixed order. Every deliverable builds all
// three, also where no background row uses the background kind list.
void buildSettingsLists(PanelFrame& frame) {
    PopupList* modes = newPopupList();
    for (int32_t id : kLightModeTexts) appendTextItem(modes, frame.strings, id);
    frame.lists[static_cast<int>(PopupListId::lightMode)] = modes;

    PopupList* positions = newPopupList();
    for (int32_t id : kLightPositionImages) appendGuiImageItem(positions, id);
    frame.lists[static_cast<int>(PopupListId::lightPosition)] = positions;

    PopupList* kinds = newPopupList();
    for (int32_t id : kBackgroundKindTexts) appendTextItem(kinds, frame.strings, id);
    frame.lists[static_cast<int>(PopupListId::backgroundKind)] = kinds;
}

}  // namespace

// Opens the modal settings panel and returns when it is closed. Every change
// goes into the settings block at once; Cancel restores the block as it was
// when the panel opened.
void runSettingsPanel(PanelState& state) {
    runPanel(PanelKind{P.settingsRows, rowCount(P.settingsRows), kSettingsTitle, false, [](PanelFrame& frame) {
                           buildSettingsLists(frame);
                           checkHostVersion(frame);
                           addRowElements(frame);
                           applyEnableRule(frame, settingAt(Setting::lightMode), true);
                       }},
             state);
}

}  // namespace kvr
