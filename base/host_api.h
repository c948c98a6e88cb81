/*
 * The contract between a transition operator and the video-editing host.
 *
 * Records keep the host's field order and field widths; pointer fields are
 * native pointers, so offsets after the first pointer follow the LP64
 * layout pinned by the static_asserts at the end of this file.
 *
 * What the operator relies on:
 *  - The host calls into one operator from one thread at a time; it never
 *    overlaps two calls into the same library.
 *  - Every host function below exists in the process's global symbol scope
 *    before the operator is loaded; the operator links against no host
 *    library and leaves these names undefined.
 *  - Images handed out by the host stay valid until they are given back,
 *    with opFreeImage, or with opPutField for the source A field.
 *
 * What the host relies on:
 *  - The operator touches only the OperatorContext fields it documents and
 *    only the settings block the descriptor names.
 *  - PopupList and PopupItem are allocated by the operator with calloc and
 *    released by lstFreeList (which frees them with free).
 */
#ifndef KVR_BASE_HOST_API_H
#define KVR_BASE_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records exchanged with the host ------------------------------------ */

/* The per-call record passed to OperatorAction. */
typedef struct OperatorContext {
    uint16_t action;      /* kvrabi::Action */
    uint16_t subCode;     /* action openControl: kvrabi::Control */
    uint32_t flags;       /* kvrabi::ContextFlag bits; other bits ignored */
    uint32_t fieldCount;  /* N, fields of the transition */
    uint32_t fieldIndex;  /* 0 .. N-1 */
    uint8_t hostReserved1[8];
    int16_t scaleNum;     /* preview scale numerator */
    int16_t scaleDen;     /* preview scale denominator, never 0 */
    uint8_t hostReserved2[4];
} OperatorContext;

/* A host picture. Pixels are 4 bytes each (unused, Cr, Cb, Y) in rows of
 * allocatedWidth pixels; the visible part starts at (left, top). */
typedef struct FieldImage {
    uint8_t* pixels;
    int16_t allocatedWidth;
    int16_t allocatedHeight;
    int16_t left;
    int16_t top;
    int16_t visibleWidth;
    int16_t visibleHeight;
} FieldImage;

/* One descriptor pair; the array ends with tag 0. */
typedef struct OperatorInfo {
    uintptr_t tag;
    uintptr_t value;
} OperatorInfo;

typedef struct SettingsEntry {
    void* block;
    uint32_t size;
    uint32_t zero;
} SettingsEntry;

typedef struct OptionEntry {
    uint16_t kind;
    uint16_t stringId;
    uint32_t style;
} OptionEntry;

typedef struct ChoiceEntry {
    uint16_t kind;
    uint16_t stringId;
    uint32_t style;
    const int32_t* choices; /* zero-terminated string ids */
    uint32_t qualityValue;  /* written by the host, read by the operator at set-up */
} ChoiceEntry;

/* The window request of a modal panel. */
typedef struct PanelRequest {
    void* window;          /* filled by vreqCreateRequest */
    uint32_t reserved0;
    uint16_t width;
    uint16_t height;
    void* messageQueue;
    uint32_t flags;
    const char* title;
    uint32_t reserved1[3];
    uint8_t hostPrivate[12]; /* never written by the operator */
    int32_t okId;            /* filled by the host */
    int32_t cancelId;        /* filled by the host */
} PanelRequest;

/* One message of a panel's queue. */
typedef struct PanelMessage {
    uint16_t kind;        /* kvrabi::MessageKind */
    uint8_t unused0[10];
    int32_t element;
    uint8_t unused1[4];
    int32_t value;
    uint8_t unused2[20];
} PanelMessage;

/* Owned by the list functions; the operator only allocates it zeroed. */
typedef struct PopupList {
    void* words[4];
} PopupList;

typedef struct PopupItem {
    void* links[3];     /* for the list functions */
    uint32_t itemKind;  /* 0x201 text, 0x202 image */
    const void* data;   /* the text or the image */
    uint8_t unused[16];
} PopupItem;

enum { POPUP_ITEM_TEXT = 0x201, POPUP_ITEM_IMAGE = 0x202 };

