#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/zip/memory_zip.h"

namespace z = kxbase::zip;

namespace {

std::span<const uint8_t> bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

TEST(MemoryZip, WrittenArchiveReadsBackAndIsReproducible) {
  const std::string a = "<kml/>", b(100000, 'x');
  const std::vector<z::Entry> entries = {{"doc.kml", bytes_of(a)}, {"files/big.txt", bytes_of(b)}};
  auto first = z::write_archive(entries);
  auto second = z::write_archive(entries);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), second.value());  // fixed dates: equal input, equal bytes
  EXPECT_LT(first.value().size(), 2000u);    // deflated

  auto reader = z::Reader::open(first.value());
  ASSERT_TRUE(reader.ok());
  ASSERT_EQ(reader.value().count(), 2u);
  EXPECT_STREQ(reader.value().name(0), "doc.kml");
  EXPECT_STREQ(reader.value().name(1), "files/big.txt");
  auto big = reader.value().read(1, b.size());
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big.value(), b);

  // An entry declaring more than the cap is refused before inflating.
  auto capped = reader.value().read(1, 4096);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().kind, z::ReadFailure::Kind::LargerThanCap);
  EXPECT_EQ(capped.error().text, "entry 'files/big.txt' declares 100000 bytes");
}

TEST(MemoryZip, NotAnArchiveGivesLibzipText) {
  const std::string junk = "this is not a zip archive at all";
  auto r = z::Reader::open(bytes_of(junk));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}
