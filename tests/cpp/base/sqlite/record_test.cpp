#include "base/sqlite/record.h"

#include <gtest/gtest.h>

#include "base/sqlite/format.h"
#include "base/sqlite/payload.h"

namespace {

using namespace kxbase::sqlite;

TEST(SqliteRecord, SerialTypesAndShortRecords) {
  // Header of 6 bytes: types 10, 11, 12, 13, 1 (body byte 0xff = -1).
  const std::vector<uint8_t> payload = {6, 10, 11, 12, 13, 1, 0xff};
  EXPECT_EQ(decode_record(payload), (std::vector<Value>{Value(), Value(), Value(Bytes{}), Value(std::string()),
                                                        Value(int64_t{-1})}));
  EXPECT_EQ(record_column(payload, 4), Value(int64_t{-1}));
  EXPECT_EQ(record_column(payload, 5), Value());
  // A 4-byte integer of which two bytes are present reads those two.
  EXPECT_EQ(decode_record(std::vector<uint8_t>{2, 4, 0x80, 0x01}), std::vector<Value>{Value(int64_t{-32767})});
  // A 6-byte integer FF FF FF FF FF FE is -2.
  EXPECT_EQ(decode_record(std::vector<uint8_t>{2, 5, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}),
            std::vector<Value>{Value(int64_t{-2})});
  // A text running past the payload is empty; invalid UTF-8 is replaced.
  EXPECT_EQ(decode_record(std::vector<uint8_t>{2, 13 + 2 * 5, 'a'}), std::vector<Value>{Value(std::string())});
  EXPECT_EQ(decode_record(std::vector<uint8_t>{2, 13 + 2 * 2, 'a', 0xff}),
            std::vector<Value>{Value(std::string("a\xEF\xBF\xBD"))});
  EXPECT_TRUE(decode_record(std::vector<uint8_t>{}).empty());
}

TEST(SqliteRecord, IntegerWidthsByWriterPolicy) {
  // Body bytes by integer width: header length byte + one type byte + body.
  const struct {
    int64_t v;
    size_t all, even;
  } widths[] = {{0, 0, 0},          {1, 0, 0},          {127, 1, 1},
                {128, 2, 2},        {8388607, 3, 4},    {8388608, 4, 4},
                {int64_t{1} << 31, 6, 8}, {int64_t{1} << 47, 8, 8}, {-(int64_t{1} << 47), 6, 8}};
  for (const auto& w : widths) {
    const Value v(w.v);
    const auto all = encode_record(std::span(&v, 1));
    const auto even = encode_record(std::span(&v, 1), IntegerWidths::NoThreeOrSixBytes);
    EXPECT_EQ(all.size(), 2 + w.all) << w.v;
    EXPECT_EQ(even.size(), 2 + w.even) << w.v;
    EXPECT_EQ(decode_record(all), std::vector<Value>{v}) << w.v;
    EXPECT_EQ(decode_record(even), std::vector<Value>{v}) << w.v;
  }
  // A header longer than 127 bytes needs a two-byte length that counts itself.
  const std::vector<Value> many(130, Value(std::string("x")));
  const auto rec = encode_record(many);
  EXPECT_EQ(varint(rec, 0)->value, 2 + 130);
  EXPECT_EQ(decode_record(rec), many);
}

TEST(SqliteFormat, VarintsRoundTrip) {
  const struct {
    std::vector<uint8_t> bytes;
    std::optional<int64_t> value;
    size_t len;
  } varints[] = {
      {{0x00}, 0, 1},
      {{0x7f}, 127, 1},
      {{0x81, 0x00}, 128, 2},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, -1, 9},
      {{0x81}, std::nullopt, 0},
      {{}, std::nullopt, 0},
  };
  for (const auto& v : varints) {
    const auto r = varint(v.bytes, 0);
    ASSERT_EQ(r.has_value(), v.value.has_value());
    if (!r) continue;
    EXPECT_EQ(r->value, *v.value);
    EXPECT_EQ(r->len, v.len);
    std::vector<uint8_t> out;
    put_varint(out, static_cast<uint64_t>(*v.value));
    EXPECT_EQ(out, v.bytes);
    EXPECT_EQ(varint_len(static_cast<uint64_t>(*v.value)), v.len);
  }
  for (uint64_t v : {uint64_t{1} << 56, (uint64_t{1} << 56) - 1, uint64_t{0x123456789}}) {
    std::vector<uint8_t> out;
    put_varint(out, v);
    EXPECT_EQ(out.size(), varint_len(v));
    EXPECT_EQ(static_cast<uint64_t>(varint(out, 0)->value), v);
  }
}

