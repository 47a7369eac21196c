// Static keys over a site table the test fills: the sorting and grouping
// of sites at start-up, which sites get which form, enable counts, the
// checks of the bytes found at a site, and the reserved-text query.
#include <gtest/gtest.h>

#include "shim/patching_env.h"

#include <kovra/jump_label.h>
#include <kovra/mutex.h>
#include <asm/alternative.h>
#include <asm/text-patching.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace kovra;

namespace kovra {
extern int host_warn_count;
}

namespace {

using Bytes = std::vector<u8>;

const Bytes kDefaultNop = { 0x0f, 0x1f, 0x44, 0x00, 0x00 };

jump_entry *table() { return (jump_entry *)patching_jump_table; }

// One site: 5 bytes of code as built, with room after it.
struct Site {
	u8 code[16];
};

// The site table of a test: sites of several keys in scrambled order, the
// unused slots filled with entries of an idle key whose code is gone.
class JumpLabels : public ::testing::Test {
public:
	struct static_key idle = STATIC_KEY_INIT_FALSE;
	std::vector<Site> sites = std::vector<Site>(PATCHING_JUMP_SLOTS);
	int used = 0;

	void SetUp() override
	{
		host_patching.reset();
		static_key_initialized = false;
		ideal_nops = p6_nops;
		host_warn_count = 0;
		for (int i = 0; i < PATCHING_JUMP_SLOTS; i++)
			table()[i] = { 0, 0, (u64)(uintptr_t)&idle | 1 };
	}

	// A site built for the key's initial value: a NOP when (type XOR
	// branch) is 0, else the jump.
	jump_entry *add(struct static_key *key, bool branch)
	{
		Site &s = sites[used];
		memset(s.code, 0xcc, sizeof(s.code));
		jump_entry *e = &table()[used++];
		e->code = (u64)(uintptr_t)s.code;
		e->target = e->code + 11;
		e->key = (u64)(uintptr_t)key | branch;
		if (static_key_type(key) ^ branch)
			write_jump(s.code, e);
		else
			memcpy(s.code, kDefaultNop.data(), 5);
		return e;
	}

	static void write_jump(u8 *code, const jump_entry *e)
	{
		s32 d = (s32)(e->target - (e->code + 5));
		code[0] = 0xe9;
		memcpy(code + 1, &d, 4);
	}

	static Bytes jump_of(const jump_entry *e)
	{
		u8 c[5];
		write_jump(c, e);
		return Bytes(c, c + 5);
	}

	static Bytes at(const jump_entry *e)
	{
		const u8 *p = (const u8 *)(uintptr_t)e->code;
		return Bytes(p, p + 5);
	}

	// Finds the entry of a site after sorting.
	static jump_entry *entry_of(const Site &s)
	{
		for (int i = 0; i < PATCHING_JUMP_SLOTS; i++)
			if (table()[i].code == (u64)(uintptr_t)s.code)
				return &table()[i];
		return nullptr;
	}

