#pragma once

#include "analysis/FieldMask.h"

#include <string>
#include <vector>

// A field drawn as text, one string per row: '#' marks an aggregated cell.
inline FieldMask DrawnField(const std::vector<std::string>& rows) {
  FieldMask field;
  field.rows = static_cast<std::int32_t>(rows.size());
  field.columns = static_cast<std::int32_t>(rows.front().size());
  for (const std::string& row : rows)
    for (const char c : row)
      field.cells.push_back(c == '#' ? 1 : 0);
  return field;
}
