// The reference host's own pieces: lists, the script, the file requester's
// buffers and the resources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "host/gui.h"

namespace {

namespace gui = kvrhost::gui;

// calloc leaves the remaining fields zero. The item keeps the caller's pointer as its text, so the
// string must live as long as the list; the literals used here do.
PopupItem* newItem(const char* text) {
    auto* item = static_cast<PopupItem*>(std::calloc(1, sizeof(PopupItem)));
    item->itemKind = POPUP_ITEM_TEXT;
    item->data = text;
    return item;
}

// Opens a window with one popup and one button, as a plug-in would.
struct OpenWindow {
    PanelRequest request{};
    PopupList* list = nullptr;
    int32_t popup = 0, button = 0;
    // The order matters: the queue goes into the request before the window is made, the window
    // must exist before elements are added to it, and the list is filled before the popup takes
    // it. The popup starts on entry 1, which is "b".
    OpenWindow() {
        request.messageQueue = msgQCreate(10, 44, 0);
        request.title = "t";
        EXPECT_EQ(vreqCreateRequest(&request), 0);
        list = static_cast<PopupList*>(std::calloc(1, sizeof(PopupList)));
        lstInitList(list);
        lstAddTail(list, newItem("a"));
        lstAddTail(list, newItem("b"));
        popup = vgAddPopup(request.window, 0, 0, 1, 1, list, 1, "Pick", 0, 0);
        button = vgAddTextButton(request.window, 0, 0, 1, 1, "Go", 0, 0);
    }
    // The list is released before the request. Both are still live throughout a test that holds
    // this object, which is why one live list is counted there.
    ~OpenWindow() {
        lstFreeList(list);
        vreqDeleteRequest(&request);
    }
};

class HostGui : public testing::Test {
protected:
    void SetUp() override { gui::reset(); }
};

TEST_F(HostGui, ListsKeepTheirOrderAndAreFreedWhole) {
    OpenWindow w;
    const gui::Element* e = gui::lastWindow()->findById(w.popup);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->items.size(), 2u);
    EXPECT_EQ(e->items[0].text, "a");
    EXPECT_EQ(e->items[1].text, "b");
    EXPECT_EQ(e->value, 1);
    EXPECT_EQ(gui::liveLists(), 1);
}

// The list and the request were never set up through the host; they are just zeroed memory. Each
// of the four releases must record one fault and return, hence the count of 4.
TEST_F(HostGui, ForeignOrTwiceFreedHandlesAreFaultsNotCrashes) {
    PopupList notInitialised{};
    lstFreeList(&notInitialised);
    resFreeStrings(&notInitialised);
    vgRemovePanel(&notInitialised);
    PanelRequest request{};
    vreqDeleteRequest(&request);
    EXPECT_EQ(gui::faults().size(), 4u);
}

// Each receive takes the next step and turns it into a message. Target::nth counts elements from
// zero, so nth(1) is the button, and "Cancel" resolves to the request's cancelId although the test
// adds no such element. The list has entries 0 and 1, so choosing 2 is the step that faults.
TEST_F(HostGui, ScriptStepsResolveAgainstTheOpenWindow) {
    OpenWindow w;
    gui::setScript({gui::choose("Pick", 0), gui::press(gui::Target::nth(1)), gui::press("Cancel"),
                    gui::choose("Pick", 2)});
    PanelMessage m{};
    vgMsgQReceive(&m, -1);
    EXPECT_EQ(m.kind, kvrabi::code(kvrabi::MessageKind::operated));
    EXPECT_EQ(m.element, w.popup);
    EXPECT_EQ(m.value, 0);
    EXPECT_EQ(gui::lastWindow()->findById(w.popup)->value, 0);
    vgMsgQReceive(&m, -1);
    EXPECT_EQ(m.element, w.button);
    vgMsgQReceive(&m, -1);
    EXPECT_EQ(m.element, w.request.cancelId);
    // An item outside the list cannot be chosen: a fault, and the panel is left.
    vgMsgQReceive(&m, -1);
    EXPECT_EQ(m.kind, kvrabi::code(kvrabi::MessageKind::leaveRestoring));
    EXPECT_EQ(gui::faults().size(), 1u);
    // Without further steps every message is "leave, restoring".
    vgMsgQReceive(&m, -1);
    EXPECT_EQ(m.kind, kvrabi::code(kvrabi::MessageKind::leaveRestoring));
}

