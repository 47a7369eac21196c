/* "%p" and its extensions on fixture data. */
#include <gtest/gtest.h>
#include <kovra/sprintf.h>
#include <kovra/ioport.h>
#include <kovra/in.h>
#include <kovra/dcache.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/cred.h>
#include <kovra/gfp.h>
#include <string.h>
#include <stdlib.h>
#include <string>

/* Same layout as the env shim's fixture clock. */
struct clk {
	const char *name;
	unsigned long rate;
	unsigned long step;
};

namespace kovra {
extern int host_warn_count;
extern bool strfmt_has_syslog;
extern struct cred strfmt_cred;
}

namespace k = kovra;

static std::string kfmt(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	int n = k::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	EXPECT_EQ((size_t)n, strlen(buf)) << fmt;
	return buf;
}

static std::string kfmt_n(size_t size, int *ret, const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	*ret = k::vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return buf;
}

TEST(Pointer, PlainAndNull)
{
	void *p = (void *)0x1234;
	EXPECT_EQ("0000000000001234", kfmt("%p", p));
	EXPECT_EQ("    1234", kfmt("%8p", p));
	EXPECT_EQ("1234    |", kfmt("%-8p|", p));
	EXPECT_EQ("ffffffff81000000", kfmt("%p", (void *)0xffffffff81000000UL));
	EXPECT_EQ("          (null)", kfmt("%p", nullptr));
	EXPECT_EQ("          (null)", kfmt("%pS", nullptr));
	EXPECT_EQ("          (null)", kfmt("%pM", nullptr));
	EXPECT_EQ("(null)  |", kfmt("%-8p|", nullptr));
	/* the extension letters are never printed */
	EXPECT_EQ("0000000000001234|", kfmt("%pZZ9|", p));
	EXPECT_EQ("0000000000001234-", kfmt("%pIx-", p));
}

TEST(Pointer, RestrictedKernelPointers)
{
	void *p = (void *)0xffff880012345678UL;
	k::kptr_restrict = 0;
	EXPECT_EQ("ffff880012345678", kfmt("%pK", p));
	EXPECT_EQ("0000000000000000", kfmt("%pK", nullptr));
	k::kptr_restrict = 2;
	EXPECT_EQ("0000000000000000", kfmt("%pK", p));
	k::kptr_restrict = 7;
	EXPECT_EQ("0000000000000000", kfmt("%pK", p));
	k::kptr_restrict = 1;
	k::strfmt_has_syslog = false;
	k::strfmt_cred = {};
	EXPECT_EQ("0000000000000000", kfmt("%pK", p));
	k::strfmt_has_syslog = true;
	EXPECT_EQ("ffff880012345678", kfmt("%pK", p));
	k::strfmt_cred.euid.val = 1000;	/* running with borrowed ids */
	EXPECT_EQ("0000000000000000", kfmt("%pK", p));
	k::strfmt_cred.euid.val = 0;
	k::strfmt_cred.egid.val = 5;
	EXPECT_EQ("0000000000000000", kfmt("%pK", p));
	k::strfmt_cred = {};
	k::strfmt_has_syslog = false;
	k::kptr_restrict = 0;
}

TEST(Pointer, Symbols)
{
	void *in = (void *)0x1010, *end = (void *)0x1100, *none = (void *)0x5000;
	EXPECT_EQ("host_fn+0x10/0x100", kfmt("%pS", in));
	EXPECT_EQ("host_fn+0x10/0x100", kfmt("%pF", in));
	EXPECT_EQ("host_fn", kfmt("%ps", in));
	EXPECT_EQ("host_fn", kfmt("%pf", in));
	/* a return address just past the function belongs to it */
	EXPECT_EQ("host_fn+0x100/0x100", kfmt("%pB", end));
	EXPECT_EQ("0x1100", kfmt("%pS", end));
	EXPECT_EQ("0x5000", kfmt("%pS", none));
	EXPECT_EQ("[   host_fn]", kfmt("[%10ps]", in));
}

static struct resource make_res(u64 start, u64 end, unsigned long flags)
{
	struct resource r = {};
	r.start = start;
	r.end = end;
	r.flags = flags;
	return r;
}

