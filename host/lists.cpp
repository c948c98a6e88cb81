// hxlstlib: the popup lists. A list keeps its first and last item and its
// count in its words; an item's links are next, previous and its list.
#include <cstdint>
#include <cstdlib>

#include "host/gui_state.h"

using namespace kvrhost::gui::detail;

namespace {
enum { kHead, kTail, kCount, kTag };
int listTag;  // marks a list initialised by this host
}  // namespace

HOST_API void lstInitList(PopupList* list) {
    called("lstInitList");
    if (list == nullptr) {
        fault("lstInitList: no list");
        return;
    }
    list->words[kHead] = nullptr;
    list->words[kTail] = nullptr;
    list->words[kCount] = nullptr;
    list->words[kTag] = &listTag;
    state().lists.insert(list);
}

HOST_API void lstAddTail(PopupList* list, PopupItem* item) {
    called("lstAddTail");
    if (list == nullptr || state().lists.count(list) == 0 || item == nullptr) {
        fault("lstAddTail: not an initialised list, or no item");
        return;
    }
    item->links[0] = nullptr;
    item->links[1] = list->words[kTail];
    item->links[2] = list;
    if (list->words[kTail] != nullptr) {
        static_cast<PopupItem*>(list->words[kTail])->links[0] = item;
    } else {
        list->words[kHead] = item;
    }
    list->words[kTail] = item;
    list->words[kCount] = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(list->words[kCount]) + 1);
}

// Frees every item and then the list, all with free.
HOST_API void lstFreeList(PopupList* list) {
    called("lstFreeList");
    if (list == nullptr || state().lists.erase(list) == 0) {
        fault("lstFreeList: not a live list of this host");
        return;
    }
    auto* item = static_cast<PopupItem*>(list->words[kHead]);
    while (item != nullptr) {
        auto* next = static_cast<PopupItem*>(item->links[0]);
        std::free(item);
        item = next;
    }
    std::free(list);
}
