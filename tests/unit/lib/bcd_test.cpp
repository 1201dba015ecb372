// BCD conversion over the whole contract, both ways. Runs natively and under
// qemu-mips.
#include <gtest/gtest.h>

#include <vorna/bcd.h>

TEST(Bcd, KnownValues)
{
	EXPECT_EQ(_bcd2bin(0x59), 59u);
	EXPECT_EQ(_bin2bcd(59), 0x59);
	EXPECT_EQ(_bin2bcd(0), 0x00);
	EXPECT_EQ(_bin2bcd(99), 0x99);
	EXPECT_EQ(_bcd2bin(0x99), 99u);
	EXPECT_EQ(bcd2bin(0x10), 10u);
	EXPECT_EQ(bin2bcd(7), 0x07);
}

TEST(Bcd, EveryValueRoundTrips)
{
	for (unsigned int v = 0; v <= 99; v++) {
		u8 b = _bin2bcd(v);
		EXPECT_EQ(b, ((v / 10) << 4) | (v % 10)) << v;
		EXPECT_EQ(_bcd2bin(b), v) << v;
	}
	// Bytes with a digit above 9 are read positionally all the same.
	EXPECT_EQ(_bcd2bin(0xff), 165u);
	EXPECT_EQ(_bcd2bin(0x0a), 10u);
}
