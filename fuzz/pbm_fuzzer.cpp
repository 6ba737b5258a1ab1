// Feeds arbitrary bytes to the PBM reader. Whatever it is given, it either
// refuses with its own error or returns a mask of the size the header said,
// holding nothing but 0 and 1; the mask written again and read back is the
// same mask, so the writer and the reader agree on every bit.
#include "sweep/PbmFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FieldMask field;
  try {
    field = DecodePbm(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const PbmError&) {
    return 0;
  }
  if (field.columns < 1 || field.rows < 1 || field.columns > MaxPbmSide || field.rows > MaxPbmSide ||
      field.cells.size() != static_cast<std::size_t>(field.columns) * static_cast<std::size_t>(field.rows)) {
    std::fprintf(stderr, "a mask of %dx%d with %zu cells\n", field.columns, field.rows, field.cells.size());
    std::abort();
  }
  for (const std::uint8_t cell : field.cells)
    if (cell > 1) std::abort();
  const FieldMask again = DecodePbm(EncodePbm(field, "fuzz"));
  if (again.columns != field.columns || again.rows != field.rows || again.cells != field.cells) {
    std::fprintf(stderr, "written and read again, a %dx%d mask changed\n", field.columns, field.rows);
    std::abort();
  }
  return 0;
}
