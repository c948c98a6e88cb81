// The script that stands in for the user: panel messages for
// vgMsgQReceive and the answers of the requesters.
#include <cstring>

#include "host/gui_state.h"

namespace kvrhost::gui {

using namespace detail;

// The defaults of Step do the rest: kind `message`, message kind `operated`, not raw. With
// `setsValue` left false, vgMsgQReceive sends value 0 and leaves the element's value in the window
// model as it was.
Step press(Target target) {
    Step s;
    s.target = std::move(target);
    return s;
}

// `item` counts from 0. It is checked only when the step is played, against the items the popup
// holds in the window model.
Step choose(Target popup, int32_t item) {
    Step s;
    s.target = std::move(popup);
    s.setsValue = true;
    s.value = item;
    return s;
}

// The same step serves both kinds, because vgMsgQReceive picks the range check by the kind of the
// element it finds.
Step slide(Target slider, int32_t value) { return choose(std::move(slider), value); }

// A raw step skips the target lookup, the enabled check and the range check, and it leaves the
// window model untouched.
Step rawMessage(uint16_t kind, int32_t element, int32_t value) {
    Step s;
    s.raw = true;
    s.messageKind = kind;
    s.element = element;
    s.value = value;
    return s;
}

Step rawMessage(kvrabi::MessageKind kind, int32_t element, int32_t value) {
    return rawMessage(kvrabi::code(kind), element, value);
}

Step leaveKeeping() { return rawMessage(kvrabi::MessageKind::leaveKeeping, 0); }
Step leaveRestoring() { return rawMessage(kvrabi::MessageKind::leaveRestoring, 0); }

Step pickColour(uint32_t colour) {
    Step s;
    s.kind = Step::palette;
    s.chosen = true;
    s.colour = colour;
    return s;
}

// Result 0 with `chosen` false means cancelled; failPalette differs only in its result of -1.
Step cancelPalette() {
    Step s;
    s.kind = Step::palette;
    return s;
}

Step failPalette() {
    Step s = cancelPalette();
    s.result = -1;
    return s;
}

Step chooseArchive(kvrabi::ArchiveAction action) { return chooseArchive(kvrabi::code(action)); }

Step chooseArchive(int32_t action) {
    Step s;
    s.kind = Step::archive;
    s.action = action;
    return s;
}

// Archive steps leave `chosen` false even for a real choice, so the result tells them apart: 0 for
// a choice, 1 for a cancel.
Step cancelArchive() {
    Step s;
    s.kind = Step::archive;
    s.result = 1;  // the requester closed without a choice
    return s;
}

Step chooseFile(const std::string& nameOrPath) {
    Step s;
    s.kind = Step::file;
    s.chosen = true;
    s.path = nameOrPath;
    return s;
}

Step cancelFile() {
    Step s;
    s.kind = Step::file;
    return s;
}

Step failFile() {
    Step s = cancelFile();
    s.result = -1;
    return s;
}

// Replaces whatever steps were left; nothing is appended.
void setScript(std::vector<Step> steps) {
    state().script.assign(steps.begin(), steps.end());
}

size_t stepsLeft() { return state().script.size(); }

namespace detail {

const char* stepKindName(Step::Kind kind) {
    switch (kind) {
        case Step::message:
            return "a panel message";
        case Step::palette:
            return "a colour requester answer";
        case Step::archive:
            return "an archive requester answer";
        case Step::file:
            return "a file requester answer";
    }
    return "?";
}

// The next step when it is of `kind`; null when the script is exhausted or
// the next step is of another kind (a fault: the plug-in did something the
// script did not expect; the step stays for the caller to see).
const Step* nextStep(Step::Kind kind, const char* function) {
    // Running out of steps is a normal end, so no fault is recorded here.
    if (state().script.empty()) return nullptr;
    const Step& step = state().script.front();
    if (step.kind != kind) {
        fault(std::string(function) + " was called, but the script's next step is " +
              stepKindName(step.kind));
        return nullptr;
    }
    // The pointer refers to the step still in the queue, so a caller must copy what it needs
    // before dropStep().
    return &step;
}

// The script must not be empty here; callers drop only after nextStep() has returned a step.
void dropStep() { state().script.pop_front(); }

}  // namespace detail

}  // namespace kvrhost::gui

