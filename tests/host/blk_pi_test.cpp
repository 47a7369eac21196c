/* T10 protection information: the tuples the four profiles generate, and
 * what their verification accepts and refuses, against a CRC and an
 * Internet checksum computed here. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <string.h>

#include <kovra/t10-pi.h>
#include <kovra/errno.h>

namespace kovra {
extern std::string host_log;
}

using namespace kovra;

namespace {

/* CRC-16 with polynomial 0x8bb7, no reflection, no inversion. */
u16 ref_crc(const unsigned char *p, size_t n)
{
	u16 crc = 0;

	for (size_t i = 0; i < n; i++) {
		crc ^= (u16)(p[i] << 8);
		for (int b = 0; b < 8; b++)
			crc = (u16)((crc & 0x8000) ? (crc << 1) ^ 0x8bb7 : crc << 1);
	}
	return crc;
}

/* The ones'-complement sum of 16-bit words in memory order, complemented. */
u16 ref_ip(const unsigned char *p, size_t n)
{
	u32 sum = 0;

	for (size_t i = 0; i + 1 < n; i += 2)
		sum += (u32)(p[i] | (p[i + 1] << 8));
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (u16)~sum;
}

u16 be16(u16 v) { return __builtin_bswap16(v); }
u32 be32(u32 v) { return __builtin_bswap32(v); }

struct Profile {
	const char *name;
	const struct blk_integrity_profile *profile;
	bool type1;
	bool crc;
};

const Profile profiles[] = {
	{ "T10-DIF-TYPE1-CRC", &t10_pi_type1_crc, true, true },
	{ "T10-DIF-TYPE1-IP", &t10_pi_type1_ip, true, false },
	{ "T10-DIF-TYPE3-CRC", &t10_pi_type3_crc, false, true },
	{ "T10-DIF-TYPE3-IP", &t10_pi_type3_ip, false, false },
};

class T10Pi : public ::testing::TestWithParam<Profile> {
protected:
	static constexpr unsigned int kIntervals = 4;
	unsigned char data[kIntervals * 512];
	struct t10_pi_tuple prot[kIntervals];
	u64 seed = 0x100000000ULL + 5;

	void SetUp() override
	{
		for (unsigned int i = 0; i < sizeof(data); i++)
			data[i] = (unsigned char)(i * 31 + 7);
		memset(prot, 0xAA, sizeof(prot));
		host_log.clear();
	}

	struct blk_integrity_iter iter()
	{
		return { prot, data, seed, sizeof(data), 512, "pidisk" };
	}

	int generate()
	{
		struct blk_integrity_iter it = iter();

		return GetParam().profile->generate_fn(&it);
	}

	int verify()
	{
		struct blk_integrity_iter it = iter();

		return GetParam().profile->verify_fn(&it);
	}

	u16 guard(unsigned int i)
	{
		const unsigned char *p = data + i * 512;

		/* The CRC is stored big-endian, the IP sum as computed. */
		return GetParam().crc ? be16(ref_crc(p, 512)) : ref_ip(p, 512);
	}
};

TEST(T10PiReference, CrcCheckValue)
{
	EXPECT_EQ(ref_crc((const unsigned char *)"123456789", 9), 0xd0db);
}

TEST_P(T10Pi, NameAndGeneratedTuples)
{
	EXPECT_STREQ(GetParam().profile->name, GetParam().name);
	ASSERT_EQ(generate(), 0);
	for (unsigned int i = 0; i < kIntervals; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(prot[i].guard_tag, guard(i));
		EXPECT_EQ(prot[i].app_tag, 0);
		/* Type 1: the low 32 bits of the seed, so 2^32 + 5 gives 5. */
		EXPECT_EQ(be32(prot[i].ref_tag), GetParam().type1 ? 5 + i : 0);
	}
	EXPECT_EQ(verify(), 0);
}

TEST_P(T10Pi, IteratorAdvancesPastTheIntervals)
{
	struct blk_integrity_iter it = iter();

	ASSERT_EQ(GetParam().profile->generate_fn(&it), 0);
	EXPECT_EQ(it.seed, seed + kIntervals);
	EXPECT_EQ(it.prot_buf, (void *)(prot + kIntervals));
	EXPECT_EQ(it.data_buf, (void *)(data + sizeof(data)));
}

TEST_P(T10Pi, DamagedDataFailsTheGuard)
{
	ASSERT_EQ(generate(), 0);
	data[2 * 512 + 17] ^= 0x01;
	EXPECT_EQ(verify(), -EILSEQ);
	u16 want = be16(guard(2)), rcvd = be16(prot[2].guard_tag);
	char line[128];

	snprintf(line, sizeof(line), "pidisk: guard tag error at sector %llu (rcvd %04x, want %04x)",
		 (unsigned long long)(seed + 2), rcvd, want);
	EXPECT_NE(host_log.find(line), std::string::npos) << host_log;
}

TEST_P(T10Pi, ReferenceTagIsCheckedForType1Only)
{
	ASSERT_EQ(generate(), 0);
	prot[1].ref_tag = be32(77);
	if (GetParam().type1) {
		EXPECT_EQ(verify(), -EILSEQ);
		EXPECT_NE(host_log.find("pidisk: ref tag error at location 4294967302 (rcvd 77)"),
			  std::string::npos)
			<< host_log;
	} else {
		EXPECT_EQ(verify(), 0);
	}
}

/* The escape: type 1 skips an interval whose app tag is all ones, guard
 * and reference alike; type 3 wants the reference tag all ones as well,
 * else it checks the guard. */
TEST_P(T10Pi, EscapeTags)
{
	const struct {
		u32 ref_tag;
		int type1, type3;
	} cases[] = {
		{ 0xFFFFFFFFU, 0, 0 },
		{ 0, 0, -EILSEQ },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.ref_tag);
		ASSERT_EQ(generate(), 0);
		prot[3].app_tag = 0xFFFF;
		prot[3].ref_tag = c.ref_tag;
		prot[3].guard_tag ^= 0x1234;
		EXPECT_EQ(verify(), GetParam().type1 ? c.type1 : c.type3);
	}
}

TEST_P(T10Pi, EmptyDataDoesNothing)
{
	struct blk_integrity_iter it = iter();

	it.data_size = 0;
	EXPECT_EQ(GetParam().profile->generate_fn(&it), 0);
	EXPECT_EQ(GetParam().profile->verify_fn(&it), 0);
	EXPECT_EQ(prot[0].app_tag, 0xAAAA);
}

INSTANTIATE_TEST_SUITE_P(Profiles, T10Pi, ::testing::ValuesIn(profiles),
			 [](const ::testing::TestParamInfo<Profile> &info) {
				 std::string n = info.param.name;
				 for (char &c : n)
					 if (c == '-')
						 c = '_';
				 return n;
			 });

} // namespace