TEST(Pointer, Resources)
{
	struct resource io = make_res(0x3f8, 0x3ff, RESF_IO);
	struct resource unset = make_res(0, 0xfff, RESF_MEM | RESF_UNSET);
	struct resource mem = make_res(0xfe000000, 0xfeffffff,
				       RESF_MEM | RESF_MEM_64 | RESF_PREFETCH | RESF_WINDOW | RESF_DISABLED);
	struct resource irq = make_res(5, 5, RESF_IRQ);
	struct resource dma = make_res(1, 3, RESF_DMA);
	struct resource bus = make_res(0, 0xff, RESF_BUS);
	struct resource odd = make_res(0, 0xfff, 0);
	struct resource wide = make_res(0x100000000ULL, 0xffffffffffffffffULL, RESF_MEM);
	struct resource widest = make_res(~0ULL - 1, ~0ULL, RESF_IRQ | RESF_MEM_64 | RESF_PREFETCH |
					  RESF_WINDOW | RESF_DISABLED);

	EXPECT_EQ("[io  0x03f8-0x03ff]", kfmt("%pR", &io));
	EXPECT_EQ("[mem size 0x00001000]", kfmt("%pR", &unset));
	EXPECT_EQ("[mem 0xfe000000-0xfeffffff 64bit pref window disabled]", kfmt("%pR", &mem));
	EXPECT_EQ("[irq 5]", kfmt("%pR", &irq));
	EXPECT_EQ("[dma 1-3]", kfmt("%pR", &dma));
	EXPECT_EQ("[bus 00-ff]", kfmt("%pR", &bus));
	EXPECT_EQ("[??? 0x00000000-0x00000fff flags 0x0]", kfmt("%pR", &odd));
	EXPECT_EQ("[io  0x03f8-0x03ff flags 0x100]", kfmt("%pr", &io));
	EXPECT_EQ("[mem 0x00000000-0x00000fff flags 0x20000200]", kfmt("%pr", &unset));
	EXPECT_EQ("[mem 0x100000000-0xffffffffffffffff]", kfmt("%pR", &wide));
	EXPECT_EQ("[irq 18446744073709551614-18446744073709551615 64bit pref window disabled]",
		  kfmt("%pR", &widest));
	EXPECT_EQ("      [irq 5]", kfmt("%13pR", &irq));
}

TEST(Pointer, HexBytes)
{
	u8 b[100];
	for (int i = 0; i < 100; i++)
		b[i] = i + 1;
	b[2] = 255;
	EXPECT_EQ("01 02 ff", kfmt("%*ph", 3, b));
	EXPECT_EQ("01:02:ff", kfmt("%*phC", 3, b));
	EXPECT_EQ("01-02-ff", kfmt("%*phD", 3, b));
	EXPECT_EQ("0102ff", kfmt("%*phN", 3, b));
	EXPECT_EQ("01", kfmt("%ph", b));
	EXPECT_EQ("", kfmt("%*ph", 0, b));
	std::string all = kfmt("%*ph", 100, b);
	EXPECT_EQ(64u * 3 - 1, all.size());
	EXPECT_EQ("40", all.substr(all.size() - 2));
	EXPECT_EQ("(null)", kfmt("%*ph", 3, (void *)8));
	int ret;
	std::string cut = kfmt_n(5, &ret, "%*ph", 3, b);
	EXPECT_EQ(8, ret);
	EXPECT_EQ("01 0", cut);
}

TEST(Pointer, Bitmaps)
{
	unsigned long bm[2] = { 0x27, 0 };
	EXPECT_EQ("0-2,5", kfmt("%*pbl", 16, bm));
	EXPECT_EQ("0027", kfmt("%*pb", 16, bm));
	unsigned long bm2[1] = { 1UL << 33 };
	EXPECT_EQ("02,00000000", kfmt("%*pb", 40, bm2));
	EXPECT_EQ("33", kfmt("%*pbl", 40, bm2));
	EXPECT_EQ("", kfmt("%*pb", 0, bm2));
	EXPECT_EQ("", kfmt("%*pbl", 33, bm2));	/* bit 33 lies outside 33 bits */
	unsigned long bm3[2] = { 1UL << 63, 0x7 | (1UL << 36) };
	EXPECT_EQ("63-66,100", kfmt("%*pbl", 128, bm3));
	EXPECT_EQ("00000010,00000007,80000000,00000000", kfmt("%*pb", 128, bm3));
	EXPECT_EQ("0,00000007,80000000,00000000", kfmt("%*pb", 97, bm3));
	bm3[1] |= 1UL << 32;
	EXPECT_EQ("1,00000007,80000000,00000000", kfmt("%*pb", 97, bm3));
	/* the width counts bits: a run is cut at the last bit */
	EXPECT_EQ("63-64", kfmt("%*pbl", 65, bm3));
}

