/* Interrupt domains on the host: flat mappings in linear and tree reverse
 * maps, firmware specifiers with their trigger types, the cell
 * translators, and a three-level hierarchy's allocation and activation
 * order. */
#include <gtest/gtest.h>
#include <irq_env.h>
#include <string>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/irqdomain.h>

using namespace kovra;

namespace {

static const struct irq_chip host_chip = { .name = "hostchip" };
static int map_calls;

int host_map(struct irq_domain *d, unsigned int virq, unsigned long hw)
{
	map_calls++;
	if (hw == 3)
		return -EPERM;
	if (hw == 5)
		return -EINVAL;
	irq_set_chip(virq, &host_chip);
	return 0;
}

const struct irq_domain_ops flat_ops = { .map = host_map, .xlate = irq_domain_xlate_twocell };

/* Passes the type cell on unmasked, as a translator may. */
int raw_translate(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *hwirq,
		  unsigned int *type)
{
	if (fwspec->param_count < 2)
		return -EINVAL;
	*hwirq = fwspec->param[0];
	*type = fwspec->param[1];
	return 0;
}

const struct irq_domain_ops fw_ops = { .map = host_map, .translate = raw_translate };

class IrqDomain : public ::testing::Test {
protected:
	void SetUp() override
	{
		irq_host_setup();
		map_calls = 0;
		host_log.clear();
	}
	void TearDown() override { libds_rcu_barrier(); }
};

TEST_F(IrqDomain, FlatMappingsLinearAndTree)
{
	struct Case {
		int size;		/* linear slots */
		unsigned long hwirq_max;
		unsigned long hw;
	};
	const Case cases[] = {
		{ 8, 8, 2 },		/* linear slot */
		{ 4, 16, 9 },		/* above the slots: the tree */
		{ 0, ~0UL, 1000 },	/* tree domain */
	};

	for (const Case &c : cases) {
		struct irq_domain *d =
			__irq_domain_add(nullptr, c.size, c.hwirq_max, 0, &flat_ops, nullptr);

		ASSERT_NE(d, nullptr);
		map_calls = 0;
		unsigned int virq = irq_create_mapping(d, c.hw);
		ASSERT_NE(virq, 0u) << c.hw;
		EXPECT_EQ(irq_create_mapping(d, c.hw), virq);
		EXPECT_EQ(map_calls, 1);
		EXPECT_EQ(irq_find_mapping(d, c.hw), virq);
		EXPECT_EQ(irq_get_irq_data(virq)->domain, d);
		EXPECT_STREQ(d->name, "hostchip");
		EXPECT_EQ(irq_find_mapping(d, c.hw + 1), 0u);

		irq_dispose_mapping(virq);
		EXPECT_EQ(irq_find_mapping(d, c.hw), 0u);
		EXPECT_EQ(irq_to_desc(virq), nullptr);
		EXPECT_EQ(d->revmap_tree.rnode, nullptr);
		irq_domain_remove(d);
	}
}

TEST_F(IrqDomain, RefusedMapsLeaveNoMapping)
{
	struct irq_domain *d = irq_domain_add_linear(nullptr, 8, &flat_ops, nullptr);

	EXPECT_EQ(irq_create_mapping(d, 3), 0u);
	EXPECT_EQ(host_log.find("didn't like"), std::string::npos);
	EXPECT_EQ(irq_create_mapping(d, 5), 0u);
	EXPECT_NE(host_log.find("didn't like hwirq-0x5"), std::string::npos);
	EXPECT_EQ(irq_find_mapping(d, 3), 0u);
	EXPECT_EQ(irq_find_mapping(d, 5), 0u);
	/* hwirq_max is the limit. */
	int warns = host_warn_count;
	EXPECT_EQ(irq_create_mapping(d, 8), 0u);
	EXPECT_EQ(host_warn_count, warns + 1);
	irq_domain_remove(d);
}

TEST_F(IrqDomain, FwspecTypes)
{
	struct fwnode_handle *fw = irq_domain_alloc_fwnode(&map_calls);
	struct irq_domain *d = irq_domain_create_linear(fw, 16, &fw_ops, nullptr);
	struct irq_fwspec spec = { fw, 2, { 7, 0x14 } };

	ASSERT_NE(fw, nullptr);
	EXPECT_EQ(fw->type, FWNODE_IRQCHIP);
	EXPECT_EQ(irq_find_matching_fwspec(&spec, DOMAIN_BUS_ANY), d);

	/* Bits outside the trigger field warn and go. */
	int warns = host_warn_count;
	unsigned int virq = irq_create_fwspec_mapping(&spec);
	ASSERT_NE(virq, 0u);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(irq_get_trigger_type(virq), (u32)IRQ_TYPE_LEVEL_HIGH);

	/* The same type, or none, finds it again; another type does not. */
	spec.param[1] = IRQ_TYPE_LEVEL_HIGH;
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), virq);
	spec.param[1] = IRQ_TYPE_NONE;
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), virq);
	spec.param[1] = IRQ_TYPE_EDGE_RISING;
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), 0u);
	EXPECT_NE(host_log.find("irq: type mismatch, failed to map hwirq-7 for <no-node>!"),
		  std::string::npos);

	/* Too few cells. */
	spec.param_count = 1;
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), 0u);

	irq_dispose_mapping(virq);
	irq_domain_remove(d);
	irq_domain_free_fwnode(fw);
}

