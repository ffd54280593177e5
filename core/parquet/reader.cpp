#include "core/parquet/reader.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/par.h"
#include "core/parquet/assemble.h"

namespace gorvex::parquet {

namespace {

Error bad(const std::string& what) { return Error::invalid_data("Parquet: " + what); }

}  // namespace

Result<FileReader> FileReader::open(std::shared_ptr<ByteSource> source) {
  const uint64_t size = source->size();
  if (size < 12) return kxbase::Err(bad("file too small to be Parquet"));
  uint8_t tail[8];
  KX_RETURN_IF_ERROR(source->read_exact_at(size - 8, tail));
  if (std::memcmp(tail + 4, "PARE", 4) == 0)
    return kxbase::Err(Error::unsupported("Parquet: encrypted files are not supported"));
  if (std::memcmp(tail + 4, "PAR1", 4) != 0) return kxbase::Err(bad("missing PAR1 footer magic"));
  uint32_t footer_len;
  std::memcpy(&footer_len, tail, 4);
  if (footer_len > size - 12) return kxbase::Err(bad("footer length " + std::to_string(footer_len) + " exceeds the file"));
  uint8_t head[4];
  KX_RETURN_IF_ERROR(source->read_exact_at(0, head));
  if (std::memcmp(head, "PAR1", 4) != 0) return kxbase::Err(bad("missing PAR1 header magic"));
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> footer, source->read_vec(size - 8 - footer_len, footer_len));
  KX_ASSIGN_OR_RETURN(FileMetaData meta, parse_file_metadata(footer));
  KX_ASSIGN_OR_RETURN(Schema schema, Schema::build(meta.schema));
  for (const RowGroup& g : meta.row_groups) {
    if (g.columns.size() != schema.leaves().size())
      return kxbase::Err(bad("row group has " + std::to_string(g.columns.size()) + " columns, the schema " +
                             std::to_string(schema.leaves().size())));
    if (g.num_rows < 0) return kxbase::Err(bad("negative row count"));
  }
  FileReader r;
  r.source_ = std::move(source);
  r.meta_ = std::make_shared<const FileMetaData>(std::move(meta));
  r.schema_ = std::make_shared<const Schema>(std::move(schema));
  return r;
}

arrow::SchemaPtr FileReader::arrow_schema() const {
  auto s = std::make_shared<arrow::Schema>(*schema_->arrow_schema());
  for (const auto& [k, v] : meta_->key_value)
    if (v) s->metadata.emplace_back(k, *v);
  return s;
}

std::optional<std::string> FileReader::key_value(const std::string& key) const {
  for (const auto& [k, v] : meta_->key_value)
    if (k == key) return v;
  return std::nullopt;
}

