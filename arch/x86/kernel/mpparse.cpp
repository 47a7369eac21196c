/*
 * The MultiProcessor Specification's configuration, read when ACPI does
 * not describe the processors and IO-APICs: the floating pointer, the
 * configuration table and its entries, the standard default
 * configurations, and the rewrite of the table's interrupt sources at the
 * end of start-up ("update_mptable", "alloc_mptable").
 *
 * The table is firmware input: the walk never reads an entry whose fixed
 * size runs past the table's length; such a table is reported like one
 * with an unknown entry and the walk ends there.
 */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/bug.h>
#include <kovra/bitops.h>
#include <kovra/cmdline.h>
#include <kovra/hexdump.h>
#include <kovra/memblock.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/e820.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/early_ioremap.h>
#include <asm/setup_arch.h>
#include <asm/pci_x86.h>
#include <asm/x86_init.h>
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

#define IO_APIC_DEFAULT_PHYS_BASE	0xfec00000U
#define SPARE_SLOT_NUM			20

int smp_found_config;
int pic_mode;
struct mpf_intel *mpf_found;
int enable_update_mptable;
unsigned long mpc_new_length = 4096;
unsigned long mpc_new_phys;
static int alloc_mptable;

/* Rewrite bookkeeping: saved records already written into the table, and
 * table entries that may be overwritten. */
static unsigned char irq_used[MAX_IRQ_SOURCES];
static struct mpc_intsrc *m_spare[SPARE_SLOT_NUM];

int mpf_checksum(unsigned char *mp, int len)
{
	int sum = 0;

	while (len--)
		sum += *mp++;
	return sum & 0xFF;
}

int default_mpc_apic_id(struct mpc_cpu *m)
{
	return m->apicid;
}

void default_smp_read_mpc_oem(struct mpc_table *mpc) {}

void default_mpc_oem_bus_info(struct mpc_bus *m, char *str)
{
	memcpy(str, m->bustype, 6);
	str[6] = 0;
	apic_printk(APIC_VERBOSE, "Bus #%d is %s\n", m->busid, str);
}

static void __init MP_processor_info(struct mpc_cpu *m)
{
	const char *bootup_cpu = "";
	int apicid;

	if (!(m->cpuflag & CPU_ENABLED)) {
		disabled_cpus++;
		return;
	}
	apicid = x86_init.mpparse.mpc_apic_id(m);
	if (m->cpuflag & CPU_BOOTPROCESSOR) {
		bootup_cpu = " (Bootup-CPU)";
		boot_cpu_physical_apicid = m->apicid;
	}
	pr_info("Processor #%d%s\n", m->apicid, bootup_cpu);
	generic_processor_info(apicid, m->apicver);
}

static void __init MP_bus_info(struct mpc_bus *m)
{
	char str[7];

	x86_init.mpparse.mpc_oem_bus_info(m, str);
	set_bit(m->busid, mp_bus_not_pci);
	if (strncmp(str, "ISA", 3) == 0) {
		/* stays a non-PCI bus */
	} else if (strncmp(str, "PCI", 3) == 0) {
		if (x86_init.mpparse.mpc_oem_pci_bus)
			x86_init.mpparse.mpc_oem_pci_bus(m);
		clear_bit(m->busid, mp_bus_not_pci);
	} else {
		pr_warn("Unknown bustype %s - ignoring\n", str);
	}
}

/* An IO-APIC from the MP table takes the next free GSIs. */
static void __init MP_ioapic_info(struct mpc_ioapic *m)
{
	struct ioapic_domain_cfg cfg = {
		.type = IOAPIC_DOMAIN_LEGACY, .ops = &mp_ioapic_irqdomain_ops, .dev = nullptr
	};

	if (m->flags & MPC_APIC_USABLE)
		mp_register_ioapic(m->apicid, m->apicaddr, gsi_top, &cfg);
}

static void __init print_mp_irq_info(struct mpc_intsrc *mp_irq)
{
	apic_printk(APIC_VERBOSE,
		    "Int: type %d, pol %d, trig %d, bus %02x, IRQ %02x, APIC ID %x, APIC INT %02x\n",
		    mp_irq->irqtype, mp_irq->irqflag & 3, (mp_irq->irqflag >> 2) & 3,
		    mp_irq->srcbus, mp_irq->srcbusirq, mp_irq->dstapic, mp_irq->dstirq);
}

