// Alternatives: the records the C++ macros emit, the choice of NOPs, and
// the patching of sites in ordinary memory with chosen capability words;
// LOCK-prefix switching; live changes through a breakpoint.
#include <gtest/gtest.h>
#include <self_section.h>

#include "shim/patching_env.h"

#include <kovra/cpumask.h>
#include <kovra/mutex.h>
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/ptrace.h>
#include <asm/text-patching.h>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace kovra;

namespace kovra {
extern int host_warn_count;
}

namespace {

using Bytes = std::vector<u8>;

const Bytes kP6Nop7 = { 0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00 };

void set_caps(std::initializer_list<int> bits)
{
	memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
	for (int b : bits)
		set_cpu_cap(&boot_cpu_data, b);
}

// One area holding the records, then the site, then the replacements, so
// that the relative offsets of the records are those of real tables.
class AltImage {
public:
	static constexpr size_t kSite = 64, kRepl = 128, kSize = 512;

	AltImage(const Bytes &site) : mem_((u8 *)aligned_alloc(64, kSize))
	{
		memset(mem_, 0xcc, kSize);
		memcpy(this->site(), site.data(), site.size());
		site_len_ = site.size();
	}
	~AltImage() { free(mem_); }

	u8 *site() { return mem_ + kSite; }
	Bytes site_bytes() { return Bytes(site(), site() + site_len_); }

	// A replacement at replacement offset `at` from the replacement area,
	// for capability bit cpuid; padlen is the site's trailing 0x90s.
	void add(const Bytes &repl, u16 cpuid, u8 padlen, size_t at = 0, u8 instrlen = 0)
	{
		u8 *r = mem_ + kRepl + at;
		memcpy(r, repl.data(), repl.size());
		alt_instr a;
		a.instr_offset = 0;
		a.repl_offset = 0;
		a.cpuid = cpuid;
		a.instrlen = instrlen ? instrlen : (u8)site_len_;
		a.replacementlen = (u8)repl.size();
		a.padlen = padlen;
		alt_instr *rec = records() + count_++;
		memcpy(rec, &a, sizeof(a));
		rec->instr_offset = (s32)(site() - (u8 *)&rec->instr_offset);
		rec->repl_offset = (s32)(r - (u8 *)&rec->repl_offset);
	}
	u8 *replacement(size_t at = 0) { return mem_ + kRepl + at; }

	void apply() { apply_alternatives(records(), records() + count_); }

private:
	alt_instr *records() { return (alt_instr *)mem_; }
	u8 *mem_;
	size_t site_len_ = 0;
	int count_ = 0;
};

class Alternatives : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_patching.reset();
		ideal_nops = p6_nops;
		set_caps({});
	}
};

TEST_F(Alternatives, RecordLayout)
{
	EXPECT_EQ(sizeof(alt_instr), 13u);
	EXPECT_EQ(offsetof(alt_instr, cpuid), 8u);
	EXPECT_EQ(offsetof(alt_instr, padlen), 12u);
}

TEST_F(Alternatives, PresentFeatureCopiesReplacementAndPadsWithIdealNops)
{
	// A 2-byte replacement in a 9-byte site: 7 bytes of NOPs, one P6 NOP.
	AltImage img(Bytes(9, 0x90));
	img.add({ 0x0f, 0x0b }, X86_FEATURE_ERMS, 9);
	set_caps({ X86_FEATURE_ERMS });
	img.apply();
	Bytes want = { 0x0f, 0x0b };
	want.insert(want.end(), kP6Nop7.begin(), kP6Nop7.end());
	EXPECT_EQ(img.site_bytes(), want);
	ASSERT_EQ(host_patching.early_pokes.size(), 1u);
	EXPECT_EQ(host_patching.early_pokes[0].bytes.size(), 9u);
}