/* The range list against a bit-by-bit reference over random bitmaps. */
TEST(Pointer, BitmapListMatchesReference)
{
	srand(7);
	for (int round = 0; round < 200; round++) {
		unsigned long bm[3];
		for (auto &w : bm)
			w = ((unsigned long)rand() << 33) ^ ((unsigned long)rand() << 7) ^ rand();
		if (round % 3 == 0)
			bm[1] = ~0UL;
		int nbits = rand() % 193;
		std::string want;
		for (int b = 0; b < nbits;) {
			auto set = [&](int i) { return (bm[i / 64] >> (i % 64)) & 1; };
			if (!set(b)) {
				b++;
				continue;
			}
			int e = b;
			while (e + 1 < nbits && set(e + 1))
				e++;
			if (!want.empty())
				want += ",";
			want += std::to_string(b);
			if (e > b)
				want += "-" + std::to_string(e);
			b = e + 1;
		}
		ASSERT_EQ(want, kfmt("%*pbl", nbits, bm)) << nbits;
	}
}

TEST(Pointer, MacAddresses)
{
	u8 mac[6] = { 0, 1, 2, 3, 4, 5 };
	EXPECT_EQ("00:01:02:03:04:05", kfmt("%pM", mac));
	EXPECT_EQ("05:04:03:02:01:00", kfmt("%pMR", mac));
	EXPECT_EQ("00-01-02-03-04-05", kfmt("%pMF", mac));
	EXPECT_EQ("000102030405", kfmt("%pm", mac));
	EXPECT_EQ("050403020100", kfmt("%pmR", mac));
	EXPECT_EQ("  00:01:02:03:04:05", kfmt("%19pM", mac));
}

TEST(Pointer, Ipv4)
{
	u8 a[4] = { 192, 168, 0, 1 };
	EXPECT_EQ("192.168.0.1", kfmt("%pI4", a));
	EXPECT_EQ("192.168.000.001", kfmt("%pi4", a));
	EXPECT_EQ("1.0.168.192", kfmt("%pI4h", a));
	EXPECT_EQ("1.0.168.192", kfmt("%pI4l", a));
	EXPECT_EQ("192.168.0.1", kfmt("%pI4n", a));
	EXPECT_EQ("192.168.0.1", kfmt("%pI4b", a));
	EXPECT_EQ("001.000.168.192", kfmt("%pi4h", a));
	EXPECT_EQ("[    192.168.0.1]", kfmt("[%15pI4]", a));
	u8 z[4] = { 0, 0, 0, 0 };
	EXPECT_EQ("0.0.0.0", kfmt("%pI4", z));
	EXPECT_EQ("000.000.000.000", kfmt("%pi4", z));
}

static void ip6(u8 *out, std::initializer_list<unsigned> groups)
{
	int i = 0;
	for (unsigned g : groups) {
		out[i++] = g >> 8;
		out[i++] = g & 0xff;
	}
}

