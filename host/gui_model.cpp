// The headless window model: the window request, panels and elements.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "host/gui_state.h"
#include "host/host.h"

namespace kvrhost::gui {

namespace detail {

// The one store behind the whole model, built on first use, so code that runs during static
// initialisation can reach it whatever the order of the source files. reset() assigns a new value
// to this same object: the reference returned here stays valid, but pointers to windows, panels or
// elements inside it do not survive.
State& state() {
    static State s;
    return s;
}

// Entry points log themselves before checking their arguments, so calls() and callCount() include
// calls that were then refused.
void called(const char* function) { state().calls.emplace_back(function); }

void fault(std::string text) { state().faults.push_back(std::move(text)); }

// A window handle is the address of a Window in the state's deque. The handle is only compared,
// never dereferenced, so a null or stray pointer ends in a fault instead of a bad read. Closed
// windows stay in the deque, which is how use after closing can be told from a foreign handle.
// Null means the fault is already recorded.
Window* openWindow(const void* handle, const char* function) {
    for (Window& window : state().windows) {
        if (&window == handle) {
            if (window.open) return &window;
            fault(std::string(function) + ": window " + std::to_string(window.serial) +
                  " is already closed");
            return nullptr;
        }
    }
    fault(std::string(function) + ": not a window of this host");
    return nullptr;
}

// Searches from the newest window back, so when one request is opened on top of another the inner
// one is found first, and the outer one again once the inner is closed.
Window* activeWindow() {
    for (auto it = state().windows.rbegin(); it != state().windows.rend(); ++it) {
        if (it->open) return &*it;
    }
    return nullptr;
}

}  // namespace detail

using namespace detail;

namespace {

// Ids of the request's own two buttons, the same in every window. Element ids come from a separate
// counter, which has to stay clear of 1 and 2 for an id in a message to be unambiguous.
constexpr int32_t kOkId = 1;
constexpr int32_t kCancelId = 2;

// Meant to be fed straight from openWindow(): a null window returns quietly because the fault was
// recorded there, so one bad call gives one fault. The result points into the window's element
// vector and is good only until the next element is added to it.
Element* elementOf(Window* window, int32_t id, const char* function) {
    if (window == nullptr) return nullptr;
    for (Element& element : window->elements) {
        if (element.id == id) return &element;
    }
    fault(std::string(function) + ": no element " + std::to_string(id) + " in window " +
          std::to_string(window->serial));
    return nullptr;
}

// Adds an element with the next id to an open window; 0 when the window is
// not one of ours.
int32_t addElement(void* handle, Element element, const char* function) {
    Window* window = openWindow(handle, function);
    // A window that is already closed gives 0 as well, and no id is used up.
    if (window == nullptr) return 0;
    // The counter belongs to the state, not to the window, so an id is not reused in a later
    // window until reset() starts the count again.
    element.id = state().nextElementId++;
    window->elements.push_back(std::move(element));
    return window->elements.back().id;
}

// The items of a popup list as they are now.
std::vector<ListItem> snapshotList(const PopupList* list) {
    std::vector<ListItem> items;
    // The pointer is looked up among the initialised lists before anything is read through it. On
    // failure the popup is still added, with no items, and describe() then prints its value as
    // outside the list.
    if (list == nullptr || state().lists.count(list) == 0) {
        fault("vgAddPopup: the list is not an initialised list of this host");
        return items;
    }
    // words[0] holds the first item and links[0] the next one; the walk relies on the last item's
    // link being null. Texts are copied, so the model keeps them after the plug-in changes or
    // frees its list.
    for (auto* item = static_cast<const PopupItem*>(list->words[0]); item != nullptr;
         item = static_cast<const PopupItem*>(item->links[0])) {
        ListItem entry;
        entry.kind = item->itemKind;
        entry.data = item->data;
        if (item->itemKind == POPUP_ITEM_TEXT) {
            entry.text = item->data != nullptr ? static_cast<const char*>(item->data) : "";
        } else if (item->itemKind == POPUP_ITEM_IMAGE) {
            if (const ResourceImage* image = resourceImage(item->data)) {
                entry.imageId = image->id;
                entry.guiImage = image->guiImage;
                entry.text = image->name;
            } else {
                fault("vgAddPopup: an image item holds no resource image");
            }
        } else {
            fault("vgAddPopup: item of unknown kind " + std::to_string(item->itemKind));
        }
        // Items that caused a fault are added too. Positions must match the plug-in's list,
        // because a popup's value is an index into it: dropping item 1 would make value 2 name the
        // wrong entry.
        items.push_back(std::move(entry));
    }
    return items;
}

// Constructing a std::string from a null pointer is undefined, so a null label or title becomes an
// empty one.
std::string text(const char* t) { return t != nullptr ? std::string(t) : std::string(); }

// The slider's value text with "%d" and "%%" expanded; nothing else of it
// is interpreted.
std::string formatValue(const std::string& format, int32_t value) {
    // With value 50, "%d%%" gives "50%": the first pair adds "50", the second adds "%", and the
    // extra ++i skips each pair's second character. A lone "%" at the end and forms such as "%5d"
    // are copied as they stand. The text comes from the plug-in, so it is not used as a printf
    // format, where other conversions would read arguments that do not exist.
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd') {
            out += std::to_string(value);
            ++i;
        } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::string keyName(uint32_t key) {
    char buf[32];
    // Printable ASCII is shown as a character with its code, so 0x41 gives 'A' (0x41); anything
    // else is shown by code alone, so 0x0D gives 0x000D. The upper bound leaves out 0x7F, a
    // control character.
    if (key >= 0x20 && key < 0x7f) {
        std::snprintf(buf, sizeof buf, "'%c' (0x%02X)", static_cast<char>(key), key);
    } else {
        std::snprintf(buf, sizeof buf, "0x%04X", key);
    }
    return buf;
}

}  // namespace

const char* kindName(ElementKind kind) {
    switch (kind) {
        case ElementKind::popup:
            return "popup";
        case ElementKind::paletteButton:
            return "colour button";
        case ElementKind::slider:
            return "slider";
        case ElementKind::textButton:
            return "text button";
    }
    // Reached only for a value that is no enumerator. The switch has no default, so a compiler can
    // warn when a new kind lacks a case.
    return "?";
}

std::string ListItem::describe() const {
    // An image item whose picture was not recognised still has its defaults and reads "[GUI image
    // -1: ]". An item of unknown kind falls through to the text form and reads as an empty pair of
    // quotes.
    if (kind == POPUP_ITEM_IMAGE) {
        return "[" + std::string(guiImage ? "GUI image " : "image ") + std::to_string(imageId) +
               ": " + text + "]";
    }
    return "\"" + text + "\"";
}

const Element* Window::find(const std::string& label, int occurrence) const {
    int seen = 0;
    for (const Element& element : elements) {
        // The count moves only on a label match, as && skips seen++ otherwise. For occurrence 1
        // the first match compares 0 with 1 and goes on, and the second compares 1 with 1 and is
        // returned. A negative occurrence finds nothing.
        if (element.label == label && seen++ == occurrence) return &element;
    }
    return nullptr;
}

const Element* Window::findById(int32_t id) const {
    for (const Element& element : elements) {
        if (element.id == id) return &element;
    }
    return nullptr;
}

const std::deque<Window>& windows() { return state().windows; }

// The window opened last, whether open or closed, unlike activeWindow(), which passes over closed
// ones.
const Window* lastWindow() { return state().windows.empty() ? nullptr : &state().windows.back(); }

std::string describe(const Window& window) {
    std::string out;
    // Each piece formatted here is cut at 511 characters. List items and slider texts are appended
    // to the result directly and keep their full length.
    char line[512];
    std::snprintf(line, sizeof line, "window \"%s\"  %u x %u  flags 0x%" PRIX32 "%s\n",
                  window.title.c_str(), window.width, window.height, window.flags,
                  window.open ? "  (open)" : "");
    out += line;
    for (size_t i = 0; i < window.panels.size(); ++i) {
        const Panel& p = window.panels[i];
        std::snprintf(line, sizeof line, "  panel %zu  at (%d, %d)  %d x %d  style %d%s\n", i + 1,
                      p.x, p.y, p.width, p.height, p.style, p.removed ? "" : "  (not removed)");
        out += line;
    }
    for (size_t i = 0; i < window.elements.size(); ++i) {
        const Element& e = window.elements[i];
        // Elements are numbered from 0, the creation order that Target::nth() takes, while panels
        // above are numbered from 1.
        std::snprintf(line, sizeof line, "  #%zu %-13s id %-3d at (%d, %d)  %d x %d  \"%s\"", i,
                      kindName(e.kind), e.id, e.x, e.y, e.width, e.height, e.label.c_str());
        out += line;
        switch (e.kind) {
            case ElementKind::popup:
                out += "  value " + std::to_string(e.value);
                // The value is kept as the plug-in passed it, so both bounds are tested before
                // indexing. With three items, 3 is outside the list, and so is 0xFFFFFFFF, which
                // was stored as -1.
                if (e.value >= 0 && static_cast<size_t>(e.value) < e.items.size()) {
                    out += " = " + e.items[static_cast<size_t>(e.value)].describe();
                } else {
                    out += " (outside the list)";
                }
                break;
            case ElementKind::slider:
                out += "  " + std::to_string(e.minimum) + ".." + std::to_string(e.maximum) +
                       "  value " + std::to_string(e.value) + " (\"" +
                       formatValue(e.valueText, e.value) + "\")";
                break;
            case ElementKind::paletteButton:
                std::snprintf(line, sizeof line, "  colour 0x%08" PRIx32, e.colour);
                out += line;
                break;
            case ElementKind::textButton:
                break;
        }
        out += e.enabled ? "  enabled" : "  disabled";
        out += e.shortcut != 0 ? "  key " + keyName(e.shortcut) : "  no key";
        out += "\n";
        if (e.kind == ElementKind::popup) {
            out += "      items:";
            for (size_t k = 0; k < e.items.size(); ++k) {
                out += (k == 0 ? " " : ", ") + std::to_string(k) + " " + e.items[k].describe();
            }
            out += "\n";
        }
    }
    std::snprintf(line, sizeof line, "  OK id %d, Cancel id %d (the host's buttons)\n", window.okId,
                  window.cancelId);
    out += line;
    return out;
}

void setFontMetrics(int16_t fontHeight, int16_t addHeight) {
    state().fontHeight = fontHeight;
    state().addHeight = addHeight;
}

// Stays in force for every later request until it is set again or reset() runs.
void setCreateRequestResult(int32_t result) { state().createRequestResult = result; }

const std::vector<std::string>& calls() { return state().calls; }

int callCount(const std::string& function) {
    return static_cast<int>(std::count(state().calls.begin(), state().calls.end(), function));
}

const std::vector<std::string>& faults() { return state().faults; }
const std::vector<std::string>& ignoredSteps() { return state().ignored; }
int liveLists() { return static_cast<int>(state().lists.size()); }
int liveStringSets() { return static_cast<int>(state().stringSets.size()); }
int liveImageSets() { return static_cast<int>(state().imageSets.size()); }
int queueCount() { return static_cast<int>(state().queues.size()); }
int beepCount() { return state().beeps; }
const std::vector<PaletteCall>& paletteCalls() { return state().paletteCalls; }
const std::vector<ArchiveCall>& archiveCalls() { return state().archiveCalls; }
const std::vector<FileCall>& fileCalls() { return state().fileCalls; }

void reset() {
    // Every handle given out so far dies here, since windows and panels are addressed by their
    // place in the old state. resetResources() is called separately for what the resource code
    // keeps.
    state() = State{};
    resetResources();
}

namespace {
// kvrhost::reset() resets the panels too.
const bool resetWithHost = (kvrhost::addResetHook(&reset), true);
}  // namespace

}  // namespace kvrhost::gui

