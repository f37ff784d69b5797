#include "session/VProcessObjects.h"

#include <string>

VRegKey g_SecurityKey;
VEvent IndexatorWakeEvent;
VEvent RecognizerWakeEvent;

void VProcessObjects::Start() {
  g_SecurityKey.Open(std::string(kServerRegistryRoot) + "Security");
  IndexatorWakeEvent.Reset();
  RecognizerWakeEvent.Reset();
}

void VProcessObjects::Stop() {
  // Last built, first gone.
  RecognizerWakeEvent.Reset();
  IndexatorWakeEvent.Reset();
  g_SecurityKey.Close();
}