TEST(Pointer, Ipv6)
{
	u8 a[16];
	ip6(a, { 0x2001, 0xdb8, 0, 0, 1, 0, 0, 1 });
	EXPECT_EQ("2001:0db8:0000:0000:0001:0000:0000:0001", kfmt("%pI6", a));
	EXPECT_EQ("20010db8000000000001000000000001", kfmt("%pi6", a));
	EXPECT_EQ("2001:db8::1:0:0:1", kfmt("%pI6c", a));

	struct { std::initializer_list<unsigned> g; const char *want; } cases[] = {
		{ { 0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304 }, "::ffff:1.2.3.4" },
		{ { 0, 0, 0, 0, 0, 0, 0, 0 }, "::" },
		{ { 1, 0, 2, 0, 3, 0, 4, 0 }, "1:0:2:0:3:0:4:0" },
		{ { 0, 0, 0, 0, 0, 0, 0, 1 }, "::1" },
		{ { 0xfe80, 0, 0, 0, 0, 0, 0, 0 }, "fe80::" },
		{ { 1, 0, 0, 2, 0, 0, 0, 3 }, "1:0:0:2::3" },
		{ { 0xabcd, 0x0f00, 0x00f0, 0x000f, 0x1000, 0, 0xffff, 1 }, "abcd:f00:f0:f:1000:0:ffff:1" },
		{ { 0xfe80, 0, 0, 0, 0, 0x5efe, 0x0a00, 0x0001 }, "fe80::5efe:10.0.0.1" },	/* ISATAP */
		{ { 0xfe80, 0, 0, 0, 0x0200, 0x5efe, 0xc0a8, 0x0001 }, "fe80::200:5efe:192.168.0.1" },
		{ { 0, 0, 0, 0, 0, 0xfffe, 0x0102, 0x0304 }, "::fffe:102:304" },	/* not mapped */
	};
	for (auto &c : cases) {
		ip6(a, c.g);
		EXPECT_EQ(c.want, kfmt("%pI6c", a));
	}
	/* the compressed form only exists for "I6" */
	ip6(a, { 0, 0, 0, 0, 0, 0, 0, 1 });
	EXPECT_EQ("00000000000000000000000000000001", kfmt("%pi6c", a));
}

TEST(Pointer, SocketAddresses)
{
	struct sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = __builtin_bswap16(80);
	u8 v4[4] = { 1, 2, 3, 4 };
	memcpy(&sin.sin_addr, v4, 4);
	EXPECT_EQ("1.2.3.4", kfmt("%pIS", &sin));
	EXPECT_EQ("1.2.3.4:80", kfmt("%pISp", &sin));
	EXPECT_EQ("001.002.003.004:80", kfmt("%piSp", &sin));
	EXPECT_EQ("4.3.2.1", kfmt("%pISh", &sin));

	struct sockaddr_in6 sin6 = {};
	sin6.sin6_family = AF_INET6;
	sin6.sin6_port = __builtin_bswap16(80);
	ip6(sin6.sin6_addr.s6_addr, { 0x2001, 0xdb8, 0, 0, 0, 0, 0, 1 });
	EXPECT_EQ("[2001:db8::1]:80", kfmt("%pISpc", &sin6));
	EXPECT_EQ("2001:db8::1", kfmt("%pISc", &sin6));
	EXPECT_EQ("2001:0db8:0000:0000:0000:0000:0000:0001", kfmt("%pIS", &sin6));
	EXPECT_EQ("[20010db8000000000000000000000001]:80", kfmt("%piSp", &sin6));
	sin6.sin6_flowinfo = __builtin_bswap32(0x0abcdef1);
	sin6.sin6_scope_id = 3;
	EXPECT_EQ("[2001:db8::1]:80/843505%3", kfmt("%pISpfsc", &sin6));
	EXPECT_EQ("[2001:db8::1]%3", kfmt("%pISsc", &sin6));

	struct sockaddr other = {};
	other.sa_family = 1;
	EXPECT_EQ("(invalid address)", kfmt("%pIS", &other));
}

/* The width applies to the port as well as to the whole text; an
 * oversized width must not overrun the renderer's own buffer. */
TEST(Pointer, SocketAddressWidthIsBounded)
{
	struct sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = __builtin_bswap16(443);
	std::string s = kfmt("%60pISp", &sin);
	EXPECT_EQ(60u, s.size());
	struct sockaddr_in6 sin6 = {};
	sin6.sin6_family = AF_INET6;
	sin6.sin6_port = __builtin_bswap16(443);
	sin6.sin6_scope_id = 0xffffffff;
	s = kfmt("%-90pISpfsc|", &sin6);
	EXPECT_EQ(91u, s.size());
	EXPECT_EQ("[::]:", s.substr(0, 5));
}