// ---- hxvelagui ----------------------------------------------------------------------

using namespace kvrhost::gui;
using namespace kvrhost::gui::detail;

namespace {
// Only its address is used; the value is never read.
int monitorToken;  // the one monitor's handle
}

HOST_API void* vgGetDefaultMonitor(void) {
    called("vgGetDefaultMonitor");
    return &monitorToken;
}

HOST_API int16_t vgGetFontHeightMonitor(void* monitor) {
    called("vgGetFontHeightMonitor");
    // A wrong monitor is recorded, but the caller still gets the normal height and can carry on
    // with its layout.
    if (monitor != &monitorToken) fault("vgGetFontHeightMonitor: not a monitor of this host");
    return state().fontHeight;
}

HOST_API int16_t vgGetAddHeight(void) {
    called("vgGetAddHeight");
    return state().addHeight;
}

HOST_API void* vgCreatePanel(void* window, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t style, int32_t, int32_t) {
    called("vgCreatePanel");
    Window* w = openWindow(window, "vgCreatePanel");
    if (w == nullptr) return nullptr;
    Panel panel{nullptr, x, y, width, height, style, false};
    // The panel is kept twice: this entry, whose address is the handle, and a copy in the window
    // for describe(). The container must not move its entries as it grows, or handles already
    // given out would break.
    state().panels.push_back(panel);
    Panel* object = &state().panels.back();
    // Set before the copy is made, because vgRemovePanel() finds the window's copy by this handle.
    object->handle = object;
    w->panels.push_back(*object);
    return object;
}

