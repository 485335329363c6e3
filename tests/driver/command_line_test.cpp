/*
 * Checks how an argument vector turns into run settings, file names and warnings, and how the
 * number readers treat odd text. The command line cases go through parse(), which starts each call
 * with fresh settings and a fresh console, so no case depends on an earlier one. The name cases
 * carry the parsed output base on into add_default_extension, since the parse alone does not
 * finish the output name. Error text is compared whole, so a missing, extra or reordered warning
 * fails the test.
 */
#include <gtest/gtest.h>

#include "driver/command_line.h"
#include "driver/names.h"
#include "base/numbers.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::CapturedConsole;

// What one parse leaves behind. The error text is held as a string of its own because the console
// it was printed to is gone once parse() returns.
struct Parsed {
    RunSettings settings;
    CommandLine line;
    std::string err;
};

// The vector starts with the first real argument, not with the name the program was invoked by:
// parse({"x"}) already has x as its input.
Parsed parse(const std::vector<std::string>& args) {
    CapturedConsole captured;
    Parsed parsed;
    parsed.line = parse_command_line(args, parsed.settings, captured.console);
    parsed.err = captured.err.str();
    return parsed;
}

// Options count wherever they stand, so a -q after the file name undoes the one before it.
TEST(CommandLine, TogglesFlipEachTime) {
    EXPECT_EQ(parse({"-q", "x"}).settings.quiet, 1);
    EXPECT_EQ(parse({"-q", "x", "-q"}).settings.quiet, 0);
    EXPECT_EQ(parse({"-s", "x"}).settings.stats, 1);
    EXPECT_EQ(parse({"-s", "-s", "x"}).settings.stats, 0);
}

// The name must be attached to -c. With a space between them the default name stays, and x is read
// as a plain argument.
TEST(CommandLine, ConfigName) {
    EXPECT_EQ(parse({"x"}).line.config_name, "kervo.cfg");
    EXPECT_EQ(parse({"-c", "x"}).line.config_name, "kervo.cfg");
    EXPECT_EQ(parse({"-cmy.cfg", "x"}).line.config_name, "my.cfg");
}

