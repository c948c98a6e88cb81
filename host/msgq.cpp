// hxmsgq: message queues. The host keeps each queue until reset(); panel
// messages themselves come from the script (gui_script.cpp).
#include "host/gui_state.h"

using namespace kvrhost::gui::detail;

HOST_API void* msgQCreate(int32_t capacity, int32_t elementSize, int32_t flags) {
    called("msgQCreate");
    if (capacity <= 0 || elementSize <= 0) {
        fault("msgQCreate: capacity and element size must be positive");
        return nullptr;
    }
    state().queues.push_back({capacity, elementSize, flags});
    return &state().queues.back();
}
