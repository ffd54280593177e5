// Arrays, schemas and streams across the Arrow C data and stream interfaces.
//
// Export hands our buffers to the consumer without copying: the structure's
// private data holds a reference to the array (or the schema and batches of a
// stream) and its release callback drops it. Import moves the producer's
// array structure into a shared holder whose last reference calls the
// producer's release callback, so imported buffers are read in place for as
// long as any array made from them lives.
//
// Everything a producer states (formats, counts, lengths, offsets, buffer
// pointers, offsets inside buffers, dictionary indices, view positions) is
// checked before any value is read; a structure that does not hold together
// gives InvalidData "Arrow: ...", never an out-of-bounds read.
#pragma once

#include <string>
#include <vector>

#include "core/arrow/array.h"
#include "core/arrow/c_abi.h"
#include "core/arrow/type.h"
#include "core/error.h"

namespace gorvex::arrow {

// Deepest nesting of types accepted from a producer.
inline constexpr int kMaxTypeDepth = 64;

// The field a schema structure describes (read only; the caller keeps it).
Result<Field> import_field(const ArrowSchema& schema);
// The schema of a record batch: a struct schema's members and metadata.
// Errors: InvalidData for a schema that cannot be read or is not a struct.
Result<Schema> import_schema(const ArrowSchema& schema);

// Takes over the array structure (on return its release is null, whatever the
// outcome) and validates it against `type`.
Result<Array> import_array(ArrowArray* array, const TypePtr& type);
// A struct array as a record batch of `schema`: its members become the
// columns (the struct's offset and length applied).
Result<RecordBatch> import_batch(ArrowArray* array, const SchemaPtr& schema);
// Reads a whole stream (schema, then batches until the end) and releases it.
// A producer failure gives InvalidData "Arrow: " with the producer's text.
Result<ArrowTable> import_stream(ArrowArrayStream* stream);

// The C format string of a type (for a dictionary, that of its indices).
std::string format_string(const DataType& type);

// Export; every function fills `out`, which the consumer releases.
void export_field(const Field& field, ArrowSchema* out);
void export_schema(const Schema& schema, ArrowSchema* out);
void export_array(const Array& array, ArrowArray* out);
// A record batch as a struct array of its columns.
void export_batch(const RecordBatch& batch, ArrowArray* out);
// A stream over the batches, in order, then the end.
void export_stream(SchemaPtr schema, std::vector<RecordBatch> batches, ArrowArrayStream* out);

}  // namespace gorvex::arrow