	void scramble()
	{
		std::mt19937 rng(7);
		std::shuffle(table(), table() + PATCHING_JUMP_SLOTS, rng);
	}
};

// A live site change writes the breakpoint, the tail, the first byte and
// the whole instruction again.
constexpr size_t POKES_PER_SITE = 4;

TEST_F(JumpLabels, EntryLayout)
{
	EXPECT_EQ(sizeof(jump_entry), 24u);
	EXPECT_EQ(offsetof(jump_entry, key), 16u);
}

TEST_F(JumpLabels, InitSortsByKeyAndPointsEachKeyAtItsFirstSite)
{
	struct static_key a = STATIC_KEY_INIT_FALSE, b = STATIC_KEY_INIT_TRUE;
	for (int i = 0; i < 3; i++) {
		add(&a, false);
		add(&b, true);
		add(&a, true);
	}
	scramble();
	jump_label_init();
	EXPECT_TRUE(static_key_initialized);

	for (int i = 1; i < PATCHING_JUMP_SLOTS; i++)
		EXPECT_LE(table()[i - 1].key, table()[i].key);
	for (struct static_key *k : { &a, &b }) {
		jump_entry *first = static_key_entries(k);
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(jump_entry_key(first), k);
		EXPECT_TRUE(first == table() || jump_entry_key(first - 1) != k);
		EXPECT_EQ(k->next, nullptr);
	}
	// The type bit stays.
	EXPECT_EQ(static_key_type(&a), JUMP_TYPE_FALSE);
	EXPECT_EQ(static_key_type(&b), JUMP_TYPE_TRUE);
	// A second call changes nothing.
	host_patching.early_pokes.clear();
	jump_label_init();
	EXPECT_TRUE(host_patching.early_pokes.empty());
}

// The ideal NOP decides whether start-up writes anything; the decision is
// taken once per boot, so each case runs in a child of its own.
void init_with(const unsigned char *const *nops, int *writes, bool *ideal_at_nops)
{
	struct static_key k = STATIC_KEY_INIT_FALSE;
	Site nop_site, jmp_site;
	jump_entry *t = table();
	memcpy(nop_site.code, kDefaultNop.data(), 5);
	t[0] = { (u64)(uintptr_t)nop_site.code, (u64)(uintptr_t)nop_site.code + 9, (u64)(uintptr_t)&k };
	memset(jmp_site.code, 0xcc, 5);
	jmp_site.code[0] = 0xe9;
	t[1] = { (u64)(uintptr_t)jmp_site.code, (u64)(uintptr_t)jmp_site.code + 5, (u64)(uintptr_t)&k | 1 };
	ideal_nops = nops;
	jump_label_init();
	*writes = (int)host_patching.early_pokes.size();
	*ideal_at_nops = !memcmp(nop_site.code, nops[NOP_ATOMIC5], 5);
}

// 0 when start-up with these NOPs wrote `writes` sites and left the ideal
// NOP at the site that stays a NOP.
int init_case(const unsigned char *const *nops, int want_writes)
{
	int writes;
	bool ideal;
	init_with(nops, &writes, &ideal);
	return writes == want_writes && ideal ? 0 : 1;
}

TEST_F(JumpLabels, StartUpWritesOnlyWhenTheIdealNopDiffers)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(_exit(init_case(p6_nops, 0)), ::testing::ExitedWithCode(0), "");
	EXPECT_EXIT(_exit(init_case(k8_nops, 1)), ::testing::ExitedWithCode(0), "");
}

void init_over_unexpected_site(JumpLabels *t);

TEST_F(JumpLabels, StartUpFindsAnUnexpectedSite)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(init_over_unexpected_site(this), "Unexpected op at");
}

TEST_F(JumpLabels, EachSiteFollowsKeyXorBranch)
{
	struct static_key f = STATIC_KEY_INIT_FALSE, t = STATIC_KEY_INIT_TRUE;
	jump_entry *f0 = add(&f, false), *f1 = add(&f, true);
	jump_entry *t0 = add(&t, false), *t1 = add(&t, true);
	Site *sf0 = (Site *)(uintptr_t)f0->code, *sf1 = (Site *)(uintptr_t)f1->code;
	Site *st0 = (Site *)(uintptr_t)t0->code, *st1 = (Site *)(uintptr_t)t1->code;
	jump_label_init();
	f0 = entry_of(*sf0), f1 = entry_of(*sf1), t0 = entry_of(*st0), t1 = entry_of(*st1);

	const Bytes nop(p6_nops[NOP_ATOMIC5], p6_nops[NOP_ATOMIC5] + 5);
	EXPECT_EQ(at(f0), nop);
	EXPECT_EQ(at(f1), jump_of(f1));
	EXPECT_EQ(at(t0), jump_of(t0));
	EXPECT_EQ(at(t1), nop);

	static_key_slow_inc(&f);
	static_key_slow_dec(&t);
	EXPECT_EQ(at(f0), jump_of(f0));
	EXPECT_EQ(at(f1), nop);
	EXPECT_EQ(at(t0), nop);
	EXPECT_EQ(at(t1), jump_of(t1));
	// Each change is a live patch through the breakpoint, under the locks.
	EXPECT_EQ(host_patching.pokes.size(), 4u * POKES_PER_SITE);
	EXPECT_EQ(host_patching.hotplug_depth, 0);
	EXPECT_FALSE(mutex_is_locked(&text_mutex));

	static_key_slow_dec(&f);
	static_key_slow_inc(&t);
	EXPECT_EQ(at(f0), nop);
	EXPECT_EQ(at(f1), jump_of(f1));
	EXPECT_EQ(at(t0), jump_of(t0));
	EXPECT_EQ(at(t1), nop);
}

TEST_F(JumpLabels, CountsEnablesAndPatchesOnlyAtTheEdges)
{
	struct static_key k = STATIC_KEY_INIT_FALSE;
	add(&k, false);
	add(&k, false);
	jump_label_init();
	static_key_slow_inc(&k);
	size_t after_first = host_patching.pokes.size();
	EXPECT_EQ(after_first, 2u * POKES_PER_SITE);
	static_key_slow_inc(&k);
	EXPECT_EQ(static_key_count(&k), 2);
	EXPECT_EQ(host_patching.pokes.size(), after_first);
	static_key_slow_dec(&k);
	EXPECT_TRUE(static_key_enabled(&k));
	EXPECT_EQ(host_patching.pokes.size(), after_first);
	static_key_slow_dec(&k);
	EXPECT_FALSE(static_key_enabled(&k));
	EXPECT_EQ(host_patching.pokes.size(), 2 * after_first);
	EXPECT_EQ(host_warn_count, 0);
}