// Two faults are expected: a label that no element has, and a palette answer while no palette is
// asking. In both cases the panel gets a leave message, so its loop can end.
TEST_F(HostGui, UnknownLabelAndMisplacedAnswerAreFaults) {
    OpenWindow w;
    gui::setScript({gui::press("Nope")});
    PanelMessage m{};
    vgMsgQReceive(&m, -1);
    EXPECT_EQ(m.kind, kvrabi::code(kvrabi::MessageKind::leaveRestoring));
    gui::setScript({gui::pickColour(1)});
    vgMsgQReceive(&m, -1);
    EXPECT_EQ(m.kind, kvrabi::code(kvrabi::MessageKind::leaveRestoring));
    EXPECT_EQ(gui::stepsLeft(), 1u);  // the misplaced answer stays
    EXPECT_EQ(gui::faults().size(), 2u);
}

// "/d/p.kvp" needs 9 bytes of the 16 and "p.kvp" 6 of the 8, both with their NUL. The second
// answer needs 27 bytes for its path. The call still returns 0, so a caller has to look at the
// status, which is 0 like the emptied path; the overflow counts as a single fault.
TEST_F(HostGui, FileRequesterFillsOnlyWhatFitsTheBuffers) {
    char path[16], name[8];
    FileRequest request{};
    request.directory = "/d/";
    request.path = path;
    request.pathSize = sizeof path;
    request.name = name;
    request.nameSize = sizeof name;
    gui::setScript({gui::chooseFile("p.kvp"), gui::chooseFile("/elsewhere/a-long-name.kvp")});
    ASSERT_EQ(vreqFileRequest(&request), 0);
    EXPECT_EQ(request.status, 1u);
    EXPECT_STREQ(path, "/d/p.kvp");
    EXPECT_STREQ(name, "p.kvp");
    ASSERT_EQ(vreqFileRequest(&request), 0);
    EXPECT_EQ(request.status, 0u);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(gui::faults().size(), 1u);
}

TEST_F(HostGui, ResourcesHaveEveryTextAndImageThePanelsUse) {
    std::vector<int32_t> ids = {110, 150, 160, 170, 171, 172, 189, 190, 191, 192, 298, 299, 700, 997};
    for (int32_t id = 180; id <= 197; ++id) ids.push_back(id);
    for (int32_t id = 111; id <= 127; ++id) ids.push_back(id);
    for (int32_t id = 611; id <= 634; ++id) ids.push_back(id);
    for (int32_t id : ids) {
        // An assertion, because the comparison after it would read through a null pointer.
        ASSERT_NE(gui::resourceText(id), nullptr) << id;
        EXPECT_STRNE(gui::resourceText(id), "") << id;
    }
    // Scene names within one popup are distinct.
    for (auto [first, count] : {std::pair{111, 17}, std::pair{611, 24}}) {
        // A set drops duplicates, so it reaches the full count, 17 for 111 to 127 and 24 for 611
        // to 634, only if no name occurs twice.
        std::set<std::string> names;
        for (int i = 0; i < count; ++i) names.insert(gui::resourceText(first + i));
        EXPECT_EQ(names.size(), static_cast<size_t>(count));
    }
    // Collects whole pixel buffers, four bytes to a pixel; two images with equal pixels would make
    // the set smaller than the 12 ids.
    std::set<std::vector<uint8_t>> pictures;
    for (int32_t id : {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 33, 551}) {
        void* image = resGetImage(vgGetGuiResource(id), id);
        const gui::ResourceImage* picture = gui::resourceImage(image);
        ASSERT_NE(picture, nullptr) << id;
        EXPECT_EQ(picture->rgba.size(), static_cast<size_t>(picture->width * picture->height * 4));
        pictures.insert(picture->rgba);
    }
    EXPECT_EQ(pictures.size(), 12u);  // every image looks different
    void* own = resLoadImages("kvr2_ops");
    EXPECT_NE(gui::resourceImage(resGetImage(own, 700)), nullptr);
    EXPECT_EQ(resGetImage(own, 551), nullptr);  // GUI images are not in the operator's set
    resFreeImages(own);
    // Only the set loaded with resLoadImages was freed, so the GUI's own resource must not count
    // as a live set.
    EXPECT_EQ(gui::liveImageSets(), 0);
}

}  // namespace
