/* Self-tests of the firmware tables on the image: the tables SeaBIOS
 * hands over found with valid checksums, the MADT's processors, its one
 * IO-APIC and the IRQ0-to-GSI2 override read through the table layer, what
 * the boot passes recorded, and the MP floating pointer found as well. */
#include <asm/io_apic.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/string.h>
#include <kovra/acpi.h>
#include <acpi/acpiosxf.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/mpspec.h>
#include <asm/cpufeature.h>

namespace {

/* Whether the instance exists and its bytes sum to 0. */
bool table_ok(const char *sig, u32 instance)
{
	struct acpi_table_header *t = nullptr;
	acpi_size size = 0;

	if (acpi_get_table_with_size(sig, instance, &t, &size) != AE_OK)
		return false;
	bool ok = size == t->length && acpi_tb_checksum((const u8 *)t, t->length) == 0 &&
		  memcmp(t->signature, sig, 4) == 0;
	early_acpi_os_unmap_memory(t, size);
	return ok;
}

int lapics, ioapics, irq0_to_gsi2, overrides;
u32 ioapic_address, ioapic_gsi_base;

int count_lapic(struct acpi_subtable_header *h, const unsigned long end)
{
	lapics++;
	return 0;
}

int count_ioapic(struct acpi_subtable_header *h, const unsigned long end)
{
	auto *p = (struct acpi_madt_io_apic *)h;

	if (BAD_MADT_ENTRY(p, end))
		return -EINVAL;
	ioapics++;
	ioapic_address = p->address;
	ioapic_gsi_base = p->global_irq_base;
	return 0;
}

int count_override(struct acpi_subtable_header *h, const unsigned long end)
{
	auto *p = (struct acpi_madt_interrupt_override *)h;

	if (BAD_MADT_ENTRY(p, end))
		return -EINVAL;
	overrides++;
	if (p->bus == 0 && p->source_irq == 0 && p->global_irq == 2)
		irq0_to_gsi2++;
	return 0;
}

} // namespace

KSELFTEST(acpi_seabios_tables)
{
	static const char *const sigs[] = { "FACP", "APIC", "HPET", "WAET", "DSDT" };

	for (const char *sig : sigs)
		KT_EXPECT(table_ok(sig, 1));
	KT_EXPECT(!table_ok("APIC", 2));
	KT_EXPECT(!table_ok("SRAT", 1));
	/* QEMU's q35 tables carry a revision-3 FADT and an MCFG, pc's a
	 * revision-1 FADT and none. */
	KT_EXPECT_EQ(table_ok("MCFG", 1), acpi_gbl_FADT.header.revision >= 3);
	KT_EXPECT_EQ(acpi_gbl_FADT.sci_interrupt, 9);

	acpi_physical_address rsdp = 0;
	KT_EXPECT_EQ(acpi_find_root_pointer(&rsdp), AE_OK);
	KT_EXPECT(rsdp >= 0xe0000 && rsdp < 0x100000);
}

KSELFTEST(acpi_madt_entries)
{
	lapics = ioapics = irq0_to_gsi2 = overrides = 0;
	KT_EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, count_lapic, 0), lapics);
	/* Without a local APIC ("nolapic") the processors come from the MP
	 * table instead. */
	if (boot_cpu_has(X86_FEATURE_APIC))
		KT_EXPECT_EQ(lapics, num_processors);
	KT_EXPECT(lapics >= 1);
	KT_EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, count_ioapic, 0), 1);
	KT_EXPECT_EQ(ioapic_address, 0xfec00000);
	KT_EXPECT_EQ(ioapic_gsi_base, 0);
	KT_EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, count_override, 0), 5);
	KT_EXPECT_EQ(irq0_to_gsi2, 1);
	/* A limit stops the walk. */
	KT_EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, count_override, 2), 2);
}

KSELFTEST(acpi_boot_state)
{
	bool apic = boot_cpu_has(X86_FEATURE_APIC);
	/* "noapic" keeps the local APIC but leaves the IO-APIC alone. */
	bool ioapic = apic && !skip_ioapic_setup;

	KT_EXPECT(!acpi_disabled);
	KT_EXPECT_EQ(acpi_lapic, apic);
	KT_EXPECT_EQ(acpi_ioapic, ioapic);
	KT_EXPECT(smp_found_config);
	KT_EXPECT_EQ(acpi_irq_model, ioapic ? ACPI_IRQ_MODEL_IOAPIC : ACPI_IRQ_MODEL_PIC);
	KT_EXPECT_EQ(hpet_address, 0xfed00000);
	KT_EXPECT(hpet_res != nullptr);
	KT_EXPECT(pmtmr_ioport != 0);
	KT_EXPECT_EQ(acpi_sci_override_gsi, ioapic ? 9 : 0);

	/* The MP table is found too, though ACPI is used. */
	KT_EXPECT(mpf_found != nullptr);
}