HOST_API void vgRemovePanel(void* handle) {
    called("vgRemovePanel");
    for (Panel& panel : state().panels) {
        if (&panel != handle) continue;
        // Removed panels stay in the list, so a second removal is recognised as such and not taken
        // for an unknown handle.
        if (panel.removed) {
            fault("vgRemovePanel: panel removed twice");
            return;
        }
        panel.removed = true;
        // All windows are searched, closed ones included, so a panel may be removed after its
        // request was deleted and the window's copy is still marked.
        for (Window& window : state().windows) {
            for (Panel& shown : window.panels) {
                if (shown.handle == handle) shown.removed = true;
            }
        }
        return;
    }
    fault("vgRemovePanel: not a panel of this host");
}

HOST_API int32_t vgAddPopup(void* window, int32_t x, int32_t y, int32_t width, int32_t height,
                            PopupList* list, uint32_t current, const char* label, int32_t a,
                            int32_t b) {
    called("vgAddPopup");
    Element e;
    e.kind = ElementKind::popup;
    e.x = x, e.y = y, e.width = width, e.height = height;
    e.label = text(label);
    e.list = list;
    // Taken before the window is checked, so a bad list is reported even when the window is
    // refused too, and its fault comes first.
    e.items = snapshotList(list);
    e.value = static_cast<int32_t>(current);
    e.trailing = {a, b};
    return addElement(window, std::move(e), "vgAddPopup");
}

