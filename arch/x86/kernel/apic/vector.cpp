/*
 * Device vectors: which vector of which CPUs carries each interrupt, the
 * root domain every x86 interrupt controller stacks on, and the two-phase
 * retirement of a vector after the interrupt moved.
 *
 * vector_lock guards every CPU's vector_irq, every line's vector record,
 * the search cursor and the scratch masks.  A descriptor's lock nests
 * outside it; the clean-up handler, which holds vector_lock first, only
 * try-locks descriptors.
 */
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/hardirq.h>
#include <kovra/init.h>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/irqdomain.h>
#include <kovra/nodemask.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/kstrtox.h>
#include <kovra/mmzone.h>
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irq.h>
#include <asm/irq_vectors.h>
#include <asm/processor.h>
#include <asm/traps.h>

KOVRA_BEGIN_DECLS

/* One per line of the vector domain; cfg first, so that a pointer to it
 * finds the record. */
struct apic_chip_data {
	struct irq_cfg cfg;
	struct cpumask domain;
	struct cpumask old_domain;
	u8 move_in_progress : 1;
};

struct irq_domain *x86_vector_domain;
static DEFINE_RAW_SPINLOCK(vector_lock);
static struct cpumask vector_cpumask, vector_searchmask, searched_cpumask;
static struct apic_chip_data *legacy_irq_data[NR_IRQS_LEGACY];
static int current_vector = FIRST_EXTERNAL_VECTOR + 1;
static int current_offset = 1;
static int show_lapic = 1;

/* Null and the top page of addresses (the offline fix-up's marker among
 * them) mean nobody owns the slot. */
static inline bool vector_slot_free(const struct irq_desc *desc)
{
	return (unsigned long)desc >= (unsigned long)-4095L || !desc;
}

void lock_vector_lock(void)
	__acquires(vector_lock)
{
	raw_spin_lock(&vector_lock);
}

void unlock_vector_lock(void)
	__releases(vector_lock)
{
	raw_spin_unlock(&vector_lock);
}

static struct apic_chip_data *apic_chip_data(struct irq_data *irq_data)
{
	if (!irq_data)
		return nullptr;
	while (irq_data->parent_data)
		irq_data = irq_data->parent_data;
	return (struct apic_chip_data *)irq_data->chip_data;
}

struct irq_cfg *irqd_cfg(struct irq_data *irq_data)
{
	struct apic_chip_data *data = apic_chip_data(irq_data);

	return data ? &data->cfg : nullptr;
}

struct irq_cfg *irq_cfg(unsigned int irq)
{
	return irqd_cfg(irq_get_irq_data(irq));
}

static struct apic_chip_data *alloc_apic_chip_data(int node)
{
	return (struct apic_chip_data *)kzalloc_node(sizeof(struct apic_chip_data), GFP_KERNEL,
						      node);
}

static void free_apic_chip_data(struct apic_chip_data *data)
{
	kfree(data);
}

void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *mask)
{
	memset(info, 0, sizeof(*info));
	info->mask = mask;
}

void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src)
{
	if (src)
		*dst = *src;
	else
		memset(dst, 0, sizeof(*dst));
}

/* Runs under vector_lock with interrupts off. */
static int __assign_irq_vector(int irq, struct apic_chip_data *d, const struct cpumask *mask)
{
	struct irq_desc *desc = irq_to_desc((unsigned int)irq);
	int vector = d->cfg.vector;
	int cpu, err;

	if (d->move_in_progress || cpumask_intersects(&d->old_domain, cpu_online_mask))
		return -EBUSY;

	cpumask_clear(&d->old_domain);
	cpumask_clear(&searched_cpumask);
	cpu = (int)cpumask_first_and(mask, cpu_online_mask);
	while (cpu < nr_cpu_ids) {
		int new_cpu, v = current_vector, o = current_offset;

		apic->vector_allocation_domain(cpu, &vector_cpumask, mask);
		cpumask_and(&vector_searchmask, &vector_cpumask, cpu_online_mask);
		if (!cpumask_intersects(&vector_searchmask, mask))
			goto next_cpu;

		if (cpumask_subset(&vector_cpumask, &d->domain)) {
			if (cpumask_equal(&vector_cpumask, &d->domain))
				goto success;
			cpumask_andnot(&d->old_domain, &d->domain, &vector_cpumask);
			vector = d->cfg.vector;
			goto update;
		}

next:
		v += 16;
		if (v >= first_system_vector) {
			o = (o + 1) % 16;
			v = FIRST_EXTERNAL_VECTOR + o;
		}
		if (unlikely(v == current_vector))
			goto next_cpu;
		if (test_bit(v, used_vectors))
			goto next;

		for_each_cpu(new_cpu, &vector_searchmask) {
			if (!vector_slot_free(per_cpu(vector_irq, new_cpu)[v]))
				goto next;
		}
		current_vector = v;
		current_offset = o;
		if (d->cfg.vector)
			cpumask_copy(&d->old_domain, &d->domain);
		for_each_cpu(new_cpu, &vector_searchmask)
			per_cpu(vector_irq, new_cpu)[v] = desc;
		vector = v;
		goto update;

next_cpu:
		cpumask_or(&searched_cpumask, &searched_cpumask, &vector_cpumask);
		cpumask_andnot(&vector_cpumask, mask, &searched_cpumask);
		cpu = (int)cpumask_first_and(&vector_cpumask, cpu_online_mask);
	}
	return -ENOSPC;

update:
	cpumask_and(&d->old_domain, &d->old_domain, cpu_online_mask);
	d->move_in_progress = !cpumask_empty(&d->old_domain);
	d->cfg.old_vector = d->move_in_progress ? d->cfg.vector : 0;
	d->cfg.vector = (u8)vector;
	cpumask_copy(&d->domain, &vector_cpumask);
success:
	/* mask, domain and the online CPUs were shown to meet above. */
	err = apic->cpu_mask_to_apicid_and(mask, &d->domain, &d->cfg.dest_apicid);
	BUG_ON(err);
	return 0;
}

