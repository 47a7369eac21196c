/* The instructions a system-call filter may use (and the loads rewritten
 * to read the call's record), and the instruction limit of a chain. */
#include <gtest/gtest.h>
#include <vector>
#include <kovra/errno.h>
#include <kovra/filter.h>
#include <kovra/seccomp.h>

using namespace kovra;

namespace {

TEST(SeccompCheck, LoadsOfTheRecord)
{
	static const struct {
		u32 k;
		int ret;
	} cases[] = { { 0, 0 }, { 4, 0 }, { 60, 0 }, { 64, -EINVAL }, { 2, -EINVAL }, { 0x1000, -EINVAL } };
	for (const auto &c : cases) {
		sock_filter f = { 0x20, 0, 0, c.k };

		EXPECT_EQ(seccomp_check_filter(&f, 1), c.ret) << c.k;
		if (!c.ret)
			EXPECT_EQ(f.code, 0x21);
	}
}

TEST(SeccompCheck, LengthLoadsBecomeTheRecordSize)
{
	sock_filter f[2] = { { 0x80, 0, 0, 0 }, { 0x81, 0, 0, 0 } };

	ASSERT_EQ(seccomp_check_filter(f, 2), 0);
	EXPECT_EQ(f[0].code, 0x00);
	EXPECT_EQ(f[0].k, 64u);
	EXPECT_EQ(f[1].code, 0x01);
	EXPECT_EQ(f[1].k, 64u);
}

TEST(SeccompCheck, AllowedAndRefusedCodes)
{
	static const u16 allowed[] = { 0x06, 0x16, 0x04, 0x0c, 0x14, 0x1c, 0x24, 0x2c, 0x34, 0x3c,
				       0x54, 0x5c, 0x44, 0x4c, 0xa4, 0xac, 0x64, 0x6c, 0x74, 0x7c,
				       0x84, 0x00, 0x01, 0x07, 0x87, 0x60, 0x61, 0x02, 0x03, 0x05,
				       0x15, 0x1d, 0x25, 0x2d, 0x35, 0x3d, 0x45, 0x4d };
	/* Packet loads other than the word at an offset, and indirect loads. */
	static const u16 refused[] = { 0x28, 0x30, 0x40, 0x48, 0x50, 0xb1, 0x94, 0x9c, 0xffff };

	for (u16 code : allowed) {
		sock_filter f = { code, 0, 0, 0 };

		EXPECT_EQ(seccomp_check_filter(&f, 1), 0) << std::hex << code;
		EXPECT_EQ(f.code, code);
	}
	for (u16 code : refused) {
		sock_filter f[2] = { { 0x06, 0, 0, 0 }, { code, 0, 0, 0 } };

		EXPECT_EQ(seccomp_check_filter(f, 2), -EINVAL) << std::hex << code;
	}
}

TEST(SeccompChain, SevenFullFiltersFitTheEighthDoesNot)
{
	std::vector<bpf_prog> progs(8);
	std::vector<seccomp_filter> filters(8);
	seccomp_filter *chain = nullptr;
	unsigned int installed = 0;

	for (unsigned int i = 0; i < 8; i++) {
		progs[i] = {};
		progs[i].len = 4096;
		filters[i] = {};
		filters[i].prog = &progs[i];
		if (!seccomp_chain_fits(chain, 4096))
			break;
		filters[i].prev = chain;
		chain = &filters[i];
		installed++;
	}
	/* 4096 + 6 * 4100 = 28696 fits; 4096 + 7 * 4100 = 32796 does not. */
	EXPECT_EQ(installed, 7u);
	EXPECT_TRUE(seccomp_chain_fits(nullptr, 4096));
	/* Exactly at the limit: 32768 - 7 * 4100 = 4068 more still fit. */
	EXPECT_TRUE(seccomp_chain_fits(chain, 4068));
	EXPECT_FALSE(seccomp_chain_fits(chain, 4069));
}

} // namespace
