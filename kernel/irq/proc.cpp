/* /proc/interrupts and /proc/irq: the per-line counters, and one directory
 * per line with a controller holding its affinity (writable, to move the
 * line), its node, its spurious counters and one empty directory per
 * handler name. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/interrupt.h>
#include <kovra/irqdomain.h>
#include <kovra/jiffies.h>
#include <kovra/mutex.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include "internals.h"

KOVRA_BEGIN_DECLS

static struct proc_dir_entry *root_irq_dir;

/* Serialises the creation of /proc/irq/<n>: two registrations of handlers
 * on one line may race.  Taken without any descriptor lock held. */
static DEFINE_MUTEX(register_lock);

/* Set by platform quirks: user space may not move any line. */
int no_irq_affinity;

#define MAX_NAMELEN 128

static unsigned int proc_irq_of(const struct inode *inode)
{
	return (unsigned int)(unsigned long)PDE_DATA(inode);
}

/* ------------------------------------------------------ affinity files */

/* The mask the line is headed for: a deferred change waits in the pending
 * mask until the next interrupt applies it. */
static const struct cpumask *irq_shown_affinity(struct irq_desc *desc)
{
	if (irqd_is_setaffinity_pending(&desc->irq_data))
		return &desc->pending_mask;
	return irq_data_get_affinity_mask(&desc->irq_data);
}

static int show_irq_affinity(bool list, struct seq_file *m)
{
	struct irq_desc *desc = irq_to_desc((unsigned int)(unsigned long)m->private_);
	const struct cpumask *mask = irq_shown_affinity(desc);

	if (list)
		seq_printf(m, "%*pbl\n", nr_cpu_ids, cpumask_bits(mask));
	else
		seq_printf(m, "%*pb\n", nr_cpu_ids, cpumask_bits(mask));
	return 0;
}

static int irq_affinity_proc_show(struct seq_file *m, void *v)
{
	return show_irq_affinity(false, m);
}

static int irq_affinity_list_proc_show(struct seq_file *m, void *v)
{
	return show_irq_affinity(true, m);
}

static int irq_affinity_hint_proc_show(struct seq_file *m, void *v)
{
	struct irq_desc *desc = irq_to_desc((unsigned int)(unsigned long)m->private_);
	unsigned long flags;
	cpumask_var_t mask;

	cpumask_clear(mask);
	raw_spin_lock_irqsave(&desc->lock, flags);
	if (desc->affinity_hint)
		cpumask_copy(mask, desc->affinity_hint);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	seq_printf(m, "%*pb\n", nr_cpu_ids, cpumask_bits(mask));
	return 0;
}

static ssize_t write_irq_affinity(bool list, struct file *file, const char __user *buffer,
				  size_t count)
{
	unsigned int irq = proc_irq_of(file->f_inode);
	cpumask_var_t new_value;
	int err;

	if (!irq_can_set_affinity_usr(irq) || no_irq_affinity)
		return -EIO;
	if (list)
		err = cpumask_parselist_user(buffer, (int)count, new_value);
	else
		err = cpumask_parse_user(buffer, (int)count, new_value);
	if (err)
		return err;

	/* No online CPU in it: the kernel picks the line's default instead,
	 * and the written mask only serves as scratch space for that. */
	if (!cpumask_intersects(new_value, cpu_online_mask))
		return irq_select_affinity_usr(irq, new_value) ? -EINVAL : (ssize_t)count;
	(void)irq_set_affinity(irq, new_value);
	return (ssize_t)count;
}

static ssize_t irq_affinity_proc_write(struct file *file, const char __user *buffer,
				       size_t count, loff_t *pos)
{
	return write_irq_affinity(false, file, buffer, count);
}

static ssize_t irq_affinity_list_proc_write(struct file *file, const char __user *buffer,
					    size_t count, loff_t *pos)
{
	return write_irq_affinity(true, file, buffer, count);
}

static int irq_affinity_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, irq_affinity_proc_show, PDE_DATA(inode));
}

static int irq_affinity_list_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, irq_affinity_list_proc_show, PDE_DATA(inode));
}

static int irq_affinity_hint_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, irq_affinity_hint_proc_show, PDE_DATA(inode));
}

