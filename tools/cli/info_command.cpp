// kvr info: what a plug-in tells its host, in words: the library file, the
// identification string, every descriptor pair, the records they point to
// and the settings block field by field.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "deliverables/catalogue.h"
#include "host/host.h"
#include "host/plugin.h"
#include "host/settings_layouts.h"
#include "tools/cli/subcommand.h"
#include "tools/job/command_errors.h"
#include "tools/job/options.h"

namespace {

// Loads one plug-in, or each deliverable of the catalogue with --all, and prints what it exposes.
// runInfo parses the options and hands a name or path to printPlugin, which loads the library and
// takes the deliverable's name from the identification string. The descriptor pairs come out
// first, then the records they point to, then the settings block. That name picks the layout by
// which the block's bytes are read, so it has to be settled before printSettings runs. The report
// goes to stdout; usage errors, load failures and the host's journal go to stderr.
void printHelp(FILE* out) {
    std::fprintf(out,
                 "usage: kvr info <deliverable>|<path to .so>\n"
                 "       kvr info --all\n\n"
                 "Loads a plug-in and prints its file, identification string, descriptor\n"
                 "pairs, the settings, option and quality records, and its settings block\n"
                 "field by field (as GetOperatorInfo leaves it).\n"
                 "Deliverables: %s (any case).\n"
                 "Plug-ins are looked up in $KVR_PLUGIN_DIR, else beside an installed kvr\n"
                 "(PREFIX/lib/kvr), else in the build's plug-in directory.\n\n"
                 "%s",
                 kvr::catalogueNames().c_str(), kvrtool::jobOptionsHelp(kvrtool::CommandKind::info).c_str());
}

// What the host does with a descriptor tag.
const char* tagMeaning(uintptr_t tag) {
    // Tags are matched here as whole values, while printRecords and printPlugin ask for entries by
    // the low byte alone: 0x4F504509 here is 0x09 there. A tag missing from this table is still
    // listed, as unknown.
    switch (tag) {
        case 0x4F504500: return "host-defined value";
        case 0x4F504501: return "host-defined value";
        case 0x4F504503: return "action entry";
        case 0x4F504504: return "control 0: scene panel";
        case 0x4F504505: return "control 1: light and background panel";
        case 0x4F504506: return "control 2: render quality choice";
        case 0x4F504507: return "control 3: presets";
        case 0x4F504509: return "settings block entry";
        case 0x4F50450D: return "host-defined value";
        case 0x4F504510: return "identification string";
        case 0: return "end of the descriptor";
        default: return "unknown tag";
    }
}

// Copying the bytes avoids an unaligned read, since a field's offset need not suit a uint32_t. The
// word comes out in the machine's own byte order, and the caller must make sure that four bytes
// exist at the offset.
uint32_t readWord(const unsigned char* block, uint32_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

std::string hexBytes(const unsigned char* bytes, uint32_t count) {
    std::string text;
    char byte[4];
    for (uint32_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += byte;
    }
    return text;
}

bool allZero(const unsigned char* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The value column of one settings field.
std::string fieldValue(const kvrhost::BlockField& field, const unsigned char* block) {
    using K = kvrhost::BlockFieldKind;
    char text[96];
    // This kind is tested before the width because its bytes hold a path instead of a word. An
    // all-zero area counts as empty, and bytes that readTilePrefs cannot turn into a path are
    // reported as such.
    if (field.kind == K::tilePrefs) {
        if (allZero(block + field.offset, field.width)) return "(empty)";
        if (std::optional<std::string> path = kvrhost::readTilePrefs(block + field.offset)) {
            return "path \"" + *path + "\"";
        }
        return "(not a path)";
    }
    // Fields that are not one word are shown as raw bytes, except that a run of more than 16 zero
    // bytes is shortened to its length: 64 zero bytes give "(64 zero bytes)", while 8 zero bytes
    // are written out in hex.
    if (field.width != 4) {
        return allZero(block + field.offset, field.width) && field.width > 16
                   ? "(" + std::to_string(field.width) + " zero bytes)"
                   : hexBytes(block + field.offset, field.width);
    }
    const uint32_t word = readWord(block, field.offset);
    if (field.kind == K::colour) {
        // The components are taken from the top byte downwards: 0x10808000 prints as Y 16, Cb 128,
        // Cr 128. The lowest byte shows up in the hex form but is not broken out.
        std::snprintf(text, sizeof text, "0x%08x (Y %u, Cb %u, Cr %u)", word, word >> 24,
                      (word >> 16) & 0xffu, (word >> 8) & 0xffu);
    } else if (field.kind == K::number) {
        // The cast makes negative settings readable: 0xffffffff prints as -1.
        std::snprintf(text, sizeof text, "%" PRId32, static_cast<int32_t>(word));
    } else {
        return hexBytes(block + field.offset, field.width);
    }
    return text;
}

void printSettings(const kvrhost::Plugin& plugin, const std::string& deliverable) {
    const unsigned char* block = plugin.settings();
    const uint32_t size = plugin.settingsSize();
    const kvrhost::BlockLayout* layout = kvrhost::blockLayoutFor(deliverable);
    // The size must match as well as the name, because field offsets from a layout of another size
    // could point outside the block.
    if (layout == nullptr || layout->size != size) {
        std::printf("settings block: %u bytes, layout unknown to this host\n", size);
        // Without a layout the block is dumped four bytes at a time. The first test keeps each
        // read inside the block, so a tail shorter than four bytes is not shown; the second stops
        // the dump at 4096 bytes.
        for (uint32_t offset = 0; offset + 4 <= size && offset < 4096; offset += 4) {
            std::printf("  0x%02x  %s\n", offset, hexBytes(block + offset, 4).c_str());
        }
        return;
    }
    std::printf("settings block: %u bytes, layout \"%s\", as GetOperatorInfo leaves it\n", size,
                layout->name);
    std::printf("  %-6s %-5s %-17s %-36s %s\n", "offset", "bytes", "field", "value", "meaning");
    // These pointers refer to elements of layout->fields, which stays unchanged while they are in
    // use.
    std::vector<const kvrhost::BlockField*> untouched;
    for (const kvrhost::BlockField& field : layout->fields) {
        std::string value = fieldValue(field, block);
        std::string meaning = field.meaning;
        // The default is compared for fields marked reset, as the others have no value that
        // GetOperatorInfo is expected to leave. The comparison covers the four bytes at the
        // field's offset.
        if (field.reset && readWord(block, field.offset) != field.defaultValue) {
            char expected[48];
            std::snprintf(expected, sizeof expected, " [DIFFERS from the default 0x%08x]",
                          field.defaultValue);
            meaning += expected;
        }
        if (!field.reset) untouched.push_back(&field);
        std::printf("  0x%02x   %-5u %-17s %-36s %s\n", field.offset, field.width, field.name,
                    value.c_str(), meaning.c_str());
    }
    std::printf("untouched by GetOperatorInfo:");
    for (const kvrhost::BlockField* field : untouched) {
        std::printf(" %s (0x%02x, %u bytes)", field->name, field->offset, field->width);
    }
    std::printf("\n");
}

void printRecords(const kvrhost::Plugin& plugin) {
    const auto* settings = reinterpret_cast<const SettingsEntry*>(plugin.descriptorValue(0x09));
    std::printf("settings entry: block %p, size %u, third word %u\n", settings->block,
                settings->size, settings->zero);
    struct Control {
        uint32_t tag;
        const char* what;
    };
    const Control controls[] = {{0x04, "control 0 (scene panel)"},
                                {0x05, "control 1 (light and background)"},
                                {0x07, "control 3 (presets)"}};
    std::printf("option entries:\n");
    for (const Control& control : controls) {
        const auto* option = reinterpret_cast<const OptionEntry*>(plugin.descriptorValue(control.tag));
        if (option == nullptr) {
            std::printf("  %-34s missing\n", control.what);
            continue;
        }
        std::printf("  %-34s kind %u, string id %u, style %u\n", control.what, option->kind,
                    option->stringId, option->style);
    }
    // A plug-in may lack this entry, and every line after this one reads through the pointer,
    // hence the early return.
    const ChoiceEntry* choice = plugin.qualityChoice();
    if (choice == nullptr) {
        std::printf("quality choice: missing\n");
        return;
    }
    std::printf("quality choice (control 2): kind %u, string id %u, style %u, current %u\n",
                choice->kind, choice->stringId, choice->style, choice->qualityValue);
    // The values come from the plug-in's own array, with the count supplied by the host side. The
    // null test lets an entry without a list print an empty one, and the closing 0 is fixed text,
    // not read from the array.
    std::printf("  choice list (%d):", plugin.qualityChoiceCount());
    for (int i = 0; choice->choices != nullptr && i < plugin.qualityChoiceCount(); ++i) {
        std::printf(" %d", choice->choices[i]);
    }
    std::printf(" 0\n");
}

void printDescriptor(const kvrhost::Plugin& plugin) {
    std::printf("descriptor:\n  %-10s  %-38s %s\n", "tag", "meaning", "value");
    // The address of the exported function is fetched once, so that the action entry in the
    // descriptor can be checked against it below.
    const void* actionEntry = plugin.symbolAddress("OperatorAction");
    // The array carries no count: the walk relies on a pair with tag 0 at its end. That pair is
    // printed too, because the test for it comes after the output.
    for (const OperatorInfo* pair = plugin.descriptor();; ++pair) {
        std::string value;
        char text[64];
        const uintptr_t v = pair->value;
        // These four tags carry plain numbers and are printed in decimal; the rest, unknown tags
        // included, are printed in hex as addresses would be.
        if (pair->tag == 0x4F504500 || pair->tag == 0x4F504501 || pair->tag == 0x4F50450D || pair->tag == 0) {
            std::snprintf(text, sizeof text, "%" PRIuPTR, v);
            value = text;
        } else {
            std::snprintf(text, sizeof text, "0x%" PRIxPTR, v);
            value = text;
            if (pair->tag == 0x4F504503) {
                value += reinterpret_cast<const void*>(v) == actionEntry ? " (= OperatorAction)"
                                                                         : " (NOT OperatorAction)";
            }
        }
        std::printf("  0x%08" PRIXPTR "  %-38s %s\n", pair->tag, tagMeaning(pair->tag), value.c_str());
        if (pair->tag == 0) break;
    }
}

// Prints one plug-in; returns false when it cannot be loaded.
bool printPlugin(const std::string& nameOrPath) {
    std::unique_ptr<kvrhost::Plugin> plugin;
    // Only a PluginError is turned into a message and a false result, which lets a run over the
    // whole catalogue go on to the next plug-in.
    try {
        plugin = kvrhost::Plugin::load(nameOrPath);
    } catch (const kvrhost::PluginError& error) {
        std::fprintf(stderr, "kvr info: %s\n", error.what());
        return false;
    }
    // The string belongs to the plug-in, so its length is capped at 256 in case no terminator
    // follows. A missing entry becomes "(none)", which fails the prefix test below and leaves the
    // plug-in's own name in use.
    const char* id = reinterpret_cast<const char*>(plugin->descriptorValue(0x10));
    const std::string idText = id ? std::string(id, strnlen(id, 256)) : "(none)";
    // The deliverable's name comes from its identification line
    // ("$Id: KVR9,v ..."), so that a renamed file is still described.
    std::string deliverable = plugin->name();
    if (idText.rfind("$Id: ", 0) == 0) {
        // The name lies between the five-character prefix and the comma: in "$Id: KVR9,v" the
        // comma is at 9, so four characters from 5 on give KVR9. Without a comma the name from the
        // loaded plug-in stands.
        const size_t comma = idText.find(',', 5);
        if (comma != std::string::npos) deliverable = idText.substr(5, comma - 5);
    }
    std::printf("%s\nfile: %s\nidentification: %s\n", deliverable.c_str(), plugin->path().c_str(),
                idText.c_str());
    printDescriptor(*plugin);
    printRecords(*plugin);
    printSettings(*plugin, deliverable);
    return true;
}

int runInfo(const std::vector<std::string>& args) {
    std::optional<kvrtool::ParsedOptions> parsed;
    try {
        parsed = kvrtool::parseCommandOptions(args, kvrtool::CommandKind::info);
    } catch (const kvrtool::UsageError& e) {
        std::fprintf(stderr, "kvr info: %s\n", e.what());
        printHelp(stderr);
        return kvrtool::kExitUsage;
    }
    if (parsed->help) {
        printHelp(stdout);
        return 0;
    }
    const bool all = parsed->has("--all");
    // With --all no name may be given, and without it exactly one; anything else is a usage error.
    if (parsed->inputs.size() != (all ? 0u : 1u)) {
        printHelp(stderr);
        return kvrtool::kExitUsage;
    }
    // The echo is set before the first load so that journal lines written during loading are shown
    // as well, apart from the report on stdout.
    kvrhost::setJournalEcho(stderr);
    if (!all) return printPlugin(parsed->inputs[0]) ? 0 : 1;
    bool ok = true;
    bool first = true;
    for (const kvr::DeliverableParams* deliverable : kvr::kCatalogue) {
        if (!first) std::printf("\n");
        first = false;
        // printPlugin stands on the left of && so that it runs even after an earlier failure; the
        // other way round, the first failure would skip the remaining deliverables.
        ok = printPlugin(deliverable->name) && ok;
    }
    return ok ? 0 : 1;
}

// Initialising this constant is what adds the command, so it happens during static initialisation,
// without a call from elsewhere in this file.
const bool registered = kvrtool::registerSubcommand(
    {"info", "show a plug-in's descriptor, records and settings block", runInfo});

}  // namespace
