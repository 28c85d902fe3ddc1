// The identity and build-date words at the top of the register device's first 4 KiB.
#include "models.h"

namespace camhead::sim {

void install_fpga_identity(board& b)
{
    if (auto regs = b.uio("ndi_regs")) {
        regs->regs.poke(id_register_offset / 4, b.config().id_word);
        regs->regs.poke(date_register_offset / 4, b.config().date_word);
    }
}

} // namespace camhead::sim
