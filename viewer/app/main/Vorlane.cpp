// The program entry: the units start, one instance runs at a time, the main window and the relay
// window are made and the message loop runs; then everything goes in reverse order, the NDI runtime
// last.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "Fnc.h"
#include "Forms.h"
#include "NDI_DLL.h"
#include "NDI_Find.h"
#include "Visca.h"
#include "Vorlane_Main.h"
#include "Vorlane_ViscaServerForm.h"

#include <memory>
#include <string>

namespace {

// Instances allowed at once.
constexpr int InstanceSlots = 1;

// Takes the first free instance slot: InstanceIndex stays -1 when every slot is held.
void FindInstanceSlot() {
  for (int i = 0; i < InstanceSlots; ++i) {
    InstanceNumber = i + 1;
    const std::string number = std::to_string(InstanceNumber);
    if (!CheckSingleInstance(u"Vorlane" + std::u16string(number.begin(), number.end()))) {
      InstanceIndex = i;
      return;
    }
  }
}

void RunViewer() {
  auto main = std::make_unique<TMain>();
  auto relay = std::make_unique<TViscaForm>();
  main->SetViscaForm(relay.get());
  main->Show();
  Application().Run();
  // The main window goes first: its views' VISCA clients log into the relay window.
  main.reset();
  relay.reset();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Unit start-up: the NDI runtime from the program's folder (without it the views stay empty).
  NDIDLLStartUp();
  FindInstanceSlot();
  if (InstanceIndex >= 0)
    RunViewer();
  else
    MessageBoxW(nullptr, L"Process already exists...", L"Vorlane", MB_OK);
  // Unit shut-down, in reverse: the VISCA listeners and ports, the single-instance mutex, and the NDI
  // runtime's unload last.
  ViscaFinalize();
  ReleaseSingleInstance();
  SharedNDIFindShutDown();
  NDIDLLShutDown(0);
  return 0;
}