TEST(SqliteFormat, LocalPayloadRule) {
  // 65536-byte pages: X = 65501, M = 8199; 4096-byte pages: X = 4061, M = 489.
  const struct {
    uint64_t usable, length, local;
  } cases[] = {{65536, 65501, 65501}, {65536, 65502, 8199}, {65536, 100000, 34468}, {65536, 200000, 8199},
               {4096, 4061, 4061},    {4096, 4062, 489},    {4096, 4581, 489}};
  for (const auto& c : cases)
    EXPECT_EQ(local_size(c.length, c.usable, max_local_table(c.usable)), c.local) << c.usable << " " << c.length;
}

// Pages of 512 bytes in one buffer, appended as a writer does.
struct Pages {
  std::vector<uint8_t> bytes;
  uint32_t append() {
    bytes.resize(bytes.size() + 512, 0);
    return static_cast<uint32_t>(bytes.size() / 512);
  }
  uint8_t* page(uint32_t n) { return bytes.data() + size_t(n - 1) * 512; }
};

TEST(SqlitePayload, OverflowChainsWrittenAndReadBack) {
  Pages pages;
  pages.append();  // page 1 holds the cell
  Bytes payload(2000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  const size_t local = local_size(payload.size(), 512, max_local_table(512));
  const uint32_t first = write_overflow_chain(
      std::span(payload).subspan(local), 512, [&] { return pages.append(); }, [&](uint32_t n) { return pages.page(n); });
  EXPECT_EQ(first, 2u);
  std::copy(payload.begin(), payload.begin() + local, pages.page(1) + 8);
  put32(pages.page(1) + 8 + local, first);
  const PageImage image{pages.bytes, 512, 512};
  auto read = read_payload(image, *image.page(1), 8, payload.size());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, payload);

  // Faults are bounded: a looping chain, a link past the end, a chain that
  // stops early and a length beyond the file. Page 2 is the chain's first.
  const auto fault_with_link = [&](uint32_t link, bool allow_short = false) {
    put32(pages.page(2), link);
    const PageImage damaged{pages.bytes, 512, 512};
    return read_payload(damaged, *damaged.page(1), 8, payload.size(), allow_short);
  };
  EXPECT_EQ(fault_with_link(2).error().fault, PayloadFault::ChainRevisit);
  EXPECT_EQ(fault_with_link(99).error().fault, PayloadFault::ChainOutOfRange);
  EXPECT_EQ(fault_with_link(0).error().fault, PayloadFault::ChainShort);
  EXPECT_EQ(fault_with_link(0, true)->size(), local + 508);
  EXPECT_EQ(read_payload(image, *image.page(1), 8, uint64_t{1} << 40).error().fault, PayloadFault::LongerThanFile);
  EXPECT_EQ(read_payload(image, *image.page(1), 600, payload.size()).error().fault, PayloadFault::OutsidePage);
}

TEST(SqliteFormat, HeaderChecks) {
  std::vector<uint8_t> h(100, 0);
  std::copy(kMagic, kMagic + 16, h.begin());
  const struct {
    uint8_t hi, lo, reserved;
    std::optional<HeaderFault> fault;
    uint32_t value;
  } cases[] = {{0x10, 0x00, 0, std::nullopt, 4096}, {0x00, 0x01, 0, std::nullopt, 65536},
               {0x00, 0x00, 0, HeaderFault::BadPageSize, 0}, {0x01, 0x00, 0, HeaderFault::BadPageSize, 256},
               {0x03, 0xe8, 0, HeaderFault::BadPageSize, 1000}, {0x02, 0x00, 40, HeaderFault::UsableTooSmall, 472}};
  for (const auto& c : cases) {
    h[16] = c.hi;
    h[17] = c.lo;
    h[20] = c.reserved;
    FileHeader out;
    const auto fault = check_header(h, out);
    ASSERT_EQ(fault.has_value(), c.fault.has_value()) << c.value;
    if (fault) {
      EXPECT_EQ(fault->fault, *c.fault);
      EXPECT_EQ(fault->value, c.value);
    } else {
      EXPECT_EQ(out.page_size, c.value);
    }
  }
  FileHeader out;
  EXPECT_EQ(check_header(std::span(h).first(99), out)->fault, HeaderFault::NotSqlite);
}

}  // namespace
