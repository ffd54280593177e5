#include "core/arrow/c_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace ga = gorvex::arrow;
using ga::TypeId;

// A producer's array made by hand: owns its buffers, children and
// dictionary; `*live` counts the structures not yet released.
struct Fake {
  int* releases = nullptr;
  ArrowArray dict{};
  std::vector<std::vector<uint8_t>> storage;
  std::vector<const void*> pointers;
  std::vector<ArrowArray> child_structs;
  std::vector<ArrowArray*> child_ptrs;
  std::vector<Fake*> child_fakes;
};

void fake_release(ArrowArray* a) {
  auto* f = static_cast<Fake*>(a->private_data);
  for (ArrowArray* c : f->child_ptrs) {
    if (c->release) c->release(c);
  }
  if (a->dictionary && a->dictionary->release) a->dictionary->release(a->dictionary);
  --*f->releases;
  delete f;
  a->release = nullptr;
}

template <class T>
std::vector<uint8_t> bytes_of(const std::vector<T>& v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  if (!b.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// `buffers`: the bytes of each buffer; the slots in `null_slots` are passed
// as null pointers.
ArrowArray make(int* releases, int64_t length, std::vector<std::vector<uint8_t>> buffers,
                std::vector<ArrowArray> children = {}, int64_t null_count = 0, int64_t offset = 0,
                std::vector<size_t> null_slots = {}) {
  auto* f = new Fake;
  f->releases = releases;
  ++*releases;
  f->storage = std::move(buffers);
  for (size_t k = 0; k < f->storage.size(); ++k) {
    bool is_null = false;
    for (size_t s : null_slots) is_null = is_null || s == k;
    f->pointers.push_back(is_null ? nullptr : f->storage[k].data());
  }
  f->child_structs = std::move(children);
  for (auto& c : f->child_structs) f->child_ptrs.push_back(&c);
  ArrowArray a{};
  a.length = length;
  a.null_count = null_count;
  a.offset = offset;
  a.n_buffers = static_cast<int64_t>(f->pointers.size());
  a.n_children = static_cast<int64_t>(f->child_ptrs.size());
  a.buffers = f->pointers.data();
  a.children = f->child_ptrs.data();
  a.dictionary = nullptr;
  a.release = &fake_release;
  a.private_data = f;
  return a;
}

std::vector<uint8_t> doubles(std::vector<double> v) { return bytes_of(v); }
std::vector<uint8_t> i32(std::vector<int32_t> v) { return bytes_of(v); }

TEST(ArrowImport, ReadsValidListsInPlaceAndReleasesOnce) {
  int releases = 0;
  {
    ArrowArray child = make(&releases, 4, {{}, doubles({1, 2, 3, 4})}, {}, 0, 0, {0});
    ArrowArray list = make(&releases, 2, {{}, i32({0, 1, 4})}, {child}, 0, 0, {0});
    const double* first_value = nullptr;
    {
      auto* f = static_cast<Fake*>(list.private_data);
      first_value = reinterpret_cast<const double*>(
          static_cast<Fake*>(f->child_ptrs[0]->private_data)->storage[1].data());
    }
    auto r = ga::import_array(&list, ga::list(ga::Field("item", ga::float64())));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(list.release, nullptr);  // moved out
    const ga::ArrayData& a = **r;
    EXPECT_EQ(a.list_range(1), (std::pair<int64_t, int64_t>(1, 4)));
    // Zero copy: the child's values are the producer's bytes.
    EXPECT_EQ(reinterpret_cast<const double*>(a.children[0]->values_data()), first_value);
    EXPECT_EQ(releases, 2);  // both structures alive while the array is
  }
  EXPECT_EQ(releases, 0);  // parent and child released once each with the array
}

struct BadCase {
  const char* what;
  std::function<ArrowArray(int*)> make_array;
  ga::TypePtr type;
  const char* message_part;
};

std::vector<BadCase> bad_cases() {
  using ga::Field;
  auto list_t = ga::list(Field("item", ga::float64()));
  return {
      {"offsets past the child", [](int* r) {
         ArrowArray child = make(r, 2, {{}, doubles({1, 2})}, {}, 0, 0, {0});
         return make(r, 1, {{}, i32({0, 5})}, {child}, 0, 0, {0});
       }, list_t, "fewer than the 5 it needs"},
      {"decreasing offsets", [](int* r) {
         ArrowArray child = make(r, 4, {{}, doubles({1, 2, 3, 4})}, {}, 0, 0, {0});
         return make(r, 2, {{}, i32({0, 3, 1})}, {child}, 0, 0, {0});
       }, list_t, "invalid offsets"},
      {"negative offset", [](int* r) {
         return make(r, 1, {{}, i32({-4, 0}), {}}, {}, 0, 0, {0});
       }, ga::utf8(), "invalid offsets"},
      {"nulls without a bitmap", [](int* r) {
         return make(r, 2, {{}, doubles({1, 2})}, {}, 1, 0, {0});
       }, ga::float64(), "no validity bitmap"},
      {"missing values buffer", [](int* r) {
         return make(r, 2, {{}, {}}, {}, 0, 0, {0, 1});
       }, ga::float64(), "without its values buffer"},
      {"wrong buffer count", [](int* r) {
         return make(r, 2, {{}, doubles({1, 2}), {}}, {}, 0, 0, {0});
       }, ga::float64(), "with 3 buffers, not 2"},
      {"wrong child count", [](int* r) {
         return make(r, 0, {{}, i32({0})}, {}, 0, 0, {0});
       }, list_t, "0 children, not 1"},
      {"negative length", [](int* r) {
         return make(r, -1, {{}, doubles({})}, {}, 0, 0, {0});
       }, ga::float64(), "length -1"},
      {"null count above length", [](int* r) {
         return make(r, 1, {{1}, doubles({1})}, {}, 5, 0);
       }, ga::float64(), "5 nulls"},
      {"struct child too short", [](int* r) {
         ArrowArray x = make(r, 1, {{}, doubles({1})}, {}, 0, 0, {0});
         return make(r, 2, {{}}, {x}, 0, 0, {0});
       }, ga::struct_({Field("x", ga::float64())}), "child 'x' has 1 entries"},
      {"fixed-size list child too short", [](int* r) {
         ArrowArray v = make(r, 3, {{}, doubles({1, 2, 3})}, {}, 0, 0, {0});
         return make(r, 2, {{}}, {v}, 0, 0, {0});
       }, ga::fixed_size_list(Field("xy", ga::float64()), 2), "fewer than the 4 it needs"},
      {"offset moves the end past the child", [](int* r) {
         ArrowArray child = make(r, 3, {{}, doubles({1, 2, 3})}, {}, 0, 0, {0});
         return make(r, 1, {{}, i32({0, 3, 9})}, {child}, 0, 1, {0});
       }, list_t, "fewer than the 9 it needs"},
  };
}

TEST(ArrowImport, RefusesInconsistentArraysAndStillReleasesThem) {
  for (const BadCase& c : bad_cases()) {
    SCOPED_TRACE(c.what);
    int releases = 0;
    ArrowArray a = c.make_array(&releases);
    auto r = ga::import_array(&a, c.type);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidData);
    EXPECT_TRUE(r.error().text().starts_with("Arrow: ")) << r.error().text();
    EXPECT_NE(r.error().text().find(c.message_part), std::string::npos) << r.error().text();
    EXPECT_EQ(a.release, nullptr);
    EXPECT_EQ(releases, 0);  // every structure released, exactly once
  }
}

TEST(ArrowImport, ChecksDictionaryIndicesAndViews) {
  // Dictionary index 3 of 2 values.
  {
    int releases = 0;
    ArrowArray dict_values = make(&releases, 2, {{}, i32({0, 1, 2}), {'a', 'b'}}, {}, 0, 0, {0});
    ArrowArray a = make(&releases, 2, {{}, i32({1, 3})}, {}, 0, 0, {0});
    auto* f = static_cast<Fake*>(a.private_data);
    f->dict = dict_values;
    a.dictionary = &f->dict;
    auto r = ga::import_array(&a, ga::dictionary(ga::int32(), ga::utf8()));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find("dictionary index 3 outside its 2 values"), std::string::npos);
    EXPECT_EQ(releases, 0);
  }
  // A view of 20 bytes into a data buffer of 10.
  {
    int releases = 0;
    std::vector<uint8_t> view(16, 0);
    const int32_t len = 20, index = 0, off = 0;
    std::memcpy(view.data(), &len, 4);
    std::memcpy(view.data() + 8, &index, 4);
    std::memcpy(view.data() + 12, &off, 4);
    std::vector<int64_t> sizes = {10};
    ArrowArray a = make(&releases, 1, {{}, view, std::vector<uint8_t>(10, 'x'), bytes_of(sizes)}, {}, 0, 0, {0});
    ga::TypePtr t = ga::make_type(TypeId::Utf8View);
    auto r = ga::import_array(&a, t);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find("view outside its data"), std::string::npos) << r.error().text();
    EXPECT_EQ(releases, 0);
  }
}