static void __init MP_lintsrc_info(struct mpc_lintsrc *m)
{
	apic_printk(APIC_VERBOSE,
		    "Lint: type %d, pol %d, trig %d, bus %02x, IRQ %02x, APIC ID %x, APIC LINT %02x\n",
		    m->irqtype, m->irqflag & 3, (m->irqflag >> 2) & 3, m->srcbusid,
		    m->srcbusirq, m->destapic, m->destapiclint);
}

int smp_check_mpc(struct mpc_table *mpc, char *oem, char *str)
{
	if (memcmp(mpc->signature, MPC_SIGNATURE, 4)) {
		pr_err("MPTABLE: bad signature [%c%c%c%c]!\n", mpc->signature[0],
		       mpc->signature[1], mpc->signature[2], mpc->signature[3]);
		return 0;
	}
	/* A length that cannot hold the header is no table at all. */
	if (mpc->length < sizeof(*mpc) || mpf_checksum((unsigned char *)mpc, mpc->length)) {
		pr_err("MPTABLE: checksum error!\n");
		return 0;
	}
	if (mpc->spec != 0x01 && mpc->spec != 0x04) {
		pr_err("MPTABLE: bad table version (%d)!!\n", mpc->spec);
		return 0;
	}
	if (!mpc->lapic) {
		pr_err("MPTABLE: null local APIC address!\n");
		return 0;
	}
	memcpy(oem, mpc->oem, 8);
	oem[8] = 0;
	pr_info("MPTABLE: OEM ID: %s\n", oem);

	memcpy(str, mpc->productid, 12);
	str[12] = 0;
	pr_info("MPTABLE: Product ID: %s\n", str);
	pr_info("MPTABLE: APIC at: 0x%X\n", mpc->lapic);
	return 1;
}

static void skip_entry(unsigned char **ptr, int *count, int size)
{
	*ptr += size;
	*count += size;
}

static void __init smp_dump_mptable(struct mpc_table *mpc, unsigned char *mpt)
{
	pr_err("Your mptable is wrong, contact your HW vendor!\n");
	pr_cont("type %x\n", *mpt);
	print_hex_dump(KERN_ERR, "  ", DUMP_PREFIX_ADDRESS, 16, 1, mpc, mpc->length, 1);
}

/* The fixed size of an entry type, 0 for an unknown type. */
static int mpc_entry_size(unsigned char type)
{
	switch (type) {
	case MP_PROCESSOR:
		return sizeof(struct mpc_cpu);
	case MP_BUS:
	case MP_IOAPIC:
	case MP_INTSRC:
	case MP_LINTSRC:
		return 8;
	default:
		return 0;
	}
}

static int __init smp_read_mpc(struct mpc_table *mpc, unsigned int early)
{
	char str[16];
	char oem[10];
	int count = sizeof(*mpc);
	unsigned char *mpt = ((unsigned char *)mpc) + count;

	if (!smp_check_mpc(mpc, oem, str))
		return 0;

	/* ACPI already mapped the local APIC. */
	if (!acpi_lapic)
		register_lapic_address(mpc->lapic);
	if (early)
		return 1;

	if (mpc->oemptr)
		x86_init.mpparse.smp_read_mpc_oem(mpc);
	x86_init.mpparse.mpc_record(0);

	while (count < mpc->length) {
		int size = mpc_entry_size(*mpt);

		if (!size || count + size > mpc->length) {
			smp_dump_mptable(mpc, mpt);
			break;
		}
		switch (*mpt) {
		case MP_PROCESSOR:
			if (!acpi_lapic)
				MP_processor_info((struct mpc_cpu *)mpt);
			break;
		case MP_BUS:
			MP_bus_info((struct mpc_bus *)mpt);
			break;
		case MP_IOAPIC:
			MP_ioapic_info((struct mpc_ioapic *)mpt);
			break;
		case MP_INTSRC:
			mp_save_irq((struct mpc_intsrc *)mpt);
			break;
		case MP_LINTSRC:
			MP_lintsrc_info((struct mpc_lintsrc *)mpt);
			break;
		}
		skip_entry(&mpt, &count, size);
		x86_init.mpparse.mpc_record(1);
	}

	if (!num_processors)
		pr_err("MPTABLE: no processors registered!\n");
	return num_processors;
}

