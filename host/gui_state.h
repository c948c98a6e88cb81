// State shared by the files of the headless GUI (not part of the C++
// interface; see gui.h).
#ifndef KVR_HOST_GUI_STATE_H
#define KVR_HOST_GUI_STATE_H

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "host/gui.h"

#define HOST_API extern "C" __attribute__((visibility("default")))

namespace kvrhost::gui::detail {

struct MessageQueue {
    int32_t capacity = 0;
    int32_t elementSize = 0;
    int32_t flags = 0;
};

struct State {
    std::deque<Window> windows;
    std::deque<Panel> panels;  // the objects behind panel handles
    std::deque<MessageQueue> queues;
    std::deque<Step> script;
    std::vector<PaletteCall> paletteCalls;
    std::vector<ArchiveCall> archiveCalls;
    std::vector<FileCall> fileCalls;
    std::vector<std::string> calls;
    std::vector<std::string> faults;
    std::vector<std::string> ignored;
    std::set<const PopupList*> lists;
    std::set<const void*> stringSets;
    std::set<const void*> imageSets;
    int16_t fontHeight = 13;
    int16_t addHeight = 4;
    int32_t createRequestResult = 0;
    int32_t nextElementId = 10;
    int beeps = 0;
};

State& state();
void called(const char* function);
void fault(std::string text);

// The open window behind a handle the plug-in passed, or null (and a fault).
Window* openWindow(const void* handle, const char* function);
// The window vgMsgQReceive serves: the most recently opened one still open.
Window* activeWindow();

// Resource sets behind the handles.
const void* guiResourceSet();
bool isImageSet(const void* set);
const ResourceImage* ownImage(int32_t id);
const ResourceImage* guiImage(int32_t id);

void resetResources();

// The script: the next step when it is of `kind` (else null, and a fault
// when another kind is waiting), and dropping it once used.
const Step* nextStep(Step::Kind kind, const char* function);
void dropStep();

}  // namespace kvrhost::gui::detail

#endif
