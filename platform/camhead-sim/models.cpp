// Every facility's model, attached to each new board: one line per model. A model keeps its own
// state, watches or serves registers of its UIO device, raises that device's interrupt from its own
// thread when it needs one, or answers at a device node (attach_spi, attach_i2c, attach_serial).
#include "models.h"

namespace camhead::sim {

void install_models(board& b)
{
    install_fpga_identity(b);  // identity and build-date words of the register device
    install_eeprom_file(b);    // the preset EEPROM's file
    install_tmc5041(b);        // the pan/tilt driver chip on SPI, with the head's limit switches
    install_video_models(b);   // camera signal, tracker, video inputs with the preview scaler, encoder cores
    install_serial_device(b);  // the zoom servo or the multi-port device on /dev/ttyS1
    install_camera_block(b);   // the camera block's LANC and power registers
    install_audio(b);          // the audio block: a stereo tone into the blocks it is given
    install_lamp(b);           // the tally lamp register
    install_hdmi_receiver(b);  // the HDMI receiver chip on I2C bus 1, after the video input it follows
}

} // namespace camhead::sim