typedef struct PaletteRequest {
    uint32_t zero0;
    uint32_t zero1;
    uint32_t colour;     /* in: the current colour; out: the chosen one */
    uint32_t notWritten;
    uint32_t result;     /* 1 when a colour was chosen */
} PaletteRequest;

typedef struct ArchiveRequest {
    const char* title;
    int32_t action;      /* kvrabi::ArchiveAction */
} ArchiveRequest;

typedef struct FileRequest {
    uint32_t reserved0;
    const char* directory;
    uint32_t reserved1;
    uint32_t mode;       /* kvrabi::FileMode */
    char* path;
    uint16_t pathSize;
    char* name;
    uint16_t nameSize;
    uint32_t status;     /* 1 when a file was chosen */
} FileRequest;

/* ---- Host functions ------------------------------------------------------ */

/* hxfield: source fields, taking the result back, preview, abort polling. */
FieldImage* opGetField(int32_t source, uint32_t fieldIndex);
int32_t opPutField(FieldImage* image);
int32_t opPreview(int32_t mode);
int32_t opChkAbort(void);

/* hximage: -1, -1 asks for an image of the field size. */
FieldImage* opAllocImage(int32_t width, int32_t height, int32_t kind, int32_t flags);
void opFreeImage(FieldImage* image);

/* hxjournal */
void loggerMessage(int32_t severity, int32_t code, const char* source, uint32_t category,
                   const char* text);

/* hxtile: the texture library (tile pictures and their requester). */
FieldImage* txGetOpImage(const void* tilePrefs, int32_t kind, int32_t flags);
void txTileOpImagePrefs(FieldImage* destination, FieldImage* source, const void* tilePrefs,
                        int32_t mode);
void* txAllocRequest(int32_t flags);
void txSetPrefs(void* request, const void* tilePrefs);
void txSetTypes(void* request, int32_t types);
int32_t txRequest(void* request, int32_t flags);
int32_t txGetStatus(void* request);
void txGetPrefs(void* request, void* tilePrefs, int32_t size);
void txFreeRequest(void* request);

/* hxvela2: the host program's scenes and version. */
int32_t mainGetSceneLengthFromID(int32_t sceneId, int32_t flags);
FieldImage* mainGetFieldFromSceneID(int32_t sceneId, uint32_t field, int32_t kind, int32_t flags);
int32_t mainSelectSceneRequester(int32_t flags);
int32_t mainVersion(int32_t which);

/* hxvelagui: panel elements and the message loop. */
void* vgGetDefaultMonitor(void);
int16_t vgGetFontHeightMonitor(void* monitor);
int16_t vgGetAddHeight(void);
void* vgGetGuiResource(int32_t imageId);
void* vgCreatePanel(void* window, int32_t x, int32_t y, int32_t width, int32_t height,
                    int32_t style, int32_t a, int32_t b);
void vgRemovePanel(void* panel);
int32_t vgAddPopup(void* window, int32_t x, int32_t y, int32_t width, int32_t height,
                   PopupList* list, uint32_t current, const char* label, int32_t a, int32_t b);
int32_t vgAddPaletteButton(void* window, int32_t x, int32_t y, int32_t width, int32_t height,
                           const char* label, uint32_t colour, int32_t a, int32_t b);
int32_t vgAddSlider(void* window, int32_t x, int32_t y, int32_t width, int32_t height,
                    int32_t minimum, int32_t maximum, int32_t current, const char* label,
                    const char* valueText, uint32_t style, int32_t a);
int32_t vgAddTextButton(void* window, int32_t x, int32_t y, int32_t width, int32_t height,
                        const char* label, int32_t a, int32_t b);
void vgChangeElement(void* window, int32_t element, int32_t attribute, uint32_t value,
                     int32_t flag);
void vgEnableElement(void* window, int32_t element);
void vgDisableElement(void* window, int32_t element);
int32_t vgMsgQReceive(PanelMessage* message, int32_t timeout);
void vgPointerBeep(void);

/* hxvelareq: the window request and the requesters. */
int32_t vreqCreateRequest(PanelRequest* request);
void vreqDeleteRequest(PanelRequest* request);
int32_t vreqPaletteRequest(PaletteRequest* request);
int32_t vreqFileRequest(FileRequest* request);
int32_t vreqArchivesRequest(ArchiveRequest* request);

