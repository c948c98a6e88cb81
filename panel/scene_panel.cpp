// The scene panel (action 4, control 0): scene choice, mirroring and, where
// offered, direction or a second scene.
#include "panel/frame.h"
#include "panel/panels.h"

namespace kvr {

namespace {

constexpr int32_t kMirrorImages[] = {33, 30, 29};  // values 0 to 2
constexpr int32_t kMirrorBothGuiImage = 551;        // value 3 on current hosts
constexpr int32_t kMirrorBothOwnImage = 700;        // value 3 on old hosts, own image set
constexpr int32_t kDirectionTexts[] = {171, 172};

void buildSceneLists(PanelFrame& frame) {
    constexpr auto& rows = P.sceneRows;
    if constexpr (rowsUseList(rows, PopupListId::scene)) {
        // Entry i selects scene file number i + 1.
        PopupList* list = newPopupList();
        for (int i = 0; i < P.sceneCount; ++i) {
            appendTextItem(list, frame.strings, P.sceneFirstStringId + i);
        }
        frame.lists[static_cast<int>(PopupListId::scene)] = list;
    }
    if constexpr (rowsUseList(rows, PopupListId::mirror)) {
        PopupList* list = newPopupList();
        for (int32_t id : kMirrorImages) appendGuiImageItem(list, id);
        if (frame.oldHost) {
            appendPopupItem(list, POPUP_ITEM_IMAGE, resGetImage(frame.images, kMirrorBothOwnImage));
        } else {
            appendGuiImageItem(list, kMirrorBothGuiImage);
        }
        frame.lists[static_cast<int>(PopupListId::mirror)] = list;
    }
    if constexpr (rowsUseList(rows, PopupListId::direction)) {
        PopupList* list = newPopupList();
        for (int32_t id : kDirectionTexts) appendTextItem(list, frame.strings, id);
        frame.lists[static_cast<int>(PopupListId::direction)] = list;
    }
}

}  // namespace

// Opens the modal scene panel and returns when it is closed; the chosen
// scene is loaded at the next set-up.
void runScenePanel(PanelState& state) {
    runPanel(PanelKind{P.sceneRows, rowCount(P.sceneRows), kSceneTitle, true, [](PanelFrame& frame) {
                           checkHostVersion(frame);
                           buildSceneLists(frame);
                           addRowElements(frame);
                       }},
             state);
}

}  // namespace kvr
