// hxfield: lending the source fields, taking the finished field back,
// preview and abort polling.
#include <algorithm>
#include <cstring>

#include "host/host_state.h"

namespace kvrhost {

namespace {

// The abort polls: one for every polygon of every smoothed pixel (most of
// a million a field at 1080p), so a poll is a count and a comparison with
// the thread that polled last; a thread not seen since the last reset is
// added once. Kept apart from the rest of the state, which a poll would
// reach only through a call.
struct AbortPolls {
    int64_t count = 0;
    std::thread::id last;
    std::vector<std::thread::id> threads;
};

AbortPolls abortPolls;

void forgetAbortPolls() { abortPolls = AbortPolls{}; }

const bool abortPollsResetWithHost = (addResetHook(&forgetAbortPolls), true);

}  // namespace

void setClip(int32_t source, Clip clip) {
    if (source == 0 || source == 1) detail::state().clips[source] = std::move(clip);
}

void clearClip(int32_t source) {
    if (source == 0 || source == 1) detail::state().clips[source].reset();
}

void setFieldSize(int width, int height) { detail::state().fieldSize = std::make_pair(width, height); }

std::optional<std::pair<int, int>> fieldSize() {
    const detail::HostState& s = detail::state();
    if (s.fieldSize) return s.fieldSize;
    if (s.clips[0] && s.clips[0]->length() > 0) {
        const YcbcrImage first = s.clips[0]->field(0);
        return std::make_pair(first.width, first.height);
    }
    return std::nullopt;
}

void setFieldMargins(FieldMargins margins) {
    if (margins.left < 0 || margins.top < 0 || margins.right < 0 || margins.bottom < 0) return;
    detail::state().margins = margins;
}

void failGetField(int32_t source, uint32_t index) {
    detail::state().failingFields.insert({source, index});
}

void setPutFieldResult(int32_t result) { detail::state().putFieldResult = result; }
void setPreviewResult(int32_t result) { detail::state().previewResult = result; }

const std::vector<PutField>& putFields() { return detail::state().putFields; }

const PutField* putField(uint32_t index) {
    const std::vector<PutField>& all = detail::state().putFields;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->fieldIndex == index) return &*it;
    }
    return nullptr;
}

void discardPutFields() { detail::state().putFields.clear(); }

std::vector<int32_t> previewCalls() { return detail::state().previewCalls; }
int64_t chkAbortCount() { return abortPolls.count; }

std::vector<std::thread::id> chkAbortThreads() { return abortPolls.threads; }

}  // namespace kvrhost

using namespace kvrhost;
using namespace kvrhost::detail;

namespace {

// True when every byte of [from, to) in pixels of `row` is a guard byte.
bool guarded(const uint8_t* row, int from, int to) {
    for (size_t k = 4 * static_cast<size_t>(from); k < 4 * static_cast<size_t>(to); ++k)
        if (row[k] != kGuardByte) return false;
    return true;
}

// True when every byte outside the visible part still holds the guard.
bool marginsIntact(const FieldImage& image) {
    const size_t rowBytes = static_cast<size_t>(image.allocatedWidth) * 4u;
    const int width = image.allocatedWidth;
    // The visible columns, clipped to the row.
    const int left = std::clamp(static_cast<int>(image.left), 0, width);
    const int right = std::clamp(static_cast<int>(image.left) + image.visibleWidth, left, width);
    for (int y = 0; y < image.allocatedHeight; ++y) {
        const uint8_t* row = image.pixels + rowBytes * y;
        const bool visibleRow = y >= image.top && y < image.top + image.visibleHeight;
        if (!visibleRow) {
            if (!guarded(row, 0, width)) return false;
        } else if (!guarded(row, 0, left) || !guarded(row, right, width)) {
            return false;
        }
    }
    return true;
}

// Without margins the image's storage is its visible part, packed: the
// picture takes it over instead of copying it. False (nothing taken) when
// the image as handed out has margins.
bool takeStorage(HostImage& host, YcbcrImage& picture) {
    const FieldImage& image = host.original;
    const size_t bytes = static_cast<size_t>(image.visibleWidth) * static_cast<size_t>(image.visibleHeight) * 4u;
    if (image.pixels != host.storage.data() || image.left != 0 || image.top != 0 ||
        image.visibleWidth != image.allocatedWidth || image.visibleHeight != image.allocatedHeight ||
        host.storage.size() != bytes) {
        return false;
    }
    picture.width = image.visibleWidth;
    picture.height = image.visibleHeight;
    picture.pixels = std::move(host.storage);
    host.image.pixels = nullptr;
    host.original.pixels = nullptr;
    return true;
}

}  // namespace

