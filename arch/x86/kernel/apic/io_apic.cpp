/*
 * IO-APICs: the registry of IO-APICs and interrupt sources the firmware
 * parsers fill, the mapping of pins and GSIs to interrupt numbers through
 * one domain per IO-APIC on top of the vector domain, the redirection
 * entries and the chip, and the boot set-up with the check that the timer
 * interrupt really arrives.
 *
 * Lock order: a descriptor's lock, then ioapic_lock (the chip callbacks
 * run under the former).  ioapic_mutex serialises mapping, unmapping and
 * the users' count of a pin.
 */
#include <kovra/delay.h>
#include <kovra/kernel.h>
#include <kovra/bitmap.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/ioport.h>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/irqdomain.h>
#include <kovra/jiffies.h>
#include <kovra/list.h>
#include <kovra/memblock.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/nodemask.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irq_remapping.h>
#include <asm/irq_vectors.h>
#include <asm/mc146818rtc.h>
#include <asm/mpspec.h>
#include <asm/msr.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

#define IOAPIC_RESOURCE_NAME_SIZE 11

/* Register 0 identifier and register 1 fields. */
#define IO_APIC_ID_SHIFT	24
#define IO_APIC_REG_ID		0
#define IO_APIC_REG_VERSION	1
#define IO_APIC_REG_ARB		2
#define IO_APIC_REG_BOOT	3
#define IO_APIC_RTE_MASK	0x00010000u
#define IO_APIC_RTE_IRR		0x00004000u

struct mp_ioapic_gsi {
	u32 gsi_base;
	u32 gsi_end;
};

struct ioapic {
	int nr_registers;
	struct IO_APIC_route_entry *saved_registers;
	struct mpc_ioapic mp_config;
	struct mp_ioapic_gsi gsi_config;
	struct ioapic_domain_cfg irqdomain_cfg;
	struct irq_domain *irqdomain;
	struct resource *iomem_res;
};

struct irq_pin_list {
	struct list_head list;
	int apic, pin;
};

struct mp_chip_data {
	struct list_head irq_2_pin;
	struct IO_APIC_route_entry entry;
	int trigger;
	int polarity;
	u32 count;
	bool isa_irq;
};

static struct ioapic ioapics[MAX_IO_APICS];
int nr_ioapics;
u32 gsi_top;
u32 ioapic_dynirq_base;
int ioapic_initialized;

struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
int mp_irq_entries;
unsigned long mp_bus_not_pci[MAX_MP_BUSSES / (8 * sizeof(unsigned long))];

unsigned long io_apic_irqs;
int skip_ioapic_setup;
int noioapicquirk;
int noioapicreroute;
int no_timer_check;
int disable_timer_pin_1;
atomic_t irq_mis_count;

static struct {
	int pin, apic;
} ioapic_i8259 = { -1, -1 };

static DEFINE_RAW_SPINLOCK(ioapic_lock);
static DEFINE_MUTEX(ioapic_mutex);
static struct resource *ioapic_resources;

extern const struct irq_chip ioapic_chip, ioapic_ir_chip, lapic_chip;

#define for_each_ioapic(idx) \
	for ((idx) = 0; (idx) < nr_ioapics; (idx)++) \
		if (!ioapics[idx].nr_registers) continue; else
#define for_each_ioapic_reverse(idx) \
	for ((idx) = nr_ioapics - 1; (idx) >= 0; (idx)--) \
		if (!ioapics[idx].nr_registers) continue; else
#define for_each_pin(idx, pin) \
	for ((pin) = 0; (pin) < ioapics[idx].nr_registers; (pin)++)
#define for_each_irq_pin(entry, head) \
	list_for_each_entry(entry, &(head), list)

/* ---------------------------------------------------- registry lookups */

int mpc_ioapic_id(int ioapic_idx)
{
	return ioapics[ioapic_idx].mp_config.apicid;
}

unsigned int mpc_ioapic_addr(int ioapic_idx)
{
	return ioapics[ioapic_idx].mp_config.apicaddr;
}

int mpc_ioapic_ver(int ioapic_idx)
{
	return ioapics[ioapic_idx].mp_config.apicver;
}

int mp_ioapic_pin_count(int ioapic_idx)
{
	return ioapics[ioapic_idx].nr_registers;
}

struct irq_domain *mp_ioapic_irqdomain(int ioapic_idx)
{
	return ioapics[ioapic_idx].irqdomain;
}

int mp_irqdomain_ioapic_idx(struct irq_domain *domain)
{
	return (int)(long)domain->host_data;
}

static u32 mp_pin_to_gsi(int ioapic_idx, int pin)
{
	return ioapics[ioapic_idx].gsi_config.gsi_base + (u32)pin;
}

static bool mp_is_legacy_irq(int irq)
{
	return irq >= 0 && irq < nr_legacy_irqs();
}

/* -------------------------------------------------------- the registers */

static volatile u32 *io_apic_base(int idx)
{
	return (volatile u32 *)(fix_to_virt((enum fixed_addresses)(FIX_IO_APIC_BASE_0 + idx)) +
				(ioapics[idx].mp_config.apicaddr & ~PAGE_MASK));
}

/* The IO-APIC level of a line: its top-level data. */
static void *irq_get_chip_data(unsigned int irq)
{
	struct irq_data *d = irq_get_irq_data(irq);

	return d ? d->chip_data : nullptr;
}

static struct irq_chip *irq_get_chip(unsigned int irq)
{
	struct irq_data *d = irq_get_irq_data(irq);

	return d ? d->chip : nullptr;
}

unsigned int native_io_apic_read(unsigned int apic_idx, unsigned int reg)
{
	volatile u32 *base = (volatile u32 *)io_apic_base((int)apic_idx);

	base[IO_APIC_INDEX / 4] = reg;
	return base[IO_APIC_DATA / 4];
}

static unsigned int io_apic_read(unsigned int apic_idx, unsigned int reg)
{
	return x86_io_apic_ops.read(apic_idx, reg);
}

static void io_apic_write(unsigned int apic_idx, unsigned int reg, unsigned int value)
{
	volatile u32 *base = (volatile u32 *)io_apic_base((int)apic_idx);

	base[IO_APIC_INDEX / 4] = reg;
	base[IO_APIC_DATA / 4] = value;
}

static void io_apic_eoi(unsigned int apic_idx, unsigned int vector)
{
	volatile u32 *base = (volatile u32 *)io_apic_base((int)apic_idx);

	base[IO_APIC_EOI / 4] = vector;
}

/* A read of the data window flushes posted writes. */
static void io_apic_sync(int apic_idx)
{
	volatile u32 *base = (volatile u32 *)io_apic_base(apic_idx);

	(void)base[IO_APIC_DATA / 4];
}

union entry_union {
	struct {
		u32 w1, w2;
	};
	struct IO_APIC_route_entry entry;
};

static struct IO_APIC_route_entry __ioapic_read_entry(int apic_idx, int pin)
{
	union entry_union eu;

	eu.w1 = io_apic_read((unsigned int)apic_idx, 0x10 + 2 * (unsigned int)pin);
	eu.w2 = io_apic_read((unsigned int)apic_idx, 0x11 + 2 * (unsigned int)pin);
	return eu.entry;
}

struct IO_APIC_route_entry ioapic_read_entry(int apic_idx, int pin)
{
	struct IO_APIC_route_entry e;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	e = __ioapic_read_entry(apic_idx, pin);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return e;
}

/* High word first: the low word (with the mask bit) then makes the entry
 * live in one write. */
static void __ioapic_write_entry(int apic_idx, int pin, struct IO_APIC_route_entry e)
{
	union entry_union eu = {};

	eu.entry = e;
	io_apic_write((unsigned int)apic_idx, 0x11 + 2 * (unsigned int)pin, eu.w2);
	io_apic_write((unsigned int)apic_idx, 0x10 + 2 * (unsigned int)pin, eu.w1);
}

void ioapic_write_entry(int apic_idx, int pin, struct IO_APIC_route_entry e)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	__ioapic_write_entry(apic_idx, pin, e);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

/* Low word first, so that the pin is masked before its destination goes. */
void ioapic_mask_entry(int apic_idx, int pin)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	io_apic_write((unsigned int)apic_idx, 0x10 + 2 * (unsigned int)pin, IO_APIC_RTE_MASK);
	io_apic_write((unsigned int)apic_idx, 0x11 + 2 * (unsigned int)pin, 0);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

/* ------------------------------------------------------ the pin lists */

static int __add_pin_to_irq_node(struct mp_chip_data *data, int node, int apic_idx, int pin)
{
	struct irq_pin_list *entry;

	for_each_irq_pin(entry, data->irq_2_pin)
		if (entry->apic == apic_idx && entry->pin == pin)
			return 0;

	entry = (struct irq_pin_list *)kzalloc_node(sizeof(*entry), GFP_ATOMIC, node);
	if (!entry) {
		pr_err("can not alloc irq_pin_list (%d,%d,%d)\n", node, apic_idx, pin);
		return -ENOMEM;
	}
	entry->apic = apic_idx;
	entry->pin = pin;
	list_add_tail(&entry->list, &data->irq_2_pin);
	return 0;
}

static void __remove_pin_from_irq(struct mp_chip_data *data, int apic_idx, int pin)
{
	struct irq_pin_list *tmp, *entry;

	list_for_each_entry_safe(entry, tmp, &data->irq_2_pin, list) {
		if (entry->apic == apic_idx && entry->pin == pin) {
			list_del(&entry->list);
			kfree(entry);
			return;
		}
	}
}

static void add_pin_to_irq_node(struct mp_chip_data *data, int node, int apic_idx, int pin)
{
	if (__add_pin_to_irq_node(data, node, apic_idx, pin))
		panic("IO-APIC: failed to add irq-pin. Can not proceed\n");
}

