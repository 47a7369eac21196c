/* Generic MSI domains on the host: a device's descriptors get their virqs
 * from an MSI domain stacked on a software parent; messages are composed by
 * the parent and written when activated, moved or deactivated; failures
 * leave what the callers expect. */
#include <gtest/gtest.h>
#include <irq_env.h>
#include <string>
#include <vector>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/irqdomain.h>
#include <kovra/msi.h>
#include <kovra/device.h>
#include <kovra/slab.h>
#include <asm/hw_irq.h>

using namespace kovra;

namespace {

/* The parent level: hwirq = virq + 100, the "vector" moves with every
 * affinity change, and the answer to an affinity change is settable. */
unsigned int parent_vector;
int parent_affinity_ret;

void parent_compose(struct irq_data *d, struct msi_msg *msg)
{
	msg->address_lo = 0xfee00000u | (unsigned int)d->hwirq;
	msg->address_hi = 0;
	msg->data = parent_vector;
}

int parent_set_affinity(struct irq_data *d, const struct cpumask *m, bool force)
{
	parent_vector++;
	return parent_affinity_ret;
}

struct irq_chip parent_chip = {
	.name = "parent",
	.irq_set_affinity = parent_set_affinity,
	.irq_compose_msi_msg = parent_compose,
};

int parent_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_hwirq_and_chip(d, virq + i, virq + i + 100, &parent_chip, nullptr);
	return 0;
}

void parent_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	irq_domain_free_irqs_common(d, virq, nr);
}

const struct irq_domain_ops parent_ops = { .alloc = parent_alloc, .free = parent_free };

/* The device: what reached it, in order. */
struct Written {
	unsigned int irq;
	struct msi_msg msg;
};
std::vector<Written> written;
std::string calls;

void dev_mask(struct irq_data *d) {}
void dev_unmask(struct irq_data *d) {}
void dev_write(struct irq_data *d, struct msi_msg *msg) { written.push_back({ d->irq, *msg }); }

/* hwirqs come from the descriptor being allocated: 10 * entry number. */
unsigned long next_hwirq;
int fail_init_at = -1;
int rewritten_error;

unsigned long t_get_hwirq(struct msi_domain_info *info, msi_alloc_info_t *arg) { return next_hwirq; }
int t_prepare(struct irq_domain *d, struct device *dev, int nvec, msi_alloc_info_t *arg)
{
	calls += "prepare ";
	return 0;
}
void t_set_desc(msi_alloc_info_t *arg, struct msi_desc *desc)
{
	next_hwirq = 10u * desc->msi_attrib.entry_nr;
}
void t_finish(msi_alloc_info_t *arg, int retval) { calls += "finish:" + std::to_string(retval) + " "; }
int t_handle_error(struct irq_domain *d, struct msi_desc *desc, int error)
{
	return rewritten_error ? rewritten_error : error;
}
void t_free(struct irq_domain *d, struct msi_domain_info *info, unsigned int virq)
{
	calls += "free:" + std::to_string(virq) + " ";
}
int t_init(struct irq_domain *d, struct msi_domain_info *info, unsigned int virq,
	   unsigned long hwirq, msi_alloc_info_t *arg)
{
	if ((int)hwirq == fail_init_at)
		return -EIO;
	irq_domain_set_hwirq_and_chip(d, virq, hwirq, info->chip, nullptr);
	return 0;
}

class Msi : public ::testing::Test {
protected:
	struct irq_chip chip;
	struct msi_domain_ops ops;
	struct msi_domain_info info;
	struct irq_domain *parent = nullptr, *domain = nullptr;
	struct device dev;

	void SetUp() override
	{
		irq_host_setup();
		written.clear();
		calls.clear();
		parent_vector = 0x41;
		parent_affinity_ret = IRQ_SET_MASK_OK;
		fail_init_at = -1;
		rewritten_error = 0;
		memset(&dev, 0, sizeof(dev));
		dev.numa_node = -1;
		INIT_LIST_HEAD(&dev.msi_list);
		chip = {};
		chip.name = "test-msi";
		chip.irq_mask = dev_mask;
		chip.irq_unmask = dev_unmask;
		chip.irq_write_msi_msg = dev_write;
		ops = {};
		ops.get_hwirq = t_get_hwirq;
		ops.msi_prepare = t_prepare;
		ops.set_desc = t_set_desc;
		ops.msi_finish = t_finish;
		ops.handle_error = t_handle_error;
		info = {};
		info.flags = MSI_FLAG_USE_DEF_DOM_OPS | MSI_FLAG_USE_DEF_CHIP_OPS;
		info.ops = &ops;
		info.chip = &chip;
		info.handler = handle_edge_irq;
		info.handler_name = "edge";
		parent = irq_domain_create_hierarchy(nullptr, 0, 0, nullptr, &parent_ops, nullptr);
		ASSERT_NE(parent, nullptr);
	}
	void TearDown() override
	{
		struct msi_desc *desc, *tmp;

		if (domain)
			msi_domain_free_irqs(domain, &dev);
		list_for_each_entry_safe(desc, tmp, &dev.msi_list, list) {
			list_del(&desc->list);
			free_msi_entry(desc);
		}
		if (domain)
			irq_domain_remove(domain);
		irq_domain_remove(parent);
		libds_rcu_barrier();
	}
	struct msi_desc *add_desc(unsigned int nvec, u16 entry)
	{
		struct msi_desc *desc = alloc_msi_entry(&dev, (int)nvec, nullptr);

