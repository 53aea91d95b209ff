/*
 * Returns freed heap under glibc; elsewhere it does nothing.
 */
#include "component/liberar_memoria.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace replicador {

void LiberarMemoria() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace replicador
