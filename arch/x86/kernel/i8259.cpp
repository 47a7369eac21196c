/*
 * The cascaded 8259A pair of the PC: the master at 0x20/0x21, the slave at
 * 0xa0/0xa1 on the master's input 2.  Both are programmed to deliver on the
 * legacy vectors 0x30-0x3f, well clear of the processor's exceptions.
 * Every port sequence runs under i8259A_lock, which also guards the cached
 * masks.
 */
#include <kovra/delay.h>
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/device.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/irq.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/irq_vectors.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

DEFINE_RAW_SPINLOCK(i8259A_lock);
/* 1 = masked; bits 0-7 the master, 8-15 the slave. */
unsigned int cached_irq_mask = 0xffff;
int i8259A_auto_eoi;
static unsigned char irq_trigger[2];

static inline u8 cached_master_mask(void) { return (u8)cached_irq_mask; }
static inline u8 cached_slave_mask(void) { return (u8)(cached_irq_mask >> 8); }

static void mask_8259A_irq(unsigned int irq)
{
	unsigned int mask = 1U << irq;
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	cached_irq_mask |= mask;
	if (irq & 8)
		outb(cached_slave_mask(), PIC_SLAVE_IMR);
	else
		outb(cached_master_mask(), PIC_MASTER_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

static void unmask_8259A_irq(unsigned int irq)
{
	unsigned int mask = ~(1U << irq);
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	cached_irq_mask &= mask;
	if (irq & 8)
		outb(cached_slave_mask(), PIC_SLAVE_IMR);
	else
		outb(cached_master_mask(), PIC_MASTER_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

static void disable_8259A_irq(struct irq_data *data)
{
	mask_8259A_irq(data->irq);
}

static void enable_8259A_irq(struct irq_data *data)
{
	unmask_8259A_irq(data->irq);
}

static int i8259A_irq_pending(unsigned int irq)
{
	unsigned int mask = 1U << irq;
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	if (irq < 8)
		ret = inb(PIC_MASTER_CMD) & mask;
	else
		ret = inb(PIC_SLAVE_CMD) & (mask >> 8);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
	return ret;
}

static void make_8259A_irq(unsigned int irq)
{
	disable_irq_nosync(irq);
	io_apic_irqs &= ~(1UL << irq);
	irq_set_chip_and_handler(irq, &i8259A_chip, handle_level_irq);
	enable_irq(irq);
}

/* Reads the in-service bit: OCW3 selects the ISR, then the IRR again. */
static inline int i8259A_irq_real(unsigned int irq)
{
	int value, irqmask = 1 << irq;

	if (irq < 8) {
		outb(0x0b, PIC_MASTER_CMD);
		value = inb(PIC_MASTER_CMD) & irqmask;
		outb(0x0a, PIC_MASTER_CMD);
		return value;
	}
	outb(0x0b, PIC_SLAVE_CMD);
	value = inb(PIC_SLAVE_CMD) & (irqmask >> 8);
	outb(0x0a, PIC_SLAVE_CMD);
	return value;
}

static void mask_and_ack_8259A(struct irq_data *data)
{
	unsigned int irq = data->irq;
	unsigned int irqmask = 1U << irq;
	static unsigned int spurious_irq_mask;
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	if (cached_irq_mask & irqmask) {
		/* Masked already: a line that is not in service is a glitch,
		 * reported once, counted always, and acknowledged anyway. */
		if (!i8259A_irq_real(irq)) {
			if (!(spurious_irq_mask & irqmask)) {
				pr_debug("spurious 8259A interrupt: IRQ%d.\n", irq);
				spurious_irq_mask |= irqmask;
			}
			irq_err_count.inc_relaxed();
		}
	} else {
		cached_irq_mask |= irqmask;
	}

	if (irq & 8) {
		inb(PIC_SLAVE_IMR);
		outb(cached_slave_mask(), PIC_SLAVE_IMR);
		outb((u8)(0x60 + (irq & 7)), PIC_SLAVE_CMD);
		outb(0x60 + PIC_CASCADE_IR, PIC_MASTER_CMD);
	} else {
		inb(PIC_MASTER_IMR);
		outb(cached_master_mask(), PIC_MASTER_IMR);
		outb((u8)(0x60 + irq), PIC_MASTER_CMD);
	}
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

struct irq_chip i8259A_chip = {
	.name = "XT-PIC",
	.irq_disable = disable_8259A_irq,
	.irq_mask = disable_8259A_irq,
	.irq_mask_ack = mask_and_ack_8259A,
	.irq_unmask = enable_8259A_irq,
};

static void mask_8259A(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

static void unmask_8259A(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	outb(cached_master_mask(), PIC_MASTER_IMR);
	outb(cached_slave_mask(), PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

static void pic_write_delayed(u8 value, u16 port)
{
	outb(value, port);
	udelay(2);
}

static void init_8259A(int auto_eoi)
{
	unsigned long flags;

	i8259A_auto_eoi = auto_eoi;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	outb(0xff, PIC_MASTER_IMR);

	/* ICW1-4: edge triggered, cascaded, inputs 0-7 on 0x30-0x37. */
	pic_write_delayed(0x11, PIC_MASTER_CMD);
	pic_write_delayed(ISA_IRQ_VECTOR(0), PIC_MASTER_IMR);
	pic_write_delayed(1U << PIC_CASCADE_IR, PIC_MASTER_IMR);
	pic_write_delayed(auto_eoi ? 0x03 : 0x01, PIC_MASTER_IMR);

	/* The slave on 0x38-0x3f, cascade identity 2, always normal EOI. */
	pic_write_delayed(0x11, PIC_SLAVE_CMD);
	pic_write_delayed(ISA_IRQ_VECTOR(8), PIC_SLAVE_IMR);
	pic_write_delayed(PIC_CASCADE_IR, PIC_SLAVE_IMR);
	pic_write_delayed(0x01, PIC_SLAVE_IMR);

	/* In automatic-EOI mode the chip acknowledges by itself. */
	i8259A_chip.irq_mask_ack = auto_eoi ? disable_8259A_irq : mask_and_ack_8259A;

	udelay(100);
	outb(cached_master_mask(), PIC_MASTER_IMR);
	outb(cached_slave_mask(), PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

static int probe_8259A(void)
{
	unsigned long flags;
	u8 probe_val = (u8)~(1U << PIC_CASCADE_IR);
	u8 new_val;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	outb(0xff, PIC_SLAVE_IMR);
	outb(probe_val, PIC_MASTER_IMR);
	new_val = inb(PIC_MASTER_IMR);
	if (new_val != probe_val) {
		pr_info("Using NULL legacy PIC\n");
		legacy_pic = &null_legacy_pic;
	}
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
	return legacy_pic->nr_legacy_irqs;
}

static int i8259A_suspend(void)
{
	/* Interrupts 0-2, 8 and 13 are edge triggered on every PC. */
	irq_trigger[0] = inb(PIC_ELCR1) & 0xf8;
	irq_trigger[1] = inb(PIC_ELCR2) & 0xde;
	return 0;
}

static void i8259A_resume(void)
{
	init_8259A(i8259A_auto_eoi);
	outb(irq_trigger[0], PIC_ELCR1);
	outb(irq_trigger[1], PIC_ELCR2);
}

static void i8259A_shutdown(void)
{
	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);
}

static struct syscore_ops i8259_syscore_ops = {
	.suspend = i8259A_suspend,
	.resume = i8259A_resume,
	.shutdown = i8259A_shutdown,
};

static void legacy_pic_noop(void) {}
static void legacy_pic_uint_noop(unsigned int unused) {}
static void legacy_pic_int_noop(int unused) {}
static int legacy_pic_irq_pending_noop(unsigned int irq) { return 0; }
static int legacy_pic_probe(void) { return 0; }

struct legacy_pic null_legacy_pic = {
	.nr_legacy_irqs = 0,
	.chip = &dummy_irq_chip,
	.mask = legacy_pic_uint_noop,
	.unmask = legacy_pic_uint_noop,
	.mask_all = legacy_pic_noop,
	.restore_mask = legacy_pic_noop,
	.init = legacy_pic_int_noop,
	.probe = legacy_pic_probe,
	.irq_pending = legacy_pic_irq_pending_noop,
	.make_irq = legacy_pic_uint_noop,
};

struct legacy_pic default_legacy_pic = {
	.nr_legacy_irqs = NR_IRQS_LEGACY,
	.chip = &i8259A_chip,
	.mask = mask_8259A_irq,
	.unmask = unmask_8259A_irq,
	.mask_all = mask_8259A,
	.restore_mask = unmask_8259A,
	.init = init_8259A,
	.probe = probe_8259A,
	.irq_pending = i8259A_irq_pending,
	.make_irq = make_8259A_irq,
};

struct legacy_pic *legacy_pic = &default_legacy_pic;

static int __init i8259A_init_ops(void)
{
	if (legacy_pic == &default_legacy_pic)
		register_syscore_ops(&i8259_syscore_ops);
	return 0;
}
device_initcall(i8259A_init_ops);

/* The entry code's and the local APIC's view of the table. */
int nr_legacy_irqs(void)
{
	return legacy_pic->nr_legacy_irqs;
}

void legacy_pic_init(int auto_eoi)
{
	legacy_pic->init(auto_eoi);
}

void legacy_pic_mask_all(void)
{
	legacy_pic->mask_all();
}

void legacy_pic_restore_mask(void)
{
	legacy_pic->restore_mask();
}

void legacy_irq_set_chip_and_handler(unsigned int irq)
{
	irq_set_chip_and_handler(irq, legacy_pic->chip, handle_level_irq);
}

KOVRA_END_DECLS