/* hxvelares: the string and image set "kvr2_ops". */
void* resLoadStrings(const char* setName);
const char* resGetString(void* strings, int32_t id);
void resFreeStrings(void* strings);
void* resLoadImages(const char* setName);
void resFreeImages(void* images);
void* resGetImage(void* resourceSet, int32_t imageId);

/* hxmsgq */
void* msgQCreate(int32_t capacity, int32_t elementSize, int32_t flags);

/* hxlstlib (ordinals 16, 10 and 15). lstFreeList frees the items and the list. */
void lstInitList(PopupList* list);
void lstAddTail(PopupList* list, PopupItem* item);
void lstFreeList(PopupList* list);

/* ---- The operator's exports ---------------------------------------------- */

OperatorInfo* GetOperatorInfo(void);
int32_t OperatorAction(OperatorContext* context);
char* strupr(char* text);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- The contract's numbers ----------------------------------------------- */

#ifdef __cplusplus
#include <type_traits>

namespace kvrabi {

/* Each enumeration has the width of the record field or function parameter
 * that carries it; code() gives that raw value. */
template <typename E>
constexpr std::underlying_type_t<E> code(E value) {
    return static_cast<std::underlying_type_t<E>>(value);
}

/* OperatorContext.action. Any other code does nothing and returns 0. */
enum class Action : uint16_t {
    setUp = 1,        /* prepare tile images, working memory and the scene */
    tearDown = 2,     /* release everything set up */
    renderField = 3,  /* render field fieldIndex of fieldCount */
    openControl = 4,  /* the host-side control named by subCode was pressed */
    install = 7,      /* create the operator's data directory */
};

/* OperatorContext.subCode of Action::openControl: the host-side controls
 * in descriptor order (tag numbers 4, 5, 6, 7). */
enum class Control : uint16_t {
    scenePanel = 0,
    settingsPanel = 1,     /* light and background */
    qualityChoice = 2,     /* the host's own choice; the operator opens nothing */
    presetMenu = 3,
};

/* Bits of OperatorContext.flags. */
enum class ContextFlag : uint32_t {
    quickRender = 1u << 0,     /* reduced preview: smaller tiles, no edge supersampling */
    alternateTiles = 1u << 1,  /* the alternate tiled background image */
};

constexpr bool hasFlag(uint32_t flags, ContextFlag flag) { return (flags & code(flag)) != 0; }

/* PanelMessage.kind. Other kinds are ignored by the panels. */
enum class MessageKind : uint16_t {
    operated = 4,        /* element `element` was operated, new value `value` */
    leaveRestoring = 6,  /* the window closes; the settings go back */
    leaveKeeping = 7,    /* the window closes; the settings stay */
};

/* FileRequest.mode: what the chosen file is for. */
enum class FileMode : uint32_t { load = 1, save = 2, remove = 3 };

/* ArchiveRequest.action as chosen by the user. */
enum class ArchiveAction : int32_t { load = 4, save = 5, remove = 6 };

/* The mode of txTileOpImagePrefs. */
enum class TilingMode : int32_t {
    aligned = 4,       /* plain rows of tiles */
    shiftedRows = 12,  /* every odd row of tiles shifted right by half a tile */
};

/* The severity of loggerMessage; the operators report failures as error. */
enum class Severity : int32_t { debug = 1, info = 2, warning = 3, error = 4 };

/* Each enumeration has exactly the type of the field that carries it. */
#define KVR_CARRIED_AS(enumeration, field) \
    static_assert(std::is_same_v<std::underlying_type_t<enumeration>, decltype(field)>, #enumeration)
KVR_CARRIED_AS(Action, OperatorContext::action);
KVR_CARRIED_AS(Control, OperatorContext::subCode);
KVR_CARRIED_AS(ContextFlag, OperatorContext::flags);
KVR_CARRIED_AS(MessageKind, PanelMessage::kind);
KVR_CARRIED_AS(FileMode, FileRequest::mode);
KVR_CARRIED_AS(ArchiveAction, ArchiveRequest::action);
#undef KVR_CARRIED_AS

}  // namespace kvrabi
#endif

/* ---- Layout pins ---------------------------------------------------------- */

#ifdef __cplusplus
#define KVR_LAYOUT(record, field, offset) \
    static_assert(offsetof(record, field) == (offset), #record "." #field)
#define KVR_SIZE(record, size) static_assert(sizeof(record) == (size), #record " size")

KVR_SIZE(OperatorContext, 32);
KVR_LAYOUT(OperatorContext, action, 0);
KVR_LAYOUT(OperatorContext, subCode, 2);
KVR_LAYOUT(OperatorContext, flags, 4);
KVR_LAYOUT(OperatorContext, fieldCount, 8);
KVR_LAYOUT(OperatorContext, fieldIndex, 12);
KVR_LAYOUT(OperatorContext, scaleNum, 24);
KVR_LAYOUT(OperatorContext, scaleDen, 26);

KVR_SIZE(FieldImage, 24);
KVR_LAYOUT(FieldImage, pixels, 0);
KVR_LAYOUT(FieldImage, allocatedWidth, 8);
KVR_LAYOUT(FieldImage, allocatedHeight, 10);
KVR_LAYOUT(FieldImage, left, 12);
KVR_LAYOUT(FieldImage, top, 14);
KVR_LAYOUT(FieldImage, visibleWidth, 16);
KVR_LAYOUT(FieldImage, visibleHeight, 18);

KVR_SIZE(OperatorInfo, 16);
KVR_LAYOUT(OperatorInfo, value, 8);

KVR_SIZE(SettingsEntry, 16);
KVR_LAYOUT(SettingsEntry, size, 8);
KVR_LAYOUT(SettingsEntry, zero, 12);

KVR_SIZE(OptionEntry, 8);
KVR_LAYOUT(OptionEntry, stringId, 2);
KVR_LAYOUT(OptionEntry, style, 4);

KVR_SIZE(ChoiceEntry, 24);
KVR_LAYOUT(ChoiceEntry, stringId, 2);
KVR_LAYOUT(ChoiceEntry, style, 4);
KVR_LAYOUT(ChoiceEntry, choices, 8);
KVR_LAYOUT(ChoiceEntry, qualityValue, 16);

KVR_SIZE(PanelRequest, 72);
KVR_LAYOUT(PanelRequest, reserved0, 8);
KVR_LAYOUT(PanelRequest, width, 12);
KVR_LAYOUT(PanelRequest, height, 14);
KVR_LAYOUT(PanelRequest, messageQueue, 16);
KVR_LAYOUT(PanelRequest, flags, 24);
KVR_LAYOUT(PanelRequest, title, 32);
KVR_LAYOUT(PanelRequest, reserved1, 40);
KVR_LAYOUT(PanelRequest, hostPrivate, 52);
KVR_LAYOUT(PanelRequest, okId, 64);
KVR_LAYOUT(PanelRequest, cancelId, 68);

KVR_SIZE(PanelMessage, 44);
KVR_LAYOUT(PanelMessage, element, 12);
KVR_LAYOUT(PanelMessage, value, 20);

KVR_SIZE(PopupList, 32);
KVR_SIZE(PopupItem, 56);
KVR_LAYOUT(PopupItem, itemKind, 24);
KVR_LAYOUT(PopupItem, data, 32);
KVR_LAYOUT(PopupItem, unused, 40);

KVR_SIZE(PaletteRequest, 20);
KVR_LAYOUT(PaletteRequest, colour, 8);
KVR_LAYOUT(PaletteRequest, result, 16);

KVR_SIZE(ArchiveRequest, 16);
KVR_LAYOUT(ArchiveRequest, action, 8);

KVR_SIZE(FileRequest, 56);
KVR_LAYOUT(FileRequest, directory, 8);
KVR_LAYOUT(FileRequest, reserved1, 16);
KVR_LAYOUT(FileRequest, mode, 20);
KVR_LAYOUT(FileRequest, path, 24);
KVR_LAYOUT(FileRequest, pathSize, 32);
KVR_LAYOUT(FileRequest, name, 40);
KVR_LAYOUT(FileRequest, nameSize, 48);
KVR_LAYOUT(FileRequest, status, 52);

#undef KVR_LAYOUT
#undef KVR_SIZE
#endif

#endif /* KVR_BASE_HOST_API_H */
