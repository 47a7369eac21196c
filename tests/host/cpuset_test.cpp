/* Cpusets: the load-balancing partitions the cpuset tree asks the
 * scheduler for, and the memory-pressure meter's filter. */
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include <string.h>

#include "../../kernel/cgroup/cpuset-internal.h"
#include "../../kernel/sched/sched.h"
#include <kovra/slab.h>

namespace kovra {
extern time64_t cpuset_host_seconds;
}

using namespace kovra;

namespace {

/* CPUs as a bit pattern: bit n is CPU n (the tests use CPUs 0-7). */
typedef unsigned long cpus_t;

cpus_t bits(const cpumask_t *m)
{
	return cpumask_bits(m)[0];
}

void set_bits(cpumask_t *m, cpus_t b)
{
	cpumask_clear(m);
	cpumask_bits(m)[0] = b;
}

/* One cpuset below the top: its parent (-1: the top, else an earlier
 * row), CPUs, load-balance flag and relax level. */
struct Node {
	int parent;
	cpus_t cpus;
	bool balance;
	int relax;
};

class CpusetDomains : public ::testing::Test {
protected:
	std::vector<cpuset *> made;

	void init_css(cpuset *cs, cpuset *parent)
	{
		INIT_LIST_HEAD(&cs->css.children);
		INIT_LIST_HEAD(&cs->css.sibling);
		cs->css.parent = parent ? &parent->css : nullptr;
		if (parent)
			list_add_tail(&cs->css.sibling, &parent->css.children);
		set_bit(CS_ONLINE, &cs->flags);
	}

	/* The top balances when top_balance is set; 8 possible CPUs. */
	void build(bool top_balance, const std::vector<Node> &nodes, cpus_t isolated = 0)
	{
		memset(&top_cpuset, 0, sizeof(top_cpuset));
		init_css(&top_cpuset, nullptr);
		set_bits(&top_cpuset.cpus_allowed, 0xff);
		set_bits(&top_cpuset.effective_cpus, 0xff);
		top_cpuset.relax_domain_level = -1;
		if (top_balance)
			set_bit(CS_SCHED_LOAD_BALANCE, &top_cpuset.flags);
		set_bits(&__cpu_possible_mask, 0xff);
		set_bits(cpu_isolated_map, isolated);
		for (const Node &n : nodes) {
			cpuset *cs = (cpuset *)calloc(1, sizeof(*cs));
			cpuset *parent = n.parent < 0 ? &top_cpuset : made[(size_t)n.parent];

			init_css(cs, parent);
			set_bits(&cs->cpus_allowed, n.cpus);
			/* Legacy mode: effective = configured within the parent. */
			set_bits(&cs->effective_cpus, n.cpus & bits(&parent->effective_cpus));
			if (n.balance)
				set_bit(CS_SCHED_LOAD_BALANCE, &cs->flags);
			cs->relax_domain_level = n.relax;
			made.push_back(cs);
		}
		cpusets_enabled_key.key.enabled.set((int)nodes.size());
	}

	/* The partitions as CPU patterns with their relax levels, sorted. */
	std::vector<std::pair<cpus_t, int>> generate()
	{
		cpumask_t *doms = nullptr;
		sched_domain_attr *attr = nullptr;
		int n = generate_sched_domains(&doms, &attr);
		std::vector<std::pair<cpus_t, int>> out;

		EXPECT_NE(doms, nullptr);
		EXPECT_NE(attr, nullptr);
		for (int i = 0; doms && i < n; i++)
			out.push_back({ bits(&doms[i]), attr ? attr[i].relax_domain_level : -99 });
		std::sort(out.begin(), out.end());
		kfree(doms);
		kfree(attr);
		return out;
	}