/* Whether ISA interrupt irq is level-triggered in the ELCR. */
static int __init ELCR_trigger(unsigned int irq)
{
	unsigned int port = 0x4d0 + (irq >> 3);

	return (inb((u16)port) >> (irq & 7)) & 1;
}

void __init construct_default_ioirq_mptable(int mpc_default_type)
{
	struct mpc_intsrc intsrc;
	int ELCR_fallback = 0;

	intsrc.type = MP_INTSRC;
	intsrc.irqflag = MP_IRQTRIG_DEFAULT | MP_IRQPOL_DEFAULT;
	intsrc.srcbus = 0;
	intsrc.dstapic = (unsigned char)mpc_ioapic_id(0);
	intsrc.irqtype = mp_INT;

	/* Configuration 5 names no PCI interrupts: the ELCR tells which are
	 * level-triggered, unless it marks lines that never are. */
	if (mpc_default_type == 5) {
		pr_info("ISA/PCI bus type with no IRQ information... falling back to ELCR\n");
		if (ELCR_trigger(0) || ELCR_trigger(1) || ELCR_trigger(2) || ELCR_trigger(13)) {
			pr_err("ELCR contains invalid data... not using ELCR\n");
		} else {
			pr_info("Using ELCR to identify PCI interrupts\n");
			ELCR_fallback = 1;
		}
	}

	for (int i = 0; i < 16; i++) {
		if (mpc_default_type == 2 && (i == 0 || i == 13))
			continue;
		if (i == 2)
			continue;
		if (ELCR_fallback) {
			if (ELCR_trigger(i))
				intsrc.irqflag = MP_IRQTRIG_LEVEL | MP_IRQPOL_ACTIVE_HIGH;
			else
				intsrc.irqflag = MP_IRQTRIG_DEFAULT | MP_IRQPOL_DEFAULT;
		}
		intsrc.srcbusirq = (unsigned char)i;
		intsrc.dstirq = i ? (unsigned char)i : 2;	/* the timer is on pin 2 */
		mp_save_irq(&intsrc);
	}

	intsrc.irqtype = mp_ExtINT;
	intsrc.srcbusirq = 0;
	intsrc.dstirq = 0;
	mp_save_irq(&intsrc);
}

static void __init construct_default_ISA_mptable(int mpc_default_type)
{
	struct mpc_cpu processor;
	struct mpc_bus bus;
	struct mpc_ioapic ioapic;
	struct mpc_lintsrc lintsrc;
	static const int linttypes[2] = { mp_ExtINT, mp_NMI };

	mp_lapic_addr = APIC_DEFAULT_PHYS_BASE;

	processor.type = MP_PROCESSOR;
	processor.apicver = mpc_default_type > 4 ? 0x10 : 0x01;
	processor.cpuflag = CPU_ENABLED;
	processor.cpufeature = (boot_cpu_data.x86 << 8) | (boot_cpu_data.x86_model << 4) |
			       boot_cpu_data.x86_mask;
	processor.featureflag = boot_cpu_data.x86_capability[0];
	processor.reserved[0] = 0;
	processor.reserved[1] = 0;
	for (int i = 0; i < 2; i++) {
		processor.apicid = (unsigned char)i;
		MP_processor_info(&processor);
	}

	bus.type = MP_BUS;
	bus.busid = 0;
	switch (mpc_default_type) {
	default:
		pr_err("???\nUnknown standard configuration %d\n", mpc_default_type);
		[[fallthrough]];
	case 1:
	case 5:
		memcpy(bus.bustype, "ISA   ", 6);
		break;
	case 2:
	case 6:
	case 3:
		memcpy(bus.bustype, "EISA  ", 6);
		break;
	}
	MP_bus_info(&bus);
	if (mpc_default_type > 4) {
		bus.busid = 1;
		memcpy(bus.bustype, "PCI   ", 6);
		MP_bus_info(&bus);
	}

	ioapic.type = MP_IOAPIC;
	ioapic.apicid = 2;
	ioapic.apicver = mpc_default_type > 4 ? 0x10 : 0x01;
	ioapic.flags = MPC_APIC_USABLE;
	ioapic.apicaddr = IO_APIC_DEFAULT_PHYS_BASE;
	MP_ioapic_info(&ioapic);

	construct_default_ioirq_mptable(mpc_default_type);

	lintsrc.type = MP_LINTSRC;
	lintsrc.irqflag = MP_IRQTRIG_DEFAULT | MP_IRQPOL_DEFAULT;
	lintsrc.srcbusid = 0;
	lintsrc.srcbusirq = 0;
	lintsrc.destapic = MP_APIC_ALL;
	for (int i = 0; i < 2; i++) {
		lintsrc.irqtype = (unsigned char)linttypes[i];
		lintsrc.destapiclint = (unsigned char)i;
		MP_lintsrc_info(&lintsrc);
	}
}

