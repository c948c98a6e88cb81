// The palette, archive and file requesters, answered from the script.
#include <cstring>

#include "host/gui_state.h"

using namespace kvrhost::gui;
using namespace kvrhost::gui::detail;

namespace {

// Copies `text` into a buffer of `size` bytes; false (buffer left empty)
// when it does not fit with its terminator.
bool copyInto(char* buffer, size_t size, const std::string& text) {
    if (buffer == nullptr || size == 0) return false;
    if (text.size() + 1 > size) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

// Without a scripted answer the user closes the requester without a colour.
HOST_API int32_t vreqPaletteRequest(PaletteRequest* request) {
    called("vreqPaletteRequest");
    if (request == nullptr) {
        fault("vreqPaletteRequest: no request");
        return -1;
    }
    state().paletteCalls.push_back({request->colour, request->zero0, request->zero1});
    const Step* step = nextStep(Step::palette, "vreqPaletteRequest");
    Step answer = step != nullptr ? *step : cancelPalette();
    if (step != nullptr) dropStep();
    if (answer.result != 0) return answer.result;
    request->result = answer.chosen ? 1 : 0;
    if (answer.chosen) request->colour = answer.colour;
    return 0;
}

HOST_API int32_t vreqArchivesRequest(ArchiveRequest* request) {
    called("vreqArchivesRequest");
    if (request == nullptr) {
        fault("vreqArchivesRequest: no request");
        return -1;
    }
    state().archiveCalls.push_back({request->title != nullptr ? request->title : ""});
    const Step* step = nextStep(Step::archive, "vreqArchivesRequest");
    Step answer = step != nullptr ? *step : cancelArchive();
    if (step != nullptr) dropStep();
    if (answer.result != 0) return answer.result;
    request->action = answer.action;
    return 0;
}

// A chosen name is taken relative to the offered directory; an absolute
// path is used as it is. The full path goes into the path buffer and the
// name into the name buffer, each only if it fits (else nothing is chosen).
HOST_API int32_t vreqFileRequest(FileRequest* request) {
    called("vreqFileRequest");
    if (request == nullptr) {
        fault("vreqFileRequest: no request");
        return -1;
    }
    FileCall call;
    call.directory = request->directory != nullptr ? request->directory : "";
    call.mode = request->mode;
    call.pathSize = request->pathSize;
    call.nameSize = request->nameSize;
    call.reserved0 = request->reserved0;
    call.reserved1 = request->reserved1;
    state().fileCalls.push_back(call);
    const Step* step = nextStep(Step::file, "vreqFileRequest");
    Step answer = step != nullptr ? *step : cancelFile();
    if (step != nullptr) dropStep();
    if (answer.result != 0) return answer.result;
    request->status = 0;
    if (!answer.chosen) return 0;
    const std::string full = !answer.path.empty() && answer.path[0] == '/' ? answer.path
                                                                            : call.directory + answer.path;
    const std::string name = full.substr(full.find_last_of('/') + 1);
    if (!copyInto(request->path, request->pathSize, full) ||
        !copyInto(request->name, request->nameSize, name)) {
        fault("vreqFileRequest: the chosen file does not fit the plug-in's buffers");
        return 0;
    }
    request->status = 1;
    return 0;
}
