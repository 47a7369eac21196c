/* Interrupt descriptors on the host: first-fit number allocation with its
 * refusals, release after the grace period, the default affinity option,
 * and spreading vectors over nodes. */
#include <gtest/gtest.h>
#include <irq_env.h>
#include <kovra/interrupt.h>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/kernel_stat.h>
#include <kovra/slab.h>
#include "../../kernel/irq/internals.h"

using namespace kovra;

void irq_host_setup(void)
{
	static bool done;

	if (done)
		return;
	done = true;
	irq_host_topology();
	radix_tree_init();
	irq_host_legacy_lines = 16;
	ASSERT_EQ(early_irq_init(), 0);
}

namespace {

class IrqDesc : public ::testing::Test {
protected:
	void SetUp() override { irq_host_setup(); }
	void TearDown() override { libds_rcu_barrier(); }
};

TEST_F(IrqDesc, LegacyLinesLiveFromBoot)
{
	for (unsigned int irq = 0; irq < 16; irq++) {
		struct irq_desc *desc = irq_to_desc(irq);

		ASSERT_NE(desc, nullptr);
		EXPECT_EQ(desc->irq_data.irq, irq);
		EXPECT_EQ(desc->depth, 1u);
		EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data));
		EXPECT_EQ(desc->irq_data.chip, &no_irq_chip);
		EXPECT_EQ(desc->handle_irq, handle_bad_irq);
		EXPECT_TRUE(cpumask_full(&desc->irq_common_data.affinity));
	}
	EXPECT_EQ(irq_to_desc(16), nullptr);
	EXPECT_EQ(irq_get_next_irq(0), 0u);
	EXPECT_EQ(irq_get_next_irq(16), (unsigned int)nr_irqs);
	EXPECT_EQ(generic_handle_irq(16), -EINVAL);
	EXPECT_EQ(kstat_irqs(16), 0u);
	EXPECT_EQ(kstat_irqs_cpu(16, 0), 0u);
}

struct AllocCase {
	const char *name;
	int irq;
	unsigned int from, cnt;
	int expect;
};

TEST_F(IrqDesc, AllocationRefusalsLeaveNothingBehind)
{
	const AllocCase cases[] = {
		{ "no count", -1, 20, 0, -EINVAL },
		{ "number below from", 5, 10, 1, -EINVAL },
		{ "number taken", 3, 0, 1, -EEXIST },
		{ "run overlaps a taken number", 14, 14, 4, -EEXIST },
		{ "run beyond the bitmap", IRQ_BITMAP_BITS - 1, 0, 2, -ENOMEM },
		{ "dynamic run beyond the bitmap", -1, IRQ_BITMAP_BITS - 1, 2, -ENOMEM },
	};
	int before = nr_irqs;

	for (const AllocCase &c : cases) {
		EXPECT_EQ(__irq_alloc_descs(c.irq, c.from, c.cnt, NUMA_NO_NODE, nullptr, nullptr),
			  c.expect)
			<< c.name;
		EXPECT_EQ(nr_irqs, before) << c.name;
	}
	EXPECT_EQ(irq_get_next_irq(16), (unsigned int)nr_irqs);
}

TEST_F(IrqDesc, FirstFitRunsAreContiguous)
{
	/* 24-26 free, 27 taken: four numbers go above 27. */
	ASSERT_EQ(irq_alloc_desc_at(27, NUMA_NO_NODE), 27);
	int base = irq_alloc_descs(-1, 24, 4, NUMA_NO_NODE);
	EXPECT_EQ(base, 28);
	/* Three still fit below. */
	EXPECT_EQ(irq_alloc_descs(-1, 24, 3, NUMA_NO_NODE), 24);
	for (unsigned int irq = 24; irq < 32; irq++)
		EXPECT_NE(irq_to_desc(irq), nullptr) << irq;

	irq_free_descs(24, 3);
	irq_free_descs(27, 1);
	irq_free_descs(28, 4);
	/* Gone from the tree at once, freed after the grace period. */
	EXPECT_EQ(irq_to_desc(28), nullptr);
	libds_rcu_barrier();
	EXPECT_EQ(irq_alloc_desc_from(24, NUMA_NO_NODE), 24);
	irq_free_desc(24);
}

