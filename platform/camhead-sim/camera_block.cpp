// The camera block behind the FPGA's LANC command register and its power register: bit 1 of the
// power register reads 1 while the camera is off; the LANC power-off code switches it off, the
// power-on request (bit 0) switches it on.
#include "models.h"


namespace camhead::sim {

namespace {
constexpr uint32_t lanc_word = 0x400 + 16, power_word = 0x400 + 18;
constexpr uint32_t lanc_power_off = 0x18 | 0x5E << 8;
} // namespace

void install_camera_block(board& b)
{
    auto device = b.uio("ndi_regs");
    if (!device)
        return;
    register_file& regs = device->regs;
    regs.on_write(lanc_word, 1, [&regs](uint32_t, uint32_t value) {
        if (value == lanc_power_off)
            regs.poke(power_word, regs.peek(power_word) | 2);
    });
    regs.on_write(power_word, 1, [&regs](uint32_t, uint32_t value) {
        if (value & 1)
            regs.poke(power_word, value & ~2u);
    });
}

} // namespace camhead::sim