/* Moves (oldapic, oldpin) to (newapic, newpin), or adds the new pin. */
static void __replace_pin_at_irq_node(struct mp_chip_data *data, int node, int oldapic,
				      int oldpin, int newapic, int newpin)
{
	struct irq_pin_list *entry;

	for_each_irq_pin(entry, data->irq_2_pin) {
		if (entry->apic == oldapic && entry->pin == oldpin) {
			entry->apic = newapic;
			entry->pin = newpin;
			return;
		}
	}
	add_pin_to_irq_node(data, node, newapic, newpin);
}

/* Applies and/or to the low word of the cached entry and writes it to
 * every pin of the interrupt. */
static void io_apic_modify_irq(struct mp_chip_data *data, unsigned int mask_and,
			       unsigned int mask_or, void (*final)(struct irq_pin_list *entry))
{
	union entry_union eu;
	struct irq_pin_list *entry;

	eu.entry = data->entry;
	eu.w1 &= mask_and;
	eu.w1 |= mask_or;
	data->entry = eu.entry;

	for_each_irq_pin(entry, data->irq_2_pin) {
		io_apic_write((unsigned int)entry->apic, 0x10 + 2 * (unsigned int)entry->pin, eu.w1);
		if (final)
			final(entry);
	}
}

static void io_apic_sync_entry(struct irq_pin_list *entry)
{
	io_apic_sync(entry->apic);
}

static void mask_ioapic(struct mp_chip_data *data)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	io_apic_modify_irq(data, ~0u, IO_APIC_RTE_MASK, io_apic_sync_entry);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

static void __unmask_ioapic(struct mp_chip_data *data)
{
	io_apic_modify_irq(data, ~IO_APIC_RTE_MASK, 0, nullptr);
}

static void unmask_ioapic(struct mp_chip_data *data)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	__unmask_ioapic(data);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

static void mask_ioapic_irq(struct irq_data *irq_data)
{
	mask_ioapic((struct mp_chip_data *)irq_data->chip_data);
}

static void unmask_ioapic_irq(struct irq_data *irq_data)
{
	unmask_ioapic((struct mp_chip_data *)irq_data->chip_data);
}

/* --------------------------------------------------------- end of IRQ */

/* Before version 0x20 there is no EOI register: writing the entry as edge
 * and back clears the remote IRR. */
static void __eoi_ioapic_pin(int apic_idx, int pin, int vector)
{
	if (ioapics[apic_idx].mp_config.apicver >= 0x20) {
		io_apic_eoi((unsigned int)apic_idx, (unsigned int)vector);
	} else {
		struct IO_APIC_route_entry entry, entry1;

		entry = entry1 = __ioapic_read_entry(apic_idx, pin);
		entry1.mask = IOAPIC_MASKED;
		entry1.trigger = IOAPIC_EDGE;
		__ioapic_write_entry(apic_idx, pin, entry1);
		__ioapic_write_entry(apic_idx, pin, entry);
	}
}

