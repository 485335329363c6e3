/*
 * Row by row, gathers each sounding note's due gain changes into one waiting volume, then writes
 * it once the cell has room.
 */
#include "pattern/swells.h"

namespace kervo {

void Swells::place(PatternRow& cells, int channels, Voices& voices, const NoteCuts& cuts, uint32_t song_row) {
    for (int c = 0; c < channels; ++c) {
        Voice& voice = voices[c];
        if (voice.play == nullptr || !cuts.sounding(c)) continue;
        take(c, voice, song_row);
        Channel& channel = channels_[c];
        if (channel.pending == 0 || !column_.swell_column_free(cells[c])) continue;
        // A volume the voice already has takes no effect, but still stops waiting.
        if (channel.pending != voice.volume) {
            column_.place_swell(cells[c], channel.pending);
            voice.volume = channel.pending;
        }
        channel.pending = 0;
    }
}

}  // namespace kervo