		EXPECT_NE(desc, nullptr);
		desc->msi_attrib.entry_nr = entry;
		list_add_tail(&desc->list, &dev.msi_list);
		return desc;
	}
	void make_domain()
	{
		domain = msi_create_irq_domain(nullptr, &info, parent);
		ASSERT_NE(domain, nullptr);
	}
};

TEST_F(Msi, DefaultsFillTheGaps)
{
	make_domain();
	EXPECT_EQ(chip.irq_set_affinity, msi_domain_set_affinity);
	EXPECT_NE(ops.msi_init, nullptr);
	EXPECT_NE(ops.msi_check, nullptr);
	EXPECT_EQ(msi_get_domain_info(domain), &info);
	EXPECT_TRUE(irq_domain_is_hierarchy(domain));
}

TEST_F(Msi, EveryDescriptorGetsItsVirqs)
{
	make_domain();
	struct msi_desc *a = add_desc(1, 1), *b = add_desc(2, 2);

	ASSERT_EQ(msi_domain_alloc_irqs(domain, &dev, 3), 0);
	EXPECT_EQ(calls, "prepare finish:0 ");
	ASSERT_GT(a->irq, 0u);
	ASSERT_GT(b->irq, 0u);
	for (unsigned int i = 0; i < 2; i++) {
		struct irq_data *d = irq_get_irq_data(b->irq + i);

		EXPECT_EQ(irq_data_get_msi_desc(d), b);
		EXPECT_EQ(d->hwirq, 20u + i);
		EXPECT_EQ(d->chip, &chip);
		EXPECT_EQ(d->parent_data->chip, &parent_chip);
	}
	EXPECT_EQ(irq_data_get_msi_desc(irq_get_irq_data(a->irq)), a);
	EXPECT_STREQ(irq_to_desc(a->irq)->name, "edge");
	/* Without early activation nothing reached the device yet. */
	EXPECT_TRUE(written.empty());

	unsigned int first = a->irq;
	msi_domain_free_irqs(domain, &dev);
	EXPECT_EQ(a->irq, 0u);
	EXPECT_EQ(b->irq, 0u);
	EXPECT_EQ(irq_to_desc(first), nullptr);
}

TEST_F(Msi, ActivationWritesAndDeactivationClears)
{
	struct Case {
		bool early;
		size_t writes_after_alloc;
	};
	const Case cases[] = { { false, 0 }, { true, 1 } };

	for (const Case &c : cases) {
		info.flags = MSI_FLAG_USE_DEF_DOM_OPS | MSI_FLAG_USE_DEF_CHIP_OPS |
			     (c.early ? MSI_FLAG_ACTIVATE_EARLY : 0);
		make_domain();
		struct msi_desc *a = add_desc(1, 3);

		written.clear();
		ASSERT_EQ(msi_domain_alloc_irqs(domain, &dev, 1), 0);
		EXPECT_EQ(written.size(), c.writes_after_alloc);
		struct irq_data *d = irq_get_irq_data(a->irq);

		irq_domain_activate_irq(d);
		ASSERT_EQ(written.size(), 1u);
		EXPECT_EQ(written[0].irq, a->irq);
		EXPECT_EQ(written[0].msg.address_lo, 0xfee00000u | (a->irq + 100));
		EXPECT_EQ(written[0].msg.data, 0x41u);

		irq_domain_deactivate_irq(d);
		ASSERT_EQ(written.size(), 2u);
		EXPECT_EQ(written[1].msg.address_lo, 0u);
		EXPECT_EQ(written[1].msg.address_hi, 0u);
		EXPECT_EQ(written[1].msg.data, 0u);

		msi_domain_free_irqs(domain, &dev);
		list_del(&a->list);
		free_msi_entry(a);
		irq_domain_remove(domain);
		domain = nullptr;
	}
}

