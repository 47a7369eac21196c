/* Self-tests of the message-signalled interrupt domains on the image: a
 * software device in an MSI domain on the vector domain is handed a message
 * whose vector, raised on this CPU, reaches the line's handler; the message
 * layout for each APIC mode; the HPET, DMA-remapping and HyperTransport
 * domains number and describe their lines; plain MSI blocks get consecutive
 * vectors only one at a time. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/device.h>
#include <kovra/dmar.h>
#include <kovra/errno.h>
#include <kovra/htirq.h>
#include <kovra/interrupt.h>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/irqdomain.h>
#include <kovra/irqflags.h>
#include <kovra/kselftest.h>
#include <kovra/msi.h>
#include <kovra/nodemask.h>
#include <kovra/pci.h>
#include <kovra/string.h>
#include <asm/apic.h>
#include <asm/hpet.h>
#include <asm/hw_irq.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

static struct msi_msg kt_msi_last;
static int kt_msi_writes;
static int kt_msi_hits;

static void kt_msi_mask(struct irq_data *d) {}
static void kt_msi_unmask(struct irq_data *d) {}
static void kt_msi_write(struct irq_data *d, struct msi_msg *msg)
{
	kt_msi_last = *msg;
	kt_msi_writes++;
}

static struct irq_chip kt_msi_chip = {
	.name = "kt-MSI",
	.irq_ack = irq_chip_ack_parent,
	.irq_mask = kt_msi_mask,
	.irq_unmask = kt_msi_unmask,
	.irq_retrigger = irq_chip_retrigger_hierarchy,
	.irq_compose_msi_msg = irq_msi_compose_msg,
	.irq_write_msi_msg = kt_msi_write,
};

static unsigned long kt_msi_get_hwirq(struct msi_domain_info *info, msi_alloc_info_t *arg)
{
	return arg->msi_hwirq;
}

static int kt_msi_prepare(struct irq_domain *domain, struct device *dev, int nvec,
			  msi_alloc_info_t *arg)
{
	init_irq_alloc_info(arg, nullptr);
	return 0;
}

static void kt_msi_set_desc(msi_alloc_info_t *arg, struct msi_desc *desc)
{
	arg->msi_hwirq = desc->msi_attrib.entry_nr;
}

static struct msi_domain_ops kt_msi_ops = {
	.get_hwirq = kt_msi_get_hwirq,
	.msi_prepare = kt_msi_prepare,
	.set_desc = kt_msi_set_desc,
};

static struct msi_domain_info kt_msi_info = {
	.flags = MSI_FLAG_USE_DEF_DOM_OPS | MSI_FLAG_USE_DEF_CHIP_OPS,
	.ops = &kt_msi_ops,
	.chip = &kt_msi_chip,
	.handler = handle_edge_irq,
	.handler_name = "edge",
};

static irqreturn_t kt_msi_handler(int irq, void *data)
{
	WRITE_ONCE(kt_msi_hits, kt_msi_hits + 1);
	return IRQ_HANDLED;
}

/* Messages go to a local APIC: without one the tests cannot run; with
 * one the vector domain they hang below must be there. */
static bool kt_msi_unavailable(struct kselftest_ctx *__kst_ctx)
{
	if (disable_apic) {
		KT_SKIP("without a local APIC");
		return true;
	}
	return !KT_EXPECT(x86_vector_domain);
}