void eoi_ioapic_pin(int vector, void *chip_data)
{
	struct mp_chip_data *data = (struct mp_chip_data *)chip_data;
	struct irq_pin_list *entry;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	for_each_irq_pin(entry, data->irq_2_pin)
		__eoi_ioapic_pin(entry->apic, entry->pin, vector);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

static void clear_IO_APIC_pin(int apic_idx, int pin)
{
	struct IO_APIC_route_entry entry;

	entry = ioapic_read_entry(apic_idx, pin);
	/* The firmware's SMI routing is not ours to touch. */
	if (entry.delivery_mode == dest_SMI)
		return;

	if (entry.mask == IOAPIC_UNMASKED) {
		entry.mask = IOAPIC_MASKED;
		ioapic_write_entry(apic_idx, pin, entry);
		entry = ioapic_read_entry(apic_idx, pin);
	}

	if (entry.irr) {
		unsigned long flags;

		/* Only a level entry can be EOIed. */
		if (entry.trigger == IOAPIC_EDGE) {
			entry.trigger = IOAPIC_LEVEL;
			ioapic_write_entry(apic_idx, pin, entry);
		}
		raw_spin_lock_irqsave(&ioapic_lock, flags);
		__eoi_ioapic_pin(apic_idx, pin, (int)entry.vector);
		raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	}

	ioapic_mask_entry(apic_idx, pin);
	entry = ioapic_read_entry(apic_idx, pin);
	if (entry.irr)
		pr_err("Unable to reset IRR for apic: %d, pin :%d\n", mpc_ioapic_id(apic_idx), pin);
}

void clear_IO_APIC(void)
{
	int apic_idx, pin;

	for_each_ioapic(apic_idx)
		for_each_pin(apic_idx, pin)
			clear_IO_APIC_pin(apic_idx, pin);
}

/* ------------------------------------------- saving and restoring pins */

int save_ioapic_entries(void)
{
	int apic_idx, pin;
	int err = 0;

	for_each_ioapic(apic_idx) {
		if (!ioapics[apic_idx].saved_registers) {
			err = -ENOMEM;
			continue;
		}
		for_each_pin(apic_idx, pin)
			ioapics[apic_idx].saved_registers[pin] = ioapic_read_entry(apic_idx, pin);
	}
	return err;
}

void mask_ioapic_entries(void)
{
	int apic_idx, pin;

	for_each_ioapic(apic_idx) {
		if (!ioapics[apic_idx].saved_registers)
			continue;
		for_each_pin(apic_idx, pin) {
			struct IO_APIC_route_entry entry = ioapics[apic_idx].saved_registers[pin];

			if (entry.mask == IOAPIC_UNMASKED) {
				entry.mask = IOAPIC_MASKED;
				ioapic_write_entry(apic_idx, pin, entry);
			}
		}
	}
}

int restore_ioapic_entries(void)
{
	int apic_idx, pin;

	for_each_ioapic(apic_idx) {
		if (!ioapics[apic_idx].saved_registers)
			continue;
		for_each_pin(apic_idx, pin)
			ioapic_write_entry(apic_idx, pin, ioapics[apic_idx].saved_registers[pin]);
	}
	return 0;
}

static int ioapic_suspend(void)
{
	return save_ioapic_entries();
}

void ioapic_resume(void)
{
	int apic_idx;

	for_each_ioapic_reverse(apic_idx) {
		unsigned long flags;
		u32 reg0;

		raw_spin_lock_irqsave(&ioapic_lock, flags);
		reg0 = io_apic_read((unsigned int)apic_idx, IO_APIC_REG_ID);
		if ((reg0 >> IO_APIC_ID_SHIFT) != (u32)mpc_ioapic_id(apic_idx)) {
			reg0 &= ~(0xffu << IO_APIC_ID_SHIFT);
			reg0 |= (u32)mpc_ioapic_id(apic_idx) << IO_APIC_ID_SHIFT;
			io_apic_write((unsigned int)apic_idx, IO_APIC_REG_ID, reg0);
		}
		raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	}
	restore_ioapic_entries();
}

static struct syscore_ops ioapic_syscore_ops = {
	.node = {},
	.suspend = ioapic_suspend,
	.resume = ioapic_resume,
	.shutdown = nullptr,
};

static int __init ioapic_init_ops(void)
{
	register_syscore_ops(&ioapic_syscore_ops);
	return 0;
}
device_initcall(ioapic_init_ops);

/* ---------------------------------------------- interrupt source table */

void mp_save_irq(struct mpc_intsrc *m)
{
	apic_printk(APIC_VERBOSE,
		    "Int: type %d, pol %d, trig %d, bus %02x, IRQ %02x, APIC ID %x, APIC INT %02x\n",
		    m->irqtype, m->irqflag & 3, (m->irqflag >> 2) & 3, m->srcbus, m->srcbusirq,
		    m->dstapic, m->dstirq);

	for (int i = 0; i < mp_irq_entries; i++)
		if (!memcmp(&mp_irqs[i], m, sizeof(*m)))
			return;

	memcpy(&mp_irqs[mp_irq_entries], m, sizeof(*m));
	if (++mp_irq_entries == MAX_IRQ_SOURCES)
		panic("Max # of irq sources exceeded!!\n");
}

static bool test_bus_not_pci(int bus)
{
	return test_bit(bus, mp_bus_not_pci);
}

/* The INT (or other type) entry of a pin. */
static int find_irq_entry(int ioapic_idx, int pin, int type)
{
	for (int i = 0; i < mp_irq_entries; i++)
		if (mp_irqs[i].irqtype == type &&
		    (mp_irqs[i].dstapic == mpc_ioapic_id(ioapic_idx) || mp_irqs[i].dstapic == 0xff) &&
		    mp_irqs[i].dstirq == pin)
			return i;
	return -1;
}

static int find_isa_irq_entry(int irq, int type)
{
	for (int i = 0; i < mp_irq_entries; i++) {
		int lbus = mp_irqs[i].srcbus;

		if (test_bus_not_pci(lbus) && mp_irqs[i].irqtype == type &&
		    mp_irqs[i].srcbusirq == irq)
			return i;
	}
	return -1;
}

int find_isa_irq_pin(int irq, int type)
{
	int i = find_isa_irq_entry(irq, type);

	return i < 0 ? -1 : mp_irqs[i].dstirq;
}

int find_isa_irq_apic(int irq, int type)
{
	int i = find_isa_irq_entry(irq, type);
	int ioapic_idx;

	if (i < 0)
		return -1;
	for_each_ioapic(ioapic_idx)
		if (mpc_ioapic_id(ioapic_idx) == mp_irqs[i].dstapic)
			return ioapic_idx;
	return -1;
}

static int irq_polarity(int idx)
{
	int bus = mp_irqs[idx].srcbus;

	switch (mp_irqs[idx].irqflag & 0x03) {
	case 0:
		return test_bus_not_pci(bus) ? IOAPIC_POL_HIGH : IOAPIC_POL_LOW;
	case 1:
		return IOAPIC_POL_HIGH;
	case 2:
		pr_warn("IOAPIC: Invalid polarity: 2, defaulting to low\n");
		return IOAPIC_POL_LOW;
	case 3:
	default:
		return IOAPIC_POL_LOW;
	}
}

static int irq_trigger(int idx)
{
	int bus = mp_irqs[idx].srcbus;

	switch ((mp_irqs[idx].irqflag >> 2) & 0x03) {
	case 0:
		return test_bus_not_pci(bus) ? IOAPIC_EDGE : IOAPIC_LEVEL;
	case 1:
		return IOAPIC_EDGE;
	case 2:
		pr_warn("IOAPIC: Invalid trigger mode 2 defaulting to level\n");
		return IOAPIC_LEVEL;
	case 3:
	default:
		return IOAPIC_LEVEL;
	}
}

int acpi_get_override_irq(u32 gsi, int *trigger, int *polarity)
{
	int ioapic_idx, pin, idx;

	if (skip_ioapic_setup)
		return -1;
	ioapic_idx = mp_find_ioapic(gsi);
	if (ioapic_idx < 0)
		return -1;
	pin = mp_find_ioapic_pin(ioapic_idx, gsi);
	if (pin < 0)
		return -1;
	idx = find_irq_entry(ioapic_idx, pin, mp_INT);
	if (idx < 0)
		return -1;
	*trigger = irq_trigger(idx);
	*polarity = irq_polarity(idx);
	return 0;
}

void ioapic_set_alloc_attr(struct irq_alloc_info *info, int node, int trigger, int polarity)
{
	init_irq_alloc_info(info, nullptr);
	info->type = X86_IRQ_ALLOC_TYPE_IOAPIC;
	info->ioapic_node = node;
	info->ioapic_trigger = (u32)trigger & 1;
	info->ioapic_polarity = (u32)polarity & 1;
	info->ioapic_valid = 1;
}

static void ioapic_copy_alloc_attr(struct irq_alloc_info *dst, struct irq_alloc_info *src,
				   u32 gsi, int ioapic_idx, int pin)
{
	int trigger, polarity;

	copy_irq_alloc_info(dst, src);
	dst->type = X86_IRQ_ALLOC_TYPE_IOAPIC;
	dst->ioapic_id = mpc_ioapic_id(ioapic_idx);
	dst->ioapic_pin = pin;
	dst->ioapic_valid = 1;
	if (src && src->ioapic_valid) {
		dst->ioapic_node = src->ioapic_node;
		dst->ioapic_trigger = src->ioapic_trigger;
		dst->ioapic_polarity = src->ioapic_polarity;
	} else {
		dst->ioapic_node = NUMA_NO_NODE;
		if (acpi_get_override_irq(gsi, &trigger, &polarity) >= 0) {
			dst->ioapic_trigger = (u32)trigger;
			dst->ioapic_polarity = (u32)polarity;
		} else {
			/* PCI interrupts are level and active low. */
			dst->ioapic_trigger = IOAPIC_LEVEL;
			dst->ioapic_polarity = IOAPIC_POL_LOW;
		}
	}
}

static int ioapic_alloc_attr_node(struct irq_alloc_info *info)
{
	return (info && info->ioapic_valid) ? info->ioapic_node : NUMA_NO_NODE;
}

static void mp_register_handler(unsigned int irq, unsigned long trigger)
{
	irq_flow_handler_t hdl;
	bool fasteoi;

	if (trigger) {
		irq_set_status_flags(irq, IRQ_LEVEL);
		fasteoi = true;
	} else {
		irq_clear_status_flags(irq, IRQ_LEVEL);
		fasteoi = false;
	}
	hdl = fasteoi ? handle_fasteoi_irq : handle_edge_irq;
	__irq_set_handler(irq, hdl, 0, fasteoi ? "fasteoi" : "edge");
}

static bool mp_check_pin_attr(int irq, struct irq_alloc_info *info)
{
	struct mp_chip_data *data = (struct mp_chip_data *)irq_get_chip_data((unsigned int)irq);

	/* Only the boot-time default mapping exists: the first real user may
	 * set the attributes. */
	if (irq < nr_legacy_irqs() && data->count == 1) {
		if ((int)info->ioapic_trigger != data->trigger)
			mp_register_handler((unsigned int)irq, info->ioapic_trigger);
		data->entry.trigger = data->trigger = (int)info->ioapic_trigger;
		data->entry.polarity = data->polarity = (int)info->ioapic_polarity;
	}
	return data->trigger == (int)info->ioapic_trigger &&
	       data->polarity == (int)info->ioapic_polarity;
}

static int alloc_irq_from_domain(struct irq_domain *domain, int ioapic_idx, u32 gsi,
				 struct irq_alloc_info *info)
{
	bool legacy = false;
	int irq = -1;
	int type = ioapics[ioapic_idx].irqdomain_cfg.type;

	switch (type) {
	case IOAPIC_DOMAIN_LEGACY:
		/* Once set up, legacy GSIs are taken by the legacy numbers. */
		if (!ioapic_initialized || gsi >= (u32)nr_legacy_irqs())
			irq = (int)gsi;
		legacy = mp_is_legacy_irq(irq);
		break;
	case IOAPIC_DOMAIN_STRICT:
		irq = (int)gsi;
		break;
	case IOAPIC_DOMAIN_DYNAMIC:
		break;
	default:
		WARN_ONCE(1, "ioapic: unknown irqdomain type %d\n", type);
		return -1;
	}

	return __irq_domain_alloc_irqs(domain, irq, 1, ioapic_alloc_attr_node(info), info, legacy,
				       nullptr);
}

/* A legacy interrupt wired to more than one pin keeps one number: later
 * pins join its pin list. */
static int alloc_isa_irq_from_domain(struct irq_domain *domain, int irq, int ioapic_idx,
				     int pin, struct irq_alloc_info *info)
{
	struct mp_chip_data *data;
	struct irq_data *irq_data = irq_get_irq_data((unsigned int)irq);
	int node = ioapic_alloc_attr_node(info);

	if (irq_data && irq_data->parent_data) {
		if (!mp_check_pin_attr(irq, info))
			return -EBUSY;
		data = (struct mp_chip_data *)irq_data->chip_data;
		if (__add_pin_to_irq_node(data, node, ioapic_idx, pin))
			return -ENOMEM;
	} else {
		irq = __irq_domain_alloc_irqs(domain, irq, 1, node, info, true, nullptr);
		if (irq >= 0) {
			irq_data = irq_domain_get_irq_data(domain, (unsigned int)irq);
			data = (struct mp_chip_data *)irq_data->chip_data;
			data->isa_irq = true;
		}
	}
	return irq;
}

static int mp_map_pin_to_irq(u32 gsi, int idx, int ioapic_idx, int pin, unsigned int flags,
			     struct irq_alloc_info *info)
{
	int irq;
	bool legacy = false;
	struct irq_alloc_info tmp;
	struct mp_chip_data *data;
	struct irq_domain *domain = mp_ioapic_irqdomain(ioapic_idx);

	if (!domain)
		return -ENOSYS;

	if (idx >= 0 && test_bus_not_pci(mp_irqs[idx].srcbus)) {
		irq = mp_irqs[idx].srcbusirq;
		legacy = mp_is_legacy_irq(irq);
	}

	mutex_lock(&ioapic_mutex);
	if (!(flags & IOAPIC_MAP_ALLOC)) {
		if (!legacy) {
			irq = (int)irq_find_mapping(domain, (unsigned long)pin);
			if (irq == 0)
				irq = -ENOENT;
		}
	} else {
		ioapic_copy_alloc_attr(&tmp, info, gsi, ioapic_idx, pin);
		if (legacy)
			irq = alloc_isa_irq_from_domain(domain, irq, ioapic_idx, pin, &tmp);
		else if ((irq = (int)irq_find_mapping(domain, (unsigned long)pin)) == 0)
			irq = alloc_irq_from_domain(domain, ioapic_idx, gsi, &tmp);
		else if (!mp_check_pin_attr(irq, &tmp))
			irq = -EBUSY;
		if (irq >= 0) {
			data = (struct mp_chip_data *)irq_get_chip_data((unsigned int)irq);
			data->count++;
		}
	}
	mutex_unlock(&ioapic_mutex);

	return irq;
}

int pin_2_irq(int idx, int ioapic_idx, int pin, unsigned int flags)
{
	u32 gsi = mp_pin_to_gsi(ioapic_idx, pin);

	/* The entry was found by pin: anything else is a parser fault. */
	if (mp_irqs[idx].dstirq != pin)
		pr_err("broken BIOS or MPTABLE parser, ayiee!!\n");

	return mp_map_pin_to_irq(gsi, idx, ioapic_idx, pin, flags, nullptr);
}

int mp_map_gsi_to_irq(u32 gsi, unsigned int flags, struct irq_alloc_info *info)
{
	int ioapic_idx, pin, idx;

	ioapic_idx = mp_find_ioapic(gsi);
	if (ioapic_idx < 0)
		return -1;

	pin = mp_find_ioapic_pin(ioapic_idx, gsi);
	idx = find_irq_entry(ioapic_idx, pin, mp_INT);
	if ((flags & IOAPIC_MAP_CHECK) && idx < 0)
		return -1;

	return mp_map_pin_to_irq(gsi, idx, ioapic_idx, pin, flags, info);
}

void mp_unmap_irq(int irq)
{
	struct irq_data *irq_data = irq < 0 ? nullptr : irq_get_irq_data((unsigned int)irq);
	struct mp_chip_data *data;

	if (!irq_data || !irq_data->domain)
		return;

	data = (struct mp_chip_data *)irq_data->chip_data;
	if (!data || data->isa_irq)
		return;

	mutex_lock(&ioapic_mutex);
	if (--data->count == 0)
		irq_domain_free_irqs((unsigned int)irq, 1);
	mutex_unlock(&ioapic_mutex);
}

int IO_APIC_get_PCI_irq_vector(int bus, int slot, int pin)
{
	int irq, i, best_ioapic = 0, best_idx = -1;

	apic_printk(APIC_DEBUG, "querying PCI -> IRQ mapping bus:%d, slot:%d, pin:%d.\n", bus,
		    slot, pin);
	if (test_bus_not_pci(bus)) {
		apic_printk(APIC_VERBOSE, "PCI BIOS passed nonexistent PCI bus %d!\n", bus);
		return -1;
	}

	for (i = 0; i < mp_irq_entries; i++) {
		int lbus = mp_irqs[i].srcbus;
		int ioapic_idx, found = 0;

		if (bus != lbus || mp_irqs[i].irqtype != mp_INT ||
		    slot != ((mp_irqs[i].srcbusirq >> 2) & 0x1f))
			continue;

		for_each_ioapic(ioapic_idx)
			if (mpc_ioapic_id(ioapic_idx) == mp_irqs[i].dstapic ||
			    mp_irqs[i].dstapic == 0xff) {
				found = 1;
				break;
			}
		if (!found)
			continue;

		/* Skip ISA interrupts the 8259 still owns. */
		irq = pin_2_irq(i, ioapic_idx, mp_irqs[i].dstirq, 0);
		if (irq > 0 && irq < 16 && !((1UL << irq) & io_apic_irqs))
			continue;

		if (pin == (mp_irqs[i].srcbusirq & 3)) {
			best_idx = i;
			best_ioapic = ioapic_idx;
			goto out;
		}
		/* Only the slot matches: the first such entry is the fall-back. */
		if (best_idx < 0) {
			best_idx = i;
			best_ioapic = ioapic_idx;
		}
	}
	if (best_idx < 0)
		return -1;

out:
	return pin_2_irq(best_idx, best_ioapic, mp_irqs[best_idx].dstirq, IOAPIC_MAP_ALLOC);
}
EXPORT_SYMBOL(IO_APIC_get_PCI_irq_vector);

/* ------------------------------------------------------------- domains */

int mp_irqdomain_create(int ioapic_idx)
{
	struct irq_alloc_info info;
	struct irq_domain *parent;
	int hwirqs = mp_ioapic_pin_count(ioapic_idx);
	struct ioapic *ip = &ioapics[ioapic_idx];
	struct ioapic_domain_cfg *cfg = &ip->irqdomain_cfg;
	struct mp_ioapic_gsi *gsi_cfg = &ip->gsi_config;

	if (cfg->type == IOAPIC_DOMAIN_INVALID)
		return 0;

	init_irq_alloc_info(&info, nullptr);
	info.type = X86_IRQ_ALLOC_TYPE_IOAPIC;
	info.ioapic_id = mpc_ioapic_id(ioapic_idx);
	parent = irq_remapping_get_ir_irq_domain(&info);
	if (!parent)
		parent = x86_vector_domain;

	ip->irqdomain = irq_domain_add_linear(cfg->dev, (unsigned int)hwirqs, cfg->ops,
					      (void *)(long)ioapic_idx);
	if (!ip->irqdomain)
		return -ENOMEM;

	ip->irqdomain->parent = parent;

	if (cfg->type == IOAPIC_DOMAIN_LEGACY || cfg->type == IOAPIC_DOMAIN_STRICT)
		ioapic_dynirq_base = max(ioapic_dynirq_base, gsi_cfg->gsi_end + 1);

	return 0;
}

static void ioapic_destroy_irqdomain(int idx)
{
	if (ioapics[idx].irqdomain) {
		irq_domain_remove(ioapics[idx].irqdomain);
		ioapics[idx].irqdomain = nullptr;
	}
}

static void mp_setup_entry(struct irq_cfg *cfg, struct mp_chip_data *data,
			   struct IO_APIC_route_entry *entry)
{
	memset(entry, 0, sizeof(*entry));
	entry->delivery_mode = apic->irq_delivery_mode & 7;
	entry->dest_mode = apic->irq_dest_mode & 1;
	entry->dest = cfg->dest_apicid & 0xff;
	entry->vector = cfg->vector;
	entry->trigger = (u64)data->trigger & 1;
	entry->polarity = (u64)data->polarity & 1;
	/* A level pin stays masked until its handler is set up; an edge pin
	 * would lose the edges that arrive meanwhile. */
	entry->mask = data->trigger ? IOAPIC_MASKED : IOAPIC_UNMASKED;
}

static int mp_irqdomain_alloc(struct irq_domain *domain, unsigned int virq,
			      unsigned int nr_irqs, void *arg)
{
	int ret, ioapic_idx, pin;
	struct irq_cfg *cfg;
	struct irq_data *irq_data;
	struct mp_chip_data *data;
	struct irq_alloc_info *info = (struct irq_alloc_info *)arg;
	unsigned long flags;

	if (!info || nr_irqs > 1)
		return -EINVAL;
	irq_data = irq_domain_get_irq_data(domain, virq);
	if (!irq_data)
		return -EINVAL;

	ioapic_idx = mp_irqdomain_ioapic_idx(domain);
	pin = info->ioapic_pin;
	if (irq_find_mapping(domain, (unsigned long)pin) > 0)
		return -EEXIST;

	data = (struct mp_chip_data *)kzalloc(sizeof(*data), GFP_KERNEL);
	if (!data)
		return -ENOMEM;

	info->ioapic_entry = &data->entry;
	ret = irq_domain_alloc_irqs_parent(domain, virq, nr_irqs, info);
	if (ret < 0) {
		kfree(data);
		return ret;
	}

	INIT_LIST_HEAD(&data->irq_2_pin);
	irq_data->hwirq = (unsigned long)pin;
	irq_data->chip = (struct irq_chip *)((domain->parent == x86_vector_domain) ? &ioapic_chip
										  : &ioapic_ir_chip);
	irq_data->chip_data = data;

	if (info->ioapic_valid) {
		data->trigger = (int)info->ioapic_trigger;
		data->polarity = (int)info->ioapic_polarity;
	} else if (acpi_get_override_irq(mp_pin_to_gsi(ioapic_idx, pin), &data->trigger,
					 &data->polarity) < 0) {
		data->trigger = IOAPIC_LEVEL;
		data->polarity = IOAPIC_POL_LOW;
	}

	add_pin_to_irq_node(data, ioapic_alloc_attr_node(info), ioapic_idx, pin);

	cfg = irqd_cfg(irq_data);
	local_irq_save(flags);
	if (info->ioapic_entry)
		mp_setup_entry(cfg, data, info->ioapic_entry);
	mp_register_handler(virq, (unsigned long)data->trigger);
	if (virq < (unsigned int)nr_legacy_irqs())
		legacy_pic->mask(virq);
	local_irq_restore(flags);

	apic_printk(APIC_VERBOSE,
		    KERN_DEBUG "IOAPIC[%d]: Set routing entry (%d-%d -> 0x%x -> IRQ %d Mode:%i Active:%i Dest:%d)\n",
		    ioapic_idx, mpc_ioapic_id(ioapic_idx), pin, cfg->vector, virq, data->trigger,
		    data->polarity, cfg->dest_apicid);

	return 0;
}

static void mp_irqdomain_free(struct irq_domain *domain, unsigned int virq,
			      unsigned int nr_irqs)
{
	struct irq_data *irq_data;
	struct mp_chip_data *data;

	BUG_ON(nr_irqs != 1);
	irq_data = irq_domain_get_irq_data(domain, virq);
	if (irq_data && irq_data->chip_data) {
		data = (struct mp_chip_data *)irq_data->chip_data;
		__remove_pin_from_irq(data, mp_irqdomain_ioapic_idx(domain),
				      (int)irq_data->hwirq);
		WARN_ON(!list_empty(&data->irq_2_pin));
		kfree(irq_data->chip_data);
	}
	irq_domain_free_irqs_top(domain, virq, nr_irqs);
}

static void ioapic_configure_entry(struct irq_data *irq_data)
{
	struct mp_chip_data *data = (struct mp_chip_data *)irq_data->chip_data;
	struct irq_pin_list *entry;

	for_each_irq_pin(entry, data->irq_2_pin)
		__ioapic_write_entry(entry->apic, entry->pin, data->entry);
}

static void mp_irqdomain_activate(struct irq_domain *domain, struct irq_data *irq_data)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	ioapic_configure_entry(irq_data);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

static void mp_irqdomain_deactivate(struct irq_domain *domain, struct irq_data *irq_data)
{
	ioapic_mask_entry(mp_irqdomain_ioapic_idx(domain), (int)irq_data->hwirq);
}

const struct irq_domain_ops mp_ioapic_irqdomain_ops = {
	.match = nullptr,
	.select = nullptr,
	.map = nullptr,
	.unmap = nullptr,
	.xlate = nullptr,
	.alloc = mp_irqdomain_alloc,
	.free = mp_irqdomain_free,
	.activate = mp_irqdomain_activate,
	.deactivate = mp_irqdomain_deactivate,
	.translate = nullptr,
};

/* --------------------------------------------------------- the chips */

static unsigned int startup_ioapic_irq(struct irq_data *irq_data)
{
	int was_pending = 0;
	unsigned int irq = irq_data->irq;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	if (irq < (unsigned int)nr_legacy_irqs()) {
		legacy_pic->mask(irq);
		if (legacy_pic->irq_pending(irq))
			was_pending = 1;
	}
	__unmask_ioapic((struct mp_chip_data *)irq_data->chip_data);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);

	return (unsigned int)was_pending;
}

