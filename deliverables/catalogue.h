// Every deliverable's record side by side, for the code around the
// plug-ins: the host, the kvr program and the tests. The list
// is made by the build from its list of deliverables, so a new one is known
// here as soon as its parameter set exists and the build names it.
//
// The plug-ins themselves never include this: each is compiled against its
// own record only (deliverables/active.h).
#ifndef KVR_DELIVERABLES_CATALOGUE_H
#define KVR_DELIVERABLES_CATALOGUE_H

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "deliverables/catalogue_records.h"
#include "deliverables/params.h"
#include "deliverables/setting_slots.h"

namespace kvr {

// The deliverables in the order the project lists them.
inline constexpr std::span<const DeliverableParams* const> kCatalogue{kCatalogueRecords};

// True when the two names are the same but for the case of ASCII letters.
constexpr bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// The deliverable of that name, in any case; null when there is none.
constexpr const DeliverableParams* findDeliverable(std::string_view name) {
    for (const DeliverableParams* p : kCatalogue) {
        if (sameName(p->name, name)) return p;
    }
    return nullptr;
}

// The deliverable whose journal entries carry `category`; null when none.
constexpr const DeliverableParams* deliverableOfCategory(uint32_t category) {
    for (const DeliverableParams* p : kCatalogue) {
        if (p->logCategory == category) return p;
    }
    return nullptr;
}

// True when the fields of `layout` lie inside the block and apart.
constexpr bool layoutIsSound(const SettingsLayout& layout) {
    bool used[4096] = {};
    if (layout.size > sizeof used) return false;
    auto take = [&](int offset, int size) {
        if (offset < 0 || size <= 0 || static_cast<uint32_t>(offset + size) > layout.size) return false;
        for (int i = offset; i < offset + size; ++i) {
            if (used[i]) return false;
            used[i] = true;
        }
        return true;
    };
    for (const SettingSlot& slot : layout.slots) {
        if (slot.offset >= 0 && (slot.offset % 4 != 0 || !take(slot.offset, 4))) return false;
    }
    if (layout.tilePrefsOffset >= 0 && !take(layout.tilePrefsOffset, kTilePrefsBytes)) return false;
    if (layout.reservedOffset >= 0 && !take(layout.reservedOffset, layout.reservedSize)) return false;
    return true;
}

// Names and journal categories tell the deliverables apart; every block
// layout is sound.
constexpr bool catalogueIsSound() {
    for (size_t i = 0; i < kCatalogue.size(); ++i) {
        if (!layoutIsSound(kCatalogue[i]->settings)) return false;
        for (size_t j = i + 1; j < kCatalogue.size(); ++j) {
            if (sameName(kCatalogue[i]->name, kCatalogue[j]->name)) return false;
            if (kCatalogue[i]->logCategory == kCatalogue[j]->logCategory) return false;
        }
    }
    return true;
}
static_assert(catalogueIsSound(),
              "two deliverables share a name or a journal category, or a settings layout overlaps");

// "KVR9, KVR8, KVR7, KVRBonus, KVR10, KVR6"
inline std::string catalogueNames(std::string_view separator = ", ") {
    std::string names;
    for (const DeliverableParams* p : kCatalogue) {
        if (!names.empty()) names += separator;
        names += p->name;
    }
    return names;
}

}  // namespace kvr

#endif
