/* Self-tests of the 8259A pair on the image: the legacy lines live on
 * 0x30-0x3f with the XT-PIC chip, masking one line writes only its own
 * chip's mask register, and a line acknowledged while masked and not in
 * service is counted as spurious every time without changing the masks. */
#include <asm/io_apic.h>
#include <kovra/kernel.h>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/irqflags.h>
#include <kovra/kselftest.h>
#include <kovra/percpu.h>
#include <kovra/string.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/irq_vectors.h>
#include "timer_route.h"

KOVRA_BEGIN_DECLS

KSELFTEST(i8259_legacy_lines_on_their_vectors)
{
	if (!KT_EXPECT(legacy_pic == &default_legacy_pic))
		return;
	KT_EXPECT_EQ(nr_legacy_irqs(), NR_IRQS_LEGACY);
	for (unsigned int irq = 0; irq < NR_IRQS_LEGACY; irq++) {
		KT_EXPECT(this_cpu_read(vector_irq[ISA_IRQ_VECTOR(irq)]) == irq_to_desc(irq));
		KT_EXPECT_EQ(irq_cfg(irq)->vector, ISA_IRQ_VECTOR(irq));
	}
	/* The timer stays on the PIC unless an IO-APIC took it over (or the
	 * local APIC, where start-up found only that route working). */
	KT_EXPECT_STREQ(irq_get_irq_data(0)->chip->name, kt_timer_chip());
}

KSELFTEST(i8259_mask_writes_only_its_chip)
{
	struct {
		unsigned int irq;
		u16 own, other;
	} cases[] = {
		{ 3, PIC_MASTER_IMR, PIC_SLAVE_IMR },
		{ 9, PIC_SLAVE_IMR, PIC_MASTER_IMR },
	};
	unsigned int saved = cached_irq_mask;

	if (legacy_pic != &default_legacy_pic)
		return;
	for (const auto &c : cases) {
		u8 bit = (u8)(1U << (c.irq & 7));
		u8 other = inb(c.other);
		unsigned long flags;

		/* A device on the line (a serial port on 3) may have left an
		 * edge latched: it must not be delivered, and the line masked
		 * again as unexpected, while the line is briefly open. */
		local_irq_save(flags);
		legacy_pic->unmask(c.irq);
		KT_EXPECT_EQ(inb(c.own) & bit, 0);
		KT_EXPECT_EQ(inb(c.other), other);
		legacy_pic->mask(c.irq);
		KT_EXPECT_EQ(inb(c.own) & bit, bit);
		KT_EXPECT_EQ(inb(c.other), other);
		local_irq_restore(flags);
	}
	KT_EXPECT_EQ(cached_irq_mask, saved);
}

KSELFTEST(i8259_spurious_ack_counted_each_time)
{
	unsigned int irq = 3;
	unsigned int saved = cached_irq_mask;
	int before = irq_err_count.read_relaxed();

	if (legacy_pic != &default_legacy_pic || i8259A_auto_eoi)
		return;
	KT_EXPECT(cached_irq_mask & (1U << irq));
	i8259A_chip.irq_mask_ack(irq_get_irq_data(irq));
	i8259A_chip.irq_mask_ack(irq_get_irq_data(irq));
	KT_EXPECT_EQ(irq_err_count.read_relaxed(), before + 2);
	KT_EXPECT_EQ(cached_irq_mask, saved);
	KT_EXPECT_EQ(inb(PIC_MASTER_IMR), (u8)saved);
}

KOVRA_END_DECLS
