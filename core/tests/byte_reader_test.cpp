/*
 * Checks that the byte reader decodes little-endian integers and advances its position by each
 * read. A read that would run past the end returns nothing and leaves the position where it was,
 * so a later smaller read still succeeds.
 */
#include "core/byte_reader.hpp"

#include <gtest/gtest.h>

namespace ashvelins {
namespace {

TEST(ByteReader, ReadsLittleEndian) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                      0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11};
  ByteReader reader(data);
  EXPECT_EQ(reader.u16le(), 0x0201);
  EXPECT_EQ(reader.u32le(), 0x06050403u);
  EXPECT_EQ(reader.u64le(), 0x0E0D0C0B0A090807u);
  // 17 bytes minus the 2 + 4 + 8 already read leaves 3.
  EXPECT_EQ(reader.remaining(), 3u);
  EXPECT_EQ(reader.u8(), 0x0F);
}

TEST(ByteReader, AFailedReadMovesNothing) {
  const Bytes data = {0xAA, 0xBB, 0xCC};
  ByteReader reader(data);
  EXPECT_EQ(reader.u32le(), std::nullopt);
  EXPECT_EQ(reader.take(4), std::nullopt);
  EXPECT_FALSE(reader.skip(4));
  EXPECT_EQ(reader.position(), 0u);
  EXPECT_EQ(reader.u64le().has_value(), false);
  ASSERT_TRUE(reader.skip(1));
  // After skipping 0xAA, the bytes BB CC are read as 0xCCBB.
  EXPECT_EQ(reader.u16le(), 0xCCBB);
  EXPECT_TRUE(reader.empty());
  EXPECT_EQ(reader.u8(), std::nullopt);
}

}  // namespace
}  // namespace ashvelins