unsigned long __init get_mpc_size(unsigned long physptr)
{
	struct mpc_table *mpc;
	unsigned long size;

	mpc = (struct mpc_table *)early_memremap(physptr, PAGE_SIZE);
	if (!mpc)
		return 0;
	size = mpc->length;
	early_memunmap(mpc, PAGE_SIZE);
	apic_printk(APIC_VERBOSE, "  mpc: %lx-%lx\n", physptr, physptr - 1 + size);
	return size;
}

static int __init check_physptr(struct mpf_intel *mpf, unsigned int early)
{
	struct mpc_table *mpc;
	unsigned long size;

	/* Mapped at least as far as the header, whatever length it claims. */
	size = get_mpc_size(mpf->physptr);
	if (size < sizeof(*mpc))
		size = sizeof(*mpc);
	mpc = (struct mpc_table *)early_memremap(mpf->physptr, size);
	if (!mpc) {
		smp_found_config = 0;
		return -1;
	}

	if (!smp_read_mpc(mpc, early)) {
		smp_found_config = 0;
		pr_err("BIOS bug, MP table errors detected!...\n");
		pr_cont("... disabling SMP support. (tell your hw vendor)\n");
		early_memunmap(mpc, size);
		return -1;
	}
	early_memunmap(mpc, size);

	if (early)
		return -1;

	if (!mp_irq_entries) {
		struct mpc_bus bus;

		pr_err("BIOS bug, no explicit IRQ entries, using default mptable. (tell your hw vendor)\n");
		bus.type = MP_BUS;
		bus.busid = 0;
		memcpy(bus.bustype, "ISA   ", 6);
		MP_bus_info(&bus);
		construct_default_ioirq_mptable(0);
	}
	return 0;
}

void __init default_get_smp_config(unsigned int early)
{
	struct mpf_intel *mpf = mpf_found;

	if (!smp_found_config)
		return;
	if (!mpf)
		return;
	if (acpi_lapic && early)
		return;
	/* ACPI described everything already. */
	if (acpi_lapic && acpi_ioapic)
		return;

	pr_info("Intel MultiProcessor Specification v1.%d\n", mpf->specification);
	/* Feature byte 2, bit 7: the IMCR is present and the system starts
	 * with the PIC wired to the processor. */
	pic_mode = (mpf->feature2 & 0x80) ? 1 : 0;

	if (mpf->feature1) {
		if (early) {
			mp_lapic_addr = APIC_DEFAULT_PHYS_BASE;
			return;
		}
		pr_info("Default MP configuration #%d\n", mpf->feature1);
		construct_default_ISA_mptable(mpf->feature1);
	} else if (mpf->physptr) {
		if (check_physptr(mpf, early))
			return;
	} else {
		/* Neither a table nor a default configuration. */
		pr_err("MPTABLE: floating pointer names no configuration, ignoring it\n");
		smp_found_config = 0;
		return;
	}

	if (!early)
		pr_info("Processors: %d\n", num_processors);
}

static void __init smp_reserve_memory(struct mpf_intel *mpf)
{
	memblock_reserve(mpf->physptr, get_mpc_size(mpf->physptr));
}