Result<arrow::ArrowTable> FileReader::read(const std::vector<size_t>& row_groups,
                                           const std::vector<size_t>& columns) const {
  std::vector<size_t> cols = columns;
  const auto& top = schema_->top();
  if (cols.empty())
    for (size_t i = 0; i < top.size(); ++i) cols.push_back(i);
  for (size_t c : cols)
    if (c >= top.size()) return kxbase::Err(Error::invalid_argument("Parquet: no column " + std::to_string(c)));
  for (size_t g : row_groups)
    if (g >= meta_->row_groups.size())
      return kxbase::Err(Error::invalid_argument("Parquet: no row group " + std::to_string(g)));

  // The leaves to decode, per row group.
  std::vector<size_t> leaves;
  for (size_t c : cols) {
    const Node& n = schema_->node(top[c]);
    for (size_t l = n.first_leaf; l < n.first_leaf + n.leaf_count; ++l) leaves.push_back(l);
  }
  const size_t per_group = leaves.size();
  const uint64_t file_size = source_->size();
  auto decoded = par::try_map(row_groups.size() * per_group, [&](size_t job) -> Result<LeafData> {
    const size_t g = row_groups[job / per_group];
    const size_t l = leaves[job % per_group];
    const ColumnMetaData& meta = meta_->row_groups[g].columns[l];
    const Leaf& leaf = schema_->leaves()[l];
    if (meta.type != leaf.physical) return kxbase::Err(bad("column chunk type differs from the schema"));
    KX_ASSIGN_OR_RETURN(ChunkRange range, chunk_range(meta, file_size));
    // A source that holds the file in memory is read in place.
    std::vector<uint8_t> copy;
    std::optional<std::span<const uint8_t>> bytes = source_->view(range.offset, range.length);
    const bool viewed = bytes.has_value();
    if (!viewed) {
      KX_ASSIGN_OR_RETURN(copy, source_->read_vec(range.offset, range.length));
      bytes = copy;
    }
    auto d = read_column_chunk(*bytes, meta, leaf);
    // The chunk's values are copies now: its pages may go.
    if (viewed) source_->done_with(range.offset, range.length);
    KX_ASSIGN_OR_RETURN(LeafData data, std::move(d));
    return data;
  });
  if (!decoded.ok()) return kxbase::Err(std::move(decoded).error());
  std::vector<LeafData> data = std::move(decoded).value();

  arrow::ArrowTable table;
  {
    auto s = std::make_shared<arrow::Schema>();
    const auto full = schema_->arrow_schema();
    for (size_t c : cols) s->fields.push_back(full->fields[c]);
    for (const auto& [k, v] : meta_->key_value)
      if (v) s->metadata.emplace_back(k, *v);
    table.schema = std::move(s);
  }
  // Assembly per row group on the pool.
  auto groups = par::try_map(row_groups.size(), [&](size_t gi) -> Result<std::vector<arrow::Array>> {
    std::vector<LeafData> slots(schema_->leaves().size());
    for (size_t k = 0; k < per_group; ++k) slots[leaves[k]] = std::move(data[gi * per_group + k]);
    std::vector<arrow::Array> arrays;
    const int64_t rows = meta_->row_groups[row_groups[gi]].num_rows;
    for (size_t c : cols) {
      KX_ASSIGN_OR_RETURN(arrow::Array a, assemble_column(*schema_, top[c], slots));
      if (a->length != rows)
        return kxbase::Err(bad("column '" + schema_->node(top[c]).name + "' has " + std::to_string(a->length) +
                               " rows, its row group " + std::to_string(rows)));
      arrays.push_back(std::move(a));
    }
    return arrays;
  });
  if (!groups.ok()) return kxbase::Err(std::move(groups).error());
  for (size_t gi = 0; gi < row_groups.size(); ++gi) {
    const int64_t rows = meta_->row_groups[row_groups[gi]].num_rows;
    const auto& arrays = groups.value()[gi];
    for (int64_t start = 0; start < rows; start += kBatchRows) {
      const int64_t len = std::min(kBatchRows, rows - start);
      arrow::RecordBatch b;
      b.schema = table.schema;
      b.length = len;
      for (const arrow::Array& a : arrays) b.columns.push_back(arrow::slice(a, start, len));
      table.batches.push_back(std::move(b));
    }
  }
  return table;
}

Result<arrow::ArrowTable> FileReader::read_all() const {
  std::vector<size_t> groups(meta_->row_groups.size());
  for (size_t i = 0; i < groups.size(); ++i) groups[i] = i;
  return read(groups, {});
}

bool FileReader::flat_column(size_t column) const {
  const auto& top = schema_->top();
  if (column >= top.size()) return false;
  const Node& n = schema_->node(top[column]);
  return n.shape == Node::Shape::Leaf && n.leaf_count == 1 && schema_->leaves()[n.first_leaf].max_rep == 0 &&
         schema_->element(top[column]).repetition != Repetition::Repeated;
}

Result<int64_t> FileReader::read_pages(size_t row_group, size_t column,
                                       const std::function<Result<void>(const arrow::Array&)>& page) const {
  return read_pages(row_group, column, PageCheck(),
                    [&](const arrow::Array& a, std::optional<bool>) -> Result<void> { return page(a); });
}

