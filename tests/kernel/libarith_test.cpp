/* Self-tests of the integer helpers and the sequence buffer as the image
 * builds them. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/gcd.h>
#include <kovra/math64.h>
#include <kovra/rational.h>
#include <kovra/seq_buf.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

KSELFTEST_LATE(libarith_helpers)
{
	KT_EXPECT_EQ(gcd(48, 64), 16UL);
	KT_EXPECT_EQ(gcd(0, 7), 7UL);
	KT_EXPECT_EQ(lcm(4, 6), 12UL);
	KT_EXPECT_EQ(lcm_not_zero(0, 5), 5UL);
	KT_EXPECT_EQ(int_sqrt(~0UL), 0xffffffffUL);
	KT_EXPECT_EQ(int_sqrt(15), 3UL);
	unsigned long n, d;
	rational_best_approximation(314159, 100000, 1000, 1000, &n, &d);
	KT_EXPECT(n == 355 && d == 113);
	u64 r;
	KT_EXPECT_EQ(iter_div_u64_rem(2500000000ULL, 1000000000, &r), 2u);
	KT_EXPECT_EQ(r, 500000000ULL);
}

KSELFTEST_LATE(libseq_buf)
{
	static char buf[16];
	struct seq_buf s;
	static const unsigned char bytes[3] = { 1, 2, 3 };

	seq_buf_init(&s, buf, sizeof(buf));
	KT_EXPECT_EQ(seq_buf_printf(&s, "%d:", 7), 0);
	KT_EXPECT_EQ(seq_buf_putmem_hex(&s, bytes, 3), 0);
	KT_EXPECT(seq_buf_used(&s) == 9 && memcmp(buf, "7:030201 ", 9) == 0);
	KT_EXPECT_EQ(seq_buf_puts(&s, "0123456789"), -1);
	KT_EXPECT(seq_buf_has_overflowed(&s));
	KT_EXPECT_EQ(seq_buf_used(&s), 16u);
}

KOVRA_END_DECLS
