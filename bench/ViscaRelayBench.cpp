// Time from a controller's VISCA datagram on relay port 5001 to the framed command arriving at the
// camera head's socket, over loopback. Reports the median and the 99th percentile.
#include "ViscaRelay.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

void BM_RelayDatagramToCamera(benchmark::State& state) {
  ViscaSetImmediateMode();
  TUdpSocket camera, controller;
  if (!camera.Bind("127.0.0.1", 0) || !controller.Open()) {
    state.SkipWithError("cannot open loopback sockets");
    return;
  }
  TViscaClient client;
  client.SetIpAddr("127.0.0.1");
  client.SetPortNum(camera.LocalPort());
  TViscaRelay relay;  // controllers on 5001-5003, relayed on the receive thread
  relay.GetControllerTargetIndex = [](int c) { return c == 0 ? 0 : -1; };
  relay.GetViscaClient = [&](int v) { return v == 0 ? &client : nullptr; };
  if (!relay.SetActive(true)) {
    state.SkipWithError("relay ports 5001-5003 are taken");
    return;
  }
  const TIdBytes datagram{0x81, 0x01, 0x06, 0x01, 0x05, 0x05, 0x01, 0x03, 0xFF};
  std::vector<double> micros;
  TIdBytes got;
  TUdpEndpoint from;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    controller.SendTo({"127.0.0.1", ViscaRelayFirstPort}, datagram);
    if (camera.ReceiveFrom(got, from, 1000) != TUdpSocket::TReceive::Data) {
      state.SkipWithError("command did not reach the camera");
      break;
    }
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
    // Both answers back: the relay is idle again before the next datagram.
    for (int answer = 0; answer < 2; ++answer) controller.ReceiveFrom(got, from, 1000);
  }
  relay.SetActive(false);
  ViscaFinalize();
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_RelayDatagramToCamera)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
