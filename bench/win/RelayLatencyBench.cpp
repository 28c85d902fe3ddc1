// The relay window under a flood of controller datagrams: how long a plain command waits for the
// relay's first answer, and how long the window thread takes to answer a message, while random
// datagrams (one in three 900-1,400 bytes long, the rest 1-16 bytes) reach its three ports at 20,
// 100 and 400 a second, and after a burst of 3,000 sent at once. The window is shown, its log memo
// drawing every line, as an operator who pressed F2 would see it.
// Usage (under Xvfb): bench_relay_latency.exe [seconds per rate, default 5] [first port, default 25101]
#include "UdpSocket.h"
#include "Vorlane_ViscaServerForm.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point Start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
}

// A plain command's first answer (90 40 FF), waited for up to 60 s; -1 when none came.
double ProbeMs(TUdpSocket& Probe, std::uint16_t Port) {
  static const TIdBytes command{0x81, 0x01, 0x06, 0x01, 0x05, 0x05, 0x03, 0x03, 0xFF};
  const auto start = TClock::now();
  if (!Probe.SendTo(TUdpEndpoint{"127.0.0.1", Port}, command))
    return -1;
  TIdBytes data;
  TUdpEndpoint from;
  while (MsSince(start) < 60000) {
    if (Probe.ReceiveFrom(data, from, 1000) != TUdpSocket::TReceive::Data)
      continue;
    if (data == TIdBytes{0x90, 0x40, 0xFF})
      return MsSince(start);
  }
  return -1;
}

// The window thread's answer to a message sent from another thread.
double WindowMs(HWND Window) {
  const auto start = TClock::now();
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(Window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result))
    return -1;
  return MsSince(start);
}

class TFlood {
 public:
  explicit TFlood(std::uint16_t FirstPort) : fFirstPort(FirstPort) { fSocket.Bind("127.0.0.1", 0); }
  void Send() {
    std::uniform_int_distribution<int> byte(0, 255), shortLength(1, 16), longLength(900, 1400);
    TIdBytes d(std::size_t(fCount % 3 == 0 ? longLength(fRandom) : shortLength(fRandom)));
    for (auto& b : d) b = std::uint8_t(byte(fRandom));
    fSocket.SendTo(TUdpEndpoint{"127.0.0.1", std::uint16_t(fFirstPort + fCount % 3)}, d);
    ++fCount;
    // The relay's answers are read and dropped, as a controller would.
    TIdBytes answer;
    TUdpEndpoint from;
    while (fSocket.ReceiveFrom(answer, from, 0) == TUdpSocket::TReceive::Data) {
    }
  }

 private:
  std::uint16_t fFirstPort;
  TUdpSocket fSocket;
  std::mt19937 fRandom{20261215};
  int fCount = 0;
};

struct TRow {
  std::string Load;
  std::vector<double> Answer, Window;
};

double Percentile(std::vector<double> V, double P) {
  if (V.empty())
    return -1;
  std::sort(V.begin(), V.end());
  return V[std::min(V.size() - 1, std::size_t(P * double(V.size() - 1) + 0.5))];
}

// One row of the table, printed as soon as it is measured.
void Print(const TRow& R) {
  std::printf("| %s | %zu | %.1f | %.1f | %.1f | %.1f | %.1f |\n", R.Load.c_str(), R.Answer.size(),
              Percentile(R.Answer, 0.5), Percentile(R.Answer, 0.9), Percentile(R.Answer, 1.0),
              Percentile(R.Window, 0.5), Percentile(R.Window, 1.0));
  std::fflush(stdout);
}

// Everything but the window's own message loop, which runs on the main thread. The flood runs on a
// thread of its own, so that a slow answer does not slow the flood down.
void Measure(HWND Window, std::uint16_t FirstPort, int Seconds) {
  TUdpSocket probe;
  probe.Bind("127.0.0.1", 0);
  TFlood flood(FirstPort);
  for (int rate : {20, 100, 400}) {
    TRow row{std::to_string(rate) + " datagrams/s", {}, {}};
    std::atomic<bool> flooding{true};
    std::thread sender([&] {
      const auto start = TClock::now();
      for (int sent = 0; MsSince(start) < Seconds * 1000.0; ++sent) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * sent / rate));
        flood.Send();
      }
      flooding = false;
    });
    while (flooding) {
      row.Answer.push_back(ProbeMs(probe, FirstPort));
      row.Window.push_back(WindowMs(Window));
      Sleep(200);
    }
    sender.join();
    Print(row);
    Sleep(1000);
  }
  // The burst, then one probe a second; the first is the one that waits behind the burst.
  for (int i = 0; i < 3000; ++i) flood.Send();
  TRow burst{"after 3,000 at once (worst: the first probe)", {}, {}};
  for (int i = 0; i < 5; ++i) {
    burst.Answer.push_back(ProbeMs(probe, FirstPort));
    burst.Window.push_back(WindowMs(Window));
    Sleep(1000);
  }
  Print(burst);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto firstPort = std::uint16_t(argc > 2 ? std::atoi(argv[2]) : 25101);
  TViscaForm form(firstPort);
  form.Show();
  if (!form.SetServersActive(true)) {
    std::printf("the relay ports %u-%u are not free\n", unsigned(firstPort), unsigned(firstPort + 2));
    return 1;
  }
  std::printf("| load | probes | answer median ms | answer p90 ms | answer worst ms | window median ms | window worst ms |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Measure(form.Handle(), firstPort, seconds);
    done = true;
  });
  while (!done) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  worker.join();
  form.SetServersActive(false);
  return 0;
}