static int assign_irq_vector(int irq, struct apic_chip_data *data, const struct cpumask *mask)
{
	unsigned long flags;
	int err;

	raw_spin_lock_irqsave(&vector_lock, flags);
	err = __assign_irq_vector(irq, data, mask);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return err;
}

static int assign_irq_vector_policy(int irq, int node, struct apic_chip_data *data,
				    struct irq_alloc_info *info)
{
	if (info && info->mask)
		return assign_irq_vector(irq, data, info->mask);
	if (node != NUMA_NO_NODE && assign_irq_vector(irq, data, cpumask_of_node(node)) == 0)
		return 0;
	return assign_irq_vector(irq, data, apic->target_cpus());
}

/* Runs under vector_lock with interrupts off. */
static void clear_irq_vector(int irq, struct apic_chip_data *data)
{
	struct irq_desc *desc;
	int cpu, vector;

	if (!data->cfg.vector)
		return;

	vector = data->cfg.vector;
	for_each_cpu(cpu, &data->domain) {
		if (cpu_online(cpu))
			per_cpu(vector_irq, cpu)[vector] = VECTOR_UNUSED;
	}
	data->cfg.vector = 0;
	cpumask_clear(&data->domain);

	if (likely(!data->move_in_progress) && cpumask_empty(&data->old_domain))
		return;

	desc = irq_to_desc((unsigned int)irq);
	for_each_cpu(cpu, &data->old_domain) {
		if (!cpu_online(cpu))
			continue;
		for (vector = FIRST_EXTERNAL_VECTOR; vector < NR_VECTORS; vector++) {
			if (per_cpu(vector_irq, cpu)[vector] == desc) {
				per_cpu(vector_irq, cpu)[vector] = VECTOR_UNUSED;
				break;
			}
		}
	}
	data->move_in_progress = 0;
}

static void x86_vector_free_irqs(struct irq_domain *domain, unsigned int virq,
				 unsigned int nr_irqs)
{
	unsigned long flags;

	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_domain_get_irq_data(x86_vector_domain, virq + i);
		struct apic_chip_data *data;

		if (!irq_data || !irq_data->chip_data)
			continue;
		data = (struct apic_chip_data *)irq_data->chip_data;
		raw_spin_lock_irqsave(&vector_lock, flags);
		clear_irq_vector((int)(virq + i), data);
		irq_domain_reset_irq_data(irq_data);
		raw_spin_unlock_irqrestore(&vector_lock, flags);
		free_apic_chip_data(data);
		if (virq + i < (unsigned int)nr_legacy_irqs())
			legacy_irq_data[virq + i] = nullptr;
	}
}

static struct irq_chip lapic_controller = {
	.irq_ack = apic_ack_edge,
	.irq_set_affinity = apic_set_affinity,
	.irq_retrigger = apic_retrigger_irq,
};