/* With an affinity change pending, the pin is masked around the EOI so
 * that the move happens while nothing can arrive on the old vector. */
static bool ioapic_irqd_mask(struct irq_data *data)
{
	if (irqd_is_setaffinity_pending(data)) {
		mask_ioapic_irq(data);
		return true;
	}
	return false;
}

static bool io_apic_level_ack_pending(struct mp_chip_data *data)
{
	struct irq_pin_list *entry;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	for_each_irq_pin(entry, data->irq_2_pin) {
		u32 reg = io_apic_read((unsigned int)entry->apic, 0x10 + 2 * (unsigned int)entry->pin);

		if (reg & IO_APIC_RTE_IRR) {
			raw_spin_unlock_irqrestore(&ioapic_lock, flags);
			return true;
		}
	}
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return false;
}

static void ioapic_irqd_unmask(struct irq_data *data, bool masked)
{
	if (!masked)
		return;
	/* Moving while a pin still waits for its EOI would strand it. */
	if (!io_apic_level_ack_pending((struct mp_chip_data *)data->chip_data))
		irq_move_masked_irq(data);
	unmask_ioapic_irq(data);
}

static void ioapic_ack_level(struct irq_data *irq_data)
{
	struct irq_cfg *cfg = irqd_cfg(irq_data);
	unsigned long v;
	bool masked;
	int i;

	irq_complete_move(cfg);
	masked = ioapic_irqd_mask(irq_data);

	/* Read the trigger mode before the EOI clears nothing we need. */
	i = cfg->vector;
	v = apic_read(APIC_TMR + ((i & ~0x1f) >> 1));

	ack_APIC_irq();

	/* The local APIC took a level interrupt as edge: it sent no EOI to
	 * the IO-APIC, so the remote IRR must be cleared by hand. */
	if (!(v & (1UL << (i & 0x1f)))) {
		irq_mis_count.inc_relaxed();
		eoi_ioapic_pin(cfg->vector, irq_data->chip_data);
	}

	ioapic_irqd_unmask(irq_data, masked);
}