TEST_F(Alternatives, AbsentFeatureOptimisesOnlyPaddingAfterANop)
{
	struct Case {
		Bytes site;
		u8 padlen;
		Bytes want;
	} cases[] = {
		// Only padding: the whole site becomes long NOPs.
		{ Bytes(7, 0x90), 7, kP6Nop7 },
		// The generic code does not start with 0x90: left alone.
		{ { 0xe9, 0, 0, 0, 0, 0x90, 0x90 }, 2, { 0xe9, 0, 0, 0, 0, 0x90, 0x90 } },
		// One byte of padding is already the best NOP.
		{ { 0x90, 0x90 }, 1, { 0x90, 0x90 } },
		{ { 0x90, 0x90 }, 0, { 0x90, 0x90 } },
		// A NOP followed by padding: only the padding is rewritten.
		{ { 0x90, 0x90, 0x90, 0x90 }, 3, { 0x90, 0x0f, 0x1f, 0x00 } },
	};
	for (const Case &c : cases) {
		AltImage img(c.site);
		img.add({ 0xcc }, X86_FEATURE_ERMS, c.padlen);
		img.apply();
		EXPECT_EQ(img.site_bytes(), c.want);
	}
	EXPECT_TRUE(host_patching.early_pokes.empty());
}

TEST_F(Alternatives, LastApplicableRecordWins)
{
	struct Case {
		std::initializer_list<int> caps;
		u8 want;
	} cases[] = {
		{ {}, 0xaa },
		{ { X86_FEATURE_REP_GOOD }, 0x11 },
		{ { X86_FEATURE_ERMS }, 0x22 },
		{ { X86_FEATURE_REP_GOOD, X86_FEATURE_ERMS }, 0x22 },
	};
	for (const Case &c : cases) {
		AltImage img({ 0xaa, 0x90 });
		img.add({ 0x11, 0x90 }, X86_FEATURE_REP_GOOD, 1, 0);
		img.add({ 0x22, 0x90 }, X86_FEATURE_ERMS, 1, 16);
		set_caps(c.caps);
		img.apply();
		EXPECT_EQ(img.site()[0], c.want);
	}
}

TEST_F(Alternatives, BugWordBitsSelectToo)
{
	AltImage img({ 0xaa });
	img.add({ 0xbb }, X86_BUG(3), 0);
	set_caps({ X86_BUG(3) });
	img.apply();
	EXPECT_EQ(img.site()[0], 0xbb);
}

s32 rel32_at(const u8 *p)
{
	s32 d;
	memcpy(&d, p, 4);
	return d;
}

TEST_F(Alternatives, CallKeepsItsTarget)
{
	AltImage img(Bytes(5, 0x90));
	u8 *target = img.site() + 300;
	s32 disp = (s32)(target - (img.replacement() + 5));
	Bytes call = { 0xe8, 0, 0, 0, 0 };
	memcpy(&call[1], &disp, 4);
	img.add(call, X86_FEATURE_ERMS, 5);
	set_caps({ X86_FEATURE_ERMS });
	img.apply();
	EXPECT_EQ(img.site()[0], 0xe8);
	EXPECT_EQ(img.site() + 5 + rel32_at(img.site() + 1), target);
}

TEST_F(Alternatives, JumpIsRecomputedAndShortenedWhenItReaches)
{
	struct Case {
		ptrdiff_t target; // from the site's start
		bool short_form;
	} cases[] = {
		{ 0, true }, { 2, true }, { 100, true }, { 129, true }, { 130, false },
		{ 200, false }, { -1, false }, { -10, false },
	};
	for (const Case &c : cases) {
		AltImage img(Bytes(5, 0x90));
		u8 *target = img.site() + c.target;
		s32 disp = (s32)(target - (img.replacement() + 5));
		Bytes jmp = { 0xe9, 0, 0, 0, 0 };
		memcpy(&jmp[1], &disp, 4);
		img.add(jmp, X86_FEATURE_ERMS, 5);
		set_caps({ X86_FEATURE_ERMS });
		img.apply();
		const u8 *s = img.site();
		if (c.short_form) {
			EXPECT_EQ(s[0], 0xeb) << c.target;
			EXPECT_EQ(s + 2 + (s8)s[1], target) << c.target;
			EXPECT_EQ(Bytes(s + 2, s + 5), Bytes({ 0x0f, 0x1f, 0x00 }));
		} else {
			EXPECT_EQ(s[0], 0xe9) << c.target;
			EXPECT_EQ(s + 5 + rel32_at(s + 1), target) << c.target;
		}
		EXPECT_EQ(host_patching.early_pokes.back().bytes.size(), 5u);
	}
}

