// The reference host's panels, requesters, resources, message queues and
// lists, in their first, minimal form: no window can be opened, so every
// panel ends at once; the functions exist so that plug-ins resolve.
#include "operator/host_api.h"

// C linkage keeps the names unmangled and default visibility exports them, so that a plug-in
// opened at run time can bind to them by name.
#define HOST_API extern "C" __attribute__((visibility("default")))

HOST_API void* vgGetDefaultMonitor(void) { return nullptr; }
// Fixed font and spacing heights, so layout sums still get plausible numbers although nothing is
// drawn.
HOST_API int16_t vgGetFontHeightMonitor(void*) { return 13; }
HOST_API int16_t vgGetAddHeight(void) { return 4; }
HOST_API void* vgGetGuiResource(int32_t) { return nullptr; }
// Null tells the caller that no panel exists. The element functions below ignore their arguments
// and return 0 where they return anything.
HOST_API void* vgCreatePanel(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return nullptr;
}
HOST_API void vgRemovePanel(void*) {}
HOST_API int32_t vgAddPopup(void*, int32_t, int32_t, int32_t, int32_t, PopupList*, uint32_t,
                            const char*, int32_t, int32_t) {
    return 0;
}
HOST_API int32_t vgAddPaletteButton(void*, int32_t, int32_t, int32_t, int32_t, const char*, uint32_t,
                                    int32_t, int32_t) {
    return 0;
}
HOST_API int32_t vgAddSlider(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             const char*, const char*, uint32_t, int32_t) {
    return 0;
}
HOST_API int32_t vgAddTextButton(void*, int32_t, int32_t, int32_t, int32_t, const char*, int32_t,
                                 int32_t) {
    return 0;
}
HOST_API void vgChangeElement(void*, int32_t, int32_t, uint32_t, int32_t) {}
HOST_API void vgEnableElement(void*, int32_t) {}
HOST_API void vgDisableElement(void*, int32_t) {}
// Returns at once instead of waiting, with the same message on each call, so a panel loop that
// ends on this kind ends at its first receive. The message is cleared first so no field keeps an
// old value; the pointer must not be null.
HOST_API int32_t vgMsgQReceive(PanelMessage* message, int32_t) {
    *message = PanelMessage{};
    message->kind = 6;  // leave, restoring
    return 0;
}
HOST_API void vgPointerBeep(void) {}

// Each requester answers -1 without touching the request structure.
HOST_API int32_t vreqCreateRequest(PanelRequest*) { return -1; }
HOST_API void vreqDeleteRequest(PanelRequest*) {}
HOST_API int32_t vreqPaletteRequest(PaletteRequest*) { return -1; }
HOST_API int32_t vreqFileRequest(FileRequest*) { return -1; }
HOST_API int32_t vreqArchivesRequest(ArchiveRequest*) { return -1; }

HOST_API void* resLoadStrings(const char*) { return nullptr; }
// An empty string rather than null, so the result can be used as text even though resLoadStrings
// gives no resource.
HOST_API const char* resGetString(void*, int32_t) { return ""; }
HOST_API void resFreeStrings(void*) {}
HOST_API void* resLoadImages(const char*) { return nullptr; }
HOST_API void resFreeImages(void*) {}
HOST_API void* resGetImage(void*, int32_t) { return nullptr; }

HOST_API void* msgQCreate(int32_t, int32_t, int32_t) { return nullptr; }

// The list calls neither write to the list nor link or free an item.
HOST_API void lstInitList(PopupList*) {}
HOST_API void lstAddTail(PopupList*, PopupItem*) {}
HOST_API void lstFreeList(PopupList*) {}