TEST_F(IrqDesc, NumbersGrowBeyondNrIrqsButNeverShrink)
{
	int before = nr_irqs;

	ASSERT_EQ(irq_alloc_desc_at(before + 3, NUMA_NO_NODE), before + 3);
	EXPECT_EQ(nr_irqs, before + 4);
	irq_free_desc((unsigned int)before + 3);
	EXPECT_EQ(nr_irqs, before + 4);
	/* A range not wholly below nr_irqs is ignored. */
	irq_free_descs((unsigned int)nr_irqs - 1, 2);
}

TEST_F(IrqDesc, ManagedAffinityArrays)
{
	struct cpumask masks[2] = {};

	cpumask_set_cpu(5, &masks[0]);
	EXPECT_EQ(__irq_alloc_descs(-1, 40, 2, NUMA_NO_NODE, nullptr, masks), -EINVAL);
	cpumask_set_cpu(1, &masks[1]);
	int base = __irq_alloc_descs(-1, 40, 2, NUMA_NO_NODE, nullptr, masks);
	ASSERT_EQ(base, 40);

	struct irq_desc *d0 = irq_to_desc(40), *d1 = irq_to_desc(41);
	EXPECT_TRUE(irqd_affinity_is_managed(&d0->irq_data));
	EXPECT_TRUE(cpumask_equal(&d0->irq_common_data.affinity, &masks[0]));
	EXPECT_TRUE(cpumask_equal(&d1->irq_common_data.affinity, &masks[1]));
	irq_free_descs(40, 2);
}

TEST_F(IrqDesc, IrqAffinityOption)
{
	struct Case {
		const char *list;
		unsigned long expect;	/* CPUs 0-7 */
	};
	const Case cases[] = {
		{ "2-3", 0x0d },
		{ "5", 0x21 },
		{ "0-7", 0xff },
		{ "1,6-7", 0xc3 },
		/* A bad list still leaves the boot CPU. */
		{ "x", 0x01 },
	};
	struct cpumask saved;

	cpumask_copy(&saved, &irq_default_affinity);
	for (const Case &c : cases) {
		char buf[16];

		strcpy(buf, c.list);
		EXPECT_EQ(irq_affinity_setup(buf), 1);
		EXPECT_EQ(cpumask_bits(&irq_default_affinity)[0], c.expect) << c.list;
	}
	/* New lines take the default. */
	int irq = irq_alloc_desc(NUMA_NO_NODE);
	ASSERT_GE(irq, 0);
	EXPECT_EQ(cpumask_bits(&irq_to_desc((unsigned int)irq)->irq_common_data.affinity)[0], 0x01ul);
	irq_free_desc((unsigned int)irq);
	cpumask_copy(&irq_default_affinity, &saved);
}

TEST(IrqSpread, VectorsOverNodes)
{
	struct Case {
		int nvec;
		unsigned long expect[8];
	};
	const Case cases[] = {
		{ 8, { 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80 } },
		/* The first node carries the extra share. */
		{ 3, { 0x0f, 0x30, 0xc0 } },
		{ 1, { 0x0f } },
		{ 2, { 0x0f, 0xf0 } },
	};

	irq_host_setup();
	for (const Case &c : cases) {
		struct cpumask *masks = irq_create_affinity_masks(nullptr, c.nvec);

		ASSERT_NE(masks, nullptr);
		for (int i = 0; i < c.nvec; i++)
			EXPECT_EQ(cpumask_bits(&masks[i])[0], c.expect[i]) << c.nvec << " vectors, #" << i;
		kfree(masks);
	}
	EXPECT_EQ(irq_calc_affinity_vectors(nullptr, 5), 5);
	EXPECT_EQ(irq_calc_affinity_vectors(nullptr, 20), 8);
}

} // namespace
