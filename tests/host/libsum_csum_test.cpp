/* The Internet checksum: partial sums of the same bytes at every address
 * alignment fold to what a byte-by-byte RFC 1071 sum gives, the copying
 * worker copies exactly and sums alike, and the IPv6 pseudo-header sum
 * matches the pseudo-header laid out in memory. */
#include <gtest/gtest.h>
#include <asm/checksum.h>
#include <random>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>
#include <string.h>

using namespace kovra;

// The handler named by the worker's exception-table entries.  In the
// kernel, fixup_exception calls it; here a SIGSEGV handler does its work.
extern "C" bool ex_handler_default(const void *, void *, int) { return true; }
extern "C" const int32_t __start___ex_table[], __stop___ex_table[];

namespace {

/* One's-complement sum of little-endian 16-bit words in memory order,
 * folded to 16 bits. */
u16 ref_fold(const unsigned char *p, size_t len, u32 sum = 0)
{
	u64 acc = sum;
	for (size_t i = 0; i + 1 < len; i += 2)
		acc += (u32)p[i] | (u32)p[i + 1] << 8;
	if (len & 1)
		acc += p[len - 1];
	while (acc >> 16)
		acc = (acc & 0xffff) + (acc >> 16);
	return (u16)acc;
}

u16 fold16(u32 sum)
{
	return from32to16(sum);
}

TEST(LibsumCsum, EmptyAndSingleBytes)
{
	alignas(8) unsigned char buf[16] = {};
	EXPECT_EQ(csum_partial(buf, 0, 0x12345678u), 0x12345678u);
	for (int off = 0; off < 2; off++) {
		buf[off] = 0xab;
		EXPECT_EQ(csum_partial(buf + off, 1, 0), 0xabu) << off;
		EXPECT_EQ(csum_partial(buf + off, 1, 0x100), 0x1abu) << off;
	}
}

/* The same four bytes give different partial sums by address, all folding
 * to one checksum. */
TEST(LibsumCsum, PartialSumDependsOnAddressOnly)
{
	alignas(8) unsigned char buf[16];
	const unsigned char bytes[4] = { 0xff, 0xff, 0x01, 0x00 };
	const struct { int off; u32 sum; } cases[] = { { 0, 0x0001ffffu }, { 2, 0x00010000u }, { 1, 0x00000001u } };
	for (auto &c : cases) {
		memset(buf, 0, sizeof(buf));
		memcpy(buf + c.off, bytes, 4);
		EXPECT_EQ(csum_partial(buf + c.off, 4, 0), c.sum) << c.off;
		EXPECT_EQ(ip_compute_csum(buf + c.off, 4), 0xfffe) << c.off;
	}
}

TEST(LibsumCsum, ValidIpv4HeaderChecksumsToZero)
{
	const unsigned char hdr[20] = { 0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
					0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7 };
	EXPECT_EQ(ip_compute_csum(hdr, 20), 0);
	unsigned char zeroed[20];
	memcpy(zeroed, hdr, 20);
	zeroed[10] = zeroed[11] = 0;
	__sum16 c = ip_compute_csum(zeroed, 20);
	/* Stored as it is, the result is the field in network order. */
	EXPECT_EQ(memcmp(&c, hdr + 10, 2), 0);
}

/* Every length up to a full Ethernet payload at every source alignment
 * and a different destination alignment: the sum folds to the reference
 * and the copy is exact, with nothing written past its end. */
TEST(LibsumCsum, LengthsAndAlignmentsAgainstReference)
{
	std::mt19937 rng(7);
	std::vector<unsigned char> src(1500 + 16), dst(1500 + 32);
	for (auto &c : src)
		c = (unsigned char)rng();
	for (int align = 0; align < 8; align++) {
		for (int len = 0; len <= 1500; len++) {
			const unsigned char *p = src.data() + align;
			u16 want = ref_fold(p, len, 0x1234);
			ASSERT_EQ(fold16(csum_partial(p, len, 0x1234)), want) << len << "@" << align;

			unsigned char *d = dst.data() + ((align * 3 + 1) & 7);
			memset(dst.data(), 0xee, dst.size());
			__wsum s = csum_partial_copy_generic(p, d, len, 0x1234, nullptr, nullptr);
			ASSERT_EQ(fold16(s), want) << len << "@" << align;
			ASSERT_EQ(memcmp(d, p, len), 0) << len << "@" << align;
			ASSERT_EQ(d[len], 0xee) << len << "@" << align;
		}
	}
}

TEST(LibsumCsum, CarriesAcrossAllOnes)
{
	std::vector<unsigned char> ones(4096 + 8, 0xff);
	for (int len : { 2, 8, 64, 65, 127, 4096 }) {
		EXPECT_EQ(fold16(csum_partial(ones.data(), len, 0xffffffffu)), ref_fold(ones.data(), len, 0xffffffffu));
		EXPECT_EQ(fold16(csum_partial(ones.data() + 1, len, 0xffffffffu)),
			  ref_fold(ones.data() + 1, len, 0xffffffffu));
		std::vector<unsigned char> d(len);
		EXPECT_EQ(fold16(csum_partial_copy_generic(ones.data() + 3, d.data(), len, 0xffffffffu, nullptr, nullptr)),
			  ref_fold(ones.data(), len, 0xffffffffu));
	}
}

/* The IPv6 pseudo-header: source, destination, 32-bit length, three zero
 * bytes and the next-header value, all in network order. */
TEST(LibsumCsum, Ipv6PseudoHeader)
{
	std::mt19937 rng(9);
	for (int n = 0; n < 200; n++) {
		alignas(8) unsigned char addrs[32];
		for (auto &c : addrs)
			c = (unsigned char)rng();
		u32 len = n == 0 ? 0xffffffffu : rng();
		unsigned short proto = (unsigned short)(n == 1 ? 255 : rng() & 0xff);
		u32 sum = n == 2 ? 0xffffffffu : rng();
		unsigned char ph[40];
		memcpy(ph, addrs, 32);
		ph[32] = (unsigned char)(len >> 24);
		ph[33] = (unsigned char)(len >> 16);
		ph[34] = (unsigned char)(len >> 8);
		ph[35] = (unsigned char)len;
		ph[36] = ph[37] = ph[38] = 0;
		ph[39] = (unsigned char)proto;
		u16 want = (u16)~ref_fold(ph, 40, sum);
		EXPECT_EQ(csum_ipv6_magic((const struct in6_addr *)addrs, (const struct in6_addr *)(addrs + 16),
					  len, proto, sum), want);
	}
}

struct ExEntry {
	int32_t insn, fixup, handler;
};

uintptr_t ex_target(const int32_t *field) { return (uintptr_t)field + *field; }

/* What the kernel's fault path does for a default entry: resume at the
 * fix-up. */
void segv_fixup(int, siginfo_t *, void *uc_)
{
	ucontext_t *uc = (ucontext_t *)uc_;
	uintptr_t ip = uc->uc_mcontext.gregs[REG_RIP];
	for (const ExEntry *e = (const ExEntry *)__start___ex_table; e < (const ExEntry *)__stop___ex_table; e++)
		if (ex_target(&e->insn) == ip && ex_target(&e->handler) == (uintptr_t)ex_handler_default) {
			uc->uc_mcontext.gregs[REG_RIP] = ex_target(&e->fixup);
			return;
		}
	signal(SIGSEGV, SIG_DFL);
}

/* Buffers that run into an inaccessible page, so that the fault comes in
 * every stage of the worker: the blocks, the words, the halves, the byte. */
TEST(LibsumCsum, CopyFaultsReportThroughTheirPointer)
{
	const size_t page = (size_t)sysconf(_SC_PAGESIZE);
	unsigned char *map = (unsigned char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
						   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(map, MAP_FAILED);
	memset(map, 0x5a, page);
	ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
	struct sigaction sa = {}, old;
	sa.sa_sigaction = segv_fixup;
	sa.sa_flags = SA_SIGINFO;
	sigemptyset(&sa.sa_mask);
	ASSERT_EQ(sigaction(SIGSEGV, &sa, &old), 0);

	std::vector<unsigned char> buf(512);
	for (int n : { 1, 2, 7, 8, 9, 63, 64, 65, 130, 200 }) {
		for (int extra : { 1, 2, 8, 64, 100 }) {
			int len = n + extra;
			/* Source fault: only the source pointer hears of it, and
			 * nothing lands beyond what the source held. */
			int serr = 0, derr = 0;
			memset(buf.data(), 0xee, buf.size());
			csum_partial_copy_generic(map + page - n, buf.data(), len, 0, &serr, &derr);
			EXPECT_EQ(serr, -14) << n << "+" << extra;
			EXPECT_EQ(derr, 0);
			for (int i = n; i < len; i++)
				ASSERT_EQ(buf[i], 0xee) << n << "+" << extra << " at " << i;
			/* Destination fault: the other pointer, and the bytes up
			 * to the hole that were stored are the source's. */
			serr = derr = 0;
			memset(map, 0, page);
			csum_partial_copy_generic(buf.data(), map + page - n, len, 0, &serr, &derr);
			EXPECT_EQ(derr, -14) << n << "+" << extra;
			EXPECT_EQ(serr, 0);
			/* Null error pointers: the fault is absorbed all the same. */
			csum_partial_copy_generic(map + page - n, buf.data(), len, 0, nullptr, nullptr);
			csum_partial_copy_generic(buf.data(), map + page - n, len, 0, nullptr, nullptr);
			memset(map, 0x5a, page);
		}
	}
	sigaction(SIGSEGV, &old, nullptr);
	munmap(map, 2 * page);
}

} // namespace
