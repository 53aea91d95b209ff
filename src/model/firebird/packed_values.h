#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace replicador {

// Values packed as text into the one input of an EXECUTE BLOCK, which takes them apart in a loop:
// a request then carries as many rows or keys as fit the input, and its text (so its prepare)
// does not depend on how many. A value is its byte count in kPackedCount digits, or the null
// mark, then its bytes.
inline constexpr size_t kPackedCount = 5;
// The longest string a block input can be.
inline constexpr size_t kMaxPackedBytes = 32765;

void AppendPacked(std::string& packed, std::string_view value);
void AppendPackedNull(std::string& packed);

// The block's head with its packed input RPL$P, and the declarations of the loop's cursor
// (RPL$I, the next value's position; RPL$N, its length).
std::string PackedBlockHead();
std::string PackedCursorDeclarations();
// "WHILE there is more DO BEGIN": the caller ends the loop's body with "END".
std::string PackedLoopHead();
// Reads the next packed value into Variable, cast to Type (a type as a declaration writes it,
// or "TYPE OF COLUMN T.C").
std::string UnpackInto(const std::string& variable, const std::string& type);

}  // namespace replicador
