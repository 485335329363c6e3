/*
 * Picks the writer for the chosen modfmt, and takes the row capacity from the traits of those same
 * settings.
 */
#include "module/module_writer.h"

#include "module/mod_format.h"
#include "module/mtm_format.h"
#include "module/xm_format.h"
#include "timeline/module_traits.h"

namespace kervo {

uint32_t module_row_capacity(const RunSettings& settings) { return module_traits(settings).song_rows(); }

void write_module(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
                  ModuleOutput& out, const Console& console) {
    switch (settings.modfmt) {
    case 2: return write_mtm(timeline, slots, settings, out, console);
    case 3: return write_xm(timeline, slots, settings, out, console);
    // Every modfmt other than 2 or 3, not just 1, is written as a MOD.
    default: return write_mod(timeline, slots, settings, out, console);
    }
}

}  // namespace kervo
