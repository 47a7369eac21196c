/* The vector domain on the host: the order of the vector search, the
 * vectors it never hands out, exhaustion leaving everything as it was,
 * a move's two phases with the clean-up's pending-vector retry, freeing
 * during a move, and the interrupt count sizing. */
#include <gtest/gtest.h>
#include <vector_env.h>
#include <string.h>
#include <kovra/bitops.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/irqdomain.h>
#include <kovra/nodemask.h>
#include <kovra/percpu.h>
#include <asm/hw_irq.h>
#include <asm/io_apic.h>
#include <asm/irq.h>

using namespace kovra;

namespace {

void vector_host_setup()
{
	static bool done;

	if (done)
		return;
	done = true;
	irq_host_topology();
	radix_tree_init();
	irq_host_legacy_lines = 16;
	vector_host_reserve(IRQ_MOVE_CLEANUP_VECTOR);
	vector_host_reserve(0x80);
	ASSERT_EQ(early_irq_init(), 0);
	ASSERT_NE(x86_vector_domain, nullptr);
	/* What init_IRQ does for the legacy lines. */
	for (int i = 0; i < 16; i++)
		this_cpu_write(vector_irq[ISA_IRQ_VECTOR(i)], irq_to_desc((unsigned int)i));
}

struct cpumask one_cpu(unsigned int cpu)
{
	struct cpumask m;

