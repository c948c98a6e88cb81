// The reference host's headless panels, requesters and resources, seen
// from C++ (tests and tools).
//
// The vg and vreq functions build a model of every window a plug-in opens:
// each element with its kind, geometry, label text, list items, value,
// enabled state, shortcut and colour, and the panels that frame them.
// vgMsgQReceive and the palette, archive and file requesters answer from a
// script set here. A message the script does not provide is "leave,
// restoring" (kind 6), so a panel always ends; a requester without an
// answer is cancelled.
#ifndef KVR_HOST_GUI_H
#define KVR_HOST_GUI_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/host_api.h"

namespace kvrhost::gui {

// ---- Resources ------------------------------------------------------------------

// A small RGBA picture of the GUI resource or of the operator image set.
struct ResourceImage {
    int32_t id = 0;
    bool guiImage = true;  // false: from the set "kvr2_ops" (resLoadImages)
    std::string name;      // what it shows, e.g. "light from the left"
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// The text of string `id` of "kvr2_ops", or null when the set has none.
const char* resourceText(int32_t id);
// The image a pointer from resGetImage stands for, or null.
const ResourceImage* resourceImage(const void* image);

// ---- The model ------------------------------------------------------------------

enum class ElementKind { popup, paletteButton, slider, textButton };
const char* kindName(ElementKind kind);

struct ListItem {
    uint32_t kind = 0;     // POPUP_ITEM_TEXT or POPUP_ITEM_IMAGE
    std::string text;      // text items
    int32_t imageId = -1;  // image items: the resource image, -1 when unknown
    bool guiImage = true;  // image items: GUI resource or the operator's set
    const void* data = nullptr;
    std::string describe() const;  // "Flat" or "[image 21: light from above]"
};

struct Element {
    int32_t id = 0;
    ElementKind kind = ElementKind::textButton;
    int32_t x = 0, y = 0, width = 0, height = 0;
    std::string label;
    std::string valueText;  // sliders
    const PopupList* list = nullptr;  // popups: the list object handed over
    std::vector<ListItem> items;      // popups: the list as it was when added
    int32_t value = 0;                // popup index (as received) or slider value
    int32_t minimum = 0, maximum = 0; // sliders
    uint32_t style = 0;               // sliders
    uint32_t colour = 0;              // palette buttons
    bool enabled = true;
    uint32_t shortcut = 0;            // 0: none
    std::vector<int32_t> trailing;    // the trailing arguments as passed
};

struct Panel {
    const void* handle = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t style = 0;
    bool removed = false;
};

struct Window {
    int serial = 0;           // 1, 2, ... in order of opening since reset()
    bool open = false;
    uint16_t width = 0, height = 0;
    std::string title;
    uint32_t flags = 0;
    const void* messageQueue = nullptr;
    int32_t okId = 0, cancelId = 0;
    std::vector<Panel> panels;
    std::vector<Element> elements;  // in creation order

    // The n-th element (0-based) whose label is `label`; also "OK" and
    // "Cancel" give null here (they are the host's, see okId/cancelId).
    const Element* find(const std::string& label, int occurrence = 0) const;
    const Element* findById(int32_t id) const;
};

// Every window opened since reset(), oldest first; the last one is the one a
// modal panel used, kept with its final state after it was closed.
const std::deque<Window>& windows();
const Window* lastWindow();

// The model as text: window, panels, every element with its geometry,
// label, list items, value, colour, enabled state and shortcut.
std::string describe(const Window& window);

// ---- Host settings ----------------------------------------------------------------

// vgGetFontHeightMonitor and vgGetAddHeight; defaults 13 and 4.
void setFontMetrics(int16_t fontHeight, int16_t addHeight);
// The result of the next vreqCreateRequest calls (default 0: the window opens).
void setCreateRequestResult(int32_t result);

// ---- The script ---------------------------------------------------------------------

// An element, by label (the n-th with that label) or by creation order.
// "OK" and "Cancel" address the request's own buttons.
struct Target {
    std::string label;
    int occurrence = 0;
    int index = -1;  // >= 0: the element created index-th
    Target(const char* text, int n = 0) : label(text), occurrence(n) {}
    Target(std::string text, int n = 0) : label(std::move(text)), occurrence(n) {}
    static Target nth(int creationIndex) {
        Target t("");
        t.index = creationIndex;
        return t;
    }
};

struct Step {
    enum Kind {
        message,      // a panel message, resolved against the open window
        palette,      // an answer of vreqPaletteRequest
        archive,      // an answer of vreqArchivesRequest
        file          // an answer of vreqFileRequest
    } kind = message;
    // message: "operated" with the target's id, or a raw message.
    uint16_t messageKind = kvrabi::code(kvrabi::MessageKind::operated);
    bool raw = false;           // element/value as given, no target
    Target target{""};
    bool setsValue = false;     // choose / slide: the message carries `value`
    int32_t element = 0;
    int32_t value = 0;
    // requesters: the call's result and what the user chose.
    int32_t result = 0;         // returned by the requester
    bool chosen = false;        // palette/file: a colour or file was chosen
    uint32_t colour = 0;
    int32_t action = 0;         // archive: a kvrabi::ArchiveAction, or any other code
    std::string path;           // file: a name in the offered directory, or an absolute path
};

Step press(Target target);                   // a button, or "OK" / "Cancel"
Step choose(Target popup, int32_t item);     // item `item` of a popup
Step slide(Target slider, int32_t value);
Step leaveKeeping();
Step leaveRestoring();
Step rawMessage(kvrabi::MessageKind kind, int32_t element, int32_t value = 0);
Step rawMessage(uint16_t kind, int32_t element, int32_t value = 0);  // also unknown kinds
Step pickColour(uint32_t colour);
Step cancelPalette();                        // ran, no colour chosen
Step failPalette();                          // the requester could not run
Step chooseArchive(kvrabi::ArchiveAction action);
Step chooseArchive(int32_t action);  // also codes the contract does not name
Step cancelArchive();
Step chooseFile(const std::string& nameOrPath);
Step cancelFile();
Step failFile();

void setScript(std::vector<Step> steps);
size_t stepsLeft();

// ---- What happened --------------------------------------------------------------------

// Requests the plug-in handed to the requesters, as they arrived.
struct PaletteCall {
    uint32_t colourIn = 0;
    uint32_t zero0 = 0, zero1 = 0;
};
struct ArchiveCall {
    std::string title;
};
struct FileCall {
    std::string directory;
    uint32_t mode = 0;
    uint16_t pathSize = 0, nameSize = 0;
    uint32_t reserved0 = 0, reserved1 = 0;
};
const std::vector<PaletteCall>& paletteCalls();
const std::vector<ArchiveCall>& archiveCalls();
const std::vector<FileCall>& fileCalls();

// Names of the GUI, requester, resource, list and queue functions called,
// in order.
const std::vector<std::string>& calls();
int callCount(const std::string& function);

// Contract violations (unknown handles, double frees, ids without a text)
// and script steps that did not fit what the plug-in did. Never crashed on.
const std::vector<std::string>& faults();
// Script steps dropped because they addressed a disabled element.
const std::vector<std::string>& ignoredSteps();

int liveLists();        // initialised and not yet freed
int liveStringSets();
int liveImageSets();
int queueCount();       // created since reset (the host releases them)
int beepCount();

// Back to the initial state: no windows, script, calls or faults; default
// metrics and results. Lists the plug-in never freed are forgotten.
void reset();

}  // namespace kvrhost::gui

#endif
