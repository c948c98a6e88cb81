// The reference host seen from C++: what tests and tools set up before they
// drive a plug-in, and what they read back afterwards.
//
// The host functions themselves (opGetField, opAllocImage, loggerMessage,
// txGetOpImage, mainGetSceneLengthFromID, ...) are exported with C linkage
// by this library; a plug-in loaded into the process resolves them. All
// state below is process-wide and unsynchronised, like the plug-ins: one
// thread drives the host at a time.
#ifndef KVR_HOST_HOST_H
#define KVR_HOST_HOST_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/host_api.h"

namespace kvrhost {

class Plugin;

// ---- Pictures on the caller's side ------------------------------------------

// One YCbCr colour, full-range (JFIF) values.
struct Ycbcr {
    uint8_t y = 0;
    uint8_t cb = 128;
    uint8_t cr = 128;
    bool operator==(const Ycbcr&) const = default;
};

// A packed YCbCr picture: width x height pixels of 4 bytes (unused, Cr, Cb,
// Y), rows top to bottom without padding.
struct YcbcrImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    uint8_t* at(int x, int y) { return pixels.data() + 4 * (static_cast<size_t>(y) * width + x); }
    const uint8_t* at(int x, int y) const {
        return pixels.data() + 4 * (static_cast<size_t>(y) * width + x);
    }
    Ycbcr colourAt(int x, int y) const {
        const uint8_t* p = at(x, y);
        return Ycbcr{p[3], p[2], p[1]};
    }
    bool operator==(const YcbcrImage&) const = default;
};

YcbcrImage makeImage(int width, int height);  // every pixel (0, 0, 0, 0)
YcbcrImage solidImage(int width, int height, Ycbcr colour);
// A deterministic picture in which neighbouring pixels, rows and seeds
// differ, so that a swapped source, a flipped row or a wrong offset shows.
YcbcrImage patternImage(int width, int height, uint32_t seed);

// Full-range JFIF conversion from 8-bit RGB, rounded to nearest and clamped:
// the conversion the host uses for pictures it reads from files.
Ycbcr rgbToYcbcr(uint8_t r, uint8_t g, uint8_t b);
// Its inverse, the full-range JFIF conversion back to RGB, rounded to
// nearest and clamped to 0..255.
void ycbcrToRgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t rgb[3]);

// A colour word of the settings block (PackedColour): the byte order of a
// host pixel with byte 0 set, so 0xff, Cr, Cb, Y from the lowest byte up.
constexpr uint32_t packColour(Ycbcr colour) {
    return 0xffu | (uint32_t{colour.cr} << 8) | (uint32_t{colour.cb} << 16) | (uint32_t{colour.y} << 24);
}
constexpr Ycbcr unpackColour(uint32_t packed) {
    return Ycbcr{static_cast<uint8_t>(packed >> 24), static_cast<uint8_t>(packed >> 16),
                 static_cast<uint8_t>(packed >> 8)};
}
static_assert(packColour(Ycbcr{235, 128, 128}) == 0xeb8080ffu);  // white

// Copies the visible part of a host image.
YcbcrImage copyVisible(const FieldImage& image);

// ---- Clips -----------------------------------------------------------------

// A sequence of fields: either stored pictures or a function producing
// field i on demand (for long clips).
struct Clip {
    std::vector<YcbcrImage> fields;
    std::function<YcbcrImage(uint32_t index)> producer;
    uint32_t producedCount = 0;  // the length when `producer` is set

    uint32_t length() const {
        return producer ? producedCount : static_cast<uint32_t>(fields.size());
    }
    YcbcrImage field(uint32_t index) const { return producer ? producer(index) : fields[index]; }
};

Clip solidClip(int width, int height, uint32_t count, Ycbcr colour);
// Field i is patternImage(width, height, seed + i).
Clip patternClip(int width, int height, uint32_t count, uint32_t seed);

// Source 0 is the outgoing clip (A), source 1 the incoming clip (B).
void setClip(int32_t source, Clip clip);
void clearClip(int32_t source);

// The size opAllocImage(-1, -1, ...) gives. Until it is set, the size of
// field 0 of clip A (and nothing when there is no clip A).
void setFieldSize(int width, int height);
std::optional<std::pair<int, int>> fieldSize();

// Lent fields (opGetField and host scene fields) are allocated with these
// margins around the visible picture, filled with kGuardByte, so that an
// operator that ignores the stride or the offsets is caught. Default: none.
struct FieldMargins {
    int left = 0, top = 0, right = 0, bottom = 0;
};
inline constexpr uint8_t kGuardByte = 0xA5;
void setFieldMargins(FieldMargins margins);

// Makes opGetField(source, index) answer null; kAnyField fails every index.
inline constexpr uint32_t kAnyField = 0xFFFFFFFFu;
void failGetField(int32_t source, uint32_t index);

// The result opPutField returns (default 0).
void setPutFieldResult(int32_t result);
// The result opPreview returns (default 0).
void setPreviewResult(int32_t result);

// A field handed back through opPutField: its visible part (the image's
// own pixels when it was lent without margins, else a copy), the index it
// was handed out for, and whether the margins stayed untouched.
struct PutField {
    uint32_t fieldIndex = 0;
    YcbcrImage picture;
    bool marginsIntact = true;
};
const std::vector<PutField>& putFields();
// The last field handed back for `index`, or null.
const PutField* putField(uint32_t index);
// Forgets the fields handed back so far, for long runs whose caller has
// already taken each field (putField() pointers become invalid).
void discardPutFields();