TEST(Pointer, EscapedBuffers)
{
	const char bytes[] = { '\t', 'A', (char)0x80 };
	EXPECT_EQ("\\tA\\200", kfmt("%*pE", 3, bytes));
	EXPECT_EQ("\\x09\\x41\\x80", kfmt("%*pEh", 3, bytes));
	EXPECT_EQ("\\t", kfmt("%pE", bytes));	/* one byte by default */
	EXPECT_EQ("\\011\\101\\200", kfmt("%*pEo", 3, bytes));
	EXPECT_EQ("", kfmt("%*pE", 0, bytes));
	EXPECT_EQ("(null)", kfmt("%*pE", 3, (void *)16));
	int ret;
	EXPECT_EQ("\\tA", kfmt_n(4, &ret, "%*pE", 3, bytes));
	EXPECT_EQ(7, ret);
}

TEST(Pointer, Uuids)
{
	u8 u[16];
	for (int i = 0; i < 16; i++)
		u[i] = i;
	u[15] = 0xaf;
	EXPECT_EQ("00010203-0405-0607-0809-0a0b0c0d0eaf", kfmt("%pUb", u));
	EXPECT_EQ("00010203-0405-0607-0809-0a0b0c0d0eaf", kfmt("%pU", u));
	EXPECT_EQ("00010203-0405-0607-0809-0A0B0C0D0EAF", kfmt("%pUB", u));
	EXPECT_EQ("03020100-0504-0706-0809-0a0b0c0d0eaf", kfmt("%pUl", u));
	EXPECT_EQ("03020100-0504-0706-0809-0A0B0C0D0EAF", kfmt("%pUL", u));
}

static std::string with_vaf(const char *outer, const char *inner, ...)
{
	va_list ap;
	va_start(ap, inner);
	struct va_format vaf = { inner, &ap };
	std::string r = kfmt(outer, &vaf);
	va_end(ap);
	return r;
}

static int with_vaf_n(char *buf, size_t size, const char *outer, const char *inner, ...)
{
	va_list ap;
	va_start(ap, inner);
	struct va_format vaf = { inner, &ap };
	int r = k::snprintf(buf, size, outer, &vaf);
	va_end(ap);
	return r;
}

TEST(Pointer, NestedFormat)
{
	EXPECT_EQ("<5-x>", with_vaf("<%pV>", "%d-%s", 5, "x"));
	EXPECT_EQ("a:b:c", with_vaf("a:%pV", "%s:%c", "b", 'c'));
	char buf[6];
	EXPECT_EQ(11, with_vaf_n(buf, sizeof(buf), "<%pV>|end", "%d", 12345));
	EXPECT_STREQ("<1234", buf);
	EXPECT_EQ(11, with_vaf_n(buf, 2, "<%pV>|end", "%d", 12345));
	EXPECT_STREQ("<", buf);
}

TEST(Pointer, FeatureWordsAndAddresses)
{
	u64 features = 0x1234;
	EXPECT_EQ("0x0000000000001234", kfmt("%pNF", &features));
	EXPECT_EQ("0x0000000000000100", kfmt("%pNx", (void *)0x100));
	phys_addr_t pa = 0xfee00000;
	dma_addr_t da = 0x12345678abcdULL;
	EXPECT_EQ("0x00000000fee00000", kfmt("%pa", &pa));
	EXPECT_EQ("0x00000000fee00000", kfmt("%pap", &pa));
	EXPECT_EQ("0x000012345678abcd", kfmt("%pad", &da));
}

