// Host tests of the x86-64 copy and fill routines.  The .S files are the
// image's own, assembled for the host (the C calling convention is the same);
// their functions are exported as kovra_host_NAME so that they never replace
// the C library's memcpy, memset or memmove.
//
// Beyond the variants themselves, the tests apply the alternative records the
// build emitted (a small stand-in for the boot-time patcher, writing into this
// program's own text) and run every patched form, and they recover from real
// faults inside memcpy_mcsafe_unrolled through its exception-table entries,
// with a SIGSEGV handler in the role of the kernel's fix-up code.
#include <gtest/gtest.h>
#include <self_section.h>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <vector>

#include "host_asm.h"

#include <asm/alternative.h>
#include <asm/cpufeatures.h>

extern "C" {
// The exception-table handler named by the entries of memcpy_mcsafe_unrolled.
// In the kernel, fixup_exception calls it; here the SIGSEGV handler below does
// its work, and this definition only gives the entries an address to check.
bool ex_handler_fault(const void *, void *, int) { return true; }

// Calls fn(a0, a1, a2) with known values in every callee-saved register and
// reports in *bad which of them changed (bits 0-5: rbx, rbp, r12-r15) and
// whether the direction flag was left set (bit 6).
uint64_t abi_probe_call(const void *fn, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t *bad);
}

asm(R"(
	.text
	.globl abi_probe_call
	.type abi_probe_call, @function
abi_probe_call:
	pushq %rbx
	pushq %rbp
	pushq %r12
	pushq %r13
	pushq %r14
	pushq %r15
	pushq %r8
	movq %rdi, %rax
	movq %rsi, %rdi
	movq %rdx, %rsi
	movq %rcx, %rdx
	movabsq $0x1111111111111111, %rbx
	movabsq $0x2222222222222222, %rbp
	movabsq $0x3333333333333333, %r12
	movabsq $0x4444444444444444, %r13
	movabsq $0x5555555555555555, %r14
	movabsq $0x6666666666666666, %r15
	callq *%rax
	xorl %ecx, %ecx
	movabsq $0x1111111111111111, %r8
	cmpq %r8, %rbx
	je 1f
	orl $1, %ecx
1:	movabsq $0x2222222222222222, %r8
	cmpq %r8, %rbp
	je 1f
	orl $2, %ecx
1:	movabsq $0x3333333333333333, %r8
	cmpq %r8, %r12
	je 1f
	orl $4, %ecx
1:	movabsq $0x4444444444444444, %r8
	cmpq %r8, %r13
	je 1f
	orl $8, %ecx
1:	movabsq $0x5555555555555555, %r8
	cmpq %r8, %r14
	je 1f
	orl $16, %ecx
1:	movabsq $0x6666666666666666, %r8
	cmpq %r8, %r15
	je 1f
	orl $32, %ecx
1:	pushfq
	popq %r8
	testl $0x400, %r8d
	jz 1f
	orl $64, %ecx
	cld
1:	popq %r8
	movq %rcx, (%r8)
	popq %r15
	popq %r14
	popq %r13
	popq %r12
	popq %rbp
	popq %rbx
	ret
	.size abi_probe_call, . - abi_probe_call
)");