std::vector<int32_t> previewCalls();  // the modes opPreview was called with
int64_t chkAbortCount();  // opChkAbort calls since the last reset
// Every thread that polled opChkAbort since the last reset, in first-call order.
std::vector<std::thread::id> chkAbortThreads();

// ---- Images -------------------------------------------------------------------

// Images the host has lent or allocated and not yet got back (opFreeImage,
// opPutField). Zero after a clean transition.
int liveImageCount();
// Makes the n-th opAllocImage call since reset() (counting from 0) answer null.
void failAllocImageCall(int n);
// The serial number of a live host image (1, 2, ... in order of creation),
// or -1 for a pointer the host does not own.
int64_t imageSerial(const FieldImage* image);

// Contract violations the host noticed (double free, foreign pointer, a
// field written outside its visible area, an unknown tiling mode, ...).
// Each is one line of text; nothing is ever crashed on.
const std::vector<std::string>& hostFaults();

// What the host refused to do for the plug-in because of the data it was
// asked to use (a tile picture that is missing, unreadable, not a regular
// file, too large or malformed, ...), as distinct from the plug-in's own
// contract faults above. One line each, naming the file and the exact
// reason, e.g.
//   tile picture /a/b.ppm: 16000 x 16000 pixels, more than the largest frame 3840 x 2160
// The plug-in only sees a null answer; the tools print these in words.
const std::vector<std::string>& refusals();

// ---- The journal --------------------------------------------------------------

struct LogEntry {
    int32_t severity = 0;
    int32_t code = 0;
    std::string source;
    uint32_t category = 0;
    std::string text;
};
const std::vector<LogEntry>& journal();
// One line in words, e.g.
//   error 904 from src\KVR9 (category 0x0BC80000, KVR9): " "
std::string describe(const LogEntry& entry);
// When set, every entry is also printed with describe() on `out` as it arrives.
void setJournalEcho(FILE* out);

// ---- The texture library ------------------------------------------------------

inline constexpr size_t kTilePrefsSize = 112;

// Our preferences block holds a NUL-terminated path of an image file
// (binary PPM or PGM). Writes `path` into the 112 bytes at `prefs` (the
// rest zeroed); false, and nothing written, when it does not fit.
bool writeTilePrefs(void* prefs, const std::string& path);
// The path held by a preferences block, or nothing when it holds no
// terminated, non-empty path.
std::optional<std::string> readTilePrefs(const void* prefs);

// One scripted answer of the texture requester. txAllocRequest takes the
// next answer; without one the user cancels.
struct TileRequestAnswer {
    enum Kind { allocationFails, requestFails, cancelled, chosen } kind = cancelled;
    std::vector<uint8_t> prefs;  // for `chosen`: the 112 bytes the user picked
};
void scriptTileRequest(TileRequestAnswer answer);
TileRequestAnswer chooseTile(const std::string& path);
int liveTileRequests();

// ---- Host project scenes --------------------------------------------------------

// A host scene is a clip of fields; its length in frames is half its field
// count (two fields per frame).
void addHostScene(int32_t sceneId, Clip clip);
void removeHostScene(int32_t sceneId);
// The answers of mainSelectSceneRequester, in order; 0 (cancelled) after them.
void scriptSceneRequester(int32_t sceneId);
void setHostVersion(int32_t version);  // mainVersion(-1); default 697

// ---- Calls --------------------------------------------------------------------

// Every host function call of this library except opChkAbort, in order:
// its name, its integer arguments (image arguments as serial numbers) and
// its result (images as serial numbers, 0 for null).
struct HostCall {
    std::string function;
    std::vector<int64_t> args;
    int64_t result = 0;
    std::thread::id thread;  // the thread that made the call
};
const std::vector<HostCall>& calls();
int callCount(const std::string& function);

// ---- Whole transitions -----------------------------------------------------------

struct RunOptions {
    uint32_t fieldCount = 0;   // N; 0 takes the length of clip A
    std::vector<uint32_t> fieldOrder;  // fields rendered, in order; empty: 0 .. N-1
    uint32_t flags = 0;        // bit 0 quick render, bit 1 alternate tile background
    int16_t scaleNum = 1;
    int16_t scaleDen = 1;
};

struct TransitionResult {
    int32_t setUpResult = -1;
    std::vector<int32_t> fieldResults;  // one per rendered field, in fieldOrder
    int32_t tearDownResult = -1;
    std::vector<std::optional<YcbcrImage>> fields;  // handed back, by field index

    bool ok() const;  // set-up, every field and tear-down returned 0
};

// Set-up, then every field, then tear-down, through one
// Session (host/session.h). After a failed set-up no field is asked for;
// tear-down always runs. A field of the order outside 0 .. N-1 is not
// asked for and gets -1.
TransitionResult runTransition(Plugin& plugin, const RunOptions& options = {});

// A context as the host fills it for one action.
OperatorContext makeContext(kvrabi::Action action, const RunOptions& options = {},
                            uint32_t fieldIndex = 0, uint32_t fieldCount = 0);

// ---- State ----------------------------------------------------------------------

// Returns the host to its initial state: no clips, scenes, scripts, journal
// or calls, default results, and every image and request the host still
// owns released (a plug-in that frees one later gets a fault, not a crash).
void reset();
// Other parts of the host register here to be reset with it.
void addResetHook(void (*hook)());

}  // namespace kvrhost

#endif