static int x86_vector_alloc_irqs(struct irq_domain *domain, unsigned int virq,
				 unsigned int nr_irqs, void *arg)
{
	struct irq_alloc_info *info = (struct irq_alloc_info *)arg;
	int err;

	if (disable_apic)
		return -ENXIO;
	if ((info && (info->flags & X86_IRQ_ALLOC_CONTIGUOUS_VECTORS)) && nr_irqs > 1)
		return -ENOSYS;

	for (unsigned int i = 0; i < nr_irqs; i++) {
		unsigned int irq = virq + i;
		struct irq_data *irq_data = irq_domain_get_irq_data(domain, irq);
		struct apic_chip_data *data;
		int node;

		BUG_ON(!irq_data);
		node = (int)irq_data->common->node;
		if (irq < (unsigned int)nr_legacy_irqs() && legacy_irq_data[irq])
			data = legacy_irq_data[irq];
		else
			data = alloc_apic_chip_data(node);
		if (!data) {
			err = -ENOMEM;
			goto error;
		}

		irq_data->chip = &lapic_controller;
		irq_data->chip_data = data;
		irq_data->hwirq = irq;
		err = assign_irq_vector_policy((int)irq, node, data, info);
		if (err)
			goto error;
	}
	return 0;

error:
	x86_vector_free_irqs(domain, virq, nr_irqs);
	return err;
}

static const struct irq_domain_ops x86_vector_domain_ops = {
	.alloc = x86_vector_alloc_irqs,
	.free = x86_vector_free_irqs,
};

int __init arch_probe_nr_irqs(void)
{
	int nr;

	if (nr_irqs > NR_VECTORS * nr_cpu_ids)
		nr_irqs = NR_VECTORS * nr_cpu_ids;

	nr = (int)gsi_top + nr_legacy_irqs() + 8 * nr_cpu_ids;
	if (gsi_top <= NR_IRQS_LEGACY)
		nr += 8 * nr_cpu_ids;
	else
		nr += (int)gsi_top * 16;
	if (nr < nr_irqs)
		nr_irqs = nr;

	return legacy_pic->probe();
}

static void __init init_legacy_irqs(void)
{
	int node = cpu_to_node(0);

	for (int i = 0; i < nr_legacy_irqs(); i++) {
		struct apic_chip_data *data = alloc_apic_chip_data(node);

		BUG_ON(!data);
		data->cfg.vector = (u8)ISA_IRQ_VECTOR(i);
		cpumask_setall(&data->domain);
		legacy_irq_data[i] = data;
		irq_set_chip_data((unsigned int)i, data);
	}
}

int __init arch_early_irq_init(void)
{
	init_legacy_irqs();

	x86_vector_domain = __irq_domain_add(nullptr, 0, ~0UL, 0, &x86_vector_domain_ops, nullptr);
	BUG_ON(!x86_vector_domain);
	irq_set_default_host(x86_vector_domain);

	arch_init_msi_domain(x86_vector_domain);
	arch_init_htirq_domain(x86_vector_domain);

	return arch_early_ioapic_init();
}

/* With vector_lock held, on a CPU that is not online yet. */
static void __setup_vector_irq(int cpu)
{
	for (int irq = 0; irq < nr_legacy_irqs(); irq++)
		per_cpu(vector_irq, cpu)[ISA_IRQ_VECTOR(irq)] = irq_to_desc((unsigned int)irq);

	for (int irq = 0; irq < nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc((unsigned int)irq);
		struct apic_chip_data *data;

		if (!desc)
			continue;
		data = apic_chip_data(irq_desc_get_irq_data(desc));
		if (!data || !cpumask_test_cpu(cpu, &data->domain))
			continue;
		per_cpu(vector_irq, cpu)[data->cfg.vector] = desc;
	}

	for (int vector = 0; vector < NR_VECTORS; vector++) {
		struct irq_desc *desc = per_cpu(vector_irq, cpu)[vector];
		struct apic_chip_data *data;

		if (vector_slot_free(desc))
			continue;
		data = apic_chip_data(irq_desc_get_irq_data(desc));
		if (!data || !cpumask_test_cpu(cpu, &data->domain))
			per_cpu(vector_irq, cpu)[vector] = VECTOR_UNUSED;
	}
}

void setup_vector_irq(int cpu)
{
	__setup_vector_irq(cpu);
}

static int apic_retrigger_irq_locked(struct apic_chip_data *data)
{
	struct cpumask target;

	cpumask_clear(&target);
	cpumask_set_cpu(cpumask_first_and(&data->domain, cpu_online_mask), &target);
	apic->send_IPI_mask(&target, data->cfg.vector);
	return 1;
}

int apic_retrigger_irq(struct irq_data *irq_data)
{
	struct apic_chip_data *data = apic_chip_data(irq_data);
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&vector_lock, flags);
	ret = apic_retrigger_irq_locked(data);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return ret;
}

/* The vector being serviced: the entry code saved its complement. */
static unsigned int irq_vector_being_serviced(void)
{
	struct pt_regs *regs = this_cpu_read(irq_regs);

	return regs ? (unsigned int)~regs->orig_ax : 0;
}

void apic_ack_edge(struct irq_data *data)
{
	irq_complete_move(irqd_cfg(data));
	irq_move_irq(data);
	apic_eoi();
}

