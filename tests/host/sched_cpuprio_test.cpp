/* The CPU priority map and the deadline heap against plain references: a
 * table of each CPU's level or earliest deadline, searched by sorting. */
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>
#include <kovra/sched.h>
#include "../../kernel/sched/cpupri.h"
#include "../../kernel/sched/cpudeadline.h"

using namespace kovra;

namespace {

constexpr int kCpus = 64;

/* 64 possible and present CPUs for every test. */
struct CpuSet : ::testing::Environment {
	void SetUp() override
	{
		nr_cpu_ids = kCpus;
		cpumask_clear(&__cpu_possible_mask);
		for (int c = 0; c < kCpus; c++)
			cpumask_set_cpu((unsigned int)c, &__cpu_possible_mask);
		__cpu_present_mask = __cpu_possible_mask;
	}
};
const auto *cpu_set_env = ::testing::AddGlobalTestEnvironment(new CpuSet);

struct Task {
	std::unique_ptr<task_struct> t{new task_struct};

	Task(int prio, std::vector<int> allowed, u64 deadline = 0)
	{
		memset((void *)t.get(), 0, sizeof(*t));
		t->prio = prio;
		for (int c : allowed)
			cpumask_set_cpu((unsigned int)c, &t->cpus_allowed);
		t->nr_cpus_allowed = (int)allowed.size();
		t->dl.deadline = deadline;
	}
	task_struct *operator->() { return t.get(); }
	task_struct *get() { return t.get(); }
};

std::vector<int> all_cpus()
{
	std::vector<int> v;
	for (int c = 0; c < kCpus; c++)
		v.push_back(c);
	return v;
}

std::vector<int> mask_cpus(const cpumask *m)
{
	std::vector<int> v;
	for (int c = 0; c < kCpus; c++)
		if (cpumask_test_cpu(c, m))
			v.push_back(c);
	return v;
}

/* ------------------------------------------------------------ cpupri */

/* The level a CPU running kernel priority prio sits at; -1 offline. */
int ref_level(int prio)
{
	if (prio < 0)
		return -1;
	if (prio == MAX_PRIO)
		return 0;
	if (prio >= MAX_RT_PRIO)
		return 1;
	return 101 - prio;
}

struct Cpupri : ::testing::Test {
	struct cpupri *cp = new struct cpupri;
	std::vector<int> level = std::vector<int>(kCpus, -1);

	void SetUp() override { ASSERT_EQ(cpupri_init(cp), 0); }
	void TearDown() override
	{
		cpupri_cleanup(cp);
		delete cp;
	}

	void set(int cpu, int prio)
	{
		cpupri_set(cp, cpu, prio);
		level[cpu] = ref_level(prio);
	}

	/* The vectors hold exactly the CPUs the table puts at each level. */
	void expect_consistent()
	{
		for (int l = 0; l < CPUPRI_NR_PRIORITIES; l++) {
			std::vector<int> want;
			for (int c = 0; c < kCpus; c++)
				if (level[c] == l)
					want.push_back(c);
			EXPECT_EQ(mask_cpus(&cp->pri_to_cpu[l].mask), want) << "level " << l;
			EXPECT_EQ(cp->pri_to_cpu[l].count.read(), (int)want.size()) << "level " << l;
		}
		for (int c = 0; c < kCpus; c++)
			EXPECT_EQ(cp->cpu_to_pri[c], level[c]) << "cpu " << c;
	}