using namespace kvrhost::gui;
using namespace kvrhost::gui::detail;

namespace {

std::string describeTarget(const Target& target) {
    if (target.index >= 0) return "element #" + std::to_string(target.index);
    // Occurrences count from 0 but are shown from 1: occurrence 1 prints as (2), and occurrence 0
    // prints no number.
    return "\"" + target.label + "\"" +
           (target.occurrence > 0 ? " (" + std::to_string(target.occurrence + 1) + ")" : "");
}

void fill(PanelMessage* message, uint16_t kind, int32_t element, int32_t value) {
    // Clears the fields not set below, so nothing from an earlier message stays in a reused
    // record.
    std::memset(message, 0, sizeof *message);
    message->kind = kind;
    message->element = element;
    message->value = value;
}

void fill(PanelMessage* message, kvrabi::MessageKind kind, int32_t element, int32_t value) {
    fill(message, kvrabi::code(kind), element, value);
}

}  // namespace

// Copies the next scripted message into `message`. A step that names no
// element of the open window ends the panel as "leave, restoring" (and is
// a fault); a step on a disabled element is dropped, as a real GUI would
// drop the click.
HOST_API int32_t vgMsgQReceive(PanelMessage* message, int32_t) {
    called("vgMsgQReceive");
    Window* window = activeWindow();
    if (window == nullptr) fault("vgMsgQReceive: no window is open");
    // Only a step on a disabled element goes round again, and it has been removed by then, so the
    // loop ends at the latest when the script is empty.
    for (;;) {
        // Without a window the script is not consulted, so its steps stay for a later call.
        const Step* step = window != nullptr ? nextStep(Step::message, "vgMsgQReceive") : nullptr;
        if (step == nullptr) {
            fill(message, kvrabi::MessageKind::leaveRestoring, 0, 0);
            return 0;
        }
        const Step current = *step;
        dropStep();
        if (current.raw) {
            fill(message, current.messageKind, current.element, current.value);
            return 0;
        }
        const Target& t = current.target;
        // Handled before the lookup because find() gives null for these two labels; the occurrence
        // is ignored.
        if (t.index < 0 && (t.label == "OK" || t.label == "Cancel")) {
            fill(message, kvrabi::MessageKind::operated, t.label == "OK" ? window->okId : window->cancelId, 0);
            return 0;
        }
        Element* element = nullptr;
        if (t.index >= 0) {
            // An index past the end leaves `element` null and ends as a fault below: with two
            // elements, index 2 is already too far.
            if (static_cast<size_t>(t.index) < window->elements.size()) element = &window->elements[t.index];
        } else {
            element = const_cast<Element*>(window->find(t.label, t.occurrence));
        }
        if (element == nullptr) {
            fault("script: window \"" + window->title + "\" has no " + describeTarget(t));
            fill(message, kvrabi::MessageKind::leaveRestoring, 0, 0);
            return 0;
        }
        // Tested before the value, so an out-of-range choice on a disabled element is ignored
        // rather than reported as a fault.
        if (!element->enabled) {
            state().ignored.push_back("\"" + element->label + "\" is disabled");
            continue;
        }
        if (current.setsValue) {
            // A popup with 3 items takes 0 to 2, while a slider from 0 to 100 takes both ends. Any
            // other kind of element takes no value, so choose() on a button ends as a fault.
            const bool isPopup = element->kind == ElementKind::popup;
            const bool inRange =
                isPopup ? current.value >= 0 && static_cast<size_t>(current.value) < element->items.size()
                        : element->kind == ElementKind::slider && current.value >= element->minimum &&
                              current.value <= element->maximum;
            if (!inRange) {
                fault("script: " + describeTarget(t) + " cannot take the value " +
                      std::to_string(current.value));
                fill(message, kvrabi::MessageKind::leaveRestoring, 0, 0);
                return 0;
            }
            // Keeps the model in step with the message, so that windows() and describe() show the
            // choice.
            element->value = current.value;
        }
        fill(message, kvrabi::MessageKind::operated, element->id, current.setsValue ? current.value : 0);
        return 0;
    }
}
