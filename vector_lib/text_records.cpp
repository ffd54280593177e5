#include "vector_lib/text_records.h"

#include <unordered_map>

namespace kxvector {

void TextRecord::set(std::string_view name, std::string_view value) {
  for (auto& [k, v] : fields) {
    if (k == name) {
      v.assign(value);
      return;
    }
  }
  fields.emplace_back(std::string(name), std::string(value));
}

void add_text_records(Layer& layer, std::vector<TextRecord>& records, std::span<const std::string_view> leading,
                      const TextTyping& typing) {
  std::vector<std::string_view> names(leading.begin(), leading.end());
  std::unordered_map<std::string_view, std::optional<FieldType>> types;
  for (std::string_view n : leading) types.emplace(n, FieldType::Text);
  for (const TextRecord& r : records) {
    for (const auto& [k, v] : r.fields) {
      auto [it, fresh] = types.try_emplace(k, std::nullopt);
      if (fresh) names.push_back(k);
      if (v.empty()) continue;
      const FieldType t = typing.infer(k, v);
      it->second = it->second ? common_field_type(*it->second, t) : t;
    }
  }
  for (std::string_view n : names) layer.add_field(FieldDef(std::string(n), types[n].value_or(FieldType::Text)));

  std::optional<GeometryType> kind;
  bool mixed = false;
  layer.features.reserve(layer.features.size() + records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    TextRecord& r = records[i];
    Feature f;
    f.fid = i;
    f.attributes.assign(layer.schema.size(), FieldValue::null());
    for (const auto& [k, v] : r.fields) {
      if (v.empty()) continue;
      const size_t pos = *layer.schema.field_index(k);
      f.attributes[pos] = typing.convert(v, layer.schema.field(pos).field_type);
    }
    if (r.geometry) {
      if (!kind) kind = r.geometry->type();
      else if (*kind != r.geometry->type()) mixed = true;
    }
    f.geometry = std::move(r.geometry);
    layer.push(std::move(f));
  }
  if (kind) layer.geometry_type = mixed ? GeometryType::GeometryCollection : *kind;
}

}  // namespace kxvector