TEST_F(Msi, AffinityRewritesUnlessParentIsDone)
{
	make_domain();
	struct msi_desc *a = add_desc(1, 4);

	ASSERT_EQ(msi_domain_alloc_irqs(domain, &dev, 1), 0);
	struct irq_data *d = irq_get_irq_data(a->irq);

	written.clear();
	EXPECT_EQ(msi_domain_set_affinity(d, cpu_possible_mask, false), IRQ_SET_MASK_OK);
	ASSERT_EQ(written.size(), 1u);
	EXPECT_EQ(written[0].msg.data, 0x42u);

	parent_affinity_ret = IRQ_SET_MASK_OK_DONE;
	EXPECT_EQ(msi_domain_set_affinity(d, cpu_possible_mask, false), IRQ_SET_MASK_OK_DONE);
	EXPECT_EQ(written.size(), 1u);

	parent_affinity_ret = -EINVAL;
	EXPECT_EQ(msi_domain_set_affinity(d, cpu_possible_mask, false), -EINVAL);
	EXPECT_EQ(written.size(), 1u);
}

TEST_F(Msi, SecondDescriptorFailsFirstStays)
{
	struct Case {
		int rewritten;
		int expected;
	};
	const Case cases[] = { { 0, -ENOSPC }, { -E2BIG, -E2BIG } };

	for (const Case &c : cases) {
		make_domain();
		/* Both descriptors name the same hwirq: the second finds it
		 * mapped and the domain refuses it. */
		struct msi_desc *a = add_desc(1, 5), *b = add_desc(1, 5);

		rewritten_error = c.rewritten;
		calls.clear();
		EXPECT_EQ(msi_domain_alloc_irqs(domain, &dev, 2), c.expected);
		EXPECT_EQ(calls, "prepare finish:" + std::to_string(c.expected) + " ");
		EXPECT_GT(a->irq, 0u);
		EXPECT_EQ(b->irq, 0u);
		EXPECT_EQ(irq_find_mapping(domain, 50), a->irq);

		msi_domain_free_irqs(domain, &dev);
		EXPECT_EQ(a->irq, 0u);
		list_del(&a->list);
		list_del(&b->list);
		free_msi_entry(a);
		free_msi_entry(b);
		irq_domain_remove(domain);
		domain = nullptr;
	}
}

TEST_F(Msi, FailedInitUndoesInReverse)
{
	ops.msi_init = t_init;
	ops.msi_free = t_free;
	make_domain();
	struct msi_desc *a = add_desc(3, 7);

	fail_init_at = 72;		/* the third virq of the block */
	calls.clear();
	EXPECT_EQ(msi_domain_alloc_irqs(domain, &dev, 3), -ENOSPC);
	/* Both initialised virqs were undone, newest first, and nothing of
	 * the block is left mapped. */
	size_t f1 = calls.find("free:"), f2 = calls.find("free:", f1 + 1);
	ASSERT_NE(f1, std::string::npos);
	ASSERT_NE(f2, std::string::npos);
	EXPECT_GT(std::stoul(calls.substr(f1 + 5)), std::stoul(calls.substr(f2 + 5)));
	EXPECT_EQ(a->irq, 0u);
	EXPECT_EQ(irq_find_mapping(domain, 70), 0u);
	EXPECT_EQ(irq_find_mapping(domain, 71), 0u);
}

TEST_F(Msi, EntriesCopyTheirMasks)
{
	struct cpumask masks[2];

	cpumask_clear(&masks[0]);
	cpumask_clear(&masks[1]);
	cpumask_set_cpu(0, &masks[0]);
	cpumask_set_cpu(1, &masks[1]);
	struct msi_desc *e = alloc_msi_entry(&dev, 2, masks);

	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->dev, &dev);
	EXPECT_EQ(e->nvec_used, 2u);
	ASSERT_NE(e->affinity, nullptr);
	EXPECT_NE(e->affinity, masks);
	cpumask_clear(&masks[1]);
	EXPECT_TRUE(cpumask_test_cpu(1, &e->affinity[1]));
	EXPECT_TRUE(list_empty(&e->list));
	free_msi_entry(e);
}

TEST_F(Msi, PopulateRefusesUnnumberedDescriptors)
{
	make_domain();
	add_desc(1, 8);
	struct irq_alloc_info arg = {};

	EXPECT_EQ(msi_domain_populate_irqs(domain, &dev, 1, 1, &arg), -EINVAL);
}

} // namespace
