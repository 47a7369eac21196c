/*
 * Interrupt descriptors: one per interrupt number, allocated on demand.
 * A number exists when its bit is set in allocated_irqs and its descriptor
 * is in irq_desc_tree; lookups walk the tree without a lock, so a removed
 * descriptor is freed only after an RCU-sched grace period.
 */
#include "internals.h"
#include <kovra/bitmap.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <kovra/printk.h>
#include <kovra/radix-tree.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <asm/irq.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU(struct kernel_stat, kstat);

struct cpumask irq_default_affinity;
int nr_irqs = NR_IRQS;
DEFINE_MUTEX(sparse_irq_lock);
static DECLARE_BITMAP(allocated_irqs, IRQ_BITMAP_BITS);
static RADIX_TREE(irq_desc_tree, GFP_KERNEL);
static struct kobject *irq_kobj_base;

/* "irqaffinity=<cpu list>": the default for new lines always keeps the
 * boot CPU, whatever the list holds. */
int __init irq_affinity_setup(char *str)
{
	int ret;

	cpumask_clear(&irq_default_affinity);
	/* A bad list keeps what was parsed before the fault. */
	ret = cpulist_parse(str, &irq_default_affinity);
	(void)ret;
	cpumask_set_cpu(smp_processor_id(), &irq_default_affinity);
	return 1;
}
__setup("irqaffinity=", irq_affinity_setup);

static void __init init_irq_default_affinity(void)
{
	if (cpumask_empty(&irq_default_affinity))
		cpumask_setall(&irq_default_affinity);
}

/* --------------------------------------------------------------- lookup */

struct irq_desc *irq_to_desc(unsigned int irq)
{
	return (struct irq_desc *)radix_tree_lookup(&irq_desc_tree, irq);
}

int generic_handle_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return -EINVAL;
	generic_handle_irq_desc(desc);
	return 0;
}

unsigned int irq_get_next_irq(unsigned int offset)
{
	return (unsigned int)find_next_bit(allocated_irqs, (unsigned long)nr_irqs, offset);
}

void irq_lock_sparse(void)
	__acquires(sparse_irq_lock)
{
	mutex_lock(&sparse_irq_lock);
}

void irq_unlock_sparse(void)
	__releases(sparse_irq_lock)
{
	mutex_unlock(&sparse_irq_lock);
}

/* Takes or releases desc->lock on some paths only: not checked. */
struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus,
				     unsigned int check)
	__no_thread_safety_analysis
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return nullptr;
	if (check & IRQ_GET_DESC_CHECK_GLOBAL) {
		bool want_percpu = check & (1u << _IRQ_DESC_PERCPU);

		if (want_percpu != irq_settings_is_per_cpu_devid(desc))
			return nullptr;
	}
	if (bus)
		chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, *flags);
	return desc;
}

/* Releases the lock of the descriptor __irq_get_desc_lock found at run time:
 * not checked. */
void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus)
	__no_thread_safety_analysis
{
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (bus)
		chip_bus_sync_unlock(desc);
}

/* ----------------------------------------------------------- statistics */

unsigned int kstat_irqs_cpu(unsigned int irq, int cpu)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return desc && desc->kstat_irqs ? *per_cpu_ptr(desc->kstat_irqs, cpu) : 0;
}

unsigned int kstat_irqs(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned int sum = 0;
	unsigned int cpu;

	if (!desc || !desc->kstat_irqs)
		return 0;
	for_each_possible_cpu(cpu)
		sum += *per_cpu_ptr(desc->kstat_irqs, cpu);
	return sum;
}

unsigned int kstat_irqs_usr(unsigned int irq)
{
	unsigned int sum;

	irq_lock_sparse();
	sum = kstat_irqs(irq);
	irq_unlock_sparse();
	return sum;
}

void kstat_incr_irq_this_cpu(unsigned int irq)
{
	kstat_incr_irqs_this_cpu(irq_to_desc(irq));
}