HOST_API int32_t vgAddPaletteButton(void* window, int32_t x, int32_t y, int32_t width,
                                    int32_t height, const char* label, uint32_t colour, int32_t a,
                                    int32_t b) {
    called("vgAddPaletteButton");
    Element e;
    e.kind = ElementKind::paletteButton;
    e.x = x, e.y = y, e.width = width, e.height = height;
    e.label = text(label);
    e.colour = colour;
    e.trailing = {a, b};
    return addElement(window, std::move(e), "vgAddPaletteButton");
}

HOST_API int32_t vgAddSlider(void* window, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t minimum, int32_t maximum, int32_t current, const char* label,
                             const char* valueText, uint32_t style, int32_t a) {
    called("vgAddSlider");
    Element e;
    e.kind = ElementKind::slider;
    e.x = x, e.y = y, e.width = width, e.height = height;
    // The current value is not clamped: 120 in a range of 0 to 100 is stored and described as 120,
    // which lets a test see what the plug-in really passed.
    e.minimum = minimum, e.maximum = maximum, e.value = current;
    e.label = text(label);
    // Kept unexpanded; describe() fills in the value at the time of printing, so the text follows
    // later changes of the value.
    e.valueText = text(valueText);
    e.style = style;
    e.trailing = {a};
    return addElement(window, std::move(e), "vgAddSlider");
}