	/* The reference search: sort the allowed, valid CPUs below the task's
	 * level by level and take those at the lowest. */
	std::vector<int> ref_find(task_struct *p)
	{
		std::vector<std::pair<int, int>> cand;
		int t = ref_level(p->prio);
		for (int c = 0; c < kCpus; c++)
			if (cpumask_test_cpu(c, &p->cpus_allowed) && level[c] >= 0 && level[c] < t)
				cand.push_back({ level[c], c });
		std::sort(cand.begin(), cand.end());
		std::vector<int> out;
		for (auto &e : cand)
			if (e.first == cand.front().first)
				out.push_back(e.second);
		return out;
	}
};

TEST_F(Cpupri, InitLeavesEveryCpuInvalid)
{
	expect_consistent();
	Task p(0, all_cpus());
	cpumask_t m;
	EXPECT_EQ(cpupri_find(cp, p.get(), &m), 0);
}

/* Levels seen by tasks of each kind: a fair task looks only at idle CPUs,
 * an idle-priority one finds nothing, a real-time one needs a strictly
 * lower level. */
TEST_F(Cpupri, FindByTaskKind)
{
	set(0, MAX_PRIO);	/* idle */
	set(1, 120);		/* fair */
	set(2, 50);		/* real-time 50 */
	set(3, 10);		/* real-time 10 */
	struct {
		int prio;
		std::vector<int> allowed;
		std::vector<int> want;
	} cases[] = {
		{ 120, { 0, 1, 2, 3 }, { 0 } },
		{ 120, { 1, 2, 3 }, {} },
		{ MAX_PRIO, { 0, 1, 2, 3 }, {} },
		{ 50, { 1, 2, 3 }, { 1 } },
		{ 50, { 2, 3 }, {} },		/* equal priority is not lower */
		{ 9, { 2, 3 }, { 2 } },
		{ 0, { 0, 1, 2, 3 }, { 0 } },
	};
	for (auto &c : cases) {
		Task p(c.prio, c.allowed);
		cpumask_t m;
		cpumask_setall(&m);
		int found = cpupri_find(cp, p.get(), &m);
		EXPECT_EQ(found, !c.want.empty()) << "prio " << c.prio;
		if (found) {
			EXPECT_EQ(mask_cpus(&m), c.want) << "prio " << c.prio;
		}
		EXPECT_EQ(cpupri_find(cp, p.get(), nullptr), found);
	}
}

TEST_F(Cpupri, SameLevelAgainChangesNothing)
{
	set(5, 120);
	set(5, 130);	/* another fair priority: the same level */
	expect_consistent();
	EXPECT_EQ(cp->pri_to_cpu[CPUPRI_NORMAL].count.read(), 1);
}

TEST_F(Cpupri, RandomChangesMatchSortedReference)
{
	std::mt19937 rng(77);
	const int prios[] = { -1, 0, 1, 2, 49, 50, 51, 98, 99, 100, 120, 139, MAX_PRIO };
	for (int step = 0; step < 4000; step++) {
		int cpu = (int)(rng() % kCpus);
		set(cpu, prios[rng() % std::size(prios)]);
		if (step % 100 == 0)
			expect_consistent();

		std::vector<int> allowed;
		for (int c = 0; c < kCpus; c++)
			if (rng() % 3 == 0)
				allowed.push_back(c);
		Task p((int)(rng() % 141), allowed);
		cpumask_t m;
		std::vector<int> want = ref_find(p.get());
		int found = cpupri_find(cp, p.get(), &m);
		ASSERT_EQ(found, !want.empty()) << "step " << step;
		if (found) {
			ASSERT_EQ(mask_cpus(&m), want) << "step " << step;
		}
	}
	expect_consistent();
}

/* -------------------------------------------------------------- cpudl */

struct Cpudl : ::testing::Test {
	struct cpudl *cp = new struct cpudl;
	std::map<int, u64> dl;		/* CPUs in the heap */
	std::vector<bool> freecpu = std::vector<bool>(kCpus, false);

	void SetUp() override { ASSERT_EQ(cpudl_init(cp), 0); }
	void TearDown() override
	{
		cpudl_cleanup(cp);
		delete cp;
	}

	void set(int cpu, u64 d)
	{
		cpudl_set(cp, cpu, d);
		dl[cpu] = d;
		freecpu[cpu] = false;
	}

	void clear(int cpu)
	{
		cpudl_clear(cp, cpu);
		if (dl.erase(cpu))
			freecpu[cpu] = true;
	}