TEST_F(Alternatives, BrokenRecordsAreFatal)
{
	EXPECT_DEATH(
		{
			AltImage img(Bytes(4, 0x90));
			img.add({ 0x90 }, X86_FEATURE_ERMS, 0, 0, 255);
			img.apply();
		},
		"kernel BUG");
	EXPECT_DEATH(
		{
			AltImage img(Bytes(4, 0x90));
			img.add({ 0x90 }, ALT_CPUID_LIMIT, 0);
			img.apply();
		},
		"kernel BUG");
}

// ------------------------------------------------------------------ NOPs

TEST_F(Alternatives, NopTablesHoldEveryLength)
{
	for (const unsigned char *const *t : { p6_nops, k8_nops }) {
		EXPECT_EQ(t[0], nullptr);
		EXPECT_EQ(t[1][0], 0x90);
	}
	EXPECT_EQ(Bytes(p6_nops[8], p6_nops[8] + 8), Bytes({ 0x0f, 0x1f, 0x84, 0, 0, 0, 0, 0 }));
	EXPECT_EQ(Bytes(p6_nops[NOP_ATOMIC5], p6_nops[NOP_ATOMIC5] + 5), Bytes({ 0x0f, 0x1f, 0x44, 0, 0 }));
	EXPECT_EQ(Bytes(k8_nops[5], k8_nops[5] + 5), Bytes({ 0x66, 0x66, 0x90, 0x66, 0x90 }));
	EXPECT_EQ(Bytes(k8_nops[8], k8_nops[8] + 8), Bytes({ 0x66, 0x66, 0x66, 0x90, 0x66, 0x66, 0x66, 0x90 }));
	EXPECT_EQ(Bytes(k8_nops[NOP_ATOMIC5], k8_nops[NOP_ATOMIC5] + 5), Bytes({ 0x66, 0x66, 0x66, 0x66, 0x90 }));
}

TEST_F(Alternatives, AddNopsTakesTheLongestThatFits)
{
	u8 buf[20];
	memset(buf, 0xcc, sizeof(buf));
	add_nops(buf, 19);
	Bytes want(p6_nops[8], p6_nops[8] + 8);
	want.insert(want.end(), p6_nops[8], p6_nops[8] + 8);
	want.insert(want.end(), p6_nops[3], p6_nops[3] + 3);
	EXPECT_EQ(Bytes(buf, buf + 19), want);
	EXPECT_EQ(buf[19], 0xcc);
}

TEST_F(Alternatives, IdealNopsByVendorFamilyAndModel)
{
	struct Case {
		u8 vendor, family, model;
		const unsigned char *const *want;
	} cases[] = {
		{ 0, 6, 0x0e, p6_nops }, { 0, 6, 0x0f, k8_nops }, { 0, 6, 0x1c, p6_nops },
		{ 0, 6, 0x26, p6_nops }, { 0, 6, 0x27, p6_nops }, { 0, 6, 0x2f, k8_nops },
		{ 0, 6, 0x30, p6_nops }, { 0, 0xf, 0x20, p6_nops }, { 2, 0xf, 0x6b, k8_nops },
		{ 2, 0x10, 0, p6_nops }, { 2, 0x17, 0x31, p6_nops }, { 5, 6, 0x0f, k8_nops },
		{ 255, 6, 0, k8_nops },
	};
	for (const Case &c : cases) {
		boot_cpu_data.x86_vendor = c.vendor;
		boot_cpu_data.x86 = c.family;
		boot_cpu_data.x86_model = c.model;
		arch_init_ideal_nops();
		EXPECT_EQ(ideal_nops, c.want) << (int)c.vendor << " " << (int)c.family << " " << (int)c.model;
	}
}