	void TearDown() override
	{
		for (cpuset *cs : made)
			free(cs);
	}
};

typedef std::vector<std::pair<cpus_t, int>> Doms;

TEST_F(CpusetDomains, BalancedTopGivesOneDomainWhateverTheChildrenSay)
{
	/* A child without CPUs but with a high level is skipped whole; a
	 * balancing one with CPUs lends the partition its level. */
	build(true,
	      { { -1, 0x0f, false, 5 }, { -1, 0x30, true, 2 }, { -1, 0x00, true, 4 },
		{ 2, 0x00, true, 4 } },
	      0x80);
	EXPECT_EQ(generate(), (Doms{ { 0x7f, 2 } }));
}

struct DomainCase {
	const char *name;
	std::vector<Node> nodes;
	Doms want;
};

TEST_F(CpusetDomains, UnbalancedTopFollowsTheBalancingCpusets)
{
	const DomainCase cases[] = {
		{ "two disjoint children: two domains",
		  { { -1, 0x0f, true, -1 }, { -1, 0xf0, true, -1 } },
		  { { 0x0f, -1 }, { 0xf0, -1 } } },
		{ "overlapping children merge",
		  { { -1, 0x1f, true, -1 }, { -1, 0xf0, true, -1 } },
		  { { 0xff, -1 } } },
		{ "a chain of overlaps merges all three",
		  { { -1, 0x03, true, -1 }, { -1, 0x30, true, -1 }, { -1, 0x1e, true, -1 } },
		  { { 0x3f, -1 } } },
		{ "a non-balancing child with CPUs is looked through",
		  { { -1, 0xff, false, -1 }, { 0, 0x03, true, -1 }, { 0, 0x0c, true, -1 } },
		  { { 0x03, -1 }, { 0x0c, -1 } } },
		{ "a balancing child ends the descent",
		  { { -1, 0x0f, true, -1 }, { 0, 0x03, true, -1 }, { 0, 0x0c, true, -1 } },
		  { { 0x0f, -1 } } },
		{ "a balancing child without CPUs gives an empty domain",
		  { { -1, 0x00, true, -1 }, { -1, 0x0f, true, -1 } },
		  { { 0x00, -1 }, { 0x0f, -1 } } },
		{ "a non-balancing child without CPUs hides its subtree",
		  { { -1, 0x00, false, -1 }, { 0, 0x00, true, -1 } },
		  {} },
		{ "the highest level of a domain's subtrees",
		  { { -1, 0x0f, true, 1 }, { 0, 0x03, true, 3 }, { 0, 0x00, true, 4 },
		    { -1, 0xf0, true, -1 } },
		  { { 0x0f, 3 }, { 0xf0, -1 } } },
	};

	for (const DomainCase &c : cases) {
		SCOPED_TRACE(c.name);
		build(false, c.nodes);
		EXPECT_EQ(generate(), c.want);
		TearDown();
		made.clear();
	}
}

TEST_F(CpusetDomains, IsolatedCpusLeaveEveryDomain)
{
	build(false, { { -1, 0x0f, true, -1 }, { -1, 0xf0, true, -1 } }, 0x11);
	EXPECT_EQ(generate(), (Doms{ { 0x0e, -1 }, { 0xe0, -1 } }));
}

class Fmeter : public ::testing::Test {
protected:
	struct fmeter fm;

	void SetUp() override
	{
		cpuset_host_seconds = 1000;
		fmeter_init(&fm);
	}

	void events(int n)
	{
		for (int i = 0; i < n; i++)
			fmeter_markevent(&fm);
	}

	int rate_at(time64_t t)
	{
		cpuset_host_seconds = t;
		return fmeter_getrate(&fm);
	}
};

TEST_F(Fmeter, TenEventsInASecondReadSixHundredSeventyAndDecay)
{
	events(10);
	EXPECT_EQ(rate_at(1000), 0) << "events of the current second are not folded in yet";
	EXPECT_EQ(rate_at(1001), 670);
	EXPECT_EQ(rate_at(1002), 625);
	EXPECT_EQ(rate_at(1004), 543);
}

TEST_F(Fmeter, CountIsCappedWithinOneSecond)
{
	events(5000);
	EXPECT_EQ(fm.cnt, FM_MAXCNT);
	EXPECT_EQ(rate_at(1001), 67000);
}

TEST_F(Fmeter, LongQuietSpellsDecayAsNinetyNineSeconds)
{
	struct fmeter other;
	int after98, after99, after500;

	events(1000);
	ASSERT_EQ(rate_at(1001), 67000);
	other = fm;
	after99 = rate_at(1001 + 99);
	fm = other;
	after500 = rate_at(1001 + 500);
	fm = other;
	after98 = rate_at(1001 + 98);
	EXPECT_GT(after99, 0);
	EXPECT_EQ(after500, after99);
	EXPECT_GT(after98, after99);
}

} // namespace