static void ioapic_ir_ack_level(struct irq_data *irq_data)
{
	struct mp_chip_data *data = (struct mp_chip_data *)irq_data->chip_data;

	ack_APIC_irq();
	eoi_ioapic_pin((int)data->entry.vector, data);
}

static int ioapic_set_affinity(struct irq_data *irq_data, const struct cpumask *mask, bool force)
{
	struct irq_data *parent = irq_data->parent_data;
	struct mp_chip_data *data = (struct mp_chip_data *)irq_data->chip_data;
	struct irq_cfg *cfg;
	unsigned long flags;
	int ret;

	ret = parent->chip->irq_set_affinity(parent, mask, force);
	raw_spin_lock_irqsave(&ioapic_lock, flags);
	if (ret >= 0 && ret != IRQ_SET_MASK_OK_DONE) {
		cfg = irqd_cfg(irq_data);
		data->entry.dest = cfg->dest_apicid & 0xff;
		data->entry.vector = cfg->vector;
		ioapic_configure_entry(irq_data);
	}
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return ret;
}

const struct irq_chip ioapic_chip = {
	.name = "IO-APIC",
	.irq_startup = startup_ioapic_irq,
	.irq_ack = irq_chip_ack_parent,
	.irq_mask = mask_ioapic_irq,
	.irq_unmask = unmask_ioapic_irq,
	.irq_eoi = ioapic_ack_level,
	.irq_set_affinity = ioapic_set_affinity,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

const struct irq_chip ioapic_ir_chip = {
	.name = "IR-IO-APIC",
	.irq_startup = startup_ioapic_irq,
	.irq_ack = irq_chip_ack_parent,
	.irq_mask = mask_ioapic_irq,
	.irq_unmask = unmask_ioapic_irq,
	.irq_eoi = ioapic_ir_ack_level,
	.irq_set_affinity = ioapic_set_affinity,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

/* The timer wired to LINT0 of the boot CPU (virtual wire). */
static void mask_lapic_irq(struct irq_data *data)
{
	apic_write(APIC_LVT0, apic_read(APIC_LVT0) | APIC_LVT_MASKED);
}

static void unmask_lapic_irq(struct irq_data *data)
{
	apic_write(APIC_LVT0, apic_read(APIC_LVT0) & ~(u32)APIC_LVT_MASKED);
}

static void ack_lapic_irq(struct irq_data *data)
{
	ack_APIC_irq();
}

const struct irq_chip lapic_chip = {
	.name = "local-APIC",
	.irq_ack = ack_lapic_irq,
	.irq_mask = mask_lapic_irq,
	.irq_unmask = unmask_lapic_irq,
};

static void lapic_register_intr(int irq)
{
	irq_clear_status_flags((unsigned int)irq, IRQ_LEVEL);
	irq_set_chip_and_handler_name((unsigned int)irq, &lapic_chip, handle_edge_irq, "edge");
}

/* ---------------------------------------------------- registration */

/* The lowest identifier not in use, or the IO-APIC's own when free. */
static int io_apic_unique_id(int idx, u8 id)
{
	DECLARE_BITMAP(used, 256);
	unsigned long flags;
	u32 reg0;
	u8 new_id;
	int i;

	bitmap_zero(used, 256);
	for_each_ioapic(i)
		__set_bit(mpc_ioapic_id(i), used);

	if (!test_bit(id, used))
		return id;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	reg0 = io_apic_read((unsigned int)idx, IO_APIC_REG_ID);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	new_id = (u8)(reg0 >> IO_APIC_ID_SHIFT);
	if (!test_bit(new_id, used)) {
		apic_printk(APIC_VERBOSE, KERN_INFO "IOAPIC[%d]: Using reg apic_id %d instead of %d\n",
			    idx, new_id, id);
		return new_id;
	}

	new_id = (u8)find_first_zero_bit(used, 256);
	raw_spin_lock_irqsave(&ioapic_lock, flags);
	reg0 = io_apic_read((unsigned int)idx, IO_APIC_REG_ID);
	reg0 &= ~(0xffu << IO_APIC_ID_SHIFT);
	reg0 |= (u32)new_id << IO_APIC_ID_SHIFT;
	io_apic_write((unsigned int)idx, IO_APIC_REG_ID, reg0);
	reg0 = io_apic_read((unsigned int)idx, IO_APIC_REG_ID);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	/* The hardware kept another id: the record must not claim this one. */
	if ((u8)(reg0 >> IO_APIC_ID_SHIFT) != new_id)
		pr_err("IOAPIC[%d]: Unable to change apic_id to %d\n", idx, new_id);
	return new_id;
}

static int find_free_ioapic_entry(void)
{
	for (int idx = 0; idx < MAX_IO_APICS; idx++)
		if (!ioapics[idx].nr_registers)
			return idx;
	return MAX_IO_APICS;
}

static bool bad_ioapic_register(int idx)
{
	u32 reg_00 = io_apic_read((unsigned int)idx, 0);
	u32 reg_01 = io_apic_read((unsigned int)idx, 1);
	u32 reg_02 = io_apic_read((unsigned int)idx, 2);

	if (reg_00 == 0xffffffff && reg_01 == 0xffffffff && reg_02 == 0xffffffff) {
		pr_warn("I/O APIC 0x%x registers return all ones, skipping!\n",
			mpc_ioapic_addr(idx));
		return true;
	}
	return false;
}

static void io_apic_set_fixmap(int idx, phys_addr_t phys)
{
	set_fixmap_nocache((enum fixed_addresses)(FIX_IO_APIC_BASE_0 + idx), phys & PAGE_MASK);
}

static void io_apic_clear_fixmap(int idx)
{
	clear_fixmap((enum fixed_addresses)(FIX_IO_APIC_BASE_0 + idx));
}

int mp_register_ioapic(int id, u32 address, u32 gsi_base, struct ioapic_domain_cfg *cfg)
{
	bool hotplug = !!ioapic_initialized;
	struct mp_ioapic_gsi *gsi_cfg;
	int idx, ioapic_idx, entries;
	unsigned long flags;
	u32 gsi_end;
	u32 reg_01;

	if (!address) {
		pr_warn("Bogus (zero) I/O APIC address found, skipping!\n");
		return -EINVAL;
	}
	for_each_ioapic(ioapic_idx)
		if (ioapics[ioapic_idx].mp_config.apicaddr == address) {
			pr_warn("address 0x%x conflicts with IOAPIC%d\n", address, ioapic_idx);
			return -EEXIST;
		}

	idx = find_free_ioapic_entry();
	if (idx >= MAX_IO_APICS) {
		pr_warn("Max # of I/O APICs (%d) exceeded (found %d), skipping\n", MAX_IO_APICS, idx);
		return -ENOSPC;
	}

	ioapics[idx].mp_config.type = MP_IOAPIC;
	ioapics[idx].mp_config.flags = MPC_APIC_USABLE;
	ioapics[idx].mp_config.apicaddr = address;

	io_apic_set_fixmap(idx, address);
	if (bad_ioapic_register(idx)) {
		io_apic_clear_fixmap(idx);
		return -ENODEV;
	}

	ioapics[idx].mp_config.apicid = (u8)io_apic_unique_id(idx, (u8)id);
	raw_spin_lock_irqsave(&ioapic_lock, flags);
	reg_01 = io_apic_read((unsigned int)idx, IO_APIC_REG_VERSION);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	ioapics[idx].mp_config.apicver = (u8)(reg_01 & 0xff);

	entries = (int)((reg_01 >> 16) & 0xff) + 1;
	gsi_end = gsi_base + (u32)entries - 1;
	/* A vacated slot (range 0-0) still takes part. */
	for (ioapic_idx = 0; ioapic_idx < nr_ioapics; ioapic_idx++) {
		gsi_cfg = &ioapics[ioapic_idx].gsi_config;
		if ((gsi_base >= gsi_cfg->gsi_base && gsi_base <= gsi_cfg->gsi_end) ||
		    (gsi_end >= gsi_cfg->gsi_base && gsi_end <= gsi_cfg->gsi_end)) {
			pr_warn("GSI range [%u-%u] for new IOAPIC conflicts with GSI[%u-%u]\n",
				gsi_base, gsi_end, gsi_cfg->gsi_base, gsi_cfg->gsi_end);
			io_apic_clear_fixmap(idx);
			return -ENOSPC;
		}
	}
	gsi_cfg = &ioapics[idx].gsi_config;
	gsi_cfg->gsi_base = gsi_base;
	gsi_cfg->gsi_end = gsi_end;

	ioapics[idx].irqdomain = nullptr;
	ioapics[idx].irqdomain_cfg = *cfg;

	/* At boot the domains come with the IO-APIC set-up, when the general
	 * allocators exist; a hot-plugged one needs its domain now. */
	if (hotplug) {
		if (mp_irqdomain_create(idx)) {
			io_apic_clear_fixmap(idx);
			return -ENOMEM;
		}
		if (!ioapics[idx].saved_registers)
			ioapics[idx].saved_registers = (struct IO_APIC_route_entry *)kcalloc(
				(size_t)entries, sizeof(struct IO_APIC_route_entry), GFP_KERNEL);
	}

	if (gsi_cfg->gsi_end >= gsi_top)
		gsi_top = gsi_cfg->gsi_end + 1;
	if (nr_ioapics <= idx)
		nr_ioapics = idx + 1;

	ioapics[idx].nr_registers = entries;

	pr_info("IOAPIC[%d]: apic_id %d, version %d, address 0x%x, GSI %d-%d\n", idx,
		mpc_ioapic_id(idx), mpc_ioapic_ver(idx), mpc_ioapic_addr(idx), gsi_cfg->gsi_base,
		gsi_cfg->gsi_end);

	return 0;
}

int mp_unregister_ioapic(u32 gsi_base)
{
	int ioapic_idx, pin;
	int found = 0;

	for_each_ioapic(ioapic_idx)
		if (ioapics[ioapic_idx].gsi_config.gsi_base == gsi_base) {
			found = 1;
			break;
		}
	if (!found) {
		pr_warn("can't find IOAPIC for GSI %d\n", gsi_base);
		return -ENODEV;
	}

	for_each_pin(ioapic_idx, pin) {
		u32 gsi = mp_pin_to_gsi(ioapic_idx, pin);
		int irq = mp_map_gsi_to_irq(gsi, 0, nullptr);
		struct mp_chip_data *data;

		if (irq >= 0) {
			data = (struct mp_chip_data *)irq_get_chip_data((unsigned int)irq);
			if (data && data->count) {
				pr_warn("pin%d on IOAPIC%d is still in use.\n", pin, ioapic_idx);
				return -EBUSY;
			}
		}
	}

	ioapics[ioapic_idx].nr_registers = 0;
	ioapic_destroy_irqdomain(ioapic_idx);
	kfree(ioapics[ioapic_idx].saved_registers);
	if (ioapics[ioapic_idx].iomem_res)
		release_resource(ioapics[ioapic_idx].iomem_res);
	io_apic_clear_fixmap(ioapic_idx);
	memset(&ioapics[ioapic_idx], 0, sizeof(ioapics[ioapic_idx]));

	return 0;
}

int mp_ioapic_registered(u32 gsi_base)
{
	int ioapic_idx;

	for_each_ioapic(ioapic_idx)
		if (ioapics[ioapic_idx].gsi_config.gsi_base == gsi_base)
			return 1;
	return 0;
}

int mp_find_ioapic(u32 gsi)
{
	int i;

	if (nr_ioapics == 0)
		return -1;

	for_each_ioapic(i) {
		struct mp_ioapic_gsi *gsi_cfg = &ioapics[i].gsi_config;

		if (gsi >= gsi_cfg->gsi_base && gsi <= gsi_cfg->gsi_end)
			return i;
	}

	pr_err("ERROR: Unable to locate IOAPIC for GSI %d\n", gsi);
	return -1;
}

int mp_find_ioapic_pin(int ioapic_idx, u32 gsi)
{
	struct mp_ioapic_gsi *gsi_cfg;

	if (WARN_ON(ioapic_idx < 0))
		return -1;
	gsi_cfg = &ioapics[ioapic_idx].gsi_config;
	if (WARN_ON(gsi > gsi_cfg->gsi_end))
		return -1;
	return (int)(gsi - gsi_cfg->gsi_base);
}

unsigned int arch_dynirq_lower_bound(unsigned int from)
{
	/* Until set up, every GSI is a possible fixed number. */
	return ioapic_initialized ? ioapic_dynirq_base : gsi_top;
}

int __init arch_early_ioapic_init(void)
{
	int i;

	if (!nr_legacy_irqs())
		io_apic_irqs = ~0UL;

	for_each_ioapic(i) {
		if (ioapics[i].saved_registers)
			continue;
		ioapics[i].saved_registers = (struct IO_APIC_route_entry *)kcalloc(
			(size_t)ioapics[i].nr_registers, sizeof(struct IO_APIC_route_entry),
			GFP_KERNEL);
		if (!ioapics[i].saved_registers)
			pr_err("IOAPIC %d: suspend/resume impossible!\n", i);
	}
	return 0;
}

void __init io_apic_init_mappings(void)
{
	unsigned long ioapic_phys;
	struct resource *res;
	char *mem;
	int i;

	if (nr_ioapics <= 0)
		return;

	mem = (char *)memblock_virt_alloc((sizeof(struct resource) + IOAPIC_RESOURCE_NAME_SIZE) *
						  (size_t)nr_ioapics,
					  0);
	res = (struct resource *)mem;
	mem += sizeof(struct resource) * (size_t)nr_ioapics;

	for_each_ioapic(i) {
		res[i].name = mem;
		res[i].flags = RESF_MEM | RESF_BUSY;
		snprintf(mem, IOAPIC_RESOURCE_NAME_SIZE, "IOAPIC %u", i);
		mem += IOAPIC_RESOURCE_NAME_SIZE;
		ioapics[i].iomem_res = &res[i];
	}
	ioapic_resources = res;

	for_each_ioapic(i) {
		if (smp_found_config) {
			ioapic_phys = mpc_ioapic_addr(i);
		} else {
			/* No configuration: a zeroed page stands in, so reads
			 * find no IO-APIC instead of faulting. */
			ioapic_phys = (unsigned long)__pa(memblock_virt_alloc(PAGE_SIZE, PAGE_SIZE));
		}
		io_apic_set_fixmap(i, ioapic_phys);
		apic_printk(APIC_VERBOSE, "mapped IOAPIC to %08lx (%08lx)\n",
			    (unsigned long)io_apic_base(i), ioapic_phys);

		ioapic_resources[i].start = ioapic_phys;
		ioapic_resources[i].end = ioapic_phys + 0x3ff;
	}
}

int __init ioapic_insert_resources(void)
{
	int i;

	if (!ioapic_resources) {
		if (nr_ioapics > 0)
			pr_err("IO APIC resources couldn't be allocated.\n");
		return 0;
	}
	for_each_ioapic(i)
		insert_resource(&iomem_resource, ioapics[i].iomem_res);
	return 0;
}

/* ------------------------------------------------------- boot set-up */

void disable_ioapic_support(void)
{
	noioapicquirk = 1;
	noioapicreroute = -1;
	skip_ioapic_setup = 1;
}

static int __init parse_noapic(char *str)
{
	disable_ioapic_support();
	return 0;
}
early_param("noapic", parse_noapic);

static int __init notimercheck(char *s)
{
	no_timer_check = 1;
	return 1;
}
__setup("no_timer_check", notimercheck);

static int __init disable_timer_pin_setup(char *arg)
{
	disable_timer_pin_1 = 1;
	return 0;
}
early_param("disable_timer_pin_1", disable_timer_pin_setup);

void __init enable_IO_APIC(void)
{
	int i8259_apic, i8259_pin;
	int apic_idx, pin;

	if (skip_ioapic_setup)
		nr_ioapics = 0;
	if (!nr_legacy_irqs() || !nr_ioapics)
		return;

	for_each_ioapic(apic_idx) {
		for_each_pin(apic_idx, pin) {
			struct IO_APIC_route_entry entry = ioapic_read_entry(apic_idx, pin);

			/* The 8259A's output is the unmasked ExtINT pin. */
			if (entry.mask == IOAPIC_UNMASKED && entry.delivery_mode == dest_ExtINT) {
				ioapic_i8259.apic = apic_idx;
				ioapic_i8259.pin = pin;
				goto found_i8259;
			}
		}
	}
found_i8259:
	i8259_pin = find_isa_irq_pin(0, mp_ExtINT);
	i8259_apic = find_isa_irq_apic(0, mp_ExtINT);
	if (ioapic_i8259.pin == -1 && i8259_pin >= 0) {
		pr_warn("ExtINT not setup in hardware but reported by MP table\n");
		ioapic_i8259.pin = i8259_pin;
		ioapic_i8259.apic = i8259_apic;
	}
	if (ioapic_i8259.pin != -1 && i8259_pin >= 0 &&
	    (ioapic_i8259.pin != i8259_pin || ioapic_i8259.apic != i8259_apic))
		pr_warn("ExtINT in hardware and MP table differ\n");

	clear_IO_APIC();
}

static void __init setup_IO_APIC_irqs(void)
{
	int ioapic_idx;
	int pin, idx;

	apic_printk(APIC_VERBOSE, KERN_DEBUG "init IO_APIC IRQs\n");

	for_each_ioapic(ioapic_idx) {
		for_each_pin(ioapic_idx, pin) {
			idx = find_irq_entry(ioapic_idx, pin, mp_INT);
			if (idx < 0)
				apic_printk(APIC_VERBOSE, KERN_DEBUG " apic %d pin %d not connected\n",
					    mpc_ioapic_id(ioapic_idx), pin);
			else
				pin_2_irq(idx, ioapic_idx, pin,
					  ioapic_idx ? 0 : IOAPIC_MAP_ALLOC);
		}
	}
}

/* Lines that never got a vector are handed back to the PIC (legacy) or
 * made inert. */
static void __init setup_unrouted_irqs(void)
{
	for (unsigned int irq = irq_get_next_irq(0); irq < (unsigned int)nr_irqs;
	     irq = irq_get_next_irq(irq + 1)) {
		struct irq_cfg *cfg;

		if (irq < NR_IRQS_LEGACY && !((1UL << irq) & io_apic_irqs))
			continue;
		cfg = irq_cfg(irq);
		if (!cfg || cfg->vector)
			continue;
		if (irq < (unsigned int)nr_legacy_irqs())
			legacy_pic->make_irq(irq);
		else
			irq_set_chip(irq, &no_irq_chip);
	}
}

static void mdelay_ms(unsigned int ms)
{
	while (ms--)
		udelay(1000);
}

/* How long a route may take to bring its ticks, in the guest's time.  A
 * working route brings them within ten tick periods; an emulated timer
 * whose host held it back delivers the missed periods as one edge, so the
 * wait goes on for many more periods.  A route that is not connected
 * brings none however long the wait: it still fails, only later. */
#define TIMER_CHECK_MS	1000U

/* A route works once it brought more than four ticks: an interrupt that
 * comes once or twice and then stops (glue logic that locks up, one
 * ExtINT cached in the local APIC) is as unusable as none. */
static bool timer_ticks_seen(unsigned long t1)
{
	return time_after(jiffies, t1 + 4);
}

/* The wait ends on the ticks, or once the guest's time-stamp counter has
 * gone the whole span.  The delay loop alone cannot tell the span: it was
 * calibrated while the host may have run the guest at another speed (a
 * hundred times off has been seen).  It bounds the wait only where the
 * counter's rate is unknown, or where the counter stood still over a
 * whole delay. */
static void __init timer_wait_for_ticks(unsigned long t1)
{
	bool tsc = boot_cpu_has(X86_FEATURE_TSC) && tsc_khz;
	u64 start = tsc ? rdtsc() : 0, last = start, span = (u64)tsc_khz * TIMER_CHECK_MS;

	for (unsigned int ms = 0; !timer_ticks_seen(t1); ms++) {
		if (tsc) {
			u64 now = rdtsc();

			if (now - start >= span)
				break;
			if (ms && now == last)
				tsc = false;
			last = now;
		}
		if (!tsc && ms >= TIMER_CHECK_MS)
			break;
		udelay(1000);
	}
}

static int __init timer_irq_works(void)
{
	unsigned long t1 = jiffies;
	unsigned long flags;

	if (no_timer_check)
		return 1;

	local_save_flags(flags);
	local_irq_enable();
	timer_wait_for_ticks(t1);
	local_irq_restore(flags);

	return timer_ticks_seen(t1) ? 1 : 0;
}

/* Some chipsets only pass ExtINT once the RTC has raised interrupts
 * through the pin in ExtINT mode. */
static void __init unlock_ExtINT_logic(void)
{
	int apic_idx, pin, i;
	struct IO_APIC_route_entry entry0, entry1;
	unsigned char save_control, save_freq_select;

	pin = find_isa_irq_pin(8, mp_INT);
	if (pin == -1) {
		WARN_ON_ONCE(1);
		return;
	}
	apic_idx = find_isa_irq_apic(8, mp_INT);
	if (apic_idx == -1) {
		WARN_ON_ONCE(1);
		return;
	}

	entry0 = ioapic_read_entry(apic_idx, pin);
	clear_IO_APIC_pin(apic_idx, pin);

	memset(&entry1, 0, sizeof(entry1));
	entry1.dest_mode = 0;
	entry1.mask = IOAPIC_UNMASKED;
	entry1.dest = hard_smp_processor_id() & 0xff;
	entry1.delivery_mode = dest_ExtINT;
	entry1.polarity = entry0.polarity;
	entry1.trigger = IOAPIC_EDGE;
	entry1.vector = 0;
	ioapic_write_entry(apic_idx, pin, entry1);

	save_control = rtc_cmos_read(RTC_CONTROL);
	save_freq_select = rtc_cmos_read(RTC_FREQ_SELECT);
	rtc_cmos_write((unsigned char)((save_freq_select & ~RTC_RATE_SELECT) | 0x6), RTC_FREQ_SELECT);
	rtc_cmos_write((unsigned char)(save_control | RTC_PIE), RTC_CONTROL);

	i = 100;
	while (i-- > 0) {
		mdelay_ms(10);
		if ((rtc_cmos_read(RTC_INTR_FLAGS) & RTC_PF) == RTC_PF)
			i -= 10;
	}

	rtc_cmos_write(save_control, RTC_CONTROL);
	rtc_cmos_write(save_freq_select, RTC_FREQ_SELECT);
	clear_IO_APIC_pin(apic_idx, pin);

	ioapic_write_entry(apic_idx, pin, entry0);
}

static int __init mp_alloc_timer_irq(int ioapic_idx, int pin)
{
	int irq = -1;
	struct irq_domain *domain = mp_ioapic_irqdomain(ioapic_idx);

	if (domain) {
		struct irq_alloc_info info;

		ioapic_set_alloc_attr(&info, NUMA_NO_NODE, IOAPIC_EDGE, IOAPIC_POL_HIGH);
		info.ioapic_id = mpc_ioapic_id(ioapic_idx);
		info.ioapic_pin = pin;
		mutex_lock(&ioapic_mutex);
		irq = alloc_isa_irq_from_domain(domain, 0, ioapic_idx, pin, &info);
		mutex_unlock(&ioapic_mutex);
	}
	return irq;
}

/* The timer (IRQ0) must really arrive: through its IO-APIC pin, through
 * the 8259A's pin, as a virtual wire on LINT0, or as ExtINT, in that order. */
static void __init check_timer(void)
{
	struct irq_data *irq_data = irq_get_irq_data(0);
	struct mp_chip_data *data = (struct mp_chip_data *)irq_data->chip_data;
	struct irq_cfg *cfg = irqd_cfg(irq_data);
	int node = cpu_to_node(0);
	int apic1, pin1, apic2, pin2;
	unsigned long flags;
	int no_pin1 = 0;

	local_irq_save(flags);

	legacy_pic->mask(0);
	apic_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_EXTINT);
	legacy_pic->init(1);

	pin1 = find_isa_irq_pin(0, mp_INT);
	apic1 = find_isa_irq_apic(0, mp_INT);
	pin2 = ioapic_i8259.pin;
	apic2 = ioapic_i8259.apic;

	pr_info("..TIMER: vector=0x%02X apic1=%d pin1=%d apic2=%d pin2=%d\n", cfg->vector, apic1,
		pin1, apic2, pin2);

	if (pin1 == -1) {
		if (irq_remapping_enabled)
			panic("BIOS bug: timer not connected to IO-APIC");
		pin1 = pin2;
		apic1 = apic2;
		no_pin1 = 1;
	} else if (pin2 == -1) {
		pin2 = pin1;
		apic2 = apic1;
	}

	if (pin1 != -1) {
		if (no_pin1) {
			mp_alloc_timer_irq(apic1, pin1);
			irq_data = irq_get_irq_data(0);
			data = (struct mp_chip_data *)irq_data->chip_data;
			cfg = irqd_cfg(irq_data);
		} else {
			/* A level timer entry only unmasks once its handler
			 * runs: open it now for the test. */
			int idx = find_irq_entry(apic1, pin1, mp_INT);

			if (idx != -1 && irq_trigger(idx))
				unmask_ioapic(data);
		}

		irq_domain_deactivate_irq(irq_data);
		irq_domain_activate_irq(irq_data);
		if (timer_irq_works()) {
			if (disable_timer_pin_1 > 0)
				clear_IO_APIC_pin(0, pin1);
			goto out;
		}
		if (irq_remapping_enabled)
			panic("timer doesn't work through Interrupt-remapped IO-APIC");
		local_irq_disable();
		clear_IO_APIC_pin(apic1, pin1);
		if (!no_pin1)
			pr_err("..MP-BIOS bug: 8254 timer not connected to IO-APIC\n");

		pr_info("...trying to set up timer (IRQ0) through the 8259A ...\n");
		pr_info("..... (found apic %d pin %d) ...\n", apic2, pin2);

		__replace_pin_at_irq_node(data, node, apic1, pin1, apic2, pin2);
		irq_domain_deactivate_irq(irq_data);
		irq_domain_activate_irq(irq_data);
		legacy_pic->unmask(0);
		if (timer_irq_works()) {
			pr_info("....... works.\n");
			goto out;
		}
		local_irq_disable();
		legacy_pic->mask(0);
		clear_IO_APIC_pin(apic2, pin2);
		pr_info("....... failed.\n");
	}

	pr_info("...trying to set up timer as Virtual Wire IRQ...\n");

	lapic_register_intr(0);
	apic_write(APIC_LVT0, APIC_DM_FIXED | cfg->vector);
	legacy_pic->unmask(0);

	if (timer_irq_works()) {
		pr_info("..... works.\n");
		goto out;
	}
	local_irq_disable();
	legacy_pic->mask(0);
	apic_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_FIXED | cfg->vector);
	pr_info("..... failed.\n");

	pr_info("...trying to set up timer as ExtINT IRQ...\n");

	legacy_pic->init(0);
	legacy_pic->make_irq(0);
	apic_write(APIC_LVT0, APIC_DM_EXTINT);
	legacy_pic->unmask(0);

	unlock_ExtINT_logic();

	if (timer_irq_works()) {
		pr_info("..... works.\n");
		goto out;
	}
	local_irq_disable();
	pr_info("..... failed :(.\n");
	if (x2apic_enabled())
		pr_info("Perhaps problem with the pre-enabled x2apic mode\n"
			"Try booting with x2apic and interrupt-remapping disabled in the bios.\n");
	panic("IO-APIC + timer doesn't work!  Boot with apic=debug and send a report.  Then try booting with the 'noapic' option.\n");
out:
	local_irq_restore(flags);
}