HOST_API int32_t vgAddTextButton(void* window, int32_t x, int32_t y, int32_t width, int32_t height,
                                 const char* label, int32_t a, int32_t b) {
    called("vgAddTextButton");
    Element e;
    e.kind = ElementKind::textButton;
    e.x = x, e.y = y, e.width = width, e.height = height;
    e.label = text(label);
    e.trailing = {a, b};
    return addElement(window, std::move(e), "vgAddTextButton");
}

// Attribute 57 sets the keyboard shortcut; attribute 5 (flag 1) a colour
// button's colour. Other attributes are accepted and not modelled.
HOST_API void vgChangeElement(void* window, int32_t element, int32_t attribute, uint32_t value,
                              int32_t flag) {
    called("vgChangeElement");
    Element* e = elementOf(openWindow(window, "vgChangeElement"), element, "vgChangeElement");
    if (e == nullptr) return;
    if (attribute == 57) {
        // Zero takes the shortcut away, and describe() then prints "no key".
        e->shortcut = value;
    } else if (attribute == 5 && flag == 1) {
        // The colour is stored even after this fault, but describe() prints colours for colour
        // buttons only.
        if (e->kind != ElementKind::paletteButton) fault("vgChangeElement: colour of a non-colour element");
        e->colour = value;
    }
}

HOST_API void vgEnableElement(void* window, int32_t element) {
    called("vgEnableElement");
    if (Element* e = elementOf(openWindow(window, "vgEnableElement"), element, "vgEnableElement")) {
        e->enabled = true;
    }
}

HOST_API void vgDisableElement(void* window, int32_t element) {
    called("vgDisableElement");
    if (Element* e = elementOf(openWindow(window, "vgDisableElement"), element, "vgDisableElement")) {
        // Script steps aimed at a disabled element are dropped and listed by ignoredSteps().
        e->enabled = false;
    }
}

HOST_API void vgPointerBeep(void) {
    called("vgPointerBeep");
    ++state().beeps;
}

// ---- hxvelareq: the window request -----------------------------------------------------

HOST_API int32_t vreqCreateRequest(PanelRequest* request) {
    called("vreqCreateRequest");
    if (request == nullptr) {
        fault("vreqCreateRequest: no request");
        return -1;
    }
    // A scripted failure returns before the queue is checked and before anything is written to the
    // request, so its window and button ids keep what the caller had there.
    if (state().createRequestResult != 0) return state().createRequestResult;
    bool knownQueue = false;
    for (const MessageQueue& queue : state().queues) knownQueue |= (&queue == request->messageQueue);
    // The queue is matched by address. An unknown one is recorded, yet the window still opens, so
    // the rest of the panel can be modelled.
    if (!knownQueue) fault("vreqCreateRequest: the message queue is not one of this host");
    Window window;
    // Windows leave the deque only through reset(), so the serial is also the position: the third
    // window opened gets 3, even if the first two are closed.
    window.serial = static_cast<int>(state().windows.size()) + 1;
    window.open = true;
    window.width = request->width;
    window.height = request->height;
    window.title = text(request->title);
    window.flags = request->flags;
    window.messageQueue = request->messageQueue;
    window.okId = kOkId;
    window.cancelId = kCancelId;
    state().windows.push_back(std::move(window));
    // The handle must be the address of the stored window, not of the local one just moved from.
    // Adding to the end of a deque leaves existing elements in place, so earlier handles stay
    // valid.
    request->window = &state().windows.back();
    request->okId = kOkId;
    request->cancelId = kCancelId;
    return 0;
}

HOST_API void vreqDeleteRequest(PanelRequest* request) {
    called("vreqDeleteRequest");
    if (request == nullptr) {
        fault("vreqDeleteRequest: no request");
        return;
    }
    // Only the flag changes: the window keeps its final state for lastWindow() and describe(). The
    // request's pointer is left as it was, so deleting the same request twice is reported as a
    // window already closed.
    if (Window* window = openWindow(request->window, "vreqDeleteRequest")) window->open = false;
}
