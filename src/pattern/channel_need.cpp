#include "pattern/channel_need.h"

#include <algorithm>
#include <string>

#include "pattern/cells.h"
#include "timeline/song_clock.h"

namespace kervo {

int ChannelNeed::most() const {
    int64_t sounding = 0;
    int64_t most = 0;
    for (const int32_t change : changes_) {
        sounding += change;
        most = std::max(most, sounding);
    }
    return static_cast<int>(most);
}

void warn_of_notes_without_channel(uint64_t dropped, int channels, int most, const ModuleTraits& traits,
                                   const RunSettings& settings, const Console& console) {
    if (dropped == 0) return;
    const int most_channels = std::min(kMaxChannels, traits.channels);
    std::string advice;
    // Every format holds as many channels as the others, so no other format
    // is named: only the lines that change what this one does.
    if (most > channels && most <= most_channels) {
        advice += "; a \"maxchan " + std::to_string(most) + "\" line keeps them all";
    } else if (most > most_channels && channels < most_channels) {
        advice += "; a module has at most " + std::to_string(most_channels) + " channels (\"maxchan " +
                  std::to_string(most_channels) + "\")";
    }
    // Not a promise of fewer notes lost: on a few songs it loses more.
    if (settings.smartchan == 0) advice += "; a \"smartchan\" line lets the notes that matter least give way";
    console.emit_message("Warning -- The song plays up to " + std::to_string(most) + " notes at once, the module has " +
                         std::to_string(channels) + (channels == 1 ? " channel: " : " channels: ") +
                         notes_left_out(dropped) + advice);
}

}  // namespace kervo