	/* The heap order, the slot index of every CPU and the free set. */
	void expect_heap()
	{
		ASSERT_EQ(cp->size, (int)dl.size());
		for (int i = 1; i < cp->size; i++)
			ASSERT_FALSE((s64)(cp->elements[(i - 1) / 2].dl - cp->elements[i].dl) < 0)
				<< "slot " << i << " is later than its parent";
		for (int c = 0; c < kCpus; c++) {
			auto it = dl.find(c);
			if (it == dl.end()) {
				ASSERT_EQ(cp->elements[c].idx, -1) << "cpu " << c;
			} else {
				int i = cp->elements[c].idx;
				ASSERT_GE(i, 0);
				ASSERT_LT(i, cp->size);
				ASSERT_EQ(cp->elements[i].cpu, c);
				ASSERT_EQ(cp->elements[i].dl, it->second);
			}
			ASSERT_EQ(cpumask_test_cpu(c, &cp->free_cpus), freecpu[c]) << "cpu " << c;
		}
		if (!dl.empty()) {
			/* Latest in wrap-safe order: compare offsets from any
			 * entry, all being close together. */
			u64 ref = dl.begin()->second - (1ULL << 62);
			u64 latest = 0;
			for (auto &e : dl)
				latest = e.second - ref > latest ? e.second - ref : latest;
			ASSERT_EQ(cp->elements[0].dl - ref, latest);
		}
	}
};

TEST_F(Cpudl, FreeCpuBeatsTheHeapTop)
{
	set(0, 1000000000);	/* very late deadline at the top */
	cpudl_set_freecpu(cp, 3);
	cpudl_set_freecpu(cp, 5);
	Task p(-1, { 0, 5 }, 10);
	cpumask_t m;
	EXPECT_EQ(cpudl_find(cp, p.get(), &m), 5);
	EXPECT_EQ(mask_cpus(&m), std::vector<int>({ 5 }));
	/* Without a mask to fill, only the heap top is considered. */
	EXPECT_EQ(cpudl_find(cp, p.get(), nullptr), 0);
}

TEST_F(Cpudl, OnlyStrictlyEarlierDeadlinesPreemptTheTop)
{
	set(1, 500);
	set(2, 300);
	struct {
		u64 deadline;
		std::vector<int> allowed;
		int want;
	} cases[] = {
		{ 499, { 1, 2 }, 1 },
		{ 500, { 1, 2 }, -1 },	/* equal deadlines never preempt */
		{ 501, { 1, 2 }, -1 },
		{ 100, { 2 }, -1 },	/* the top is not allowed */
	};
	for (auto &c : cases) {
		Task p(-1, c.allowed, c.deadline);
		cpumask_t m;
		cpumask_setall(&m);	/* stale bits must not survive */
		EXPECT_EQ(cpudl_find(cp, p.get(), &m), c.want) << c.deadline;
		if (c.want >= 0) {
			EXPECT_EQ(mask_cpus(&m), std::vector<int>({ c.want }));
		}
	}
}

TEST_F(Cpudl, EmptyHeapFindsNothing)
{
	set(4, 100);
	clear(4);
	Task p(-1, all_cpus(), 1);
	cpumask_t m;
	/* CPU 4 is free now and allowed: it is the answer. */
	EXPECT_EQ(cpudl_find(cp, p.get(), &m), 4);
	cpudl_clear_freecpu(cp, 4);
	EXPECT_EQ(cpudl_find(cp, p.get(), &m), -1);
	EXPECT_EQ(cpudl_find(cp, p.get(), nullptr), -1);
}

TEST_F(Cpudl, ClearingTheLastSlotOnlyShrinks)
{
	set(0, 900);
	set(1, 800);
	set(2, 700);
	ASSERT_EQ(cp->elements[2].idx, 2);	/* CPU 2 holds the last slot */
	clear(2);
	expect_heap();
	EXPECT_EQ(cp->elements[0].cpu, 0);
	EXPECT_EQ(cp->elements[1].cpu, 1);
	clear(2);	/* not in the heap: nothing */
	expect_heap();
}

TEST_F(Cpudl, UpdatesMoveEntriesBothWays)
{
	for (int c = 0; c < 10; c++)
		set(c, 100 + (u64)c * 10);
	expect_heap();
	set(9, 5);		/* the top becomes the earliest */
	expect_heap();
	set(0, 10000);		/* a bottom entry becomes the latest */
	expect_heap();
	EXPECT_EQ(cp->elements[0].cpu, 0);
}

TEST_F(Cpudl, RandomChangesMatchSortedReference)
{
	std::mt19937_64 rng(149);
	const u64 base = ~0ULL - 5000;	/* deadlines across the wrap */
	for (int step = 0; step < 5000; step++) {
		int cpu = (int)(rng() % kCpus);
		if (rng() % 3 == 0)
			clear(cpu);
		else
			set(cpu, base + rng() % 10000);
		ASSERT_NO_FATAL_FAILURE(expect_heap()) << "step " << step;

		std::vector<int> allowed;
		for (int c = 0; c < kCpus; c++)
			if (rng() % 4 == 0)
				allowed.push_back(c);
		Task p(-1, allowed, base + rng() % 10000);
		cpumask_t m;
		std::vector<int> free_allowed;
		for (int c : allowed)
			if (freecpu[c])
				free_allowed.push_back(c);
		int want = -1;
		if (!free_allowed.empty()) {
			want = free_allowed.front();
		} else if (!dl.empty()) {
			/* The latest deadline, as the sorted table has it; any
			 * CPU tied for it may be the top. */
			std::vector<std::pair<u64, int>> sorted;
			for (auto &e : dl)
				sorted.push_back({ e.second - base, e.first });
			std::sort(sorted.rbegin(), sorted.rend());
			int top = cp->elements[0].cpu;
			ASSERT_EQ(dl[top] - base, sorted.front().first);
			if (cpumask_test_cpu(top, &p->cpus_allowed) &&
			    p->dl.deadline - base < sorted.front().first)
				want = top;
		}
		int got = cpudl_find(cp, p.get(), &m);
		ASSERT_EQ(got, want) << "step " << step;
		if (!free_allowed.empty()) {
			ASSERT_EQ(mask_cpus(&m), free_allowed);
		}
	}
}

} // namespace