TEST(Pointer, DirectoryEntries)
{
	struct dentry root, usr, lib, so;
	root.d_parent = &root;
	root.d_name.name = (const unsigned char *)"/";
	usr.d_parent = &root;
	usr.d_name.name = (const unsigned char *)"usr";
	lib.d_parent = &usr;
	lib.d_name.name = (const unsigned char *)"lib";
	so.d_parent = &lib;
	so.d_name.name = (const unsigned char *)"x.so";

	EXPECT_EQ("x.so", kfmt("%pd", &so));
	EXPECT_EQ("lib/x.so", kfmt("%pd2", &so));
	EXPECT_EQ("usr/lib/x.so", kfmt("%pd3", &so));
	EXPECT_EQ("/usr/lib/x.so", kfmt("%pd4", &so));
	EXPECT_EQ("/usr", kfmt("%pd4", &usr));
	EXPECT_EQ("/", kfmt("%pd", &root));
	EXPECT_EQ("/", kfmt("%pd3", &root));
	EXPECT_EQ("lib/x", kfmt("%.5pd2", &so));
	EXPECT_EQ("[    x.so]", kfmt("[%8pd]", &so));
	EXPECT_EQ("[x.so    ]", kfmt("[%-8pd]", &so));

	struct file f = {};
	f.f_path.dentry = &so;
	EXPECT_EQ("x.so", kfmt("%pD", &f));
	EXPECT_EQ("lib/x.so", kfmt("%pD2", &f));
}

TEST(Pointer, BlockDevices)
{
	struct gendisk sda = {}, nvme = {}, empty = {};
	strcpy(sda.disk_name, "sda");
	strcpy(nvme.disk_name, "nvme0n1");
	struct hd_struct whole = {}, p1 = {}, p2 = {};
	p1.partno = 1;
	p2.partno = 2;
	struct block_device b1 = {}, b2 = {}, b0 = {}, be = {};
	b1.bd_part = &p1, b1.bd_disk = &sda;
	b2.bd_part = &p2, b2.bd_disk = &nvme;
	b0.bd_part = &whole, b0.bd_disk = &sda;
	be.bd_part = &p1, be.bd_disk = &empty;
	EXPECT_EQ("sda1", kfmt("%pg", &b1));
	EXPECT_EQ("nvme0n1p2", kfmt("%pg", &b2));
	EXPECT_EQ("sda", kfmt("%pg", &b0));
	EXPECT_EQ("1", kfmt("%pg", &be));
}

TEST(Pointer, Clocks)
{
	struct clk c = { "osc", 32768, 0 };
	EXPECT_EQ("osc", kfmt("%pC", &c));
	EXPECT_EQ("osc", kfmt("%pCn", &c));
	EXPECT_EQ("32768", kfmt("%pCr", &c));
	EXPECT_EQ("  osc", kfmt("%5pC", &c));
}

TEST(Pointer, FlagWords)
{
	unsigned long pf = 0x1 | 0x10 | 0x400000 | (3UL << 60);
	EXPECT_EQ("locked|dirty|hwpoison", kfmt("%pGp", &pf));
	pf = 0x1 | 0x100;
	EXPECT_EQ("locked|0x100", kfmt("%pGp", &pf));
	pf = 0;
	EXPECT_EQ("", kfmt("%pGp", &pf));
	unsigned long vf = 0x3;
	EXPECT_EQ("readwrite", kfmt("%pGv", &vf));
	vf = 0x5;
	EXPECT_EQ("read|exec", kfmt("%pGv", &vf));
	vf = 0x30;
	EXPECT_EQ("0x30", kfmt("%pGv", &vf));
	gfp_t gf = GFP_KERNEL | __GFP_ZERO | __GFP_COMP;
	EXPECT_EQ("GFP_KERNEL|__GFP_ZERO|0x4000", kfmt("%pGg", &gf));
	int before = k::host_warn_count;
	EXPECT_EQ("[]", kfmt("[%pGx]", &vf));
	EXPECT_EQ("[]", kfmt("[%pGq]", &vf));
	EXPECT_EQ(before + 1, k::host_warn_count);
}

/* Extensions through the binary record: the pointer is stored, and the
 * structure is read when the record is rendered. */
TEST(Pointer, ThroughTheBinaryRecord)
{
	u8 a[4] = { 10, 0, 0, 1 };
	u8 mac[6] = { 0xde, 0xad, 0xbe, 0xef, 0, 1 };
	u32 bin[16];
	int words = k::bprintf(bin, 16, "%pI4 %d %pM %*ph", a, 7, mac, 2, mac);
	ASSERT_LE(words, 16);
	char out[128];
	k::bstr_printf(out, sizeof(out), "%pI4 %d %pM %*ph", bin);
	EXPECT_STREQ("10.0.0.1 7 de:ad:be:ef:00:01 de ad", out);
}
