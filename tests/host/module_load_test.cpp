/* The loader's checks that need no hardware: symbol CRCs against a
 * module's "__versions", the blacklist's whole-entry match, and the
 * signature trailer with the policy for unsigned modules. */
#include <gtest/gtest.h>

#include "../../kernel/module/internal.h"

#include <kovra/errno.h>
#include <kovra/taint.h>

#include <string>
#include <vector>

namespace kovra {
extern std::string runtime_log;
extern unsigned long tainted_mask;
}

using namespace kovra;

namespace {

struct VersionFixture : ::testing::Test {
	modversion_info vers[2] = {};
	Elf64_Shdr sechdrs[2] = {};
	module mod{};

	void SetUp() override
	{
		vers[0].crc = 0x1234;
		strcpy(vers[0].name, "printk");
		vers[1].crc = 0xffffffff00000001ULL;
		strcpy(vers[1].name, "kfree");
		sechdrs[1].sh_addr = (Elf64_Addr)vers;
		sechdrs[1].sh_size = sizeof(vers);
		strcpy(mod.name, "m");
		runtime_log.clear();
		tainted_mask = 0;
	}
};

TEST_F(VersionFixture, CrcsCompareAllSixtyFourBits)
{
	struct Case {
		const char *sym;
		u64 crc;
		int ok;
		const char *msg;
	} cases[] = {
		{ "printk", 0x1234, 1, nullptr },
		{ "kfree", 0xffffffff00000001ULL, 1, nullptr },
		{ "kfree", 0x1, 0, "m: disagrees about version of symbol kfree" },
		{ "printk", 0x1235, 0, "m: disagrees about version of symbol printk" },
		{ "vfree", 0x1, 0, "m: no symbol version for vfree" },
		{ "print", 0x1234, 0, "m: no symbol version for print" },
	};
	for (const Case &c : cases) {
		runtime_log.clear();
		EXPECT_EQ(check_version(sechdrs, 1, c.sym, &mod, &c.crc), c.ok) << c.sym;
		if (c.msg)
			EXPECT_NE(runtime_log.find(c.msg), std::string::npos) << runtime_log;
	}
	EXPECT_EQ(tainted_mask, 0UL);
}

TEST_F(VersionFixture, NoCrcFromTheExporterIsAccepted)
{
	EXPECT_EQ(check_version(sechdrs, 1, "anything", &mod, nullptr), 1);
	EXPECT_EQ(mod.taints, 0UL);
}

TEST_F(VersionFixture, NoVersionsIsAForcedLoadWarnedOnce)
{
	u64 crc = 7;

	EXPECT_EQ(check_version(sechdrs, 0, "printk", &mod, &crc), 1);
	EXPECT_EQ(check_version(sechdrs, 0, "kfree", &mod, &crc), 1);
	EXPECT_NE(runtime_log.find("m: printk: kernel tainted."), std::string::npos);
	EXPECT_EQ(runtime_log.find("kfree: kernel tainted"), std::string::npos);
	EXPECT_EQ(tainted_mask, 1UL << TAINT_FORCED_MODULE);
	EXPECT_EQ(mod.taints, 1UL << TAINT_FORCED_MODULE);
}

/* A name that fills the whole field has no terminator in the file. */
TEST_F(VersionFixture, UnterminatedNameIsNeverMatched)
{
	std::string longname(MODULE_NAME_LEN, 'a');
	u64 crc = 0x1234;

	memset(vers[0].name, 'a', sizeof(vers[0].name));
	EXPECT_EQ(check_version(sechdrs, 1, longname.c_str(), &mod, &crc), 0);
}

TEST(ModuleBlacklist, WholeEntriesOnly)
{
	struct Case {
		const char *list, *name;
		bool listed;
	} cases[] = {
		{ "a,b", "a", true },	{ "a,b", "b", true },	{ "a,b", "ab", false },
		{ "ab", "a", false },	{ "a,,b", "b", true },	{ "", "a", false },
		{ nullptr, "a", false }, { "kst_mod", "kst_mod", true }, { "a,b,", "b", true },
	};
	for (const Case &c : cases)
		EXPECT_EQ(module_name_listed(c.list, c.name), c.listed)
			<< (c.list ? c.list : "(null)") << " " << c.name;
}

std::vector<char> image_with_trailer(size_t body, const uint8_t rec[12], bool marker = true)
{
	static const char m[] = "~Module signature appended~\n";
	std::vector<char> v(body, 'x');

	v.insert(v.end(), rec, rec + 12);
	if (marker)
		v.insert(v.end(), m, m + 28);
	return v;
}

long check(std::vector<char> &img, int flags, bool enforce, int level, unsigned long *len_out)
{
	load_info info{};

	info.hdr = (Elf64_Ehdr *)img.data();
	info.len = img.size();
	long r = module_sig_check_policy(&info, flags, enforce, level);
	*len_out = info.len;
	return r;
}

TEST(ModuleSignature, TrailerRecordAndPolicy)
{
	const uint8_t good[12] = { 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 16 };
	const uint8_t past[12] = { 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 200 };
	const uint8_t x509[12] = { 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 16 };
	const uint8_t pad[12] = { 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 16 };
	struct Case {
		const char *what;
		const uint8_t *rec;
		bool marker;
		int flags;
		bool enforce;
		int level;
		long err;
		unsigned long len;
	} cases[] = {
		/* No key can vouch for a well-formed signature: unsigned. */
		{ "signed, not enforcing", good, true, 0, false, 0, 0, 100 - 16 },
		{ "signed, enforcing", good, true, 0, true, 0, -ENOKEY, 100 - 16 },
		{ "signed, secure level", good, true, 0, false, 1, -ENOKEY, 100 - 16 },
		{ "length past the start", past, true, 0, false, 0, -EBADMSG, 100 + 12 },
		{ "not PKCS#7", x509, true, 0, false, 0, -ENOPKG, 100 - 16 },
		{ "non-zero pad", pad, true, 0, false, 0, -EBADMSG, 100 - 16 },
		{ "no marker", good, false, 0, false, 0, 0, 112 },
		{ "no marker, enforcing", good, false, 0, true, 0, -ENOKEY, 112 },
		/* Flags skip the trailer, even a broken one. */
		{ "flags given", past, true, 2, false, 0, 0, 140 },
	};
	for (const Case &c : cases) {
		std::vector<char> img = image_with_trailer(100, c.rec, c.marker);
		unsigned long len;

		EXPECT_EQ(check(img, c.flags, c.enforce, c.level, &len), c.err) << c.what;
		EXPECT_EQ(len, c.len) << c.what;
	}
}

TEST(ModuleSignature, RecordAloneIsTooShort)
{
	const uint8_t good[12] = { 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
	std::vector<char> img = image_with_trailer(0, good);
	unsigned long len;

	EXPECT_EQ(check(img, 0, false, 0, &len), -EBADMSG);
}

} // namespace