static const struct file_operations irq_affinity_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = irq_affinity_proc_write,
	.open = irq_affinity_proc_open,
	.release = single_release,
};

static const struct file_operations irq_affinity_list_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = irq_affinity_list_proc_write,
	.open = irq_affinity_list_proc_open,
	.release = single_release,
};

static const struct file_operations irq_affinity_hint_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = irq_affinity_hint_proc_open,
	.release = single_release,
};

/* ------------------------------------------------- default_smp_affinity */

static int default_affinity_show(struct seq_file *m, void *v)
{
	seq_printf(m, "%*pb\n", nr_cpu_ids, cpumask_bits(&irq_default_affinity));
	return 0;
}

static ssize_t default_affinity_write(struct file *file, const char __user *buffer,
				      size_t count, loff_t *ppos)
{
	cpumask_var_t new_value;
	int err = cpumask_parse_user(buffer, (int)count, new_value);

	if (err)
		return err;
	/* A default without an online CPU would leave new lines nowhere to go. */
	if (!cpumask_intersects(new_value, cpu_online_mask))
		return -EINVAL;
	cpumask_copy(&irq_default_affinity, new_value);
	return (ssize_t)count;
}

static int default_affinity_open(struct inode *inode, struct file *file)
{
	return single_open(file, default_affinity_show, PDE_DATA(inode));
}

static const struct file_operations default_affinity_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = default_affinity_write,
	.open = default_affinity_open,
	.release = single_release,
};

/* ------------------------------------------------- node and spurious */

static int irq_node_proc_show(struct seq_file *m, void *v)
{
	struct irq_desc *desc = irq_to_desc((unsigned int)(unsigned long)m->private_);

	seq_printf(m, "%d\n", irq_desc_get_node(desc));
	return 0;
}

static int irq_node_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, irq_node_proc_show, PDE_DATA(inode));
}

static const struct file_operations irq_node_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = irq_node_proc_open,
	.release = single_release,
};

static int irq_spurious_proc_show(struct seq_file *m, void *v)
{
	struct irq_desc *desc = irq_to_desc((unsigned int)(unsigned long)m->private_);

	seq_printf(m, "count %u\nunhandled %u\nlast_unhandled %u ms\n", desc->irq_count,
		   desc->irqs_unhandled, jiffies_to_msecs(desc->last_unhandled));
	return 0;
}

static int irq_spurious_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, irq_spurious_proc_show, PDE_DATA(inode));
}

static const struct file_operations irq_spurious_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = irq_spurious_proc_open,
	.release = single_release,
};

/* ------------------------------------------------------- directories */

static bool name_unique(unsigned int irq, struct irqaction *new_action)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags;
	bool ret = true;

	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irqaction *action = desc->action; action; action = action->next) {
		if (action != new_action && action->name && !strcmp(new_action->name, action->name)) {
			ret = false;
			break;
		}
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

void register_handler_proc(unsigned int irq, struct irqaction *action)
{
	char name[MAX_NAMELEN];
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc->dir || action->dir || !action->name || !name_unique(irq, action))
		return;
	snprintf(name, MAX_NAMELEN, "%s", action->name);
	action->dir = proc_mkdir(name, desc->dir);
}

void unregister_handler_proc(unsigned int irq, struct irqaction *action)
{
	proc_remove(action->dir);
}

void register_irq_proc(unsigned int irq, struct irq_desc *desc)
{
	void *irqp = (void *)(unsigned long)irq;
	char name[10];

	if (!root_irq_dir || irq_desc_has_no_chip(desc))
		return;

	mutex_lock(&register_lock);
	if (desc->dir)
		goto out_unlock;

	snprintf(name, sizeof(name), "%d", irq);
	desc->dir = proc_mkdir(name, root_irq_dir);
	if (!desc->dir)
		goto out_unlock;

	/* A file that cannot be created leaves the line without it. */
	proc_create_data("smp_affinity", 0644, desc->dir, &irq_affinity_proc_fops, irqp);
	proc_create_data("affinity_hint", 0444, desc->dir, &irq_affinity_hint_proc_fops, irqp);
	proc_create_data("smp_affinity_list", 0644, desc->dir, &irq_affinity_list_proc_fops, irqp);
	proc_create_data("node", 0444, desc->dir, &irq_node_proc_fops, irqp);
	proc_create_data("spurious", 0444, desc->dir, &irq_spurious_proc_fops, irqp);

out_unlock:
	mutex_unlock(&register_lock);
}