	cpumask_clear(&m);
	cpumask_set_cpu(cpu, &m);
	return m;
}

int alloc_on(const struct cpumask *mask)
{
	struct irq_alloc_info info;

	init_irq_alloc_info(&info, mask);
	return irq_domain_alloc_irqs(x86_vector_domain, 1, NUMA_NO_NODE, &info);
}

struct irq_data *vdata(int virq)
{
	return irq_domain_get_irq_data(x86_vector_domain, (unsigned int)virq);
}

class IrqVector : public ::testing::Test {
protected:
	void SetUp() override
	{
		vector_host_setup();
		vector_host_ipis.clear();
		memset(vector_host_irr, 0, sizeof(vector_host_irr));
	}
	void TearDown() override { libds_rcu_barrier(); }
};

/* Runs first: it relies on the search cursor's start. */
TEST_F(IrqVector, A_SearchOrderSkipsLegacyAndReservedVectors)
{
	const int expect[] = { 0x41, 0x51, 0x61, 0x71, 0x81, 0x91, 0xa1, 0xb1,
			       0xc1, 0xd1, 0xe1, 0x22, 0x42, 0x52 };
	struct cpumask cpu0 = one_cpu(0);
	std::vector<int> irqs;

	for (int want : expect) {
		int virq = alloc_on(&cpu0);

		ASSERT_GT(virq, 0);
		irqs.push_back(virq);
		struct irq_cfg *cfg = kovra::irq_cfg((unsigned int)virq);
		ASSERT_NE(cfg, nullptr);
		EXPECT_EQ(cfg->vector, want);
		EXPECT_EQ(cfg->dest_apicid, 0x100u);
		EXPECT_EQ(this_cpu_read(vector_irq[want]), irq_to_desc((unsigned int)virq));
	}
	for (int virq : irqs)
		irq_domain_free_irqs((unsigned int)virq, 1);
	for (int want : expect)
		EXPECT_EQ(this_cpu_read(vector_irq[want]), nullptr) << want;
}

TEST_F(IrqVector, ExhaustionIsENOSPCAndChangesNothing)
{
	struct cpumask cpu0 = one_cpu(0);
	std::vector<int> irqs;
	int virq;

	while ((virq = alloc_on(&cpu0)) > 0) {
		int v = kovra::irq_cfg((unsigned int)virq)->vector;

		EXPECT_FALSE(vector_host_used(v)) << v;
		EXPECT_LT(v, vector_host_first_system());
		EXPECT_FALSE(v >= 0x30 && v <= 0x3f) << v;
		irqs.push_back(virq);
		ASSERT_LT(irqs.size(), 256u);
	}
	EXPECT_EQ(virq, -ENOSPC);
	/* 0x20-0xee less the clean-up vector, 0x80, the sixteen legacy
	 * vectors and at most the cursor's own slot. */
	EXPECT_GE(irqs.size(), 188u);

	vector_irq_t before;
	memcpy(before, &this_cpu_read(vector_irq), sizeof(before));
	EXPECT_EQ(alloc_on(&cpu0), -ENOSPC);
	EXPECT_EQ(memcmp(before, &this_cpu_read(vector_irq), sizeof(before)), 0);

	/* A freed vector other than the cursor's is found again. */
	int victim = irqs[irqs.size() / 2];
	int freed = kovra::irq_cfg((unsigned int)victim)->vector;
	irq_domain_free_irqs((unsigned int)victim, 1);
	irqs.erase(irqs.begin() + (long)(irqs.size() / 2));
	virq = alloc_on(&cpu0);
	ASSERT_GT(virq, 0);
	EXPECT_EQ(kovra::irq_cfg((unsigned int)virq)->vector, freed);
	irqs.push_back(virq);

	for (int irq : irqs)
		irq_domain_free_irqs((unsigned int)irq, 1);
}

TEST_F(IrqVector, MoveRetiresOldVectorInTwoPhases)
{
	struct cpumask cpu0 = one_cpu(0), cpu1 = one_cpu(1), none;
	int virq = alloc_on(&cpu0);

	ASSERT_GT(virq, 0);
	struct irq_data *d = vdata(virq);
	struct irq_cfg *cfg = irqd_cfg(d);
	u8 old = cfg->vector;

	cpumask_clear(&none);
	EXPECT_EQ(apic_set_affinity(d, &none, false), -EINVAL);
	/* Its own domain again: nothing changes. */
	EXPECT_EQ(apic_set_affinity(d, &cpu0, false), 0);
	EXPECT_EQ(cfg->vector, old);
	EXPECT_EQ(cfg->old_vector, 0);

	ASSERT_EQ(apic_set_affinity(d, &cpu1, false), 0);
	EXPECT_NE(cfg->vector, old);
	EXPECT_EQ(cfg->old_vector, old);
	EXPECT_EQ(cfg->dest_apicid, 0x101u);
	/* Moving: a new search waits for the first interrupt. */
	EXPECT_EQ(apic_set_affinity(d, &cpu0, false), -EBUSY);

	send_cleanup_vector(cfg);
	ASSERT_EQ(vector_host_ipis.size(), 1u);
	EXPECT_EQ(vector_host_ipis[0].first, 1UL);
	EXPECT_EQ(vector_host_ipis[0].second, IRQ_MOVE_CLEANUP_VECTOR);
	/* Cleaning: still refused until CPU 0 has dropped the old vector. */
	EXPECT_EQ(apic_set_affinity(d, &cpu0, false), -EBUSY);

	/* The old vector is still pending here: the slot stays, and the
	 * clean-up asks to run again. */
	/* (The host has one vector table for all CPUs, so CPU 1's new slot
	 * shows here too; keep it pending as well, or this CPU would take it
	 * for a stale one.) */
	vector_host_irr[old / 32] |= 1U << (old % 32);
	vector_host_irr[cfg->vector / 32] |= 1U << (cfg->vector % 32);
	int eois = vector_host_eois;
	smp_irq_move_cleanup_interrupt(nullptr);
	EXPECT_EQ(vector_host_eois, eois + 1);
	EXPECT_EQ(this_cpu_read(vector_irq[old]), irq_to_desc((unsigned int)virq));
	ASSERT_GE(vector_host_ipis.size(), 2u);
	EXPECT_EQ(vector_host_ipis.back().second, IRQ_MOVE_CLEANUP_VECTOR);
	EXPECT_EQ(apic_set_affinity(d, &cpu0, false), -EBUSY);

	memset(vector_host_irr, 0, sizeof(vector_host_irr));
	smp_irq_move_cleanup_interrupt(nullptr);
	EXPECT_EQ(this_cpu_read(vector_irq[old]), nullptr);
	EXPECT_EQ(apic_set_affinity(d, &cpu0, false), 0);

	irq_domain_free_irqs((unsigned int)virq, 1);
}

TEST_F(IrqVector, FreeDuringMoveClearsOldAndNewSlots)
{
	struct cpumask cpu0 = one_cpu(0), cpu2 = one_cpu(2);
	int virq = alloc_on(&cpu0);

	ASSERT_GT(virq, 0);
	struct irq_cfg *cfg = kovra::irq_cfg((unsigned int)virq);
	u8 old = cfg->vector;
	ASSERT_EQ(apic_set_affinity(vdata(virq), &cpu2, false), 0);
	u8 now = cfg->vector;
	ASSERT_NE(now, old);

	irq_domain_free_irqs((unsigned int)virq, 1);
	EXPECT_EQ(this_cpu_read(vector_irq[old]), nullptr);
	EXPECT_EQ(this_cpu_read(vector_irq[now]), nullptr);
}

TEST_F(IrqVector, RefusalsLeaveNoLineBehind)
{
	struct irq_alloc_info info;

	init_irq_alloc_info(&info, nullptr);
	info.flags = X86_IRQ_ALLOC_CONTIGUOUS_VECTORS;
	EXPECT_EQ(irq_domain_alloc_irqs(x86_vector_domain, 2, NUMA_NO_NODE, &info), -ENOSYS);

	disable_apic = 1;
	EXPECT_EQ(alloc_on(cpu_online_mask), -ENXIO);
	disable_apic = 0;

	/* Legacy lines keep their boot vectors on every CPU. */
	for (unsigned int irq = 0; irq < 16; irq++)
		EXPECT_EQ(kovra::irq_cfg(irq)->vector, ISA_IRQ_VECTOR(irq));
}

TEST_F(IrqVector, AllocInfoCopy)
{
	struct irq_alloc_info a, b;
	struct cpumask m = one_cpu(3);

	init_irq_alloc_info(&a, &m);
	a.type = X86_IRQ_ALLOC_TYPE_IOAPIC;
	a.ioapic_pin = 7;
	copy_irq_alloc_info(&b, &a);
	EXPECT_EQ(b.mask, &m);
	EXPECT_EQ(b.ioapic_pin, 7);
	copy_irq_alloc_info(&b, nullptr);
	EXPECT_EQ(b.mask, nullptr);
	EXPECT_EQ(b.type, 0);
}

} // namespace

