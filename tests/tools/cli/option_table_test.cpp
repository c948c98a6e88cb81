// The option table against what the commands do with it: every row a
// command takes is in that command's help (as the program prints it), the
// parser takes exactly those rows by name and alias and refuses the rest,
// and each row's value rule is checked when the line is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/job/command_errors.h"
#include "tools/job/options.h"
#include "tools/media/media.h"
#include "tests/tools/tool_run.h"

namespace {

using namespace kvrtool;
using kvrtest::kvr;
using kvrtest::ToolRun;

// Checks the option table from two sides: by running the kvr program and reading its help and
// errors, and by calling the parser directly in the test process. commands() splits the names in
// the command table into words once, and the tests loop over that list and over jobOptions(), so a
// new command or row is covered without a change here. takes() tells from a row's bits whether a
// command has it, goodValue() makes a value that passes the row's rule, and errorOf() turns a
// parse into its error text, empty for success.
struct Command {
    CommandKind kind;
    std::vector<std::string> words;  // how the program names it
};

// Every command of the table, named as the program names it.
const std::vector<Command>& commands() {
    // Built by the lambda on the first call and kept for the life of the process, so the returned
    // reference stays valid and the names are split only once.
    static const std::vector<Command> all = [] {
        std::vector<Command> list;
        for (const CommandName& c : commandNames()) {
            Command command{c.kind, {}};
            const std::string name = c.name;
            // Splits at single spaces. For "a b" (size 3) the first turn pushes "a" and moves to
            // 2; the next find() gives npos, min() makes that 3, "b" is pushed and at becomes 4,
            // which ends the loop. Because of <=, even an empty name yields one word, so words[0]
            // exists for every command.
            for (size_t at = 0; at <= name.size();) {
                const size_t end = std::min(name.find(' ', at), name.size());
                command.words.push_back(name.substr(at, end - at));
                at = end + 1;
            }
            list.push_back(command);
        }
        return list;
    }();
    return all;
}

// A row holds one bit per command, so a single row can serve several commands.
bool takes(const OptionRow& row, CommandKind kind) { return (row.commands & commandBit(kind)) != 0; }

// A value the row accepts.
std::string goodValue(const OptionRow& row) {
    switch (row.kind) {
        // The lowest allowed number, for instance 16 for a row that runs from 16 to 1000000.
        case ValueKind::whole: return std::to_string(static_cast<long long>(row.minimum));
        case ValueKind::decimal:
        // The upper end is used because a lower end of 0 need not be a legal value itself. The
        // cast drops a fraction, so 51.0 becomes "51".
        case ValueKind::positive: return std::to_string(static_cast<long long>(row.maximum));
        case ValueKind::time:
        // Hours, minutes, seconds and frames: a little over one second, which suits both a time
        // and a length that has to be above 0.
        case ValueKind::length: return "00:00:01:05";
        // The words are separated by '|' and the first is taken. With a single word find() gives
        // npos and substr() returns all of it.
        case ValueKind::choice: return std::string(row.words).substr(0, std::string(row.words).find('|'));
        default: return "x";
    }
}

// Only UsageError is turned into text; another exception escapes and fails the calling test. An
// empty result means the line was accepted.
std::string errorOf(const std::vector<std::string>& args, CommandKind kind) {
    try {
        parseCommandOptions(args, kind);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

TEST(OptionTable, EveryRowIsInTheProgramsHelp) {
    for (const Command& c : commands()) {
        std::vector<std::string> args = {"help"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        // Asks through "help" followed by the command's words, so a name of several words is
        // passed as several arguments.
        const ToolRun help = kvr(args);
        ASSERT_EQ(help.status, 0) << c.words[0] << help.err;
        const std::string generated = jobOptionsHelp(c.kind);
        EXPECT_NE(help.out.find(generated), std::string::npos) << c.words[0] << " prints the table's help";
        EXPECT_EQ(generated.find('{'), std::string::npos) << c.words[0] << ": a help token left in place";
        size_t rows = 0;
        for (const OptionRow& row : jobOptions()) {
            if (!takes(row, c.kind)) continue;
            ++rows;
            // The newline and two spaces tie the label to the start of a help line, and the space
            // or newline after it ends it. Without that end, "--scene" would be satisfied by a
            // line for "--scene2".
            const std::string label = "\n  " + optionLabel(row);
            EXPECT_TRUE(help.out.find(label + " ") != std::string::npos || help.out.find(label + "\n") != std::string::npos)
                << c.words[0] << ": " << optionLabel(row);
        }
        // One row is --help itself, hence more than one is needed.
        EXPECT_GT(rows, 1u) << c.words[0] << " has options besides --help";
    }
    // The long spelling of an alias ("--light-color") is shown too.
    EXPECT_NE(jobOptionsHelp(CommandKind::render).find("--light-colour, --light-color COLOUR"), std::string::npos);
}

// The program's list of commands is its registrations; each one is a
// command of the table, and each command of the table is registered.
TEST(OptionTable, TheCommandListIsTheTablesCommands) {
    const ToolRun usage = kvr({"--help"});
    ASSERT_EQ(usage.status, 0) << usage.err;
    // Counts the lines indented by two spaces after the "commands:" heading. Each search starts
    // one past the last hit, so neighbouring lines are all seen. Anything else indented after the
    // heading would be counted too, and a missing heading leaves the count at 0, which fails
    // below.
    size_t listed = 0;
    for (size_t at = usage.out.find("\ncommands:\n"); at != std::string::npos;) {
        at = usage.out.find("\n  ", at + 1);
        if (at != std::string::npos) ++listed;
    }
    EXPECT_EQ(listed, commandNames().size()) << usage.out;
    // The equal count together with each name being found shows that the list holds the table's
    // commands and no extra line.
    for (const CommandName& c : commandNames()) {
        EXPECT_NE(usage.out.find("\n  " + std::string(c.name) + " "), std::string::npos) << c.name;
    }
}

// As a user meets it: every command refuses an unknown option with a
// usage error naming it.
TEST(OptionTable, EveryCommandRefusesAnUnknownOption) {
    for (const Command& c : commands()) {
        // Nothing but the command's words and the bad option is given, so the unknown option has
        // to be reported ahead of a missing output or input.
        std::vector<std::string> args = c.words;
        args.push_back("--bogus");
        const ToolRun run = kvr(args);
        EXPECT_EQ(run.status, 2) << c.words[0];
        EXPECT_NE(run.err.find("unknown option '--bogus'"), std::string::npos) << c.words[0] << ": " << run.err;
    }
}

TEST(OptionTable, TheParserTakesExactlyTheRowsOfTheCommand) {
    for (const Command& c : commands()) {
        for (const OptionRow& row : jobOptions()) {
            std::vector<std::string> spellings = {row.name};
            if (row.alias != nullptr) spellings.push_back(row.alias);
            // One name can stand in several rows with different rules: --fields takes a field
            // order for render but a number for sceneSheet. A row that is not this command's may
            // therefore still have its name accepted through another row, and then no refusal is
            // expected.
            bool takenUnderThisName = false;
            for (const OptionRow& other : jobOptions()) {
                if (takes(other, c.kind) && std::string(other.name) == row.name) takenUnderThisName = true;
            }
            for (const std::string& spelling : spellings) {
                std::vector<std::string> args = {spelling};
                // A flag refuses a value, so it goes in alone; other kinds get theirs as a
                // separate argument.
                if (row.kind != ValueKind::flag) args.push_back(goodValue(row));
                const std::string error = errorOf(args, c.kind);
                if (takes(row, c.kind)) {
                    EXPECT_EQ(error, "") << c.words[0] << " " << spelling;
                    // Parsed a second time at the lower level, since errorOf() keeps only the
                    // message and the row that matched is needed here.
                    const ParsedOptions parsed = parseOptions(args, jobOptions(), commandBit(c.kind));
                    ASSERT_EQ(parsed.given.size(), 1u);
                    // Compares addresses, not names, which tells apart two rows of the same name.
                    // It relies on jobOptions() handing out the same table at each call.
                    EXPECT_EQ(parsed.given[0].row, &row) << c.words[0] << " " << spelling;
                    EXPECT_TRUE(parsed.inputs.empty());
                } else if (!takenUnderThisName) {
                    EXPECT_EQ(error, "unknown option '" + spelling + "'") << c.words[0] << " " << spelling;
                }
            }
        }
        EXPECT_EQ(errorOf({"--bogus"}, c.kind), "unknown option '--bogus'");
        // The message names the option without the attached "=3".
        EXPECT_EQ(errorOf({"--bogus=3"}, c.kind), "unknown option '--bogus'");
    }
}

TEST(OptionTable, ValuesFlagsAndPositionalArguments) {
    struct Case {
        std::vector<std::string> args;
        CommandKind kind;
        std::string error;  // empty: accepted
    };
    // Rules the cases pin down: an alias is reported under its main name (-o as --output);
    // "--objects=" is an empty value, not a missing one; a value may start with a dash (-5);
    // choices are case-sensitive (Pad); seconds after a colon stay below 60 (1:75). A length has
    // to be above 0 and at most 36000 s, while a time may reach 360000 s.
    const Case cases[] = {
        {{"--frames"}, CommandKind::render, "--frames needs a value"},
        {{"-o"}, CommandKind::concat, "--output needs a value"},
        {{"--timings=yes"}, CommandKind::render, "--timings takes no value"},
        {{"--frames=12", "--size=64x48"}, CommandKind::render, ""},
        {{"--frames", "0"}, CommandKind::render, "--frames: '0' is not a whole number from 1 to 1000000"},
        {{"--frames", "2.5"}, CommandKind::join, "--frames: '2.5' is not a whole number from 1 to 1000000"},
        {{"--seconds", "0"}, CommandKind::render, "--seconds: '0' is not a length above 0 such as 4.5, 4.5s, 1:04.5, 00:00:04.5 or 00:00:04:12 (frames), at most 36000 s"},
        {{"--duration", "36000.5"}, CommandKind::join, "--duration: '36000.5' is not a length above 0 such as 4.5, 4.5s, 1:04.5, 00:00:04.5 or 00:00:04:12 (frames), at most 36000 s"},
        {{"--a-start", "-1"}, CommandKind::render, "--a-start: '-1' is not a time such as 4.5, 4.5s, 1:04.5, 00:00:04.5 or 00:00:04:12 (frames), at most 360000 s"},
        {{"--offset", "nan"}, CommandKind::join, "--offset: 'nan' is not a time such as 4.5, 4.5s, 1:04.5, 00:00:04.5 or 00:00:04:12 (frames), at most 360000 s"},
        {{"--a-start", "00:01:02:03"}, CommandKind::join, ""},
        {{"--b-start", "4.5s"}, CommandKind::join, ""},
        {{"--offset", "1:75"}, CommandKind::join,
         "--offset: '1:75' is not a time such as 4.5, 4.5s, 1:04.5, 00:00:04.5 or 00:00:04:12 (frames), at most 360000 s"},
        {{"--intensity", "101"}, CommandKind::render, "--intensity: '101' is not a whole number from 0 to 100"},
        {{"--fit", "Pad"}, CommandKind::join, "--fit: 'Pad' is not one of pad, crop, stretch"},
        {{"--audio-fade", "cubic"}, CommandKind::join, "--audio-fade: 'cubic' is not one of power, equal-power, quarter-sine, half-sine, linear, triangular, exponential, logarithmic"},
        {{"--fields", "1"}, CommandKind::sceneSheet, "--fields: '1' is not a whole number from 2 to 1000000"},
        {{"--interlace", "progressive"}, CommandKind::sceneSheet, ""},
        {{"--crf", "51.5"}, CommandKind::render, "--crf: '51.5' is not a rate factor from 0 (lossless) to 51"},
        {{"--host-version", "-5"}, CommandKind::panel, ""},
        {{"--host-version", "5-"}, CommandKind::panel,
         "--host-version: '5-' is not a whole number from -2147483647 to 2147483647"},
        {{"--font-height", "-1"}, CommandKind::panel, "--font-height: '-1' is not a whole number from 0 to 1000"},
        {{"--port", "0"}, CommandKind::studio, "--port: '0' is not a port from 1 to 65535"},
        {{"--port", "65535"}, CommandKind::studio, ""},
        {{"--format", "new"}, CommandKind::sceneDump, "--format: 'new' is not one of current, old"},
        {{"--objects="}, CommandKind::sceneDump, ""},
        {{"--width", "15"}, CommandKind::gallery, "--width: '15' is not a whole number from 16 to 1000000"},
        // Help wins over a value that would be refused.
        {{"--crf", "99", "--help"}, CommandKind::render, ""},
        {{"--", "--frames", "-"}, CommandKind::render, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(errorOf(c.args, c.kind), c.error) << line;
    }
    // After "--" each argument is an input, even one that looks like an option, so "-y" is a file
    // name here and overwrite stays off.
    const CommandLine line = parseCommandLine({"a.mp4", "--", "--frames", "-", "-y"}, CommandKind::join);
    EXPECT_EQ(line.inputs, (std::vector<std::string>{"a.mp4", "--frames", "-", "-y"}));
    EXPECT_FALSE(line.overwrite);
    EXPECT_EQ(line.deliverable, "KVR9") << "the table's default";
    // Gives the scene in both forms, separate and with "=", and the colour through its alias,
    // which has to fill the same field as --light-colour.
    const CommandLine last = parseCommandLine({"--scene", "2", "--scene=3", "--light-color", "red"}, CommandKind::render);
    EXPECT_EQ(last.words.scene, "3") << "the last value given counts";
    EXPECT_EQ(last.words.lightColour, "red");
}

// The encoder presets the table offers are the encoder's own.
TEST(OptionTable, EncoderPresetWordsAreTheEncoders) {
    std::string names;
    // Joined with '|' as in the table row, so the comparison below covers the order of the presets
    // as well as their names.
    for (const std::string& name : kvrmedia::h264PresetNames()) names += (names.empty() ? "" : "|") + name;
    for (const OptionRow& row : jobOptions()) {
        if (std::string(row.name) == "--encoder-preset") {
            EXPECT_EQ(row.words, names);
        }
    }
}

}  // namespace