KSELFTEST(msi_message_vector_reaches_the_handler)
{
	static struct device dev;
	struct irq_domain *domain;
	struct msi_desc *desc;
	unsigned long flags;

	if (kt_msi_unavailable(__kst_ctx))
		return;
	memset(&dev, 0, sizeof(dev));
	dev.numa_node = NUMA_NO_NODE;
	INIT_LIST_HEAD(&dev.msi_list);
	domain = msi_create_irq_domain(nullptr, &kt_msi_info, x86_vector_domain);
	if (!KT_EXPECT(domain))
		return;
	desc = alloc_msi_entry(&dev, 1, nullptr);
	if (!KT_EXPECT(desc))
		goto out_domain;
	desc->msi_attrib.entry_nr = 3;
	list_add_tail(&desc->list, &dev.msi_list);

	kt_msi_writes = 0;
	if (!KT_EXPECT_EQ(msi_domain_alloc_irqs(domain, &dev, 1), 0))
		goto out_desc;
	KT_EXPECT_EQ(kt_msi_writes, 0);
	KT_EXPECT_EQ(irq_get_irq_data(desc->irq)->hwirq, 3UL);

	/* Requesting the line activates it (and may place it on its CPUs,
	 * which writes again): the device learns its message. */
	kt_msi_hits = 0;
	if (!KT_EXPECT_EQ(request_irq(desc->irq, kt_msi_handler, 0, "kt-msi", &dev), 0))
		goto out_irqs;
	KT_EXPECT(kt_msi_writes >= 1);
	{
		struct irq_cfg *cfg = irq_cfg(desc->irq);

		KT_EXPECT_EQ(kt_msi_last.address_lo & 0xfff00000u, 0xfee00000u);
		KT_EXPECT_EQ((kt_msi_last.address_lo >> 12) & 0xff, cfg->dest_apicid & 0xff);
		KT_EXPECT_EQ(kt_msi_last.data & 0xff, (u32)cfg->vector);
		KT_EXPECT(kt_msi_last.data & 0x4000);
	}
	/* Raise the vector the message names, as the device's write would. */
	local_irq_save(flags);
	apic->send_IPI_self((int)(kt_msi_last.data & 0xff));
	local_irq_enable();
	for (int i = 0; i < 1000000 && !READ_ONCE(kt_msi_hits); i++)
		cpu_relax();
	local_irq_restore(flags);
	KT_EXPECT_EQ(kt_msi_hits, 1);

	free_irq(desc->irq, &dev);
	/* Shutting the line down deactivates it: the device is told to stop. */
	KT_EXPECT_EQ(kt_msi_last.address_lo, 0u);
	KT_EXPECT_EQ(kt_msi_last.data, 0u);
out_irqs:
	msi_domain_free_irqs(domain, &dev);
out_desc:
	list_del(&desc->list);
	free_msi_entry(desc);
out_domain:
	irq_domain_remove(domain);
}

KSELFTEST(msi_message_layout_follows_the_apic_mode)
{
	struct Case {
		u32 dest_mode, delivery_mode;
		unsigned int dest;
		u8 vector;
		u32 lo, data;
	};
	static const struct Case cases[] = {
		{ 0, 0, 3, 0x41, 0xfee03000u, 0x4041u },	/* physical, fixed */
		{ 1, 1, 3, 0x41, 0xfee0300cu, 0x4141u },	/* logical, lowest priority */
		{ 0, 0, 0x1ff, 0x80, 0xfeeff000u, 0x4080u },	/* only the low byte fits */
	};
	struct irq_alloc_info info;
	int virq;

	if (kt_msi_unavailable(__kst_ctx))
		return;
	init_irq_alloc_info(&info, nullptr);
	virq = irq_domain_alloc_irqs(x86_vector_domain, 1, NUMA_NO_NODE, &info);
	if (!KT_EXPECT(virq > 0))
		return;

	struct irq_data *d = irq_get_irq_data((unsigned int)virq);
	struct irq_cfg *cfg = irqd_cfg(d), saved = *cfg;
	u32 saved_dest_mode = apic->irq_dest_mode, saved_delivery = apic->irq_delivery_mode;
	bool x2 = x2apic_enabled();

	for (const struct Case &c : cases) {
		struct msi_msg msg;

		apic->irq_dest_mode = c.dest_mode;
		apic->irq_delivery_mode = c.delivery_mode;
		cfg->dest_apicid = c.dest;
		cfg->vector = c.vector;
		irq_msi_compose_msg(d, &msg);
		KT_EXPECT_EQ(msg.address_lo, c.lo);
		KT_EXPECT_EQ(msg.data, c.data);
		KT_EXPECT_EQ(msg.address_hi, x2 ? (c.dest & 0xffffff00u) : 0u);
	}
	apic->irq_dest_mode = saved_dest_mode;
	apic->irq_delivery_mode = saved_delivery;
	*cfg = saved;
	irq_domain_free_irqs((unsigned int)virq, 1);
}