int apic_set_affinity(struct irq_data *irq_data, const struct cpumask *dest, bool force)
{
	struct apic_chip_data *data = (struct apic_chip_data *)irq_data->chip_data;

	if (!cpumask_intersects(dest, cpu_online_mask))
		return -EINVAL;
	return assign_irq_vector((int)irq_data->irq, data, dest);
}

static void __send_cleanup_vector(struct apic_chip_data *data)
{
	raw_spin_lock(&vector_lock);
	cpumask_and(&data->old_domain, &data->old_domain, cpu_online_mask);
	data->move_in_progress = 0;
	if (!cpumask_empty(&data->old_domain))
		apic->send_IPI_mask(&data->old_domain, IRQ_MOVE_CLEANUP_VECTOR);
	raw_spin_unlock(&vector_lock);
}

void send_cleanup_vector(struct irq_cfg *cfg)
{
	struct apic_chip_data *data = container_of(cfg, struct apic_chip_data, cfg);

	if (data->move_in_progress)
		__send_cleanup_vector(data);
}

static void __irq_complete_move(struct irq_cfg *cfg, unsigned int vector)
{
	struct apic_chip_data *data = container_of(cfg, struct apic_chip_data, cfg);

	if (likely(!data->move_in_progress))
		return;
	if (vector == cfg->vector && cpumask_test_cpu(smp_processor_id(), &data->domain))
		__send_cleanup_vector(data);
}

void irq_complete_move(struct irq_cfg *cfg)
{
	if (cfg)
		__irq_complete_move(cfg, irq_vector_being_serviced());
}

void irq_force_complete_move(struct irq_desc *desc)
{
	struct irq_data *irqdata = irq_domain_get_irq_data(x86_vector_domain, irq_desc_get_irq(desc));
	struct apic_chip_data *data;
	int cpu;

	if (!irqdata || !irqdata->chip_data)
		return;
	data = (struct apic_chip_data *)irqdata->chip_data;

	raw_spin_lock(&vector_lock);
	cpumask_and(&data->old_domain, &data->old_domain, cpu_online_mask);
	if (!data->move_in_progress && cpumask_empty(&data->old_domain))
		goto unlock;

	if (data->move_in_progress)
		pr_warn("IRQ fixup: irq %d move in progress, old vector %d\n", irqdata->irq,
			data->cfg.old_vector);
	for_each_cpu(cpu, &data->old_domain)
		per_cpu(vector_irq, cpu)[data->cfg.old_vector] = VECTOR_UNUSED;
	cpumask_clear(&data->old_domain);
	data->move_in_progress = 0;
unlock:
	raw_spin_unlock(&vector_lock);
}

void smp_irq_move_cleanup_interrupt(struct pt_regs *regs)
{
	unsigned int me = smp_processor_id();

	irq_enter();
	/* Acknowledge first: a pending old vector re-sends this one to us. */
	apic_eoi();

	raw_spin_lock(&vector_lock);
	for (int vector = FIRST_EXTERNAL_VECTOR; vector < NR_VECTORS; vector++) {
		struct apic_chip_data *data;
		struct irq_desc *desc;
		u32 irr;

	retry:
		desc = __this_cpu_read(vector_irq[vector]);
		if (vector_slot_free(desc))
			continue;

		if (!raw_spin_trylock(&desc->lock)) {
			raw_spin_unlock(&vector_lock);
			cpu_relax();
			raw_spin_lock(&vector_lock);
			goto retry;
		}

		data = apic_chip_data(irq_desc_get_irq_data(desc));
		if (!data || data->move_in_progress ||
		    !cpumask_test_cpu(me, &data->old_domain) ||
		    (vector == data->cfg.vector && cpumask_test_cpu(me, &data->domain)))
			goto unlock;

		irr = apic_read(APIC_IRR + (vector / 32) * 0x10);
		if (irr & (1U << (vector % 32))) {
			apic->send_IPI_self(IRQ_MOVE_CLEANUP_VECTOR);
			goto unlock;
		}
		__this_cpu_write(vector_irq[vector], VECTOR_UNUSED);
		cpumask_clear_cpu(me, &data->old_domain);
unlock:
		raw_spin_unlock(&desc->lock);
	}
	raw_spin_unlock(&vector_lock);
	irq_exit();
}

static int __init parse_show_lapic(char *arg)
{
	int n;

	if (arg && !strcmp(arg, "all")) {
		show_lapic = NR_CPUS;
	} else if (arg && !kstrtoint(arg, 0, &n) && n >= 0) {
		show_lapic = n;
	}
	return 1;
}
__setup("show_lapic=", parse_show_lapic);

KOVRA_END_DECLS
