#include "core/byte_reader.hpp"

#include <gtest/gtest.h>

namespace ashvelins {
namespace {

TEST(ByteReader, ReadsBothByteOrders) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
  ByteReader reader(data);
  EXPECT_EQ(reader.u16le(), 0x0201);
  EXPECT_EQ(reader.u16be(), 0x0304);
  EXPECT_EQ(reader.u32le(), 0x08070605u);
  EXPECT_EQ(reader.remaining(), 2u);
  EXPECT_EQ(reader.u8(), 0x09);
}

TEST(ByteReader, AFailedReadMovesNothing) {
  const Bytes data = {0xAA, 0xBB, 0xCC};
  ByteReader reader(data);
  EXPECT_EQ(reader.u32le(), std::nullopt);
  EXPECT_EQ(reader.take(4), std::nullopt);
  EXPECT_FALSE(reader.skip(4));
  EXPECT_EQ(reader.position(), 0u);
  EXPECT_EQ(reader.u32be().has_value(), false);
  ASSERT_TRUE(reader.skip(1));
  EXPECT_EQ(reader.u16be(), 0xBBCC);
  EXPECT_TRUE(reader.empty());
  EXPECT_EQ(reader.u8(), std::nullopt);
}

}  // namespace
}  // namespace ashvelins