TEST_F(Alternatives, SevenByteGapOnK8IsTwoNops)
{
	ideal_nops = k8_nops;
	AltImage img(Bytes(9, 0x90));
	img.add({ 0x0f, 0x0b }, X86_FEATURE_ERMS, 9);
	set_caps({ X86_FEATURE_ERMS });
	img.apply();
	EXPECT_EQ(img.site_bytes(), Bytes({ 0x0f, 0x0b, 0x66, 0x66, 0x66, 0x90, 0x66, 0x66, 0x90 }));
}

// ------------------------------------------ the records of the C++ macros

struct AltTable {
	const alt_instr *begin = nullptr, *end = nullptr;
};


// Sites that are only assembled, never run: the labels mark them.
extern "C" const u8 alt_one_site[], alt_one_end[], alt_two_site[], alt_two_end[];

[[gnu::used]] void emit_sites()
{
	__asm__ __volatile__(".globl alt_one_site\nalt_one_site:\n\t"
			     ALTERNATIVE("nop", "xchg %%ax, %%ax; lfence", X86_FEATURE_ERMS)
			     ".globl alt_one_end\nalt_one_end:\n" ::: "memory");
	__asm__ __volatile__(".globl alt_two_site\nalt_two_site:\n\t"
			     ALTERNATIVE_2("movl $1, %%eax", "ud2", X86_FEATURE_REP_GOOD,
					   "movabsq $2, %%rax; nop", X86_FEATURE_ERMS)
			     ".globl alt_two_end\nalt_two_end:\n" ::: "rax", "memory");
}

TEST(AlternativeMacros, RecordsDescribeTheirSites)
{
	auto sec = find_section(".altinstructions");
	ASSERT_NE(sec.first, 0u);
	const alt_instr *begin = (const alt_instr *)sec.first;
	const alt_instr *end = (const alt_instr *)(sec.first + sec.second);

	std::vector<const alt_instr *> one, two;
	for (const alt_instr *a = begin; a < end; a++) {
		if (alt_instr_site(a) == alt_one_site)
			one.push_back(a);
		if (alt_instr_site(a) == alt_two_site)
			two.push_back(a);
	}
	// nop (1 byte) padded to the 5-byte replacement (66 90 0f ae e8).
	ASSERT_EQ(one.size(), 1u);
	EXPECT_EQ(one[0]->cpuid, X86_FEATURE_ERMS);
	EXPECT_EQ(one[0]->instrlen, 5);
	EXPECT_EQ(one[0]->replacementlen, 5);
	EXPECT_EQ(one[0]->padlen, 4);
	EXPECT_EQ(alt_one_end - alt_one_site, 5);
	EXPECT_EQ(Bytes(alt_one_site, alt_one_site + 5), Bytes({ 0x90, 0x90, 0x90, 0x90, 0x90 }));
	EXPECT_EQ(Bytes(alt_instr_replacement(one[0]), alt_instr_replacement(one[0]) + 5),
		  Bytes({ 0x66, 0x90, 0x0f, 0xae, 0xe8 }));

	// movl (5 bytes) padded for the 11-byte second replacement; the second
	// record follows the first.
	ASSERT_EQ(two.size(), 2u);
	EXPECT_LT(two[0], two[1]);
	EXPECT_EQ(two[0]->cpuid, X86_FEATURE_REP_GOOD);
	EXPECT_EQ(two[1]->cpuid, X86_FEATURE_ERMS);
	for (const alt_instr *a : two) {
		EXPECT_EQ(a->instrlen, 11);
		EXPECT_EQ(a->padlen, 6);
	}
	EXPECT_EQ(two[0]->replacementlen, 2);
	EXPECT_EQ(two[1]->replacementlen, 11);
	EXPECT_EQ(alt_two_end - alt_two_site, 11);
	EXPECT_EQ(alt_two_site[0], 0xb8);
	EXPECT_EQ(alt_two_site[5], 0x90);
}