void __init setup_IO_APIC(void)
{
	int ioapic_idx;

	if (skip_ioapic_setup || !nr_ioapics)
		return;

	io_apic_irqs = nr_legacy_irqs() ? ~(1UL << PIC_CASCADE_IR) : ~0UL;

	apic_printk(APIC_VERBOSE, "ENABLING IO-APIC IRQs\n");
	for_each_ioapic(ioapic_idx)
		BUG_ON(mp_irqdomain_create(ioapic_idx));

	x86_init.mpparse.setup_ioapic_ids();

	sync_Arb_IDs();
	setup_IO_APIC_irqs();
	setup_unrouted_irqs();
	if (nr_legacy_irqs())
		check_timer();

	ioapic_initialized = 1;
}

/* After boot only IO-APIC 0's pins and the legacy lines were mapped. */
static bool mp_init_irq_at_boot(int ioapic_idx, int irq)
{
	if (!nr_legacy_irqs())
		return false;
	return ioapic_idx == 0 || mp_is_legacy_irq(irq);
}

void setup_ioapic_dest(void)
{
	int pin, ioapic_idx, irq, irq_entry;
	const struct cpumask *mask;
	struct irq_desc *desc;
	struct irq_data *idata;
	struct irq_chip *chip;

	if (skip_ioapic_setup == 1)
		return;

	for_each_ioapic(ioapic_idx) {
		for_each_pin(ioapic_idx, pin) {
			irq_entry = find_irq_entry(ioapic_idx, pin, mp_INT);
			if (irq_entry == -1)
				continue;

			irq = pin_2_irq(irq_entry, ioapic_idx, pin, 0);
			if (irq < 0 || !mp_init_irq_at_boot(ioapic_idx, irq))
				continue;

			desc = irq_to_desc((unsigned int)irq);
			raw_spin_lock_irq(&desc->lock);
			idata = irq_desc_get_irq_data(desc);
			if (!irqd_can_balance(idata) || irqd_affinity_was_set(idata))
				mask = irq_data_get_affinity_mask(idata);
			else
				mask = apic->target_cpus();
			chip = irq_data_get_irq_chip(idata);
			/* The timer may sit on the local APIC chip. */
			if (chip->irq_set_affinity)
				chip->irq_set_affinity(idata, mask, false);
			raw_spin_unlock_irq(&desc->lock);
		}
	}
}