TEST(IrqDomainXlate, Cells)
{
	const u32 cells[2] = { 9, 0x13 };
	unsigned long hw = 0;
	unsigned int type = 99;

	EXPECT_EQ(irq_domain_xlate_onecell(nullptr, nullptr, cells, 1, &hw, &type), 0);
	EXPECT_EQ(hw, 9ul);
	EXPECT_EQ(type, 0u);
	EXPECT_EQ(irq_domain_xlate_twocell(nullptr, nullptr, cells, 2, &hw, &type), 0);
	EXPECT_EQ(type, 3u);
	EXPECT_EQ(irq_domain_xlate_twocell(nullptr, nullptr, cells, 1, &hw, &type), -EINVAL);
	EXPECT_EQ(irq_domain_xlate_onetwocell(nullptr, nullptr, cells, 1, &hw, &type), 0);
	EXPECT_EQ(type, 0u);
	EXPECT_EQ(irq_domain_xlate_onetwocell(nullptr, nullptr, cells, 0, &hw, &type), -EINVAL);
}

/* ------------------------------------------------------------ hierarchy */

std::string order;

int level_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);

	if (ret && ret != -ENOSYS)
		return ret;
	order += std::string("alloc:") + (const char *)d->host_data + " ";
	return irq_domain_set_hwirq_and_chip(d, virq, 40 + virq, &host_chip, nullptr);
}

void level_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	order += std::string("free:") + (const char *)d->host_data + " ";
	irq_domain_free_irqs_common(d, virq, nr);
}

void level_activate(struct irq_domain *d, struct irq_data *data)
{
	order += std::string("on:") + (const char *)d->host_data + " ";
}

void level_deactivate(struct irq_domain *d, struct irq_data *data)
{
	order += std::string("off:") + (const char *)d->host_data + " ";
}

const struct irq_domain_ops level_ops = {
	.alloc = level_alloc,
	.free = level_free,
	.activate = level_activate,
	.deactivate = level_deactivate,
};

TEST_F(IrqDomain, HierarchyLevelsAndActivationOrder)
{
	static char root_name[] = "root", mid_name[] = "mid", top_name[] = "top";
	struct irq_domain *root = irq_domain_create_hierarchy(nullptr, 0, 0, nullptr, &level_ops,
							      root_name);
	struct irq_domain *mid = irq_domain_create_hierarchy(root, 0, 4, nullptr, &level_ops,
							     mid_name);
	struct irq_domain *top = irq_domain_create_hierarchy(mid, 0, 0, nullptr, &level_ops,
							     top_name);

	ASSERT_TRUE(root && mid && top);
	EXPECT_TRUE(irq_domain_is_hierarchy(top));
	order.clear();
	int virq = irq_domain_alloc_irqs(top, 1, NUMA_NO_NODE, nullptr);
	ASSERT_GT(virq, 0);
	EXPECT_EQ(order, "alloc:root alloc:mid alloc:top ");

	struct irq_data *d = irq_get_irq_data((unsigned int)virq);
	EXPECT_EQ(d->domain, top);
	EXPECT_EQ(d->parent_data->domain, mid);
	EXPECT_EQ(d->parent_data->parent_data->domain, root);
	EXPECT_EQ(irq_domain_get_irq_data(root, (unsigned int)virq), d->parent_data->parent_data);
	EXPECT_EQ(irq_find_mapping(top, 40 + (unsigned long)virq), (unsigned int)virq);
	EXPECT_EQ(irq_find_mapping(root, 40 + (unsigned long)virq), (unsigned int)virq);

	order.clear();
	irq_domain_activate_irq(d);
	irq_domain_activate_irq(d);
	EXPECT_EQ(order, "on:root on:mid on:top ");
	order.clear();
	irq_domain_deactivate_irq(d);
	EXPECT_EQ(order, "off:top off:mid off:root ");

	order.clear();
	irq_domain_free_irqs((unsigned int)virq, 1);
	EXPECT_EQ(order.find("free:top"), 0u);
	EXPECT_EQ(irq_to_desc((unsigned int)virq), nullptr);
	EXPECT_EQ(irq_find_mapping(root, 40 + (unsigned long)virq), 0u);
	irq_domain_remove(top);
	irq_domain_remove(mid);
	irq_domain_remove(root);
}

} // namespace