TEST(StaticCpuHas, FollowsTheRecordBeforePatching)
{
	set_caps({});
	EXPECT_FALSE(static_cpu_has(X86_FEATURE_ERMS));
	set_caps({ X86_FEATURE_ERMS });
	EXPECT_TRUE(static_cpu_has(X86_FEATURE_ERMS));
	EXPECT_FALSE(static_cpu_has(X86_FEATURE_INVPCID));
}

// -------------------------------------------------------- LOCK prefixes

class SmpLocks : public ::testing::Test {
protected:
	// Three LOCK-prefixed instructions, a DS-prefixed one and a plain one;
	// the lock table names the prefixes, a zero entry and an outside one.
	u8 text[32];
	s32 locks[6];

	void SetUp() override
	{
		host_patching.reset();
		uniproc_patched = true;
		noreplace_smp = 0;
		const u8 code[] = { 0xf0, 0x01, 0x07, 0xf0, 0x0f, 0xb1, 0x17, 0x90,
				    0xf0, 0xff, 0x07, 0x3e, 0x01, 0x07 };
		memset(text, 0xcc, sizeof(text));
		memcpy(text, code, sizeof(code));
		static u8 outside = 0xf0;
		const u8 *targets[] = { &text[0], &text[3], &text[8], &text[7], nullptr, &outside };
		for (int i = 0; i < 6; i++)
			locks[i] = targets[i] ? (s32)((const u8 *)targets[i] - (const u8 *)&locks[i]) : 0;
		cpumask_clear(&__cpu_possible_mask);
		cpumask_clear(&__cpu_online_mask);
		cpumask_set_cpu(0, &__cpu_possible_mask);
		cpumask_set_cpu(1, &__cpu_possible_mask);
		cpumask_set_cpu(0, &__cpu_online_mask);
	}
	void TearDown() override
	{
		alternatives_smp_module_del((struct module *)this);
		uniproc_patched = false;
	}
	void add() { alternatives_smp_module_add((struct module *)this, "test", locks, locks + 6, text, text + 14); }
};

TEST_F(SmpLocks, UniprocessorRemovesPrefixesAndSmpRestoresThem)
{
	add();
	EXPECT_EQ(text[0], 0x3e);
	EXPECT_EQ(text[3], 0x3e);
	EXPECT_EQ(text[8], 0x3e);
	EXPECT_EQ(text[7], 0x90); // not a prefix: left alone
	EXPECT_EQ(text[11], 0x3e);
	EXPECT_EQ(host_patching.pokes.size(), 3u);
	EXPECT_EQ(alternatives_text_reserved(text, text + 1), 1);
	EXPECT_EQ(alternatives_text_reserved(text + 1, text + 3), 0);
	EXPECT_EQ(alternatives_text_reserved(text + 4, text + 7), 0);
	// The end is exclusive.
	EXPECT_EQ(alternatives_text_reserved(text + 4, text + 8), 1);

	set_cpu_cap(&boot_cpu_data, X86_FEATURE_UP);
	alternatives_enable_smp();
	EXPECT_FALSE(uniproc_patched);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_UP));
	EXPECT_EQ(text[0], 0xf0);
	EXPECT_EQ(text[3], 0xf0);
	EXPECT_EQ(text[8], 0xf0);
	// A DS override that the table does not name stays one.
	EXPECT_EQ(text[11], 0x3e);
	EXPECT_EQ(host_patching.messages.back(), "\0016SMP alternatives: switching to SMP code\n");
	// The remembered range stays, but nothing is uniprocessor any more.
	add();
	EXPECT_EQ(text[0], 0xf0);
}

TEST_F(SmpLocks, NothingChangesWhenNotUniprocessor)
{
	uniproc_patched = false;
	add();
	EXPECT_EQ(text[0], 0xf0);
	EXPECT_TRUE(host_patching.pokes.empty());
	EXPECT_EQ(alternatives_text_reserved(text, text + 14), 0);
}

TEST_F(SmpLocks, OnePossibleCpuRemovesWithoutRemembering)
{
	cpumask_clear_cpu(1, &__cpu_possible_mask);
	add();
	EXPECT_EQ(text[0], 0x3e);
	EXPECT_EQ(alternatives_text_reserved(text, text + 14), 0);
	EXPECT_DEATH(alternatives_enable_smp(), "kernel BUG");
}