namespace {

typedef void *(*copy_fn)(void *, const void *, size_t);
typedef void *(*set_fn)(void *, int, size_t);

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kPage = 4096;

uint8_t pattern(size_t i) { return (uint8_t)(i * 131 + (i >> 8) * 7 + 1); }

// Sizes: every size to 300, then sizes around the string-move threshold and
// the block sizes, then a few large ones.
std::vector<size_t> sweep_sizes()
{
	std::vector<size_t> v;
	for (size_t n = 0; n <= 300; n++)
		v.push_back(n);
	for (size_t n : { 511, 512, 513, 679, 680, 681, 1000, 4095, 4096, 4097, 65536 + 13 })
		v.push_back(n);
	return v;
}

// A destination with guard bytes on both sides, and a source, each with
// room for the alignment sweep.  Both start at the same offset from a
// 256-byte boundary, so that the sweep sees the source's low address byte
// both below and above the destination's (memcpy_orig copies backwards in
// the first case).
struct CopyBufs {
	std::vector<uint8_t> src, dst;
	explicit CopyBufs(size_t max) : src(max + 16 + kGuard + 256), dst(max + 16 + 2 * kGuard + 256) {}
	uint8_t *src_at(unsigned align) { return align256(src.data()) + kGuard + align; }
	uint8_t *dst_base() { return align256(dst.data()); }
	static uint8_t *align256(uint8_t *p) { return (uint8_t *)(((uintptr_t)p + 255) & ~(uintptr_t)255); }
};

// Copies n bytes with every source and destination alignment 0..15 and
// checks the copy, the result, both guard areas and the untouched source.
::testing::AssertionResult check_copy(copy_fn fn, CopyBufs &b, size_t n)
{
	for (unsigned sa = 0; sa < 16; sa++) {
		uint8_t *s = b.src_at(sa);
		for (size_t i = 0; i < n; i++)
			s[i] = pattern(i + sa);
		for (unsigned da = 0; da < 16; da++) {
			uint8_t *base = b.dst_base();
			uint8_t *d = base + kGuard + da;
			memset(base, kGuardByte, kGuard + 16 + n + kGuard);
			void *r = fn(d, s, n);
			if (r != d)
				return ::testing::AssertionFailure() << "n=" << n << " sa=" << sa << " da=" << da << ": wrong result";
			for (size_t i = 0; i < n; i++)
				if (d[i] != pattern(i + sa))
					return ::testing::AssertionFailure() << "n=" << n << " sa=" << sa << " da=" << da
									     << ": byte " << i << " wrong";
			for (uint8_t *p = base; p < d; p++)
				if (*p != kGuardByte)
					return ::testing::AssertionFailure() << "n=" << n << " sa=" << sa << " da=" << da
									     << ": stored " << (d - p) << " bytes before dst";
			for (uint8_t *p = d + n; p < d + n + kGuard; p++)
				if (*p != kGuardByte)
					return ::testing::AssertionFailure() << "n=" << n << " sa=" << sa << " da=" << da
									     << ": stored " << (p - d - n) << " bytes after the end";
			for (size_t i = 0; i < n; i++)
				if (s[i] != pattern(i + sa))
					return ::testing::AssertionFailure() << "n=" << n << ": source changed";
		}
	}
	return ::testing::AssertionSuccess();
}

::testing::AssertionResult check_copy_sweep(copy_fn fn)
{
	std::vector<size_t> sizes = sweep_sizes();
	CopyBufs b(sizes.back());
	for (size_t n : sizes) {
		::testing::AssertionResult r = check_copy(fn, b, n);
		if (!r)
			return r;
	}
	return ::testing::AssertionSuccess();
}

::testing::AssertionResult check_set(set_fn fn, std::vector<uint8_t> &buf, size_t n, int c)
{
	uint8_t want = (uint8_t)c;
	uint8_t *base = CopyBufs::align256(buf.data());
	for (unsigned da = 0; da < 16; da++) {
		uint8_t *d = base + kGuard + da;
		memset(base, kGuardByte, kGuard + 16 + n + kGuard);
		for (size_t i = 0; i < n; i++)
			d[i] = (uint8_t)~want;
		void *r = fn(d, c, n);
		if (r != d)
			return ::testing::AssertionFailure() << "n=" << n << " da=" << da << ": wrong result";
		for (size_t i = 0; i < n; i++)
			if (d[i] != want)
				return ::testing::AssertionFailure() << "n=" << n << " da=" << da << " c=" << c
								     << ": byte " << i << " not set";
		for (uint8_t *p = base; p < d; p++)
			if (*p != kGuardByte)
				return ::testing::AssertionFailure() << "n=" << n << " da=" << da << ": stored before dst";
		for (uint8_t *p = d + n; p < d + n + kGuard; p++)
			if (*p != kGuardByte)
				return ::testing::AssertionFailure() << "n=" << n << " da=" << da << ": stored after the end";
	}
	return ::testing::AssertionSuccess();
}

::testing::AssertionResult check_set_sweep(set_fn fn)
{
	std::vector<size_t> sizes = sweep_sizes();
	std::vector<uint8_t> buf(sizes.back() + 16 + 2 * kGuard + 256);
	// 0x1C3: only the low byte of c counts.
	for (int c : { 0x00, 0xFF, 0x5A, 0x1C3 })
		for (size_t n : sizes) {
			::testing::AssertionResult r = check_set(fn, buf, n, c);
			if (!r)
				return r;
		}
	return ::testing::AssertionSuccess();
}

// memmove within one buffer: dst = src + delta, compared with a reference
// move done on a copy.  Only a window around both areas is filled and
// checked; its margins catch stores just outside the destination.
::testing::AssertionResult check_move(copy_fn fn, std::vector<uint8_t> &buf, size_t off, long delta, size_t n)
{
	const size_t margin = 32;
	size_t lo = (delta < 0 ? off + delta : off) - margin;
	size_t hi = (delta < 0 ? off : off + delta) + n + margin;
	if (hi > buf.size() || (long)off + delta < (long)margin)
		return ::testing::AssertionFailure() << "test buffer too small";
	for (size_t i = lo; i < hi; i++)
		buf[i] = pattern(i);
	uint8_t *s = buf.data() + off;
	uint8_t *d = s + delta;
	void *r = fn(d, s, n);
	if (r != d)
		return ::testing::AssertionFailure() << "n=" << n << " delta=" << delta << ": wrong result";
	for (size_t i = lo; i < hi; i++) {
		size_t di = i - (off + delta);
		uint8_t want = di < n ? pattern(off + di) : pattern(i);
		if (buf[i] != want)
			return ::testing::AssertionFailure() << "n=" << n << " off=" << off << " delta=" << delta
							     << ": byte " << (long)i - (long)(off + delta) << " from dst wrong";
	}
	return ::testing::AssertionSuccess();
}

// Distances between source and destination: near ones in both directions
// (every tail and block case overlaps), multiples of 256 (equal low address
// bytes: the string paths) and no overlap.
const long kMoveDeltas[] = { 1, -1, 2, -2, 3, -3, 7, -7, 8, -8, 9, -9, 15, -15, 16, -16, 17, -17,
			     31, -31, 32, -32, 33, -33, 64, -64, 256, -256, 512, -512, 4096, -4096 };

::testing::AssertionResult check_move_sweep(copy_fn fn)
{
	std::vector<uint8_t> buf(3 * 4096 + 600);
	const size_t mid = 4096 + 300;
	std::vector<size_t> sizes = sweep_sizes();
	sizes.pop_back(); // 64 KiB adds time, not cases
	for (size_t n : sizes)
		for (long delta : kMoveDeltas) {
			if (n > 1000 && labs(delta) < 256)
				continue;
			for (unsigned sa = 0; sa < 16; sa += (n > 300 ? 5 : 1)) {
				::testing::AssertionResult r = check_move(fn, buf, mid + sa, delta, n);
				if (!r)
					return r;
			}
		}
	return ::testing::AssertionSuccess();
}

// --------------------------------------------------------------- variants

struct CopyCase {
	const char *name;
	copy_fn fn;
};

const CopyCase kCopies[] = {
	{ "memcpy", kovra_host_memcpy },
	{ "__memcpy", kovra_host___memcpy },
	{ "memcpy_orig", kovra_host_memcpy_orig },
	{ "memcpy_erms", kovra_host_memcpy_erms },
	{ "memmove", kovra_host_memmove },
	{ "__memmove", kovra_host___memmove },
	{ "memcpy_mcsafe_unrolled",
	  [](void *d, const void *s, size_t n) -> void * {
		  return kovra_host_memcpy_mcsafe_unrolled(d, s, n) == 0 ? d : nullptr;
	  } },
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

class CopyVariant : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyVariant, EverySizeAndAlignmentCopiesExactly)
{
	EXPECT_TRUE(check_copy_sweep(GetParam().fn));
}

INSTANTIATE_TEST_SUITE_P(Memops, CopyVariant, ::testing::ValuesIn(kCopies),
			 [](const ::testing::TestParamInfo<CopyCase> &i) { return std::string(i.param.name); });

struct SetCase {
	const char *name;
	set_fn fn;
};

const SetCase kSets[] = {
	{ "memset", kovra_host_memset },
	{ "__memset", kovra_host___memset },
	{ "memset_orig", kovra_host_memset_orig },
	{ "memset_erms", kovra_host_memset_erms },
};

void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

class SetVariant : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetVariant, EverySizeAndAlignmentFillsExactly)
{
	EXPECT_TRUE(check_set_sweep(GetParam().fn));
}