/* ------------------------------------------------------------- sysfs */

static struct irq_desc *kobj_desc(struct kobject *kobj)
{
	return container_of(kobj, struct irq_desc, kobj);
}

static ssize_t per_cpu_count_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct irq_desc *desc = kobj_desc(kobj);
	ssize_t ret = 0;
	const char *sep = "";
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		unsigned int c = *per_cpu_ptr(desc->kstat_irqs, cpu);

		ret += scnprintf(buf + ret, PAGE_SIZE - ret, "%s%u", sep, c);
		sep = ",";
	}
	ret += scnprintf(buf + ret, PAGE_SIZE - ret, "\n");
	return ret;
}

static ssize_t chip_name_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	unsigned long flags;
	struct irq_desc *desc = kobj_desc(kobj);
	ssize_t ret = 0;

	raw_spin_lock_irqsave(&desc->lock, flags);
	if (desc->irq_data.chip && desc->irq_data.chip->name)
		ret = scnprintf(buf, PAGE_SIZE, "%s\n", desc->irq_data.chip->name);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

static ssize_t hwirq_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	unsigned long flags;
	struct irq_desc *desc = kobj_desc(kobj);
	ssize_t ret = 0;

	raw_spin_lock_irqsave(&desc->lock, flags);
	if (desc->irq_data.domain)
		ret = scnprintf(buf, PAGE_SIZE, "%d\n", (int)desc->irq_data.hwirq);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

static ssize_t type_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	unsigned long flags;
	struct irq_desc *desc = kobj_desc(kobj);
	ssize_t ret;

	raw_spin_lock_irqsave(&desc->lock, flags);
	ret = scnprintf(buf, PAGE_SIZE, "%s\n",
			irqd_is_level_type(&desc->irq_data) ? "level" : "edge");
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

static ssize_t name_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	unsigned long flags;
	struct irq_desc *desc = kobj_desc(kobj);
	ssize_t ret = 0;

	raw_spin_lock_irqsave(&desc->lock, flags);
	if (desc->name)
		ret = scnprintf(buf, PAGE_SIZE, "%s\n", desc->name);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

static ssize_t actions_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	unsigned long flags;
	struct irq_desc *desc = kobj_desc(kobj);
	ssize_t ret = 0;
	const char *sep = "";

	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irqaction *action = desc->action; action; action = action->next) {
		ret += scnprintf(buf + ret, PAGE_SIZE - ret, "%s%s", sep, action->name);
		sep = ",";
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (ret)
		ret += scnprintf(buf + ret, PAGE_SIZE - ret, "\n");
	return ret;
}

#define IRQ_ATTR_RO(_name) \
	static struct kobj_attribute _name##_attr = { { #_name, 0444 }, _name##_show, nullptr }

IRQ_ATTR_RO(per_cpu_count);
IRQ_ATTR_RO(chip_name);
IRQ_ATTR_RO(hwirq);
IRQ_ATTR_RO(type);
IRQ_ATTR_RO(name);
IRQ_ATTR_RO(actions);

static struct attribute *irq_attrs[] = {
	&per_cpu_count_attr.attr, &chip_name_attr.attr, &hwirq_attr.attr,
	&type_attr.attr, &name_attr.attr, &actions_attr.attr, nullptr,
};

static void irq_kobj_release(struct kobject *kobj)
{
	struct irq_desc *desc = kobj_desc(kobj);

	free_percpu(desc->kstat_irqs);
	kfree(desc);
}

static const struct kobj_type irq_kobj_type = {
	.release = irq_kobj_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_attrs = irq_attrs,
};

static void irq_sysfs_add(int irq, struct irq_desc *desc)
{
	if (irq_kobj_base && kobject_add(&desc->kobj, irq_kobj_base, "%d", irq))
		pr_warn("Failed to add kobject for irq %d\n", irq);
}