int __init smp_scan_config(unsigned long base, unsigned long length)
{
	unsigned int *bp = (unsigned int *)__va(base);
	struct mpf_intel *mpf;

	apic_printk(APIC_VERBOSE, "Scan for SMP in [mem %#010lx-%#010lx]\n", base, base + length - 1);

	while (length >= sizeof(*mpf)) {
		mpf = (struct mpf_intel *)bp;
		if (*bp == SMP_MAGIC_IDENT && mpf->length == 1 &&
		    !mpf_checksum((unsigned char *)bp, 16) &&
		    (mpf->specification == 1 || mpf->specification == 4)) {
			unsigned long mem = base + ((unsigned long)bp - (unsigned long)__va(base));

			smp_found_config = 1;
			mpf_found = mpf;
			pr_info("found SMP MP-table at [mem %#010llx-%#010llx] mapped at [%p]\n",
				(unsigned long long)mem,
				(unsigned long long)mem + sizeof(*mpf) - 1, mpf);
			memblock_reserve(mem, sizeof(*mpf));
			if (mpf->physptr)
				smp_reserve_memory(mpf);
			return 1;
		}
		bp += 4;
		length -= 16;
	}
	return 0;
}

void __init default_find_smp_config(void)
{
	unsigned int address;

	/* The bottom KiB, the top KiB of base memory, the BIOS ROM, and
	 * last the EBDA's first KiB. */
	if (smp_scan_config(0x0, 0x400) ||
	    smp_scan_config(639 * 0x400, 0x400) ||
	    smp_scan_config(0xF0000, 0x10000))
		return;

	const unsigned char *p = (const unsigned char *)__va(0x40E);
	address = (unsigned int)(p[0] | (p[1] << 8)) << 4;
	if (address)
		smp_scan_config(address, 0x400);
}

void __init early_reserve_e820_mpc_new(void)
{
	if (enable_update_mptable && alloc_mptable)
		mpc_new_phys = early_reserve_e820(mpc_new_length, 4);
}

static int __init update_mptable_setup(char *str)
{
	enable_update_mptable = 1;
	pci_routeirq = 1;
	return 0;
}
early_param("update_mptable", update_mptable_setup);

static int __init parse_alloc_mptable_opt(char *p)
{
	enable_update_mptable = 1;
	pci_routeirq = 1;
	alloc_mptable = 1;
	if (!p)
		return 0;
	mpc_new_length = memparse(p, &p);
	return 0;
}
early_param("alloc_mptable", parse_alloc_mptable_opt);

/* ------------------------------------------------------- table rewrite */

static int __init get_MP_intsrc_index(struct mpc_intsrc *m)
{
	if (m->irqtype != mp_INT)
		return 0;
	if (m->irqflag != (MP_IRQTRIG_LEVEL | MP_IRQPOL_ACTIVE_LOW))
		return 0;

	for (int i = 0; i < mp_irq_entries; i++) {
		if (mp_irqs[i].irqtype != mp_INT)
			continue;
		if (mp_irqs[i].irqflag != (MP_IRQTRIG_LEVEL | MP_IRQPOL_ACTIVE_LOW))
			continue;
		if (mp_irqs[i].srcbus != m->srcbus)
			continue;
		if (mp_irqs[i].srcbusirq != m->srcbusirq)
			continue;
		if (irq_used[i])
			return -2;	/* a duplicate */
		irq_used[i] = 1;
		return i;
	}
	return -1;
}

static void __init check_irq_src(struct mpc_intsrc *m, int *nr_m_spare)
{
	int i;

	apic_printk(APIC_VERBOSE, "OLD ");
	print_mp_irq_info(m);

	i = get_MP_intsrc_index(m);
	if (i > 0) {
		memcpy(m, &mp_irqs[i], sizeof(*m));
		apic_printk(APIC_VERBOSE, "NEW ");
		print_mp_irq_info(&mp_irqs[i]);
		return;
	}
	if (!i)
		return;
	if (*nr_m_spare < SPARE_SLOT_NUM) {
		m_spare[*nr_m_spare] = m;
		*nr_m_spare += 1;
	}
}

static int __init check_slot(unsigned long new_phys, unsigned long new_length, int count)
{
	if (!new_phys || (unsigned long)count > new_length) {
		WARN_ONCE(1, "update_mptable: No spare slots (length: %x)\n", count);
		return -1;
	}
	return 0;
}