ga::Array f64(std::vector<double> v) {
  const int64_t n = static_cast<int64_t>(v.size());
  return ga::primitive_array(ga::float64(), n, ga::Buffer::from_vector(std::move(v)));
}

TEST(ArrowExport, RoundTripsSchemaMetadataAndArraysWithoutCopying) {
  auto schema = std::make_shared<ga::Schema>();
  ga::Field geom("geometry", ga::struct_({ga::Field("x", ga::float64(), false), ga::Field("y", ga::float64(), false)}),
                 true, {{"ARROW:extension:name", "geoarrow.point"}, {"ARROW:extension:metadata", "{}"}});
  schema->fields = {ga::Field("n", ga::int64(), false), ga::Field("t", ga::timestamp(ga::TimeUnit::Milli, "UTC")),
                    ga::Field("d", ga::dictionary(ga::int8(), ga::utf8())), geom};
  schema->metadata = {{"k", "v"}, {"k", "w"}};

  ArrowSchema c_schema{};
  ga::export_schema(*schema, &c_schema);
  EXPECT_STREQ(c_schema.format, "+s");
  EXPECT_STREQ(c_schema.children[1]->format, "tsm:UTC");
  EXPECT_STREQ(c_schema.children[2]->format, "c");
  EXPECT_STREQ(c_schema.children[2]->dictionary->format, "u");
  auto back = ga::import_schema(c_schema);
  c_schema.release(&c_schema);
  ASSERT_TRUE(back.ok()) << back.error().text();
  ASSERT_EQ(back->fields.size(), 4u);
  EXPECT_EQ(back->metadata, schema->metadata);
  EXPECT_FALSE(back->fields[0].nullable);
  EXPECT_EQ(back->fields[1].type->to_string(), "timestamp[ms, tz=UTC]");
  EXPECT_EQ(back->fields[2].type->id, TypeId::Dictionary);
  EXPECT_EQ(back->fields[3].metadata, geom.metadata);
  EXPECT_EQ(back->fields[3].type->to_string(), "struct<x: double, y: double>");

  // Arrays: the consumer reads our buffer; release drops our reference.
  ga::Array xs = f64({1.5, 2.5, 3.5});
  const uint8_t* data = xs->values_data();
  std::weak_ptr<const void> owner = xs->buffers[1].owner();
  ArrowArray c_array{};
  ga::export_array(xs, &c_array);
  xs.reset();
  EXPECT_FALSE(owner.expired());
  EXPECT_EQ(c_array.buffers[1], data);
  auto imported = ga::import_array(&c_array, ga::float64());
  ASSERT_TRUE(imported.ok());
  EXPECT_EQ((*imported)->values_data(), data);
  EXPECT_DOUBLE_EQ((*imported)->value<double>(2), 3.5);
  imported = gorvex::Result<ga::Array>(ga::Array());
  EXPECT_TRUE(owner.expired());
}

