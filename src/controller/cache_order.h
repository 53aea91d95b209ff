#pragma once
#include <tuple>

namespace replicador {

// Whether change a was captured before change b: by the capture sequence, then the capture
// time. Rows captured before the sequence existed carry none and are older than any that do.
// Rows are the engine's cache and capture rows (members sequencia and inclusao).
template <typename Row>
bool Antes(const Row& a, const Row& b) {
  auto ordem = [](const Row& r) {
    return std::make_tuple(r.sequencia.has_value(), r.sequencia.value_or(0), r.inclusao.days(),
                           r.inclusao.fractions());
  };
  return ordem(a) < ordem(b);
}

}  // namespace replicador
