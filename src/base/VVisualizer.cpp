/*
 * Sends each status line to the controller channel, then to the console.
 */
#include "base/VVisualizer.h"

#include "platform/VConsole.h"
#include "platform/VControllerChannel.h"

void VVisualizer::Show(const std::string& text) {
  VControllerChannel::Send(text);
  VConsole::WriteLine(text);
}