INSTANTIATE_TEST_SUITE_P(Memops, SetVariant, ::testing::ValuesIn(kSets),
			 [](const ::testing::TestParamInfo<SetCase> &i) { return std::string(i.param.name); });

TEST(Memmove, OverlapInBothDirections)
{
	EXPECT_TRUE(check_move_sweep(kovra_host_memmove));
}

TEST(Memmove, NamedOverlapCases)
{
	std::vector<uint8_t> buf(8192);
	// dst = src + 1 needs a backward copy; dst = src - 1 a forward one.
	EXPECT_TRUE(check_move(kovra_host_memmove, buf, 1000, 1, 100));
	EXPECT_TRUE(check_move(kovra_host_memmove, buf, 1000, -1, 100));
	// Same low address byte, 1000 bytes: the word-string path, whose last
	// (or first) 0-7 bytes come from the word saved before the copy.
	EXPECT_TRUE(check_move(kovra_host_memmove, buf, 1003, 256, 1000));
	EXPECT_TRUE(check_move(kovra_host_memmove, buf, 1003, -256, 1000));
	EXPECT_TRUE(check_move(kovra_host_memmove, buf, 1003, 256, 1001));
	EXPECT_TRUE(check_move(kovra_host_memmove, buf, 1003, -256, 1007));
	// Identical areas.
	EXPECT_TRUE(check_move(kovra_host_memmove, buf, 1000, 0, 1000));
	EXPECT_TRUE(check_move(kovra_host_memmove, buf, 1000, 0, 17));
}