int __init irq_sysfs_init(void)
{
	irq_lock_sparse();
	irq_kobj_base = kobject_create_and_add("irq", kernel_kobj);
	if (!irq_kobj_base) {
		irq_unlock_sparse();
		return -ENOMEM;
	}
	for (int irq = 0; irq < nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc((unsigned int)irq);

		if (desc)
			irq_sysfs_add(irq, desc);
	}
	irq_unlock_sparse();
	return 0;
}
postcore_initcall(irq_sysfs_init);

/* ------------------------------------------------ allocation and release */

static void desc_set_defaults(unsigned int irq, struct irq_desc *desc, int node,
			      const struct cpumask *affinity, struct module *owner)
{
	unsigned int cpu;

	desc->irq_common_data.handler_data = nullptr;
	desc->irq_common_data.msi_desc = nullptr;
	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_data.irq = irq;
	desc->irq_data.chip = const_cast<struct irq_chip *>(&no_irq_chip);
	desc->irq_data.chip_data = nullptr;
	irq_settings_clr_and_set(desc, ~0u, 0);
	irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED);
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	desc->name = nullptr;
	desc->owner = owner;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(desc->kstat_irqs, cpu) = 0;
	cpumask_copy(&desc->irq_common_data.affinity, affinity ? affinity : &irq_default_affinity);
	cpumask_clear(&desc->pending_mask);
	desc->irq_common_data.node = (unsigned int)node;
}

static struct irq_desc *alloc_desc(unsigned int irq, int node, unsigned int flags,
				   const struct cpumask *affinity, struct module *owner)
{
	struct irq_desc *desc = (struct irq_desc *)kzalloc_node(sizeof(*desc), GFP_KERNEL, node);

	if (!desc)
		return nullptr;
	desc->kstat_irqs = alloc_percpu(unsigned int);
	if (!desc->kstat_irqs) {
		kfree(desc);
		return nullptr;
	}
	raw_spin_lock_init(&desc->lock);
	desc_set_defaults(irq, desc, node, affinity, owner);
	irqd_set(&desc->irq_data, flags);
	kobject_init(&desc->kobj, &irq_kobj_type);
	return desc;
}

static void delayed_free_desc(struct rcu_head *rhp)
{
	struct irq_desc *desc = container_of(rhp, struct irq_desc, rcu);

	kobject_put(&desc->kobj);
}

static void free_desc(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	unregister_irq_proc(irq, desc);

	mutex_lock(&sparse_irq_lock);
	kobject_del(&desc->kobj);
	radix_tree_delete(&irq_desc_tree, irq);
	mutex_unlock(&sparse_irq_lock);

	/* Lock-free readers that found it keep it until the grace period. */
	call_rcu_sched(&desc->rcu, delayed_free_desc);
}

static int alloc_descs(unsigned int start, unsigned int cnt, int node,
		       const struct cpumask *affinity, struct module *owner)
{
	unsigned int flags = affinity ? IRQD_AFFINITY_MANAGED : 0;
	const struct cpumask *mask = nullptr;
	unsigned int i;

	for (i = 0; i < cnt; i++) {
		struct irq_desc *desc;

		if (affinity) {
			mask = &affinity[i];
			node = cpu_to_node((int)cpumask_first(mask));
		}
		desc = alloc_desc(start + i, node, flags, mask, owner);
		if (!desc)
			goto err;
		mutex_lock(&sparse_irq_lock);
		if (radix_tree_insert(&irq_desc_tree, start + i, desc)) {
			mutex_unlock(&sparse_irq_lock);
			free_percpu(desc->kstat_irqs);
			kfree(desc);
			goto err;
		}
		irq_sysfs_add((int)(start + i), desc);
		mutex_unlock(&sparse_irq_lock);
	}
	return (int)start;

err:
	while (i-- > 0)
		free_desc(start + i);
	mutex_lock(&sparse_irq_lock);
	bitmap_clear(allocated_irqs, start, (int)cnt);
	mutex_unlock(&sparse_irq_lock);
	return -ENOMEM;
}

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node,
		      struct module *owner, const struct cpumask *affinity)
{
	unsigned long start;
	int ret;

