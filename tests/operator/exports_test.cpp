// The dynamic symbol tables of the six libraries: exactly three exports,
// and nothing imported but host functions and the C and C++ runtime.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "catalogue_rows.h"

namespace {

struct Symbol {
    char type;
    std::string name;     // without the version
    std::string version;  // after '@', or empty
};

std::vector<Symbol> dynamicSymbols(const std::string& path, const char* which) {
    const std::string command = std::string("nm -D ") + which + " '" + path + "' 2>&1";
    std::vector<Symbol> symbols;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream in(line);
        std::string first, second, third;
        in >> first >> second >> third;
        // Defined: "address type name"; undefined: "type name".
        const bool hasAddress = !third.empty();
        Symbol symbol{(hasAddress ? second : first)[0], hasAddress ? third : second, ""};
        const size_t at = symbol.name.find('@');
        if (at != std::string::npos) {
            symbol.version = symbol.name.substr(symbol.name.find_first_not_of('@', at));
            symbol.name.resize(at);
        }
        symbols.push_back(symbol);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return symbols;
}

const std::set<std::string> kHostFunctions = {
    "opGetField", "opPutField", "opPreview", "opChkAbort", "opAllocImage", "opFreeImage",
    "loggerMessage", "txGetOpImage", "txTileOpImagePrefs", "txAllocRequest", "txSetPrefs",
    "txSetTypes", "txRequest", "txGetStatus", "txGetPrefs", "txFreeRequest",
    "mainGetSceneLengthFromID", "mainGetFieldFromSceneID", "mainSelectSceneRequester",
    "mainVersion", "vgGetDefaultMonitor", "vgGetFontHeightMonitor", "vgGetAddHeight",
    "vgGetGuiResource", "vgCreatePanel", "vgRemovePanel", "vgAddPopup", "vgAddPaletteButton",
    "vgAddSlider", "vgAddTextButton", "vgChangeElement", "vgEnableElement", "vgDisableElement",
    "vgMsgQReceive", "vgPointerBeep", "vreqCreateRequest", "vreqDeleteRequest",
    "vreqPaletteRequest", "vreqFileRequest", "vreqArchivesRequest", "resLoadStrings",
    "resGetString", "resFreeStrings", "resLoadImages", "resFreeImages", "resGetImage",
    "msgQCreate", "lstInitList", "lstAddTail", "lstFreeList"};

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A symbol of the C or C++ runtime (versioned by glibc, libstdc++ or
// libgcc), of the toolchain's weak hooks, or of a sanitizer runtime in
// sanitized builds.
bool isRuntimeSymbol(const Symbol& s) {
    if (startsWith(s.version, "GLIBC_") || startsWith(s.version, "GLIBCXX_") ||
        startsWith(s.version, "CXXABI_") || startsWith(s.version, "GCC_")) {
        return true;
    }
    static const std::set<std::string> weakHooks = {"_ITM_deregisterTMCloneTable",
                                                    "_ITM_registerTMCloneTable", "__gmon_start__",
                                                    "__cxa_finalize"};
    if (s.type == 'w' && weakHooks.count(s.name) != 0) return true;
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer intercepts C library functions and operator new and
    // delete, and the link then records them without their runtime
    // version. The unsanitized build checks every import's version.
    if (s.version.empty()) return true;
#endif
    return startsWith(s.name, "__asan_") || startsWith(s.name, "__ubsan_") ||
           startsWith(s.name, "__sanitizer_") || startsWith(s.name, "__lsan_");
}

struct Row {
    const char* name;
    bool tileAndMain;  // may use hxtile and the hxvela2 scene functions
    bool version;      // may use mainVersion
};

class Exports : public testing::TestWithParam<Row> {
protected:
    std::string path() const { return std::string(KVR_TEST_PLUGIN_DIR) + "/" + GetParam().name + ".so"; }
};

TEST_P(Exports, DefinesExactlyTheThreeEntryPoints) {
    std::set<std::string> defined;
    for (const Symbol& s : dynamicSymbols(path(), "--defined-only")) defined.insert(s.name);
    EXPECT_EQ(defined, (std::set<std::string>{"GetOperatorInfo", "OperatorAction", "strupr"}));
}

TEST_P(Exports, ImportsOnlyHostFunctionsItMayUseAndTheRuntime) {
    const Row& row = GetParam();
    const std::vector<Symbol> undefined = dynamicSymbols(path(), "--undefined-only");
    ASSERT_FALSE(undefined.empty());
    for (const Symbol& s : undefined) {
        if (kHostFunctions.count(s.name) != 0) {
            EXPECT_TRUE(s.version.empty()) << s.name << " is a host function, not versioned";
            if (!row.tileAndMain) {
                EXPECT_FALSE(startsWith(s.name, "tx") || startsWith(s.name, "main"))
                    << row.name << " must not use " << s.name;
            }
            if (!row.version) {
                EXPECT_NE(s.name, "mainVersion") << row.name;
            }
            continue;
        }
        EXPECT_TRUE(isRuntimeSymbol(s)) << row.name << " imports " << s.name << "@" << s.version;
    }
}

const Row kExportRows[] = {{"KVR9", true, true},     {"KVR8", true, true},   {"KVR7", true, true},
                           {"KVRBonus", true, false}, {"KVR10", false, false}, {"KVR6", false, false}};

TEST(ExportRows, HaveOneForEachDeliverableOfTheCatalogue) {
    EXPECT_EQ(kvrtest::rowsMissing(kExportRows, [](const Row& r) { return r.name; }), "");
}

INSTANTIATE_TEST_SUITE_P(Deliverables, Exports,
                         testing::ValuesIn(kvrtest::catalogueRows(kExportRows, [](const Row& r) { return r.name; })),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