// ------------------------------------------------------------------ pages

struct PageBufs {
	uint8_t *mem; // guard page, page, guard page
	PageBufs() { mem = (uint8_t *)aligned_alloc(kPage, 3 * kPage); }
	~PageBufs() { free(mem); }
	uint8_t *page() { return mem + kPage; }
	void fill(uint8_t seed)
	{
		for (size_t i = 0; i < 3 * kPage; i++)
			mem[i] = (uint8_t)(pattern(i) ^ seed);
	}
	bool guards_intact(uint8_t seed)
	{
		for (size_t i = 0; i < kPage; i++)
			if (mem[i] != (uint8_t)(pattern(i) ^ seed) ||
			    mem[2 * kPage + i] != (uint8_t)(pattern(2 * kPage + i) ^ seed))
				return false;
		return true;
	}
};

struct ClearCase {
	const char *name;
	void (*fn)(void *);
};

void PrintTo(const ClearCase &c, std::ostream *os) { *os << c.name; }

class ClearPageVariant : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearPageVariant, ZeroesExactlyOnePage)
{
	PageBufs b;
	b.fill(0x3C);
	GetParam().fn(b.page());
	for (size_t i = 0; i < kPage; i++)
		ASSERT_EQ(b.page()[i], 0) << i;
	EXPECT_TRUE(b.guards_intact(0x3C));
}

const ClearCase kClears[] = {
	{ "clear_page", kovra_host_clear_page },
	{ "clear_page_orig", kovra_host_clear_page_orig },
	{ "clear_page_c_e", kovra_host_clear_page_c_e },
};

INSTANTIATE_TEST_SUITE_P(Memops, ClearPageVariant, ::testing::ValuesIn(kClears),
			 [](const ::testing::TestParamInfo<ClearCase> &i) { return std::string(i.param.name); });

struct CopyPageCase {
	const char *name;
	void (*fn)(void *, void *);
};

void PrintTo(const CopyPageCase &c, std::ostream *os) { *os << c.name; }

class CopyPageVariant : public ::testing::TestWithParam<CopyPageCase> {};

TEST_P(CopyPageVariant, CopiesExactlyOnePage)
{
	PageBufs from, to;
	from.fill(0x11);
	to.fill(0x77);
	GetParam().fn(to.page(), from.page());
	EXPECT_EQ(memcmp(to.page(), from.page(), kPage), 0);
	EXPECT_TRUE(to.guards_intact(0x77));
	EXPECT_TRUE(from.guards_intact(0x11));
}

const CopyPageCase kCopyPages[] = {
	{ "copy_page", kovra_host_copy_page },
	{ "copy_page_regs", kovra_host_copy_page_regs },
};

