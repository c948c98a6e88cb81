// What the kvr program makes of data it did not write, in words:
//
//   fuzz_preset        a preset file (the first byte picks the deliverable,
//                      the rest is the file) through the program's preset
//                      reader; a block it accepts is read field by field as
//                      the program shows it, and a failed set-up with the
//                      block's scene indices is put into words as a render
//                      job does it.
//   fuzz_journal_words journal entries of any codes, categories and texts,
//                      with any scene indices of the job, put into words.
//
// Every sentence names the deliverable; a refused preset names its file.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/host_api.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_support.h"
#include "host/host.h"
#include "host/settings_layouts.h"
#include "tools/job/catalogue.h"
#include "tools/job/command_errors.h"
#include "tools/job/transition_job.h"
#include "tools/job/settings.h"

namespace {

const kvrtool::Offer& pickOffer(kvrfuzz::FuzzInput& in) {
    const std::vector<kvrtool::Offer>& all = kvrtool::offers();
    return all[in.u8() % all.size()];
}

void checkWords(const kvrtool::Offer& offer, const std::vector<std::string>& lines, size_t expected) {
    if (lines.size() != expected) kvrfuzz::finding("journal entries and sentences differ", static_cast<long>(lines.size()));
    for (const std::string& line : lines) {
        if (line.rfind(offer.name(), 0) != 0) kvrfuzz::finding("a sentence that does not name the deliverable");
    }
}

void start() {
    static const bool home = [] {
        kvrfuzz::useHome(kvrfuzz::dataTree(kvrfuzz::TreeKind::library).root);
        return true;
    }();
    (void)home;
    kvrhost::reset();
}

#if defined(KVR_FUZZ_PRESET)

void readBlock(const kvrtool::Offer& offer, const std::vector<uint8_t>& block) {
    const uint32_t size = static_cast<uint32_t>(block.size());
    kvrtool::TransitionJob described;
    described.offer = &offer;
    for (int s = 0; s < static_cast<int>(kvr::Setting::count); ++s) {
        const auto field = static_cast<kvr::Setting>(s);
        const std::optional<uint32_t> word = kvrtool::readBlockWord(offer, block.data(), size, field);
        if (!word) continue;
        if (field == kvr::Setting::sceneIndex) described.settings.sceneIndex = static_cast<int32_t>(*word);
        if (field == kvr::Setting::sceneIndex2) described.settings.sceneIndex2 = static_cast<int32_t>(*word);
    }
    if (const kvrhost::BlockLayout* layout = kvrhost::blockLayoutFor(offer.name())) {
        if (layout->size != size) kvrfuzz::finding("a preset of another size was accepted", size);
        for (const kvrhost::BlockField& f : layout->fields) {
            if (f.kind == kvrhost::BlockFieldKind::tilePrefs) kvrhost::readTilePrefs(block.data() + f.offset);
        }
    }
    // The scenes of the block could not be loaded: the job's message.
    const kvr::DeliverableParams& p = *offer.params;
    const size_t first = kvrhost::journal().size();
    loggerMessage(4, p.setupCodes.firstScene, p.sourceName, p.logCategory, " ");
    if (p.scenesPerField == 2) loggerMessage(4, p.setupCodes.secondScene, p.sourceName, p.logCategory, " ");
    checkWords(offer, kvrtool::journalInWords(offer, first, &described), p.scenesPerField == 2 ? 2 : 1);
}

#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    start();
    kvrfuzz::FuzzInput in(data, size);
    const kvrtool::Offer& offer = pickOffer(in);
#if defined(KVR_FUZZ_PRESET)
    static const std::string file = kvrfuzz::dataTree(kvrfuzz::TreeKind::scratch).root + "/fuzz.preset";
    size_t count = 0;
    const uint8_t* rest = in.rest(&count);
    kvrfuzz::writeFile(file, rest, count);
    std::vector<uint8_t> block;
    try {
        block = kvrtool::readPreset(file, offer, offer.params->settings.size);
    } catch (const kvrtool::Failure& failure) {
        if (std::string(failure.what()).find(file) == std::string::npos) kvrfuzz::finding("a refused preset not named");
        return 0;
    }
    if (block.size() != offer.params->settings.size) kvrfuzz::finding("a preset of another size", static_cast<long>(block.size()));
    readBlock(offer, block);
#else
    // The job's scene indices, when it has them, then the entries.
    kvrtool::TransitionJob job;
    job.offer = &offer;
    const uint8_t which = in.u8();
    if (which & 1) job.settings.sceneIndex = static_cast<int32_t>(in.u32());
    if (which & 2) job.settings.sceneIndex2 = static_cast<int32_t>(in.u32());
    const kvr::DeliverableParams& p = *offer.params;
    const int32_t codes[] = {p.setupCodes.colourTarget, p.setupCodes.background, p.setupCodes.edgeMap,
                             p.setupCodes.supersampleTile, p.setupCodes.depthBuffer, p.setupCodes.screenPoints,
                             p.setupCodes.cameraPoints, p.setupCodes.textureSlots, p.setupCodes.firstScene,
                             p.setupCodes.secondScene, p.fieldCodes.sourceField, p.fieldCodes.otherField,
                             p.fieldCodes.sourcePicture, p.fieldCodes.otherPicture, p.fieldCodes.fieldGeometry,
                             p.fieldCodes.sourceGeometry, p.fieldCodes.unprepared};
    const size_t first = (which & 4) ? 0 : kvrhost::journal().size();
    size_t entries = 0;
    while (!in.empty() && entries < 64) {
        const uint8_t how = in.u8();
        const int32_t severity = static_cast<int8_t>(in.u8());
        const int32_t code = how & 1 ? static_cast<int32_t>(in.u32()) : codes[in.u8() % 17];
        const uint32_t category = how & 2 ? in.u32() : p.logCategory;
        char source[24] = {};
        char text[40] = {};
        if (how & 4) in.bytes(source, sizeof source - 1);
        if (how & 8) in.bytes(text, sizeof text - 1);
        loggerMessage(severity, code, how & 4 ? source : p.sourceName, category, text);
        ++entries;
    }
    checkWords(offer, kvrtool::journalInWords(offer, first, (which & 8) ? nullptr : &job), entries);
#endif
    kvrhost::reset();
    return 0;
}
