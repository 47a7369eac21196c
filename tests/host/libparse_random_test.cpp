/* The pseudo-random generator, and the identifiers built on random bytes. */
#include <gtest/gtest.h>
#include <kovra/random.h>
#include <kovra/timer.h>
#include <kovra/uuid.h>
#include <kovra/errno.h>
#include <string.h>

namespace kovra {
extern int libparse_random_calls;
extern u8 libparse_random_next;
extern struct timer_list *libparse_armed_timer;
extern unsigned long libparse_armed_expires;
int prandom_init(void);
int prandom_reseed(void);
void __prandom_timer(unsigned long);
} // namespace kovra

using namespace kovra;

namespace {

TEST(LibparseRandom, SeedingRuleAndKnownStep)
{
	rnd_state st = { __seed(0, 2), __seed(0, 8), __seed(0, 16), __seed(0, 128) };
	EXPECT_EQ(st.s1, 2u);
	EXPECT_EQ(st.s2, 8u);
	EXPECT_EQ(st.s3, 16u);
	EXPECT_EQ(st.s4, 128u);
	EXPECT_EQ(__seed(2, 2), 2u);
	EXPECT_EQ(__seed(127, 128), 255u);

	/* By hand: 2 -> 2 << 18, 8 -> 8 << 2, 16 -> 16 << 7, 128 -> 128 << 13;
	 * none of the feedback terms reaches the low bits yet. */
	EXPECT_EQ(prandom_u32_state(&st), 0x80000u ^ 32u ^ 2048u ^ 0x100000u);
	EXPECT_EQ(st.s1, 0x80000u);
	EXPECT_EQ(st.s2, 32u);
	EXPECT_EQ(st.s3, 2048u);
	EXPECT_EQ(st.s4, 0x100000u);
}

TEST(LibparseRandom, ComponentsNeverDegenerate)
{
	/* Each component is a linear recurrence on its bits above the
	 * minimum: a state that starts non-zero there never reaches zero,
	 * while one that starts below the minimum collapses to zero. */
	rnd_state st = { 2, 8, 16, 128 };
	for (int i = 0; i < 200000; i++) {
		prandom_u32_state(&st);
		ASSERT_GE(st.s1, 2u);
		ASSERT_GE(st.s2, 8u);
		ASSERT_GE(st.s3, 16u);
		ASSERT_GE(st.s4, 128u);
	}
	rnd_state bad = { 1, 7, 15, 127 };
	prandom_u32_state(&bad);
	EXPECT_EQ(bad.s1 | bad.s2 | bad.s3 | bad.s4, 0u);
}

TEST(LibparseRandom, SameSeedSameSequence)
{
	rnd_state a = { 0x12345678, 0x9abcdef0, 0x0fedcba9, 0x87654321 }, b = a;
	rnd_state c = a;
	c.s4 ^= 0x1000;
	int differ = 0;
	for (int i = 0; i < 1000; i++) {
		u32 x = prandom_u32_state(&a);
		ASSERT_EQ(x, prandom_u32_state(&b));
		differ += x != prandom_u32_state(&c);
	}
	EXPECT_GT(differ, 990);
}

TEST(LibparseRandom, BytesState)
{
	rnd_state a = { 100, 200, 300, 400 }, b = a;
	u8 buf[8];
	memset(buf, 0xee, sizeof(buf));
	prandom_bytes_state(&a, buf, 7);
	u32 w0 = prandom_u32_state(&b), w1 = prandom_u32_state(&b);
	EXPECT_EQ(buf[0], (u8)w0);
	EXPECT_EQ(buf[1], (u8)(w0 >> 8));
	EXPECT_EQ(buf[2], (u8)(w0 >> 16));
	EXPECT_EQ(buf[3], (u8)(w0 >> 24));
	EXPECT_EQ(buf[4], (u8)w1);
	EXPECT_EQ(buf[5], (u8)(w1 >> 8));
	EXPECT_EQ(buf[6], (u8)(w1 >> 16));
	EXPECT_EQ(buf[7], 0xee);
	EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0); /* exactly two outputs used */

	prandom_bytes_state(&a, buf, 0);
	EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
}

TEST(LibparseRandom, ReseedOnceThenLate)
{
	libparse_random_calls = 0;
	libparse_armed_timer = nullptr;
	ASSERT_EQ(prandom_reseed(), 0);
	EXPECT_EQ(libparse_random_calls, 2); /* 16 bytes per possible CPU */
	ASSERT_NE(libparse_armed_timer, nullptr);
	EXPECT_EQ(libparse_armed_expires, 10000u);
	rnd_state after = net_rand_state;
	EXPECT_GE(after.s1, 2u);
	EXPECT_GE(after.s4, 128u);

	ASSERT_EQ(prandom_reseed(), 0); /* a second start-up reseed is skipped */
	EXPECT_EQ(libparse_random_calls, 2);
	EXPECT_EQ(memcmp(&after, &net_rand_state, sizeof(after)), 0);

	prandom_reseed_late(); /* a late one always reseeds */
	EXPECT_EQ(libparse_random_calls, 4);
	EXPECT_NE(memcmp(&after, &net_rand_state, sizeof(after)), 0);
}