TEST_F(SmpLocks, RemovedModuleRangeIsForgotten)
{
	add();
	alternatives_smp_module_del((struct module *)this);
	EXPECT_EQ(alternatives_text_reserved(text, text + 14), 0);
	alternatives_enable_smp();
	EXPECT_EQ(text[0], 0x3e);
}

// ------------------------------------------------- breakpoint patching

class Int3 : public ::testing::Test {
protected:
	void SetUp() override { host_patching.reset(); }
	static pt_regs regs_at(unsigned long ip, unsigned long cs)
	{
		pt_regs r = {};
		r.ip = ip;
		r.cs = cs;
		return r;
	}
};

// The whole instruction is written once more after every CPU synchronised
// on the last byte: a binary translator may otherwise keep running what it
// translated from the bytes before it.
TEST_F(Int3, BreakpointFirstThenTailThenFirstByteThenAllAgain)
{
	u8 site[5] = { 0x0f, 0x1f, 0x44, 0x00, 0x00 };
	const u8 jmp[5] = { 0xe9, 0x10, 0x20, 0x30, 0x40 };
	u8 handler;

	std::vector<int> handled, synced_before;
	host_patching.on_poke = [&] {
		synced_before.push_back(host_patching.syncs);
		pt_regs k = regs_at((unsigned long)site + 1, 0x10);
		pt_regs u = regs_at((unsigned long)site + 1, 0x33);
		pt_regs other = regs_at((unsigned long)site + 2, 0x10);
		handled.push_back(poke_int3_handler(&k));
		EXPECT_EQ(poke_int3_handler(&u), 0);
		EXPECT_EQ(poke_int3_handler(&other), 0);
		if (handled.back()) {
			EXPECT_EQ(k.ip, (unsigned long)&handler);
		}
	};
	mutex_lock(&text_mutex);
	text_poke_bp(site, jmp, 5, &handler);
	mutex_unlock(&text_mutex);

	ASSERT_EQ(host_patching.pokes.size(), 4u);
	EXPECT_EQ(host_patching.pokes[0].addr, site);
	EXPECT_EQ(host_patching.pokes[0].bytes, Bytes({ 0xcc }));
	EXPECT_EQ(host_patching.pokes[1].addr, site + 1);
	EXPECT_EQ(host_patching.pokes[1].bytes, Bytes(jmp + 1, jmp + 5));
	EXPECT_EQ(host_patching.pokes[2].addr, site);
	EXPECT_EQ(host_patching.pokes[2].bytes, Bytes({ 0xe9 }));
	EXPECT_EQ(host_patching.pokes[3].addr, site);
	EXPECT_EQ(host_patching.pokes[3].bytes, Bytes(jmp, jmp + 5));
	EXPECT_EQ(Bytes(site, site + 5), Bytes(jmp, jmp + 5));
	// Every CPU synchronised after each write, before the next.
	EXPECT_EQ(synced_before, std::vector<int>({ 0, 1, 2, 3 }));
	EXPECT_EQ(host_patching.syncs, 4);
	// The patch is in progress through every step.
	EXPECT_EQ(handled, std::vector<int>({ 1, 1, 1, 1 }));

	pt_regs after = regs_at((unsigned long)site + 1, 0x10);
	EXPECT_EQ(poke_int3_handler(&after), 0);
	EXPECT_EQ(after.ip, (unsigned long)site + 1);
}

TEST_F(Int3, OneByteNeedsNoTail)
{
	u8 site = 0x90;
	const u8 op = 0xc3;
	mutex_lock(&text_mutex);
	text_poke_bp(&site, &op, 1, &site + 1);
	mutex_unlock(&text_mutex);
	EXPECT_EQ(host_patching.pokes.size(), 3u);
	EXPECT_EQ(host_patching.syncs, 3);
	EXPECT_EQ(site, 0xc3);
}

} // namespace
