/*
 * Builds the table of tagged values that gives the host the operator's entry point, settings
 * block, panels and quality choice. The table stores addresses of static entries, so these must
 * outlive the host's use of it. GetOperatorInfo resets the settings to their defaults before
 * handing the table out.
 */
#include "operator/descriptor.h"

#include "base/settings.h"
#include "deliverables/active.h"

namespace kvr {

namespace {

SettingsEntry settingsEntry = {settingsBlock, P.settings.size, 0};

OptionEntry scenePanelOption = {4, 110, 2};
OptionEntry settingsPanelOption = {4, 180, 2};
OptionEntry presetOption = {4, 299, P.presetOptionStyle};

// The quality choices: "off", then increasing edge quality.
constexpr int32_t kChoiceIds[] = {191, 192, 298, 700};
static_assert(P.qualityChoiceCount >= 1 && P.qualityChoiceCount <= 4);

// Five slots for at most four ids, so at least one 0 follows the last: a count of 2 gives 191,
// 192, 0, 0, 0.
struct ChoiceList {
    int32_t ids[5];
};

constexpr ChoiceList makeChoiceList() {
    ChoiceList list{};
    for (int i = 0; i < P.qualityChoiceCount; ++i) list.ids[i] = kChoiceIds[i];
    return list;
}

ChoiceList choiceList = makeChoiceList();

}  // namespace

// Kept out of the unnamed namespace because qualityValue() reads this entry from other files.
ChoiceEntry qualityChoice = {0, 190, 0, choiceList.ids, 0};

OperatorInfo operatorInfo[11] = {
    {kTagBase + 0x00, 0},
    {kTagBase + 0x01, 0},
    {kTagBase + 0x03, reinterpret_cast<uintptr_t>(&OperatorAction)},
    {kTagBase + 0x10, reinterpret_cast<uintptr_t>(P.idString)},
    {kTagBase + 0x0D, 2},
    {kTagBase + 0x09, reinterpret_cast<uintptr_t>(&settingsEntry)},
    {kTagBase + 0x04, reinterpret_cast<uintptr_t>(&scenePanelOption)},
    {kTagBase + 0x05, reinterpret_cast<uintptr_t>(&settingsPanelOption)},
    {kTagBase + 0x06, reinterpret_cast<uintptr_t>(&qualityChoice)},
    {kTagBase + 0x07, reinterpret_cast<uintptr_t>(&presetOption)},
    {0, 0},
};

}  // namespace kvr

extern "C" __attribute__((visibility("default"))) OperatorInfo* GetOperatorInfo(void) {
    kvr::resetSettingsDefaults();
    return kvr::operatorInfo;
}
