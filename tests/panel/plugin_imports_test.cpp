// Each plug-in imports exactly the host libraries it uses.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "catalogue_rows.h"

namespace {

// The host functions by library.
const std::map<std::string, std::set<std::string>>& hostLibraries() {
    // The table serves twice: by library, to tell whether a plug-in uses it, and flattened, as the
    // full list of names that a plug-in may import under the host's prefixes. A new host function
    // must be added here before a plug-in can use it.
    static const std::map<std::string, std::set<std::string>> libs = {
        {"hxfield", {"opGetField", "opPutField", "opPreview", "opChkAbort"}},
        {"hximage", {"opAllocImage", "opFreeImage"}},
        {"hxjournal", {"loggerMessage"}},
        {"hxtile", {"txGetOpImage", "txTileOpImagePrefs", "txAllocRequest", "txSetPrefs", "txSetTypes",
                    "txRequest", "txGetStatus", "txGetPrefs", "txFreeRequest"}},
        {"hxvela2", {"mainGetSceneLengthFromID", "mainGetFieldFromSceneID", "mainSelectSceneRequester",
                     "mainVersion"}},
        {"hxvelagui", {"vgGetDefaultMonitor", "vgGetFontHeightMonitor", "vgGetAddHeight",
                       "vgGetGuiResource", "vgCreatePanel", "vgRemovePanel", "vgAddPopup",
                       "vgAddPaletteButton", "vgAddSlider", "vgAddTextButton", "vgChangeElement",
                       "vgEnableElement", "vgDisableElement", "vgMsgQReceive", "vgPointerBeep"}},
        {"hxvelareq", {"vreqCreateRequest", "vreqDeleteRequest", "vreqPaletteRequest", "vreqFileRequest",
                       "vreqArchivesRequest"}},
        {"hxvelares", {"resLoadStrings", "resGetString", "resFreeStrings", "resLoadImages",
                       "resFreeImages", "resGetImage"}},
        {"hxmsgq", {"msgQCreate"}},
        {"hxlstlib", {"lstInitList", "lstAddTail", "lstFreeList"}},
    };
    return libs;
}

// Lists the names a shared library leaves for others to define, as nm reports them from its
// dynamic symbol table. The set is empty if nm cannot be started, which the caller must check.
std::set<std::string> undefinedSymbols(const std::string& library) {
    const std::string command = "nm -D --undefined-only '" + library + "'";
    std::set<std::string> names;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        // An nm line has padding, a type letter and then the name, so the name is what follows the
        // last space.
        const size_t space = s.find_last_of(' ');
        std::string name = space == std::string::npos ? s : s.substr(space + 1);
        // Versioned symbols are printed as name@version; the cut leaves the bare name for the
        // lookups.
        if (const size_t at = name.find('@'); at != std::string::npos) name.resize(at);
        names.insert(name);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return names;
}

// tile and mainServices say whether at least one function of hxtile or hxvela2 is imported;
// version is about mainVersion alone.
struct Case {
    const char* name;
    bool tile, mainServices, version;
};

class PluginImports : public testing::TestWithParam<Case> {};

TEST_P(PluginImports, ExactlyTheHostLibrariesItUses) {
    const Case c = GetParam();
    const auto symbols = undefinedSymbols(std::string(KVR_TEST_PLUGIN_DIR) + "/" + c.name + ".so");
    // An empty set would satisfy the checks for libraries that must be absent, so the test stops
    // here.
    ASSERT_FALSE(symbols.empty());
    std::set<std::string> allHost;
    for (const auto& [lib, functions] : hostLibraries()) allHost.insert(functions.begin(), functions.end());

    auto imports = [&](const std::string& lib) {
        // One function is enough to count as using the library.
        for (const std::string& f : hostLibraries().at(lib))
            if (symbols.count(f)) return true;
        return false;
    };
    // The panels need every function of the GUI, requester, resource, queue
    // and list libraries, in all six.
    for (const char* lib : {"hxvelagui", "hxvelareq", "hxvelares", "hxmsgq", "hxlstlib"}) {
        for (const std::string& f : hostLibraries().at(lib)) EXPECT_TRUE(symbols.count(f)) << f;
    }
    // Of hxfield only opPreview is required. Its other functions, and those of hximage and
    // hxjournal, are allowed but not demanded.
    EXPECT_TRUE(symbols.count("opPreview"));
    // The comparison works both ways: an expected library that is missing fails, and so does an
    // unexpected one that is present.
    EXPECT_EQ(imports("hxtile"), c.tile);
    EXPECT_EQ(imports("hxvela2"), c.mainServices);
    EXPECT_EQ(symbols.count("mainVersion") == 1, c.version);
    if (c.mainServices) {
        EXPECT_TRUE(symbols.count("mainSelectSceneRequester"));
    }
    // Nothing that looks like a host function but is not one.
    for (const std::string& s : symbols) {
        for (const char* prefix : {"op", "tx", "main", "vg", "vreq", "res", "msgQ", "lst", "logger"}) {
            // A capital must follow the prefix, so resGetString is examined but a name like result
            // is not. A name equal to the prefix yields the terminating NUL, which is no capital.
            if (s.rfind(prefix, 0) == 0 && std::isupper(static_cast<unsigned char>(s[std::strlen(prefix)]))) {
                EXPECT_TRUE(allHost.count(s)) << s;
            }
        }
    }
}

// The version column agrees with checksVersion in panel_fixture.h: KVRBonus uses hxvela2 but does
// not ask for the version.
const Case kImportCases[] = {{"KVR9", true, true, true},      {"KVR8", true, true, true},
                             {"KVR7", true, true, true},      {"KVRBonus", true, true, false},
                             {"KVR10", false, false, false}, {"KVR6", false, false, false}};

TEST(PluginImportCases, HaveOneForEachDeliverableOfTheCatalogue) {
    // The suite below runs just the rows that catalogueRows returns, so a deliverable without a
    // row has to be caught here.
    EXPECT_EQ(kvrtest::rowsMissing(kImportCases, [](const Case& c) { return c.name; }), "");
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, PluginImports,
                         testing::ValuesIn(kvrtest::catalogueRows(kImportCases, [](const Case& c) { return c.name; })),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
