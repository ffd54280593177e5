// The core's own vector readers and writers, chosen by driver.
//
// Each entry answers in one of three ways (as the raster drivers do): none
// (not handled: nothing was read or written, and the dataset core tries its
// other readers and writers), a value, or an Error (the driver was chosen and
// failed; no other reader may be tried). Drivers whose own code is not part of
// the build answer not handled, so the dataset core can report them clearly.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "core/drivers/dispatch.h"
#include "core/formats.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::vector {

// The layers of a local file read with the driver's own reader, in the order
// the format gives them. Layer selection by name is left to the caller.
Answer<std::vector<kxvector::Layer>> read(const std::string& path, formats::VectorDriver driver,
                                          const VectorOpenOptions& options);

// The one layer of a file as columns, for the drivers that build them;
// none when the driver does not, or when this file's layer must be read as
// Features (then `read` gives the same layer).
Answer<::gorvex::vector::LayerColumns> read_columns(const std::string& path, formats::VectorDriver driver,
                                                    const VectorOpenOptions& options);

// One layer written with the driver's own writer (a multi-layer format gets a
// document of this one layer).
Answer<void> write(const kxvector::Layer& layer, const std::string& path, formats::VectorDriver driver,
                   const VectorWriteOptions& options);

// A layer held as columns written straight from them, for the drivers that
// can (`header` gives its name, schema and CRS); none for the others.
Answer<void> write_columns(const kxvector::Layer& header, const ::gorvex::vector::LayerColumns& columns,
                           const std::string& path, formats::VectorDriver driver);

// Several layers into one document, for the formats that hold several.
Answer<void> write_layers(std::span<const kxvector::Layer> layers, const std::string& path,
                          formats::VectorDriver driver, const VectorWriteOptions& options);

}  // namespace gorvex::drivers::vector