// The user counts channels from 1 and the setting from 0, so one is subtracted and the low 8 bits
// are kept: 10 gives 9, 257 gives 256 and so 0, and -1 gives -2 and so 254. Text without a number
// reads as 0 and ends at 255, just like -d0. 4294967306 first wraps to 10 in 32 bits, then gives
// 9.
TEST(CommandLine, DrumChannelArithmetic) {
    struct Case { const char* arg; uint8_t drumch; };
    const Case cases[] = {{"-d10", 9}, {"-d1", 0}, {"-d0", 255}, {"-d17", 16}, {"-d257", 0},
                          {"-dabc", 255}, {"-d", 255}, {"-d-1", 254},
                          // Values at and beyond the 32-bit range wrap instead of overflowing.
                          {"-d-2147483648", 255}, {"-d2147483648", 255}, {"-d4294967306", 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(parse({c.arg, "x"}).settings.drumch, c.drumch);
    }
}

// A triplet fraction is stored as its number plus one, so 8t becomes 9. Zero marks an unusable
// fraction and brings the message and the default of 16; 0t has to stay 0, because as 1 it would
// slip past that check.
TEST(CommandLine, QuantizeFraction) {
    const Parsed triplets = parse({"-f8t", "x"});
    EXPECT_EQ(triplets.settings.fract, 9);
    EXPECT_EQ(triplets.err, "");
    for (const char* bad : {"-f0", "-fabc", "-f0t", "-f"}) {
        SCOPED_TRACE(bad);
        const Parsed parsed = parse({bad, "x"});
        EXPECT_EQ(parsed.settings.fract, 16);
        EXPECT_EQ(parsed.err, "kervo: Invalid quantize fraction - using default\n");
    }
}

// An unknown option changes nothing but is named; a word after it keeps the
// meaning it always had, so "-o x.mod" still takes x.mod as a plain argument.
TEST(CommandLine, UnknownOptionsAreNamedAndIgnored) {
    // The count rises for a word that follows an ignored option, and output_base shows which place
    // the word took: in "--output x.mod song" x.mod comes first, as the input, and song second, as
    // the output.
    struct Case { std::vector<std::string> args; std::string err; int plain_arguments; const char* output_base; };
    // Ending for options without advice of their own. The -o, --output and -c warnings suggest a
    // command instead, built from the user's own words where they fit: x.mod when it was given,
    // otherwise out.mod, and File when no configuration name follows -c.
    const std::string help_hint = " (kervo --help lists the options)\n";
    const Case cases[] = {
        {{"-x", "-Q", "-", "song"}, "kervo: Warning -- Unknown option ignored: -x" + help_hint +
                                        "kervo: Warning -- Unknown option ignored: -Q" + help_hint +
                                        "kervo: Warning -- Unknown option ignored: -" + help_hint, 1, "song"},
        {{"--output=x.mod", "song"},
         "kervo: Warning -- Unknown option ignored: --output=x.mod (the output name follows the MIDI file's: "
         "kervo song.mid x.mod)\n", 1, "song"},
        {{"song", "-o", "x.mod"},
         "kervo: Warning -- Unknown option ignored: -o (the output name follows the MIDI file's: "
         "kervo song.mid x.mod)\n", 2, "x.mod"},
        {{"song", "-o"}, "kervo: Warning -- Unknown option ignored: -o (the output name follows the MIDI file's: "
         "kervo song.mid out.mod)\n", 1, "song"},
        {{"--output", "x.mod", "song"}, "kervo: Warning -- Unknown option ignored: --output (the output name follows "
         "the MIDI file's: kervo song.mid x.mod)\n", 2, "song"},
        // A -c without its name reads kervo.cfg, and the name becomes the input.
        {{"-c", "kervo-xm.cfg", "song"}, "kervo: Warning -- Option -c ignored: the configuration's name follows it "
         "without a space (-ckervo-xm.cfg)\n", 2, "song"},
        {{"song", "-c"}, "kervo: Warning -- Option -c ignored: the configuration's name follows it without a space "
         "(-cFile)\n", 1, "song"},
        {{"-c", "Song.MID"}, "kervo: Warning -- Option -c ignored: the configuration's name follows it without a "
         "space (-cFile)\n", 1, "Song"},
        {{"--verbose", "song"}, "kervo: Warning -- Unknown option ignored: --verbose" + help_hint, 1, "song"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.err, c.err);
        EXPECT_EQ(parsed.line.plain_arguments, c.plain_arguments);
        EXPECT_EQ(parsed.line.output_base, c.output_base);
        EXPECT_EQ(parsed.line.request, CommandLine::Request::convert);
        // Option letters are case-sensitive, so the -Q in the first case must not switch quiet on.
        EXPECT_EQ(parsed.settings.quiet, 0);
        EXPECT_EQ(parsed.settings.stats, 0);
    }
}

// -h (by its letter, as every short option), --help and --version stop the
// parse: the first of them wins, and nothing else is applied or warned about.
TEST(CommandLine, HelpAndVersionRequests) {
    using Request = CommandLine::Request;
    struct Case { std::vector<std::string> args; Request request; };
    // A short option goes by its first letter, so -help is -h, but -H is not. A long option must
    // match as a whole, which leaves --helpme a conversion. In -c--help the text after the letter
    // is the configuration's name, not a request.
    const Case cases[] = {
        {{"--help"}, Request::help},          {{"-h"}, Request::help},
        {{"-help", "song"}, Request::help},   {{"song", "-q", "--help", "--version"}, Request::help},
        {{"--version"}, Request::version},    {{"-fx", "-o", "--version", "-h"}, Request::version},
        {{"-H", "song"}, Request::convert},   {{"--helpme", "song"}, Request::convert},
        {{"-c--help", "song"}, Request::convert},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.line.request, c.request);
        // The request also silences what stands before it: -fx and -o would each print a line in a
        // conversion, yet with --version after them nothing may appear. Conversions are left out
        // here, as they may warn.
        if (c.request != Request::convert) {
            EXPECT_EQ(parsed.err, "");
            EXPECT_EQ(parsed.settings.quiet, 0);
        }
    }
}

// A third name is counted but displaces nothing: the output base remains b, the second one.
TEST(CommandLine, PlainArgumentsAreCounted) {
    EXPECT_EQ(parse({}).line.plain_arguments, 0);
    const Parsed three = parse({"a", "-q", "b", "c"});
    EXPECT_EQ(three.line.plain_arguments, 3);
    EXPECT_EQ(three.line.output_base, "b");
}