void unregister_irq_proc(unsigned int irq, struct irq_desc *desc)
{
	char name[10];

	if (!root_irq_dir || !desc->dir)
		return;
	remove_proc_entry("affinity_hint", desc->dir);
	remove_proc_entry("smp_affinity", desc->dir);
	remove_proc_entry("smp_affinity_list", desc->dir);
	remove_proc_entry("node", desc->dir);
	remove_proc_entry("spurious", desc->dir);

	snprintf(name, sizeof(name), "%u", irq);
	remove_proc_entry(name, root_irq_dir);
	desc->dir = nullptr;
}

void init_irq_proc(void)
{
	root_irq_dir = proc_mkdir("irq", nullptr);
	if (!root_irq_dir)
		return;

	proc_create("default_smp_affinity", 0644, root_irq_dir, &default_affinity_proc_fops);

	for (int irq = 0; irq < nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc((unsigned int)irq);

		if (desc)
			register_irq_proc((unsigned int)irq, desc);
	}
}

/* ---------------------------------------------------- /proc/interrupts */

/* The first column's width: enough digits for the largest line number,
 * from 3 up to 10. */
int irq_proc_column_width(int nr)
{
	int prec = 3;

	for (long long j = 1000; prec < 10 && j <= nr; j *= 10)
		++prec;
	return prec;
}

static void show_interrupts_header(struct seq_file *p, int prec)
{
	int j;

	seq_printf(p, "%*s", prec + 8, "");
	for_each_online_cpu(j)
		seq_printf(p, "CPU%-8d", j);
	seq_putc(p, '\n');
}

/* One line's row, its descriptor lock held so that neither its counters
 * nor its handler names change while printed. */
static void show_interrupt_row(struct seq_file *p, struct irq_desc *desc, int i, int prec)
	__must_hold(&desc->lock)
{
	struct irqaction *action;
	struct irq_chip *chip;
	unsigned int any_count = 0;
	int j;

	if (desc->kstat_irqs)
		for_each_online_cpu(j)
			any_count |= *per_cpu_ptr(desc->kstat_irqs, j);
	action = desc->action;
	if ((!action || action == &chained_action) && !any_count)
		return;

	seq_printf(p, "%*d: ", prec, i);
	for_each_online_cpu(j)
		seq_printf(p, "%10u ", desc->kstat_irqs ? *per_cpu_ptr(desc->kstat_irqs, j) : 0);

	chip = irq_desc_get_chip(desc);
	if (chip && chip->irq_print_chip)
		chip->irq_print_chip(&desc->irq_data, p);
	else if (chip)
		seq_printf(p, " %8s", chip->name ? chip->name : "-");
	else
		seq_printf(p, " %8s", "None");
	if (desc->irq_data.domain)
		seq_printf(p, " %*d", prec, (int)desc->irq_data.hwirq);
	if (desc->name)
		seq_printf(p, "-%-8s", desc->name);
	if (action) {
		seq_printf(p, "  %s", action->name);
		while ((action = action->next) != nullptr)
			seq_printf(p, ", %s", action->name);
	}
	seq_putc(p, '\n');
}

int show_interrupts(struct seq_file *p, void *v)
{
	static int prec;
	int i = *(loff_t *)v;
	struct irq_desc *desc;
	unsigned long flags;

	if (i > nr_irqs)
		return 0;
	if (i == nr_irqs)
		return arch_show_interrupts(p, prec);

	if (i == 0) {
		prec = irq_proc_column_width(nr_irqs);
		show_interrupts_header(p, prec);
	}

	irq_lock_sparse();
	desc = irq_to_desc((unsigned int)i);
	if (desc) {
		raw_spin_lock_irqsave(&desc->lock, flags);
		show_interrupt_row(p, desc, i, prec);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	}
	irq_unlock_sparse();
	return 0;
}

KOVRA_END_DECLS
