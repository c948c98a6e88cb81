// What every panel row is: its element, its resource texts, the settings
// field it edits and its keyboard shortcut. Both panels are built by
// walking a deliverable's row list (PanelRow values) through this table.
#ifndef KVR_PANEL_ROWS_H
#define KVR_PANEL_ROWS_H

#include <cstdint>

#include "deliverables/params.h"

namespace kvr {

enum class ElementKind : uint8_t { none, popup, colourButton, slider, textButton };

// The popup lists a panel may build, in the order they are built.
enum class PopupListId : uint8_t {
    none,
    lightMode,
    lightPosition,
    backgroundKind,
    scene,
    mirror,
    direction,
    count
};

inline constexpr int kPopupListCount = static_cast<int>(PopupListId::count);
inline constexpr Setting kNoSetting = Setting::count;

struct RowSpec {
    ElementKind kind = ElementKind::none;
    int32_t label = 0;      // resource string id of the label
    int32_t valueText = 0;  // slider only: resource string id of the value text
    PopupListId list = PopupListId::none;
    Setting field = kNoSetting;  // the settings field the element edits
    uint32_t shortcut = 0;       // key code for vgChangeElement attribute 57
};

constexpr RowSpec rowSpec(PanelRow row) {
    switch (row) {
        case PanelRow::lightMode:
            return {ElementKind::popup, 181, 0, PopupListId::lightMode, Setting::lightMode, 0x73};
        case PanelRow::lightPosition:
            return {ElementKind::popup, 185, 0, PopupListId::lightPosition, Setting::lightPreset, 0x70};
        case PanelRow::lightColour:
            return {ElementKind::colourButton, 186, 0, PopupListId::none, Setting::lightColour, 0x6C};
        case PanelRow::objectColour:
            return {ElementKind::colourButton, 188, 0, PopupListId::none, Setting::objectColour, 0x6F};
        case PanelRow::lightIntensity:
            return {ElementKind::slider, 187, 997, PopupListId::none, Setting::lightIntensity, 0x6D};
        case PanelRow::backgroundKind:
            return {ElementKind::popup, 193, 0, PopupListId::backgroundKind, Setting::backgroundKind, 0x62};
        case PanelRow::backgroundButton:
            // Edits backgroundColour, tilePrefs or backgroundScene, by the stored kind.
            return {ElementKind::textButton, 197, 0, PopupListId::none, kNoSetting, 0x63};
        case PanelRow::scene:
            return {ElementKind::popup, 150, 0, PopupListId::scene, Setting::sceneIndex, 0x61};
        case PanelRow::mirror:
            return {ElementKind::popup, 160, 0, PopupListId::mirror, Setting::mirrorMode, 0x6D};
        case PanelRow::direction:
            return {ElementKind::popup, 170, 0, PopupListId::direction, Setting::reverse, 0x64};
        case PanelRow::scene2:
            return {ElementKind::popup, 150, 0, PopupListId::scene, Setting::sceneIndex2, 0x73};
        case PanelRow::mirror2:
            return {ElementKind::popup, 160, 0, PopupListId::mirror, Setting::mirrorMode2, 0x6E};
        case PanelRow::none:
            break;
    }
    return {};
}

// Rows of a PanelRow list, which ends at the first PanelRow::none.
inline constexpr int kMaxPanelRows = 8;

constexpr int rowCount(const PanelRow (&rows)[kMaxPanelRows]) {
    int n = 0;
    while (n < kMaxPanelRows && rows[n] != PanelRow::none) ++n;
    return n;
}

constexpr bool rowsUseList(const PanelRow (&rows)[kMaxPanelRows], PopupListId list) {
    for (int i = 0; i < rowCount(rows); ++i) {
        if (rowSpec(rows[i]).list == list) return true;
    }
    return false;
}

// Resource ids shared by both panels.
inline constexpr int32_t kPreviewLabel = 189;
inline constexpr uint32_t kPreviewShortcut = 0xE010;
inline constexpr int32_t kSettingsTitle = 180;
inline constexpr int32_t kSceneTitle = 110;

}  // namespace kvr

#endif