void native_disable_io_apic(void)
{
	if (ioapic_i8259.pin != -1) {
		struct IO_APIC_route_entry entry;

		memset(&entry, 0, sizeof(entry));
		entry.mask = IOAPIC_UNMASKED;
		entry.trigger = IOAPIC_EDGE;
		entry.polarity = IOAPIC_POL_HIGH;
		entry.dest_mode = 0;
		entry.delivery_mode = dest_ExtINT;
		entry.dest = apic->get_apic_id(apic_read(APIC_ID)) & 0xff;
		ioapic_write_entry(ioapic_i8259.apic, ioapic_i8259.pin, entry);
	}

	if (boot_cpu_has(X86_FEATURE_APIC) || (smp_found_config && !disable_apic))
		disconnect_bsp_APIC(ioapic_i8259.pin != -1);
}

void disable_IO_APIC(void)
{
	clear_IO_APIC();
	if (!nr_legacy_irqs())
		return;
	x86_io_apic_ops.disable();
}

void ioapic_zap_locks(void)
{
	raw_spin_lock_init(&ioapic_lock);
}

/* -------------------------------------------------------- debug dump */

static void io_apic_print_entries(int apic_idx, int nr_entries)
{
	for (int i = 0; i <= nr_entries; i++) {
		union entry_union eu;
		char buf[256];

		eu.entry = ioapic_read_entry(apic_idx, i);
		snprintf(buf, sizeof(buf), " pin%02x, %s, %s, %s, V(%02X), IRR(%1d), S(%1d)", i,
			 eu.entry.mask == IOAPIC_MASKED ? "disabled" : "enabled ",
			 eu.entry.trigger == IOAPIC_LEVEL ? "level" : "edge ",
			 eu.entry.polarity == IOAPIC_POL_LOW ? "low " : "high",
			 (unsigned int)eu.entry.vector, (int)eu.entry.irr,
			 (int)eu.entry.delivery_status);
		if (eu.w2 & (1u << 16)) {
			struct IR_IO_APIC_route_entry ir;

			memcpy(&ir, &eu.entry, sizeof(ir));
			printk(KERN_DEBUG "%s, remapped, I(%04X),  Z(%X)\n", buf,
			       (unsigned int)((ir.index2 << 15) | ir.index), (unsigned int)ir.zero);
		} else {
			printk(KERN_DEBUG "%s, %s, D(%02X), M(%1d)\n", buf,
			       eu.entry.dest_mode ? "logical " : "physical",
			       (unsigned int)eu.entry.dest, (int)eu.entry.delivery_mode);
		}
	}
}