INSTANTIATE_TEST_SUITE_P(Memops, CopyPageVariant, ::testing::ValuesIn(kCopyPages),
			 [](const ::testing::TestParamInfo<CopyPageCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- MMIO copy

TEST(Iowrite32Copy, CopiesCountWordsOnly)
{
	uint32_t from[16], to[20];
	for (int i = 0; i < 16; i++)
		from[i] = 0x01020304u * (i + 1);
	for (uint32_t &w : to)
		w = 0xdeadbeef;
	kovra_host___iowrite32_copy(&to[1], from, 16);
	EXPECT_EQ(to[0], 0xdeadbeefu);
	EXPECT_EQ(memcmp(&to[1], from, sizeof(from)), 0);
	EXPECT_EQ(to[17], 0xdeadbeefu);
	kovra_host___iowrite32_copy(&to[1], from, 0);
	EXPECT_EQ(memcmp(&to[1], from, sizeof(from)), 0);
}

TEST(Iowrite32Copy, WritesWordsInAscendingOrder)
{
	// Destination one word above the source: an ascending word-by-word copy
	// reads each word just after storing it, so the first word ends up in
	// every slot; any other order leaves some of the original words.
	uint32_t buf[10];
	for (int i = 0; i < 10; i++)
		buf[i] = 100 + i;
	kovra_host___iowrite32_copy(&buf[1], &buf[0], 8);
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(buf[i], 100u) << i;
	EXPECT_EQ(buf[9], 109u);
}

// ------------------------------------------------------- calling convention

struct AbiCase {
	const char *name;
	const void *fn;
	long dst_off, src_off; // into one shared buffer
	uint64_t arg2;
};

void PrintTo(const AbiCase &c, std::ostream *os) { *os << c.name; }

class CallingConvention : public ::testing::TestWithParam<AbiCase> {};

TEST_P(CallingConvention, KeepsCalleeSavedRegistersAndDirectionFlag)
{
	const AbiCase &c = GetParam();
	uint8_t *buf = (uint8_t *)aligned_alloc(kPage, 4 * kPage);
	memset(buf, 0x42, 4 * kPage);
	uint64_t bad = ~0ull;
	abi_probe_call(c.fn, (uint64_t)(buf + kPage + c.dst_off), (uint64_t)(buf + kPage + c.src_off), c.arg2, &bad);
	EXPECT_EQ(bad, 0u) << "bits: 0-5 rbx rbp r12 r13 r14 r15, 6 direction flag";
	free(buf);
}

const AbiCase kAbiCases[] = {
	{ "memcpy", (const void *)kovra_host_memcpy, 0, 2048, 1000 },
	{ "memcpy_orig_fwd", (const void *)kovra_host_memcpy_orig, 0, 2048, 1000 },
	{ "memcpy_orig_bwd", (const void *)kovra_host_memcpy_orig, 2048 + 0x20, 0x10, 1000 },
	{ "memcpy_erms", (const void *)kovra_host_memcpy_erms, 0, 2048, 1000 },
	{ "memmove_string_bwd", (const void *)kovra_host_memmove, 256, 0, 1000 },
	{ "memmove_string_fwd", (const void *)kovra_host_memmove, 0, 256, 1000 },
	{ "memmove_regs_bwd", (const void *)kovra_host_memmove, 1, 0, 1000 },
	{ "memmove_tail", (const void *)kovra_host_memmove, 1, 0, 31 },
	{ "memset", (const void *)kovra_host_memset, 3, 0, 1000 },
	{ "memset_orig", (const void *)kovra_host_memset_orig, 3, 0, 1000 },
	{ "memset_erms", (const void *)kovra_host_memset_erms, 3, 0, 1000 },
	{ "clear_page", (const void *)kovra_host_clear_page, 0, 0, 0 },
	{ "clear_page_orig", (const void *)kovra_host_clear_page_orig, 0, 0, 0 },
	{ "clear_page_c_e", (const void *)kovra_host_clear_page_c_e, 0, 0, 0 },
	{ "copy_page", (const void *)kovra_host_copy_page, 0, kPage, 0 },
	{ "copy_page_regs", (const void *)kovra_host_copy_page_regs, 0, kPage, 0 },
	{ "mcsafe", (const void *)kovra_host_memcpy_mcsafe_unrolled, 5, 2048 + 3, 1000 },
	{ "iowrite32_copy", (const void *)kovra_host___iowrite32_copy, 0, 2048, 250 },
};

INSTANTIATE_TEST_SUITE_P(Memops, CallingConvention, ::testing::ValuesIn(kAbiCases),
			 [](const ::testing::TestParamInfo<AbiCase> &i) { return std::string(i.param.name); });

// ------------------------------------------------------------ alternatives

// The .altinstructions section of this program, located through its own
// section headers (the name is not a C identifier, so the linker provides
// no bounds for it).
struct AltTable {
	const alt_instr *begin = nullptr, *end = nullptr;
};

AltTable find_alt_table()
{
	auto sec = find_section(".altinstructions");
	AltTable t;
	if (sec.first) {
		t.begin = (const alt_instr *)sec.first;
		t.end = (const alt_instr *)(sec.first + sec.second);
	}
	return t;
}

const uint8_t *jump_target(const uint8_t *insn)
{
	int32_t disp;
	memcpy(&disp, insn + 1, 4);
	return insn + 5 + disp;
}

// A stand-in for the boot-time patcher: applies the records whose capability
// is in `caps`, in table order, and puts the original bytes back when it goes
// out of scope.
class Patcher {
public:
	Patcher(const AltTable &t, const std::vector<int> &caps)
	{
		for (const alt_instr *a = t.begin; a < t.end; a++) {
			bool have = false;
			for (int c : caps)
				have |= a->cpuid == c;
			if (!have)
				continue;
			uint8_t *site = alt_instr_site(a);
			const uint8_t *repl = alt_instr_replacement(a);
			uint8_t insn[256];
			memcpy(insn, repl, a->replacementlen);
			// A relative jump or call copied to the site keeps its target.
			if (a->replacementlen == 5 && (insn[0] == 0xe9 || insn[0] == 0xe8)) {
				int32_t disp;
				memcpy(&disp, insn + 1, 4);
				disp += (int32_t)(repl - site);
				memcpy(insn + 1, &disp, 4);
			}
			memset(insn + a->replacementlen, 0x90, a->instrlen - a->replacementlen);
			Saved s;
			s.site = site;
			s.len = a->instrlen;
			memcpy(s.bytes, site, s.len);
			saved_.push_back(s);
			write(site, insn, a->instrlen);
		}
	}
	~Patcher()
	{
		for (size_t i = saved_.size(); i-- > 0;)
			write(saved_[i].site, saved_[i].bytes, saved_[i].len);
	}
	bool ok() const { return ok_; }

private:
	struct Saved {
		uint8_t *site;
		uint8_t bytes[256];
		size_t len;
	};
	void write(uint8_t *site, const uint8_t *bytes, size_t len)
	{
		uintptr_t lo = (uintptr_t)site & ~(kPage - 1);
		uintptr_t hi = ((uintptr_t)site + len + kPage - 1) & ~(kPage - 1);
		if (mprotect((void *)lo, hi - lo, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
			ok_ = false;
			return;
		}
		memcpy(site, bytes, len);
		mprotect((void *)lo, hi - lo, PROT_READ | PROT_EXEC);
	}
	std::vector<Saved> saved_;
	bool ok_ = true;
};

class Alternatives : public ::testing::Test {
protected:
	static void SetUpTestSuite() { table_ = find_alt_table(); }
	static AltTable table_;
	void SetUp() override { ASSERT_NE(table_.begin, nullptr) << "no .altinstructions section found"; }
};
AltTable Alternatives::table_;

TEST_F(Alternatives, RecordsDescribeTheSites)
{
	struct Site {
		const void *entry;
		const void *generic; // jump target of the unpatched site
		int nrecords;
	};
	const Site sites[] = {
		{ (const void *)kovra_host_memcpy, (const void *)kovra_host_memcpy_orig, 2 },
		{ (const void *)kovra_host_memset, (const void *)kovra_host_memset_orig, 2 },
		{ (const void *)kovra_host_clear_page, (const void *)kovra_host_clear_page_orig, 2 },
		{ (const void *)kovra_host_copy_page, (const void *)kovra_host_copy_page_regs, 1 },
	};
	int memmove_records = 0;
	ASSERT_EQ(table_.end - table_.begin, 8);
	for (const alt_instr *a = table_.begin; a < table_.end; a++) {
		EXPECT_TRUE(a->cpuid == X86_FEATURE_REP_GOOD || a->cpuid == X86_FEATURE_ERMS) << a->cpuid;
		EXPECT_LE(a->replacementlen, a->instrlen);
		EXPECT_LE(a->padlen, a->instrlen);
		const uint8_t *site = alt_instr_site(a);
		for (unsigned i = a->instrlen - a->padlen; i < a->instrlen; i++)
			EXPECT_EQ(site[i], 0x90) << "padding of the site must be single-byte NOPs";
		bool known = false;
		for (const Site &s : sites)
			if (site == s.entry) {
				known = true;
				// The entry starts with a 5-byte jump to the generic variant.
				EXPECT_EQ(a->instrlen, 5);
				EXPECT_EQ(a->padlen, 0);
				EXPECT_EQ(site[0], 0xe9);
				EXPECT_EQ(jump_target(site), s.generic);
			}
		if (!known) {
			// memmove's site: nothing but padding until patched.
			EXPECT_GT((const void *)site, (const void *)kovra_host_memmove);
			EXPECT_LT((const void *)site, (const void *)((const uint8_t *)kovra_host_memmove + 64));
			EXPECT_EQ(a->cpuid, X86_FEATURE_ERMS);
			EXPECT_EQ(a->padlen, a->instrlen);
			memmove_records++;
		}
	}
	EXPECT_EQ(memmove_records, 1);
	for (const Site &s : sites) {
		int n = 0;
		int last = -1;
		for (const alt_instr *a = table_.begin; a < table_.end; a++)
			if (alt_instr_site(a) == s.entry) {
				n++;
				EXPECT_GT(a->cpuid, last) << "the ERMS record must follow the rep_good one";
				last = a->cpuid;
			}
		EXPECT_EQ(n, s.nrecords);
	}
}

TEST_F(Alternatives, ErmsWinsOverRepGood)
{
	Patcher p(table_, { X86_FEATURE_REP_GOOD, X86_FEATURE_ERMS });
	if (!p.ok())
		GTEST_SKIP() << "this system does not let the program write its own text";
	const uint8_t *site = (const uint8_t *)kovra_host_memcpy;
	ASSERT_EQ(site[0], 0xe9);
	EXPECT_EQ(jump_target(site), (const void *)kovra_host_memcpy_erms);
	site = (const uint8_t *)kovra_host_memset;
	ASSERT_EQ(site[0], 0xe9);
	EXPECT_EQ(jump_target(site), (const void *)kovra_host_memset_erms);
	site = (const uint8_t *)kovra_host_clear_page;
	ASSERT_EQ(site[0], 0xe9);
	EXPECT_EQ(jump_target(site), (const void *)kovra_host_clear_page_c_e);
}

class PatchedForms : public Alternatives, public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(PatchedForms, EveryEntryPointStillCopiesAndFills)
{
	Patcher p(table_, GetParam());
	if (!p.ok())
		GTEST_SKIP() << "this system does not let the program write its own text";
	EXPECT_TRUE(check_copy_sweep(kovra_host_memcpy));
	EXPECT_TRUE(check_set_sweep(kovra_host_memset));
	EXPECT_TRUE(check_copy_sweep(kovra_host_memmove));
	EXPECT_TRUE(check_move_sweep(kovra_host_memmove));

	PageBufs page, from;
	page.fill(0x3C);
	kovra_host_clear_page(page.page());
	for (size_t i = 0; i < kPage; i++)
		ASSERT_EQ(page.page()[i], 0) << i;
	EXPECT_TRUE(page.guards_intact(0x3C));
	from.fill(0x11);
	page.fill(0x77);
	kovra_host_copy_page(page.page(), from.page());
	EXPECT_EQ(memcmp(page.page(), from.page(), kPage), 0);
	EXPECT_TRUE(page.guards_intact(0x77));

	uint64_t bad = ~0ull;
	std::vector<uint8_t> buf(4096);
	abi_probe_call((const void *)kovra_host_memmove, (uint64_t)(buf.data() + 256), (uint64_t)buf.data(), 1000, &bad);
	EXPECT_EQ(bad, 0u);
}

INSTANTIATE_TEST_SUITE_P(Memops, PatchedForms,
			 ::testing::Values(std::vector<int>{ X86_FEATURE_REP_GOOD }, std::vector<int>{ X86_FEATURE_ERMS },
					   std::vector<int>{ X86_FEATURE_REP_GOOD, X86_FEATURE_ERMS }),
			 [](const ::testing::TestParamInfo<std::vector<int>> &i) {
				 std::string s;
				 for (int c : i.param)
					 s += c == X86_FEATURE_ERMS ? "erms" : "rep_good";
				 return s;
			 });

// --------------------------------------------- machine-check-safe copy faults

struct ExEntry {
	int32_t insn, fixup, handler;
};
static_assert(sizeof(ExEntry) == 12);

uintptr_t ex_target(const int32_t *field) { return (uintptr_t)field + *field; }

// What fixup_exception does in the kernel for an entry whose handler is
// ex_handler_fault: trap number into AX, resume at the fix-up.
sig_atomic_t fixups_taken;
void segv_fixup(int, siginfo_t *, void *uc_)
{
	ucontext_t *uc = (ucontext_t *)uc_;
	uintptr_t ip = uc->uc_mcontext.gregs[REG_RIP];
	const ExEntry *e = (const ExEntry *)__start___ex_table;
	const ExEntry *end = (const ExEntry *)__stop___ex_table;
	for (; e < end; e++)
		if (ex_target(&e->insn) == ip && ex_target(&e->handler) == (uintptr_t)ex_handler_fault) {
			uc->uc_mcontext.gregs[REG_RAX] = 14;
			uc->uc_mcontext.gregs[REG_RIP] = ex_target(&e->fixup);
			fixups_taken++;
			return;
		}
	signal(SIGSEGV, SIG_DFL); // not ours: fault again, for real
}

TEST(McsafeCopy, ExceptionTableCoversItsLoadsOnly)
{
	const ExEntry *e = (const ExEntry *)__start___ex_table;
	const ExEntry *end = (const ExEntry *)__stop___ex_table;
	ASSERT_EQ(end - e, 11); // alignment bytes, eight block words, word, byte
	uintptr_t fn = (uintptr_t)kovra_host_memcpy_mcsafe_unrolled;
	uintptr_t fixup = ex_target(&e->fixup);
	for (; e < end; e++) {
		uintptr_t insn = ex_target(&e->insn);
		EXPECT_GT(insn, fn);
		EXPECT_LT(insn, fn + 512);
		EXPECT_EQ(ex_target(&e->fixup), fixup);
		EXPECT_EQ(ex_target(&e->handler), (uintptr_t)ex_handler_fault);
	}
	EXPECT_GT(fixup, fn);
	EXPECT_LT(fixup, fn + 512);
}

TEST(McsafeCopy, FaultingSourceReturnsEfaultWithoutOverrun)
{
	// Source areas that end in an inaccessible page: the fault may come in
	// the alignment bytes, a 64-byte block, the word loop or the byte loop.
	uint8_t *map = (uint8_t *)mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(map, MAP_FAILED);
	for (size_t i = 0; i < kPage; i++)
		map[i] = pattern(i);
	ASSERT_EQ(mprotect(map + kPage, kPage, PROT_NONE), 0);

	struct sigaction sa = {}, old;
	sa.sa_sigaction = segv_fixup;
	sa.sa_flags = SA_SIGINFO;
	sigemptyset(&sa.sa_mask);
	ASSERT_EQ(sigaction(SIGSEGV, &sa, &old), 0);

	std::vector<uint8_t> dst(400 + 2 * kGuard);
	int faults_expected = 0;
	for (size_t before = 0; before <= 140; before++)	  // readable bytes before the hole
		for (size_t n = before + 1; n <= before + 80; n++) { // each range reaches into it
			const uint8_t *src = map + kPage - before;
			memset(dst.data(), kGuardByte, dst.size());
			int r = kovra_host_memcpy_mcsafe_unrolled(dst.data() + kGuard, src, n);
			faults_expected++;
			ASSERT_EQ(r, -14) << "before=" << before << " n=" << n;
			for (size_t i = 0; i < kGuard; i++)
				ASSERT_EQ(dst[i], kGuardByte);
			for (size_t i = kGuard + n; i < dst.size(); i++)
				ASSERT_EQ(dst[i], kGuardByte) << "before=" << before << " n=" << n;
			// Whatever was stored came from the source.
			for (size_t i = 0; i < n && i < before; i++) {
				uint8_t v = dst[kGuard + i];
				ASSERT_TRUE(v == kGuardByte || v == src[i]);
			}
		}
	// Ranges that end exactly at the hole are copied whole.
	for (size_t n = 0; n <= 140; n++) {
		memset(dst.data(), kGuardByte, dst.size());
		ASSERT_EQ(kovra_host_memcpy_mcsafe_unrolled(dst.data() + kGuard, map + kPage - n, n), 0);
		ASSERT_EQ(memcmp(dst.data() + kGuard, map + kPage - n, n), 0);
	}
	sigaction(SIGSEGV, &old, nullptr);
	EXPECT_EQ(fixups_taken, faults_expected);
	munmap(map, 2 * kPage);
}

} // namespace
