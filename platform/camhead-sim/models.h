/*
 * Declares the install functions that install_models calls to attach each facility's model to a
 * new board.
 */
#pragma once
#include "camhead/sim/board.h"
#include "camhead/sim/hdmi_receiver_model.h"
#include "camhead/sim/video_models.h"

namespace camhead::sim {

void install_fpga_identity(board& b);
void install_eeprom_file(board& b);
void install_tmc5041(board& b);
void install_serial_device(board& b);
void install_camera_block(board& b);
void install_audio(board& b);
void install_lamp(board& b);

} // namespace camhead::sim