TEST(ArrowExport, StreamYieldsEveryBatchThenEnds) {
  auto schema = std::make_shared<ga::Schema>();
  schema->fields = {ga::Field("v", ga::float64())};
  std::vector<ga::RecordBatch> batches;
  for (int b = 0; b < 3; ++b) batches.push_back({schema, 2, {f64({double(b), double(b) + 0.5})}});
  ArrowArrayStream stream{};
  ga::export_stream(schema, batches, &stream);
  auto table = ga::import_stream(&stream);
  ASSERT_TRUE(table.ok()) << table.error().text();
  EXPECT_EQ(stream.release, nullptr);
  ASSERT_EQ(table->batches.size(), 3u);
  EXPECT_EQ(table->num_rows(), 6u);
  EXPECT_DOUBLE_EQ(table->batches[2].columns[0]->value<double>(1), 2.5);
  // The imported buffers are ours, shared, not copied.
  EXPECT_EQ(table->batches[1].columns[0]->values_data(), batches[1].columns[0]->values_data());
}

TEST(ArrowImport, StreamFailureCarriesTheProducersText) {
  ArrowArrayStream s{};
  s.get_schema = [](ArrowArrayStream*, ArrowSchema*) { return 5; };
  s.get_next = [](ArrowArrayStream*, ArrowArray*) { return 5; };
  s.get_last_error = [](ArrowArrayStream*) -> const char* { return "disk on fire"; };
  static int released = 0;
  released = 0;
  s.release = [](ArrowArrayStream* p) {
    ++released;
    p->release = nullptr;
  };
  auto r = ga::import_stream(&s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Arrow: disk on fire");
  EXPECT_EQ(released, 1);
}

TEST(ArrowImport, FormatsParseToTheirTypes) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"d:10,2", "decimal128(10, 2)"}, {"d:40,-3,256", "decimal256(40, -3)"}, {"w:16", "fixed_size_binary[16]"},
      {"tsn:", "timestamp[ns]"},       {"tss:Europe/Paris", "timestamp[s, tz=Europe/Paris]"},
      {"ttu", "time64[us]"},           {"tDm", "duration[ms]"}, {"vu", "string_view"}, {"Z", "large_binary"},
  };
  for (const auto& [format, text] : cases) {
    ArrowSchema s{};
    s.format = format;
    s.name = "c";
    s.release = [](ArrowSchema* p) { p->release = nullptr; };
    auto f = ga::import_field(s);
    ASSERT_TRUE(f.ok()) << format;
    EXPECT_EQ(f->type->to_string(), text);
    EXPECT_EQ(ga::format_string(*f->type), format == std::string("d:10,2") ? "d:10,2" : format);
  }
  ArrowSchema s{};
  s.format = "+q";
  s.release = [](ArrowSchema* p) { p->release = nullptr; };
  auto f = ga::import_field(s);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().text(), "Arrow: unsupported format '+q'");
}

}  // namespace
