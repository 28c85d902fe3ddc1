#pragma once
// A simulated head for tests whose server parts talk on the network: its board and hardware, and
// the namespace pair in whose camera namespace those parts are made (their threads stay there).
#include "camera_network.h"
#include "hardware.h"
#include "test_support.h"

#include <cstdlib>
#include <memory>

namespace test {

struct namespaced_head {
    // `motor_speedup` > 0 runs the simulated motors that many times faster.
    explicit namespaced_head(int motor_speedup = 0)
    {
        if (!net.ok())
            return;
        if (motor_speedup > 0)
            setenv("CAMHEAD_SIM_MOTOR_SPEEDUP", std::to_string(motor_speedup).c_str(), 1);
        board = make_board(dir);
        unsetenv("CAMHEAD_SIM_MOTOR_SPEEDUP");
        hw = std::make_shared<hardware>();
    }
    bool ok() const { return net.ok(); }
    // Runs `body` in the camera namespace; false when it could not be entered.
    template <class Body>
    bool in_camera(Body body)
    {
        return in_namespace(net.cam, body);
    }

    camera_network net;
    temp_dir dir;
    std::shared_ptr<camhead::sim::board> board;
    std::shared_ptr<hardware> hw;
};

} // namespace test