static void __init replace_intsrc_all(struct mpc_table *mpc, unsigned long new_phys,
				      unsigned long new_length)
{
	int count = sizeof(*mpc);
	int nr_m_spare = 0;
	unsigned char *mpt = ((unsigned char *)mpc) + count;

	/* One rewrite per boot; starting clean keeps it self-contained. */
	memset(irq_used, 0, sizeof(irq_used));
	memset(m_spare, 0, sizeof(m_spare));
	pr_info("mpc_length %x\n", mpc->length);
	while (count < mpc->length) {
		int size = mpc_entry_size(*mpt);

		if (!size || count + size > mpc->length) {
			smp_dump_mptable(mpc, mpt);
			goto out;
		}
		if (*mpt == MP_INTSRC)
			check_irq_src((struct mpc_intsrc *)mpt, &nr_m_spare);
		skip_entry(&mpt, &count, size);
	}

	for (int i = 0; i < mp_irq_entries; i++) {
		if (irq_used[i])
			continue;
		if (mp_irqs[i].irqtype != mp_INT)
			continue;
		if (mp_irqs[i].irqflag != (MP_IRQTRIG_LEVEL | MP_IRQPOL_ACTIVE_LOW))
			continue;

		if (nr_m_spare > 0) {
			apic_printk(APIC_VERBOSE, "*NEW* found\n");
			nr_m_spare--;
			memcpy(m_spare[nr_m_spare], &mp_irqs[i], sizeof(mp_irqs[i]));
			m_spare[nr_m_spare] = nullptr;
		} else {
			struct mpc_intsrc *m = (struct mpc_intsrc *)mpt;

			count += sizeof(struct mpc_intsrc);
			if (check_slot(new_phys, new_length, count) < 0)
				goto out;
			memcpy(m, &mp_irqs[i], sizeof(*m));
			mpc->length = (unsigned short)count;
			mpt += sizeof(struct mpc_intsrc);
		}
		print_mp_irq_info(&mp_irqs[i]);
	}
out:
	mpc->checksum = 0;
	mpc->checksum = (char)-mpf_checksum((unsigned char *)mpc, mpc->length);
}

int __init update_mp_table(void)
{
	char str[16];
	char oem[10];
	struct mpf_intel *mpf;
	struct mpc_table *mpc;

	if (!enable_update_mptable)
		return 0;
	mpf = mpf_found;
	if (!mpf)
		return 0;
	/* A default configuration has no table to rewrite. */
	if (mpf->feature1)
		return 0;
	if (!mpf->physptr)
		return 0;

	mpc = (struct mpc_table *)__va(mpf->physptr);
	if (!smp_check_mpc(mpc, oem, str))
		return 0;

	pr_info("mpf: %llx\n", (unsigned long long)__pa(mpf));
	pr_info("physptr: %x\n", mpf->physptr);

	if (mpc_new_phys && mpc->length > mpc_new_length) {
		mpc_new_phys = 0;
		pr_info("mpc_new_length is %ld, please use alloc_mptable=8k\n", mpc_new_length);
	}

	if (!mpc_new_phys) {
		unsigned char old, new_;

		/* A write that does not take means read-only memory. */
		mpc->checksum = 0;
		old = (unsigned char)mpf_checksum((unsigned char *)mpc, mpc->length);
		mpc->checksum = (char)0xff;
		new_ = (unsigned char)mpf_checksum((unsigned char *)mpc, mpc->length);
		if (old == new_) {
			pr_info("mpc is readonly, please try alloc_mptable instead\n");
			return 0;
		}
		pr_info("use in-position replacing\n");
	} else {
		struct mpc_table *mpc_new = (struct mpc_table *)__va(mpc_new_phys);

		mpf->physptr = (unsigned int)mpc_new_phys;
		memcpy(mpc_new, mpc, mpc->length);
		mpc = mpc_new;
		mpf->checksum = 0;
		mpf->checksum = (unsigned char)-mpf_checksum((unsigned char *)mpf, 16);
		pr_info("physptr new: %x\n", mpf->physptr);
	}

	replace_intsrc_all(mpc, mpc_new_phys, mpc_new_length);
	return 0;
}
late_initcall(update_mp_table);

KOVRA_END_DECLS