KSELFTEST(msi_plain_blocks_take_one_vector_at_a_time)
{
	static struct pci_dev pdev;
	static struct pci_bus bus;
	struct irq_alloc_info info;
	struct msi_desc *desc;

	if (kt_msi_unavailable(__kst_ctx))
		return;
	memset(&pdev, 0, sizeof(pdev));
	pdev.bus = &bus;
	pdev.dev.numa_node = NUMA_NO_NODE;
	INIT_LIST_HEAD(&pdev.dev.msi_list);
	desc = alloc_msi_entry(&pdev.dev, 2, nullptr);
	if (!KT_EXPECT(desc))
		return;
	list_add_tail(&desc->list, &pdev.dev.msi_list);

	for (int msix = 0; msix < 2; msix++) {
		desc->msi_attrib.is_msix = msix;
		KT_EXPECT_EQ(pci_msi_prepare(nullptr, &pdev.dev, 2, &info), 0);
		KT_EXPECT(info.msi_dev == &pdev);
		KT_EXPECT_EQ((int)info.type,
			     msix ? (int)X86_IRQ_ALLOC_TYPE_MSIX : (int)X86_IRQ_ALLOC_TYPE_MSI);
		int virq = irq_domain_alloc_irqs(x86_vector_domain, 2, NUMA_NO_NODE, &info);

		if (msix) {
			KT_EXPECT(virq > 0);
			if (virq > 0)
				irq_domain_free_irqs((unsigned int)virq, 2);
		} else {
			KT_EXPECT_EQ(virq, -ENOSYS);
		}
	}
	list_del(&desc->list);
	free_msi_entry(desc);
}

static struct irq_data *kt_top(unsigned int irq)
{
	return irq_get_irq_data(irq);
}

KSELFTEST(msi_hpet_and_dmar_lines_are_numbered_by_their_units)
{
	static int hpet_cookie, dmar_cookie;
	struct irq_domain *hpet;
	int virq;

	if (kt_msi_unavailable(__kst_ctx))
		return;
	hpet = hpet_create_irq_domain(5);
	if (!KT_EXPECT(hpet))
		return;
	KT_EXPECT_EQ((int)(long)msi_get_domain_info(hpet)->data, 5);
	virq = hpet_assign_irq(hpet, (struct hpet_dev *)&hpet_cookie, 2);
	if (KT_EXPECT(virq > 0)) {
		struct irq_data *d = kt_top((unsigned int)virq);

		KT_EXPECT_EQ(d->hwirq, 2UL);
		KT_EXPECT(!strcmp(d->chip->name, "HPET-MSI"));
		KT_EXPECT(irq_data_get_irq_handler_data(d) == &hpet_cookie);
		KT_EXPECT(irqd_can_move_in_process_context(d));
		/* One comparator, one line. */
		KT_EXPECT_EQ(hpet_assign_irq(hpet, (struct hpet_dev *)&hpet_cookie, 2), -EEXIST);
		irq_domain_free_irqs((unsigned int)virq, 1);
	}
	irq_domain_remove(hpet);

	virq = dmar_alloc_hwirq(7, NUMA_NO_NODE, &dmar_cookie);
	if (KT_EXPECT(virq > 0)) {
		struct irq_data *d = kt_top((unsigned int)virq);

		KT_EXPECT_EQ(d->hwirq, 7UL);
		KT_EXPECT(!strcmp(d->chip->name, "DMAR-MSI"));
		KT_EXPECT(irq_data_get_irq_handler_data(d) == &dmar_cookie);
		KT_EXPECT(!strcmp(irq_to_desc((unsigned int)virq)->name, "edge"));
		dmar_free_hwirq(virq);
	}
}

static void kt_ht_update(struct pci_dev *dev, int irq, struct ht_irq_msg *msg) {}

KSELFTEST(msi_hypertransport_lines_are_one_per_definition)
{
	static struct pci_bus bus;
	static struct pci_dev pdev;
	int virq;

	if (kt_msi_unavailable(__kst_ctx))
		return;
	memset(&pdev, 0, sizeof(pdev));
	bus.number = 2;
	pdev.bus = &bus;
	pdev.devfn = 0x18;
	pdev.dev.numa_node = NUMA_NO_NODE;
	virq = arch_setup_ht_irq(1, 0x40, &pdev, kt_ht_update);
	if (!KT_EXPECT(virq > 0))
		return;
	struct irq_data *d = kt_top((unsigned int)virq);
	struct ht_irq_cfg *cfg = (struct ht_irq_cfg *)d->chip_data;

	KT_EXPECT_EQ(d->hwirq, (2UL << 16) | (0x18UL << 8) | 1);
	KT_EXPECT(!strcmp(d->chip->name, "PCI-HT"));
	KT_EXPECT_EQ(cfg->idx, 0x12u);
	KT_EXPECT_EQ(cfg->pos, 0x40u);
	KT_EXPECT(cfg->dev == &pdev);
	KT_EXPECT_EQ(cfg->msg.address_lo, 0xffffffffu);
	KT_EXPECT(irq_data_get_irq_handler_data(d) == cfg);
	KT_EXPECT_EQ(arch_setup_ht_irq(1, 0x40, &pdev, kt_ht_update), -EEXIST);
	arch_teardown_ht_irq((unsigned int)virq);
}

KOVRA_END_DECLS
