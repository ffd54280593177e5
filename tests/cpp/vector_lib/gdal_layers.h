// Our layers checked against GDAL's reading of the same file: the layers are
// written as the JSON gdal_layers_oracle.py compares with what pyogrio reads.
#pragma once

#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "test_support.h"
#include "vector_lib/json/json_text.h"
#include "vector_lib/layer.h"

namespace kxvector::testing {

inline json::Jv value_json(const FieldValue& v) {
  switch (v.kind()) {
    case FieldValueKind::Integer: return json::Jv::from_integer(*v.if_integer());
    case FieldValueKind::Float: return json::Jv::from_real(*v.if_float());
    case FieldValueKind::Text: return json::Jv::from_string(*v.if_text());
    case FieldValueKind::Date: return json::Jv::from_string(v.if_date()->text);
    case FieldValueKind::DateTime: return json::Jv::from_string(v.if_date_time()->text);
    case FieldValueKind::Boolean: return json::Jv::from_bool(*v.if_boolean());
    case FieldValueKind::Blob: return json::Jv::from_string(std::string(v.if_blob()->begin(), v.if_blob()->end()));
    case FieldValueKind::Null: break;
  }
  return json::Jv::null();
}

inline std::string layers_json(const std::vector<Layer>& layers) {
  json::Jv list = json::Jv::empty_array();
  for (const Layer& l : layers) {
    json::Jv fields = json::Jv::empty_array();
    for (const FieldDef& def : l.schema.fields()) {
      json::Jv pair = json::Jv::empty_array();
      pair.array = {json::Jv::from_string(def.name), json::Jv::from_string(std::string(field_type_name(def.field_type)))};
      fields.array.push_back(std::move(pair));
    }
    json::Jv features = json::Jv::empty_array();
    for (const Feature& f : l.features) {
      json::Jv values = json::Jv::empty_array();
      for (size_t k = 0; k < l.schema.size(); ++k) values.array.push_back(value_json(f.get(k)));
      json::Jv feature = json::Jv::empty_object();
      feature.object.push_back({"values", std::move(values)});
      feature.object.push_back(
          {"wkb", f.geometry ? json::Jv::from_string(to_hex(f.geometry->to_wkb())) : json::Jv::null()});
      features.array.push_back(std::move(feature));
    }
    json::Jv layer = json::Jv::empty_object();
    layer.object.push_back({"name", json::Jv::from_string(l.name)});
    layer.object.push_back({"fields", std::move(fields)});
    layer.object.push_back({"features", std::move(features)});
    list.array.push_back(std::move(layer));
  }
  json::Jv root = json::Jv::empty_object();
  root.object.push_back({"layers", std::move(list)});
  return json::to_text(root);
}

// The oracle's run on a file against the layers we expect GDAL to read from
// it: exit 0 and "OK\n" when it agrees; exit 77 when a module is missing.
inline gorvex_test::ProgramRun gdal_report(const std::string& path, const std::string& expected_json,
                                           bool mif = false) {
  std::vector<std::string> argv{"python3", gorvex_test::source_path("tests/cpp/vector_lib/gdal_layers_oracle.py"),
                                path, expected_json};
  if (mif) argv.push_back("--mif");
  return gorvex_test::run_program_status(argv, {.timeout_s = 180, .output_cap = 1 << 20, .merge_stderr = true});
}

inline bool gdal_oracle_available() { return gorvex_test::python_can_import("pyogrio, pyarrow, shapely"); }

}  // namespace kxvector::testing
