#pragma once

namespace replicador {

// Gives the heap that a finished action freed back to the operating system; failures are
// ignored. Run at the end of every background action.
void LiberarMemoria();

}  // namespace replicador
