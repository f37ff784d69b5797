// BareEcho: the bare form of a session for the transport benchmarks: a
// listening loopback socket whose every connection gets a thread that
// answers each 4 bytes with 4 bytes. It lives until the process ends.
#pragma once

#include <cstdint>
#include <thread>

#include "platform/VSocket.h"

struct BareEcho {
  int listening = -1;
  uint16_t port = 0;

  BareEcho() {
    VSocket::Create(listening);
    VSocket::Bind(listening, 0);
    VSocket::Listen(listening, 128);
    VSocket::LocalPort(listening, port);
    std::thread([this] {
      for (;;) {
        int client;
        VSocketAddress peer;
        if (VSocket::Accept(listening, client, peer) != 0) return;
        VSocket::SetNoDelay(client);
        std::thread([client] {
          int32_t value;
          uint32_t done;
          const int32_t status = 1;
          while (VSocket::RecvAll(client, &value, sizeof value, done) == 0 && done == sizeof value)
            if (VSocket::SendAll(client, &status, sizeof status, done) != 0) break;
          VSocket::Close(client);
        }).detach();
      }
    }).detach();
  }
};