// Without a second name the output base is the input's last component cut at its first dot, so
// a.b.mid gives a.mod and not a.b.mod. A second name with an extension keeps it, as out.xyz does.
TEST(Names, InputAndOutputNames) {
    struct Case { std::vector<std::string> args; const char* input; const char* output; };
    const Case cases[] = {
        {{"song"}, "song.mid", "song.mod"},
        {{"song.mid"}, "song.mid", "song.mod"},
        {{"song.mid", "out"}, "song.mid", "out.mod"},
        {{"song.mid", "out.xyz"}, "song.mid", "out.xyz"},
        {{"a.b.mid"}, "a.b.mid", "a.mod"},
        // Only the last path component decides about the extension.
        {{"../tunes/song"}, "../tunes/song.mid", "../tunes/song.mod"},
        {{"dir.v2/song.mid"}, "dir.v2/song.mid", "dir.v2/song.mod"},
        {{"..\\tunes\\song"}, "..\\tunes\\song.mid", "..\\tunes\\song.mod"},
        {{"C:\\tunes.v2/song"}, "C:\\tunes.v2/song.mid", "C:\\tunes.v2/song.mod"},
        {{"C:song", "D:out"}, "C:song.mid", "D:out.mod"},
        {{"song.mid", "../out"}, "song.mid", "../out.mod"},
        // A name that ends in a separator is a folder, and the module goes
        // there under the name it would get without a second name, without
        // the input's directories.
        {{"demo.mid", "outdir/"}, "demo.mid", "outdir/demo.mod"},
        {{"sub/demo.mid", "out/"}, "sub/demo.mid", "out/demo.mod"},
        {{"demo.mid", "/"}, "demo.mid", "/demo.mod"},
        {{"song", "./"}, "song.mid", "./song.mod"},
        {{"dir.v2/a.b.mid", "out.d/"}, "dir.v2/a.b.mid", "out.d/a.mod"},
        {{"..\\tunes\\song", "out/"}, "..\\tunes\\song.mid", "out/song.mod"},
        {{"sub/demo.mid", "out/x"}, "sub/demo.mid", "out/x.mod"},
#ifdef _WIN32
        {{"C:song", "D:\\"}, "C:song.mid", "D:\\song.mod"},
        {{"sub\\demo.mid", "out\\"}, "sub\\demo.mid", "out\\demo.mod"},
#else
        // A backslash is part of a file name here: "out\\" names no folder,
        // and the rule for names without a separator at the end holds.
        {{"demo.mid", "out\\"}, "demo.mid", "out\\.mod"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.line.input_name, c.input);
        std::string base = parsed.line.output_base;
        // The extension comes last because it depends on the output format, which the
        // configuration can change after the command line has been parsed.
        EXPECT_EQ(add_default_extension(base, "mod"), c.output);
    }
}

// Both kinds of slash separate directories on every platform here, and the extension stays part of
// the name.
TEST(Names, ProgramName) {
    EXPECT_EQ(program_name_from("/usr/bin/kervo"), "kervo");
    EXPECT_EQ(program_name_from("C:\\TOOLS\\KERVO.EXE"), "KERVO.EXE");
    EXPECT_EQ(program_name_from("kervo"), "kervo");
    // A drive prefix is one only where drives exist.
#ifdef _WIN32
    EXPECT_EQ(program_name_from("C:kervo.exe"), "kervo.exe");
#else
    EXPECT_EQ(program_name_from("C:kervo.exe"), "C:kervo.exe");
#endif
}

// The result is cut to 16 bits, so 65552, which is 65536 + 16, reads as 16. A number too large for
// 32 bits gives -1 instead of its low 16 bits, which would be -6145 for 99999999999. Negative
// values come through unchanged, so callers have to expect them.
TEST(Numbers, ParseFraction) {
    struct Case { const char* text; int16_t value; };
    const Case cases[] = {{"16", 16}, {"8t", 9}, {"8T", 9}, {"0t", 0}, {"abc", 0},
                          {" 32", 32}, {"+4", 4}, {"-2", -2}, {"65552", 16}, {"99999999999", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_fraction(c.text), c.value);
    }
}

// Digits beyond the range wrap modulo 2^32 and raise the flag: 4294967297 is 2^32 + 1 and reads as
// 1. The flag is the only thing that tells 2147483648 from a genuine -2147483648, as both return
// INT32_MIN. Text without a number gives 0 and no overflow, the same as a written 0.
TEST(Numbers, LeadingNumber) {
    struct Case { const char* text; int32_t value; bool overflow; };
    const Case cases[] = {{"12", 12, false},     {"  -7x", -7, false},       {"x", 0, false},
                          {"+3", 3, false},      {"2147483647", 2147483647, false},
                          {"-2147483648", INT32_MIN, false}, {"2147483648", INT32_MIN, true},
                          {"4294967297", 1, true}, {"99999999999999999999", 1661992959, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as false, so the cases without overflow hold whether the function clears the flag
        // or merely leaves it alone.
        bool overflow = false;
        const int32_t value = leading_number(c.text, &overflow);
        EXPECT_EQ(overflow, c.overflow);
        EXPECT_EQ(value, c.value);
    }
}

}  // namespace
}  // namespace kervo