// Lends field `fieldIndex` of clip A (source 0) or B (source 1) as a new
// host image; null for a missing clip, an index past its end, or a
// failure the caller asked for.
KVR_HOST_API FieldImage* opGetField(int32_t source, uint32_t fieldIndex) {
    HostState& s = state();
    FieldImage* image = nullptr;
    const bool failing = s.failingFields.count({source, fieldIndex}) != 0 ||
                         s.failingFields.count({source, kAnyField}) != 0;
    const std::string what = "field " + std::to_string(fieldIndex) + " of source " + std::to_string(source);
    if (source != 0 && source != 1) {
        recordRefusal(what + ": there are only sources 0 and 1");
    } else if (failing) {
        recordRefusal(what + ": refused as the caller asked");
    } else if (!s.clips[source]) {
        recordRefusal(what + ": no clip is set for it");
    } else if (fieldIndex >= s.clips[source]->length()) {
        recordRefusal(what + ": its clip has " + std::to_string(s.clips[source]->length()) + " fields");
    } else {
        image = lendPicture(s.clips[source]->field(fieldIndex), ImageOrigin::field);
        if (image != nullptr) {
            HostImage* host = findImage(image);
            host->source = source;
            host->fieldIndex = fieldIndex;
        }
    }
    recordCall("opGetField", {source, fieldIndex}, image ? findImage(image)->serial : 0);
    return image;
}

// Takes the finished field back: keeps its visible part (the image's own
// pixels when it has no margins, else a copy) under the index it was lent
// for and owns the image again. An image that is not a lent field of
// source A is reported; one the host does not own at all is refused with
// -1 and left alone.
KVR_HOST_API int32_t opPutField(FieldImage* image) {
    HostState& s = state();
    HostImage* host = findImage(image);
    if (host == nullptr) {
        recordCall("opPutField", {-1}, -1);
        recordFault(image == nullptr ? "opPutField: null image"
                                     : "opPutField: pointer is not a host image");
        return -1;
    }
    if (host->origin != ImageOrigin::field || host->source != 0) {
        recordFault("opPutField: image " + std::to_string(host->serial) +
                    " is not a field of source A");
    }
    PutField put;
    put.fieldIndex = host->fieldIndex;
    // Read what the host handed out, not what the record may now claim.
    if (!recordUnchanged(*host)) {
        recordFault("opPutField: image " + std::to_string(host->serial) +
                    " came back with a changed record");
    }
    put.marginsIntact = marginsIntact(host->original);
    if (!takeStorage(*host, put.picture)) put.picture = copyVisible(host->original);
    if (!put.marginsIntact) {
        recordFault("opPutField: field " + std::to_string(put.fieldIndex) +
                    " was written outside its visible part");
    }
    s.putFields.push_back(std::move(put));
    recordCall("opPutField", {host->serial}, s.putFieldResult);
    releaseImage(image);
    return s.putFieldResult;
}

KVR_HOST_API int32_t opPreview(int32_t mode) {
    HostState& s = state();
    s.previewCalls.push_back(mode);
    recordCall("opPreview", {mode}, s.previewResult);
    return s.previewResult;
}

KVR_HOST_API int32_t opChkAbort(void) {
    AbortPolls& polls = abortPolls;
    ++polls.count;
    const std::thread::id thread = std::this_thread::get_id();
    if (thread != polls.last || polls.threads.empty()) {
        polls.last = thread;
        if (std::find(polls.threads.begin(), polls.threads.end(), thread) == polls.threads.end())
            polls.threads.push_back(thread);
    }
    return 0;
}