/* The interrupt count follows the CPU and GSI counts. */
TEST(IrqVectorCount, ProbeCapsNrIrqs)
{
	struct Case {
		int cpus;
		u32 gsis;
		int start;
		int expect;
	} cases[] = {
		{ 1, 100, 33024, 256 },	  /* 256 per CPU at most */
		{ 1, 0, 33024, 16 + 8 + 8 },	  /* 8 more per CPU with few GSIs */
		{ 8, 24, 33024, 24 + 16 + 64 + 384 }, /* 16 per GSI above 16 */
		{ 8, 16, 33024, 16 + 16 + 64 + 64 },  /* 8 per CPU again */
		{ 8, 24, 100, 100 },		  /* never raised */
	};
	int saved_cpus = nr_cpu_ids, saved_irqs = nr_irqs;

	irq_host_legacy_lines = 16;
	for (const Case &c : cases) {
		nr_cpu_ids = c.cpus;
		gsi_top = c.gsis;
		nr_irqs = c.start;
		EXPECT_EQ(arch_probe_nr_irqs(), 16);
		EXPECT_EQ(nr_irqs, c.expect) << c.cpus << " " << c.gsis;
	}
	nr_cpu_ids = saved_cpus;
	nr_irqs = saved_irqs;
	gsi_top = 0;
}
