// The probe that lets an output replace a module of kervo's and nothing else:
// every module the writer makes passes it, in every format and channel count,
// and files that merely resemble one do not.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/module_probe.h"
#include "module/module_writer.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using Bytes = std::vector<uint8_t>;

// The module of a song with no notes, as write_module makes it.
Bytes empty_module(int modfmt, int channels) {
    testing::CapturedConsole captured;
    Timeline timeline;
    timeline.division = 96;
    timeline.ticks_per_row = 24;
    timeline.default_tempo = 480;
    timeline.first = timeline.new_row();
    SlotTable slots;
    RunSettings settings;
    settings.modfmt = static_cast<int16_t>(modfmt);
    settings.maxchan = static_cast<int16_t>(channels);
    MemoryOutput out;
    write_module(timeline, slots, settings, out, captured.console);
    return out.bytes;
}

Bytes first_bytes(const Bytes& bytes) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), kModuleProbeBytes)));
}

TEST(ModuleProbe, KnowsEveryModuleTheWriterMakes) {
    for (int modfmt = 1; modfmt <= 3; ++modfmt) {
        for (int channels = 1; channels <= 32; ++channels) {
            SCOPED_TRACE("modfmt " + std::to_string(modfmt) + ", " + std::to_string(channels) + " channels");
            EXPECT_TRUE(is_written_module(first_bytes(empty_module(modfmt, channels))));
        }
    }
}

TEST(ModuleProbe, RefusesWhatOnlyResemblesOne) {
    const auto mod_with = [](const std::string& signature, std::size_t offset = 1080) {
        Bytes bytes(1084, 0);
        std::copy(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return bytes;
    };
    Bytes cut = mod_with("8CHN");
    cut.pop_back();
    const Bytes mtm_of_another_version = {'M', 'T', 'M', 0x01, 0, 0, 0};
    const std::string almost_xm = "Extended Module ";
    struct Case { const char* what; Bytes start; };
    const Case cases[] = {
        {"a Protracker signature kervo does not write", mod_with("M.K.")},
        {"a four-channel tag of another tracker", mod_with("FLT4")},
        {"a channel count past 32", mod_with("33CH")},
        {"a signature at the wrong offset", mod_with("8CHN", 1076)},
        {"a MOD cut before the end of its signature", cut},
        {"an MTM of another version", mtm_of_another_version},
        {"an XM opening with a letter missing", Bytes(almost_xm.begin(), almost_xm.end())},
        {"text", Bytes{'n', 'o', 't', 'e', 's', '\n'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(is_written_module(c.start));
    }
}

}  // namespace
}  // namespace kervo
