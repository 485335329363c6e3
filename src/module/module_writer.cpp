#include "module/module_writer.h"

#include "module/mod_format.h"
#include "module/mtm_format.h"

namespace kervo {

void write_module(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
                  ModuleOutput& out, const Console& console) {
    if (settings.modfmt == 1) {
        write_mod(timeline, slots, settings, out, console);
    } else {
        write_mtm(timeline, slots, settings, out, console);
    }
}

}  // namespace kervo
