#pragma once
#include <string>

namespace replicador {

// How every attachment the controllers open talks to its server: character set, connect
// timeout and the process name the server reports. The capture triggers skip writes whose
// process name contains the configured application name, so the front ends set the process
// name to the program folder plus that name (see docs/ARCHITECTURE.md).
struct AttachDefaults {
  std::string CharacterSet = "UTF8";
  int ConnectTimeout = 10;
  // Seconds a call on a remote attachment may wait for the server's answer before the
  // attachment is dropped (0: no limit). Long enough for a big block on a slow link.
  int ResponseTimeout = 600;
  // Remote attachments ask the server to compress the traffic (zlib, where the server allows it).
  // Off: on the links measured it cost more time in compressing than it saved in transfer.
  bool WireCompression = false;
  std::string ProcessName;  // empty: the running executable's path
};

AttachDefaults GetAttachDefaults();
void SetAttachDefaults(const AttachDefaults& defaults);

}  // namespace replicador