TEST_F(JumpLabels, DisablingADisabledKeyWarnsAndKeepsTheCount)
{
	struct static_key k = STATIC_KEY_INIT_FALSE;
	jump_entry *e = add(&k, false);
	Site *s = (Site *)(uintptr_t)e->code;
	jump_label_init();
	static_key_slow_dec(&k);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(static_key_count(&k), 0);
	EXPECT_FALSE(static_key_enabled(&k));
	// A later enable still patches the site.
	static_key_slow_inc(&k);
	EXPECT_EQ(at(entry_of(*s)), jump_of(entry_of(*s)));
}

TEST_F(JumpLabels, BooleanEnableAndDisable)
{
	struct static_key k = STATIC_KEY_INIT_FALSE;
	add(&k, false);
	jump_label_init();
	static_key_enable(&k);
	static_key_enable(&k);
	EXPECT_EQ(static_key_count(&k), 1);
	static_key_disable(&k);
	static_key_disable(&k);
	EXPECT_EQ(static_key_count(&k), 0);
	EXPECT_EQ(host_warn_count, 0);
	// A counted key used as a boolean: one warning, still one disable.
	static_key_slow_inc(&k);
	static_key_slow_inc(&k);
	static_key_disable(&k);
	EXPECT_EQ(static_key_count(&k), 1);
	EXPECT_EQ(host_warn_count, 1);
}

TEST_F(JumpLabels, UseBeforeInitWarns)
{
	struct static_key k = STATIC_KEY_INIT_FALSE;
	static_key_slow_inc(&k);
	EXPECT_EQ(host_warn_count, 1);
	static_key_slow_dec(&k);
	EXPECT_EQ(host_warn_count, 2);
	// The boolean forms warn under their own name, once per call, even
	// when there is nothing to change.
	static_key_disable(&k);
	EXPECT_EQ(host_warn_count, 3);
	static_key_enable(&k);
	EXPECT_EQ(host_warn_count, 4);
	EXPECT_EQ(static_key_count(&k), 1);
}

TEST_F(JumpLabels, SitesWhoseCodeIsGoneAreSkipped)
{
	struct static_key k = STATIC_KEY_INIT_FALSE;
	jump_entry *e1 = add(&k, false);
	add(&k, false);
	Site *s1 = (Site *)(uintptr_t)e1->code;
	jump_label_init();
	entry_of(*s1)->code = 0;
	static_key_slow_inc(&k);
	EXPECT_EQ(host_patching.pokes.size(), POKES_PER_SITE);
	host_patching.text_is_gone = true;
	static_key_slow_dec(&k);
	EXPECT_EQ(host_patching.pokes.size(), POKES_PER_SITE);
}

TEST_F(JumpLabels, LivePatchFindsAnUnexpectedSite)
{
	struct static_key k = STATIC_KEY_INIT_FALSE;
	jump_entry *e = add(&k, false);
	Site *s = (Site *)(uintptr_t)e->code;
	jump_label_init();
	s->code[4] = 0x01;
	EXPECT_DEATH(static_key_slow_inc(&k), "Unexpected op at");
}

TEST_F(JumpLabels, ReservedTextOverlapsAFiveByteSite)
{
	struct static_key k = STATIC_KEY_INIT_FALSE;
	jump_entry *e = add(&k, false);
	u8 *code = (u8 *)(uintptr_t)e->code;
	EXPECT_EQ(jump_label_text_reserved(code, code + 4), 0); // before init
	jump_label_init();
	e = entry_of(*(Site *)code);
	struct Case {
		int start, end, want;
	} cases[] = {
		{ -3, -1, 0 }, { -3, 0, 1 }, { 0, 0, 1 }, { 4, 9, 1 }, { 5, 9, 0 }, { -10, 20, 1 },
	};
	for (const Case &c : cases)
		EXPECT_EQ(jump_label_text_reserved(code + c.start, code + c.end), c.want)
			<< c.start << ".." << c.end;
}

void init_over_unexpected_site(JumpLabels *t)
{
	static struct static_key k = STATIC_KEY_INIT_FALSE;
	jump_entry *e = t->add(&k, false);
	((u8 *)(uintptr_t)e->code)[2] = 0x45;
	ideal_nops = k8_nops;
	jump_label_init();
}

} // namespace