static void print_IO_APIC(int ioapic_idx)
{
	u32 reg_00, reg_01, reg_02 = 0, reg_03 = 0;
	unsigned long flags;
	int ver;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	reg_00 = io_apic_read((unsigned int)ioapic_idx, 0);
	reg_01 = io_apic_read((unsigned int)ioapic_idx, 1);
	ver = (int)(reg_01 & 0xff);
	if (ver >= 0x10)
		reg_02 = io_apic_read((unsigned int)ioapic_idx, 2);
	if (ver >= 0x20)
		reg_03 = io_apic_read((unsigned int)ioapic_idx, 3);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);

	printk(KERN_DEBUG "IO APIC #%d......\n", mpc_ioapic_id(ioapic_idx));
	printk(KERN_DEBUG ".... register #00: %08X\n", reg_00);
	printk(KERN_DEBUG ".......    : physical APIC id: %02X\n", reg_00 >> 24);
	printk(KERN_DEBUG ".......    : Delivery Type: %X\n", (reg_00 >> 15) & 1);
	printk(KERN_DEBUG ".......    : LTS          : %X\n", (reg_00 >> 14) & 1);

	printk(KERN_DEBUG ".... register #01: %08X\n", reg_01);
	printk(KERN_DEBUG ".......     : max redirection entries: %02X\n", (reg_01 >> 16) & 0xff);
	printk(KERN_DEBUG ".......     : PRQ implemented: %X\n", (reg_01 >> 15) & 1);
	printk(KERN_DEBUG ".......     : IO APIC version: %02X\n", reg_01 & 0xff);

	/* Older IO-APICs answer register 2 (and 3) with register 1. */
	if (ver >= 0x10 && reg_02 != reg_01) {
		printk(KERN_DEBUG ".... register #02: %08X\n", reg_02);
		printk(KERN_DEBUG ".......     : arbitration: %02X\n", (reg_02 >> 24) & 0xf);
	}
	if (ver >= 0x20 && reg_03 != reg_02 && reg_03 != reg_01) {
		printk(KERN_DEBUG ".... register #03: %08X\n", reg_03);
		printk(KERN_DEBUG ".......     : Boot DT    : %X\n", reg_03 & 1);
	}

	printk(KERN_DEBUG ".... IRQ redirection table:\n");
	printk(KERN_DEBUG "IOAPIC %d:\n", ioapic_idx);
	io_apic_print_entries(ioapic_idx, (int)((reg_01 >> 16) & 0xff));
}

void print_IO_APICs(void)
{
	int ioapic_idx;
	unsigned int irq;

	printk(KERN_DEBUG "number of MP IRQ sources: %d.\n", mp_irq_entries);
	for_each_ioapic(ioapic_idx)
		printk(KERN_DEBUG "number of IO-APIC #%d registers: %d.\n",
		       mpc_ioapic_id(ioapic_idx), ioapics[ioapic_idx].nr_registers);

	printk(KERN_INFO "testing the IO APIC.......................\n");

	for_each_ioapic(ioapic_idx)
		print_IO_APIC(ioapic_idx);

	printk(KERN_DEBUG "IRQ to pin mappings:\n");
	for (irq = irq_get_next_irq(0); irq < (unsigned int)nr_irqs; irq = irq_get_next_irq(irq + 1)) {
		struct irq_pin_list *entry;
		struct irq_chip *chip;
		struct mp_chip_data *data;

		chip = irq_get_chip(irq);
		if (chip != &ioapic_chip && chip != &ioapic_ir_chip)
			continue;
		data = (struct mp_chip_data *)irq_get_chip_data(irq);
		if (!data || list_empty(&data->irq_2_pin))
			continue;

		printk(KERN_DEBUG "IRQ%d ", irq);
		for_each_irq_pin(entry, data->irq_2_pin)
			pr_cont("-> %d:%d", entry->apic, entry->pin);
		pr_cont("\n");
	}

	printk(KERN_INFO ".................................... done.\n");
}

KOVRA_END_DECLS