Result<int64_t> FileReader::read_pages(
    size_t row_group, size_t column, const PageCheck& check,
    const std::function<Result<void>(const arrow::Array&, std::optional<bool>)>& page) const {
  if (row_group >= meta_->row_groups.size())
    return kxbase::Err(Error::invalid_argument("Parquet: no row group " + std::to_string(row_group)));
  if (!flat_column(column)) return kxbase::Err(Error::invalid_argument("Parquet: column " + std::to_string(column) +
                                                                        " is not a flat leaf"));
  const size_t node = schema_->top()[column];
  const size_t l = schema_->node(node).first_leaf;
  const ColumnMetaData& meta = meta_->row_groups[row_group].columns[l];
  const Leaf& leaf = schema_->leaves()[l];
  if (meta.type != leaf.physical) return kxbase::Err(bad("column chunk type differs from the schema"));
  KX_ASSIGN_OR_RETURN(ChunkRange range, chunk_range(meta, source_->size()));
  std::vector<uint8_t> copy;
  std::optional<std::span<const uint8_t>> bytes = source_->view(range.offset, range.length);
  const bool viewed = bytes.has_value();
  if (!viewed) {
    KX_ASSIGN_OR_RETURN(copy, source_->read_vec(range.offset, range.length));
    bytes = copy;
  }
  std::vector<LeafData> slots(schema_->leaves().size());
  int64_t rows = 0;
  const arrow::TypePtr& type = schema_->leaf_type(schema_->node(node).leaf_index);
  // Every slot holds a value: the array views the page's buffers, which
  // keep their room for the next page (moved into the array, they were
  // allocated, and their pages faulted in, afresh for every page).
  const auto viewed_page = [&](LeafData& d) { return d.values.size() == static_cast<size_t>(d.levels); };
  // The pages' arrays and checks made on the pool, by the page buffers
  // they were made from (the same objects reach the in-order call).
  struct Checked {
    const LeafData* page = nullptr;
    Result<arrow::Array> array = arrow::Array();
    bool answer = false;
  };
  std::mutex checked_mu;
  std::vector<Checked> checked;
  std::function<void(LeafData&)> ready;
  if (check)
    ready = [&](LeafData& d) {
      if (!viewed_page(d)) return;
      Checked c{&d, values_array(leaf, type, d.values, true), false};
      if (c.array.ok()) c.answer = check(c.array.value());
      std::lock_guard lock(checked_mu);
      for (Checked& e : checked)
        if (e.page == &d) {
          e = std::move(c);
          return;
        }
      checked.push_back(std::move(c));
    };
  // The caller's failure, carried past the engine's walk, which stops on it.
  std::optional<Error> failed;
  auto done = for_each_page(*bytes, meta, leaf, [&](LeafData& d) -> kxbase::parquet::Result<void> {
    Result<arrow::Array> a = arrow::Array();
    std::optional<bool> answer;
    if (viewed_page(d)) {
      // The batch's checks are all made by now (the pool is done with it):
      // a used entry goes, so the list holds no more than a batch.
      auto c = std::find_if(checked.begin(), checked.end(), [&](const Checked& e) { return e.page == &d; });
      if (c != checked.end() && c->array.ok() && c->array.value()) {
        a = std::move(c->array);
        answer = c->answer;
      } else {
        a = values_array(leaf, type, d.values, true);
      }
      if (c != checked.end()) checked.erase(c);
    } else {
      // Assembled as the whole chunk is; the page's buffers go back to it after.
      slots[l] = std::move(d);
      a = assemble_column(*schema_, node, slots);
      d = std::move(slots[l]);
    }
    Result<void> r = a.ok() ? page(a.value(), answer) : Result<void>(kxbase::Err(std::move(a).error()));
    if (a.ok()) rows += a.value()->length;
    if (r.ok()) return {};
    failed = std::move(r).error();
    return kxbase::Err(kxbase::parquet::ParquetError::invalid_data("Parquet: stopped"));
  }, ready);
  if (viewed) source_->done_with(range.offset, range.length);
  if (failed) return kxbase::Err(std::move(*failed));
  if (!done.ok()) return kxbase::Err(Error(done.error()));
  const int64_t want = meta_->row_groups[row_group].num_rows;
  if (rows != want)
    return kxbase::Err(bad("column '" + schema_->node(node).name + "' has " + std::to_string(rows) +
                           " rows, its row group " + std::to_string(want)));
  return rows;
}

Result<arrow::ArrowTable> read_file(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::shared_ptr<ByteSource> src, file_source(path));
  KX_ASSIGN_OR_RETURN(FileReader r, FileReader::open(std::move(src)));
  return r.read_all();
}

}  // namespace gorvex::parquet