TEST(LibparseRandom, FullStateFromStrongBytes)
{
	rnd_state st;
	libparse_random_next = 0;
	prandom_seed_full_state(&st);
	/* The last CPU's 16 bytes were 16..31; warmed up by ten steps. */
	rnd_state ref = { 0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c };
	for (int i = 0; i < 10; i++)
		prandom_u32_state(&ref);
	EXPECT_EQ(memcmp(&st, &ref, sizeof(st)), 0);
}

TEST(LibparseRandom, TimerStirsAndRearms)
{
	net_rand_state = { 2, 8, 16, 128 };
	for (int i = 0; i < 20; i++) {
		libparse_armed_timer = nullptr;
		rnd_state before = net_rand_state;
		__prandom_timer(0);
		EXPECT_NE(before.s1, net_rand_state.s1);
		ASSERT_NE(libparse_armed_timer, nullptr);
		EXPECT_GE(libparse_armed_expires, 40u * 250);
		EXPECT_LE(libparse_armed_expires, 79u * 250);
		EXPECT_EQ(libparse_armed_expires % 250, 0u);
	}
}

TEST(LibparseRandom, InitAndGlobalForms)
{
	ASSERT_EQ(prandom_init(), 0);
	EXPECT_GE(net_rand_state.s1, 2u);
	EXPECT_GE(net_rand_state.s2, 8u);
	EXPECT_GE(net_rand_state.s3, 16u);
	EXPECT_GE(net_rand_state.s4, 128u);

	rnd_state copy = net_rand_state;
	EXPECT_EQ(prandom_u32(), prandom_u32_state(&copy));
	u8 a[5], b[5];
	prandom_bytes(a, sizeof(a));
	prandom_bytes_state(&copy, b, sizeof(b));
	EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);

	rnd_state before = net_rand_state;
	prandom_seed(0xdeadbeef);
	copy = before;
	for (int cpu = 0; cpu < 2; cpu++) { /* two possible CPUs share the host state */
		copy.s1 = __seed(copy.s1 ^ 0xdeadbeef, 2);
		for (int i = 0; i < 10; i++)
			prandom_u32_state(&copy);
	}
	EXPECT_EQ(memcmp(&copy, &net_rand_state, sizeof(copy)), 0);
}

TEST(LibparseUuid, ParseAndValidate)
{
	const char *text = "00112233-4455-6677-8899-aabbccddeeff";
	uuid_le le;
	uuid_be be;
	ASSERT_EQ(uuid_le_to_bin(text, &le), 0);
	const u8 le_bytes[16] = { 0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
				  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
	EXPECT_EQ(memcmp(le.b, le_bytes, 16), 0);
	ASSERT_EQ(uuid_be_to_bin("00112233-4455-6677-8899-AABBCCDDEEFFtrailing", &be), 0);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(be.b[i], (u8)(i * 0x11));

	const char *bad[] = {
		"00112233-4455-6677-8899-aabbccddeef",   /* short */
		"00112233-4455-6677-8899_aabbccddeeff",  /* wrong separator */
		"0011223-34455-6677-8899-aabbccddeeff",  /* hyphen misplaced */
		"00112233-4455-6677-8899-aabbccddeefg",  /* not hex */
		"",
	};
	for (const char *b : bad) {
		EXPECT_FALSE(uuid_is_valid(b)) << b;
		memset(&be, 0x5a, sizeof(be));
		EXPECT_EQ(uuid_be_to_bin(b, &be), -EINVAL) << b;
		EXPECT_EQ(be.b[0], 0x5a);
	}
	EXPECT_TRUE(uuid_is_valid(text));
}

TEST(LibparseUuid, Generate)
{
	unsigned char u[16];
	libparse_random_next = 0xff; /* bytes ff 00 01 ... */
	generate_random_uuid(u);
	EXPECT_EQ(u[6], 0x45);
	EXPECT_EQ(u[8], 0x87);
	EXPECT_EQ(u[0], 0xff);

	for (int i = 0; i < 50; i++) {
		uuid_le le;
		uuid_be be;
		uuid_le_gen(&le);
		uuid_be_gen(&be);
		EXPECT_EQ(le.b[7] >> 4, 4);
		EXPECT_EQ(le.b[8] >> 6, 2);
		EXPECT_EQ(be.b[6] >> 4, 4);
		EXPECT_EQ(be.b[8] >> 6, 2);
	}
}

} // namespace
