// The Arrow side of the module: the ArrowTable class and from_arrow.
#pragma once

#include <Python.h>

#include "python/borrow.h"

namespace _gorvex {

// What an ArrowTable object owns; the schema and record batches join the
// borrow flag with the Arrow exchange.
struct ArrowTableState {
  BorrowFlag borrow;
};

PyTypeObject* arrow_table_type();

namespace arrow {
// The method-table entry of the module function from_arrow.
PyMethodDef* from_arrow_def();
}  // namespace arrow

}  // namespace _gorvex