	if (!cnt)
		return -EINVAL;
	if (irq >= 0) {
		if (from > (unsigned int)irq)
			return -EINVAL;
		from = (unsigned int)irq;
	} else {
		from = arch_dynirq_lower_bound(from);
	}
	if (affinity) {
		for (unsigned int i = 0; i < cnt; i++)
			if (cpumask_empty(&affinity[i]))
				return -EINVAL;
	}

	/* A fixed run past the last possible number can never exist. */
	if (irq >= 0 && (unsigned long)irq + cnt > IRQ_BITMAP_BITS)
		return -ENOMEM;

	mutex_lock(&sparse_irq_lock);
	start = bitmap_find_next_zero_area(allocated_irqs, IRQ_BITMAP_BITS, from, cnt, 0);
	ret = -EEXIST;
	if (irq >= 0 && start != (unsigned long)irq)
		goto unlock;
	if (start + cnt > (unsigned long)nr_irqs) {
		ret = -ENOMEM;
		if (start + cnt > IRQ_BITMAP_BITS)
			goto unlock;
		nr_irqs = (int)(start + cnt);
	}
	bitmap_set(allocated_irqs, (unsigned int)start, (int)cnt);
	mutex_unlock(&sparse_irq_lock);
	return alloc_descs((unsigned int)start, cnt, node, affinity, owner);

unlock:
	mutex_unlock(&sparse_irq_lock);
	return ret;
}

void irq_free_descs(unsigned int from, unsigned int cnt)
{
	if (from >= (unsigned int)nr_irqs || from + cnt > (unsigned int)nr_irqs)
		return;
	for (unsigned int i = 0; i < cnt; i++)
		free_desc(from + i);
	mutex_lock(&sparse_irq_lock);
	bitmap_clear(allocated_irqs, from, (int)cnt);
	mutex_unlock(&sparse_irq_lock);
}

int __init early_irq_init(void)
{
	int i, initcnt, node;
	struct irq_desc *desc;

	init_irq_default_affinity();

	/* The legacy lines live on the lowest online node. */
	node = (int)find_first_bit(node_states[N_ONLINE].bits, MAX_NUMNODES);

	initcnt = arch_probe_nr_irqs();
	printk(KERN_INFO "NR_IRQS:%d nr_irqs:%d %d\n", NR_IRQS, nr_irqs, initcnt);

	if (WARN_ON(nr_irqs > IRQ_BITMAP_BITS))
		nr_irqs = IRQ_BITMAP_BITS;
	if (WARN_ON(initcnt > IRQ_BITMAP_BITS))
		initcnt = IRQ_BITMAP_BITS;
	if (initcnt > nr_irqs)
		nr_irqs = initcnt;

	for (i = 0; i < initcnt; i++) {
		desc = alloc_desc((unsigned int)i, node, 0, nullptr, nullptr);
		BUG_ON(!desc);
		set_bit(i, allocated_irqs);
		BUG_ON(radix_tree_insert(&irq_desc_tree, (unsigned long)i, desc));
	}
	return arch_early_irq_init();
}

/* ------------------------------------------------------ per-CPU devid */

int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || desc->percpu_enabled)
		return -EINVAL;
	desc->percpu_enabled = (struct cpumask *)kzalloc(sizeof(struct cpumask), GFP_KERNEL);
	if (!desc->percpu_enabled)
		return -ENOMEM;
	desc->percpu_affinity = affinity ? affinity : cpu_possible_mask;
	irq_set_percpu_devid_flags(irq);
	return 0;
}

int irq_set_percpu_devid(unsigned int irq)
{
	return irq_set_percpu_devid_partition(irq, nullptr);
}

int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !desc->percpu_enabled)
		return -EINVAL;
	if (affinity)
		cpumask_copy(affinity, desc->percpu_affinity);
	return 0;
}

KOVRA_END_DECLS
