/* The ACPI boot passes on QEMU's tables and on spoiled ones: processors,
 * the IO-APIC, interrupt source overrides and the identity routing they
 * leave, the SCI's defaults, the FADT and HPET tables, the global lock. */
#include <gtest/gtest.h>
#include "acpi_fixture.h"
#include <kovra/errno.h>
#include <kovra/ioport.h>
#include <kovra/acpi.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/x86_init.h>
#include <asm/x86_init_defaults.h>
#include <asm/hpet.h>

using namespace kovra;
using namespace acpi_fixture;

namespace {

bool logged(const char *text)
{
	return host_log.find(text) != std::string::npos;
}

void boot_passes(void)
{
	acpi_boot_table_init();
	early_acpi_boot_init();
	acpi_boot_init();
}

/* The saved record for ISA interrupt irq, or null. */
const struct mpc_intsrc *isa_record(int irq)
{
	for (int i = 0; i < mp_irq_entries; i++)
		if (mp_irqs[i].srcbus == 0 && mp_irqs[i].srcbusirq == irq)
			return &mp_irqs[i];
	return nullptr;
}

class AcpiBoot : public ::testing::Test {
protected:
	void SetUp() override { acpi_env_reset(); }
	void TearDown() override { EXPECT_EQ(host_maps_held, 0) << "a table mapping was not released"; }
};

TEST_F(AcpiBoot, QemuTables)
{
	install_qemu(madt(qemu_madt_entries()));
	boot_passes();

	ASSERT_FALSE(acpi_disabled) << host_log;
	ASSERT_EQ(host_cpus.size(), 4u);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(host_cpus[i].apicid, i);
		EXPECT_TRUE(host_cpus[i].enabled);
	}
	EXPECT_EQ(host_lapic_addresses, std::vector<unsigned long>{ 0xfee00000 });
	ASSERT_EQ(host_ioapics.size(), 1u);
	EXPECT_EQ(host_ioapics[0].id, 0);
	EXPECT_EQ(host_ioapics[0].address, 0xfec00000u);
	EXPECT_EQ(host_ioapics[0].gsi_base, 0u);
	EXPECT_EQ(host_ioapics[0].type, IOAPIC_DOMAIN_LEGACY);
	EXPECT_TRUE(acpi_lapic && acpi_ioapic && smp_found_config);
	EXPECT_EQ(acpi_irq_model, ACPI_IRQ_MODEL_IOAPIC);
	EXPECT_TRUE(logged("Using ACPI (MADT) for SMP configuration information"));
	EXPECT_TRUE(logged("\0016ACPI: INT_SRC_OVR (bus 0 bus_irq 0 global_irq 2 dfl dfl)\n"));

	/* IRQ 0 goes to pin 2; pin 2's own ISA number has no GSI any more. */
	const struct mpc_intsrc *r0 = isa_record(0);
	ASSERT_NE(r0, nullptr);
	EXPECT_EQ(r0->dstirq, 2);
	EXPECT_EQ(r0->irqflag, 0);
	EXPECT_EQ(isa_irq_to_gsi[0], 2u);
	EXPECT_EQ(isa_irq_to_gsi[2], ACPI_INVALID_GSI);
	EXPECT_EQ(isa_record(2), nullptr);
	EXPECT_TRUE(logged("ACPI: IRQ0 used by override."));
	/* The SCI keeps the firmware's level, active-high setting. */
	const struct mpc_intsrc *r9 = isa_record(9);
	ASSERT_NE(r9, nullptr);
	EXPECT_EQ(r9->irqflag, 0xd);
	EXPECT_EQ(acpi_sci_override_gsi, 9u);
	/* Every other ISA interrupt is routed to its own pin. */
	for (int irq : { 1, 3, 4, 6, 7, 8, 12, 13, 14, 15 }) {
		const struct mpc_intsrc *r = isa_record(irq);
		ASSERT_NE(r, nullptr) << irq;
		EXPECT_EQ(r->dstirq, irq);
		EXPECT_EQ(r->irqflag, 0);
		EXPECT_EQ(r->type, MP_INTSRC);
		EXPECT_EQ(r->irqtype, mp_INT);
	}
	EXPECT_EQ(mp_irq_entries, 15);
	EXPECT_TRUE(mp_bus_not_pci[0] & 1);

	u32 gsi;
	EXPECT_EQ(acpi_isa_irq_to_gsi(0, &gsi), 0);
	EXPECT_EQ(gsi, 2u);
	EXPECT_EQ(acpi_isa_irq_to_gsi(2, &gsi), -1);
	EXPECT_EQ(acpi_isa_irq_to_gsi(16, &gsi), -1);

	EXPECT_EQ(pmtmr_ioport, 0x608u);
	EXPECT_EQ(hpet_address, 0xfed00000u);
	ASSERT_NE(hpet_res, nullptr);
	EXPECT_STREQ(hpet_res->name, "HPET 0");
	EXPECT_EQ(hpet_res->end - hpet_res->start, 1023u);
	EXPECT_EQ(x86_init.pci.init, pci_acpi_init);
	EXPECT_EQ(x86_platform.legacy.rtc, 1);
}

TEST_F(AcpiBoot, SpoiledMadtDisablesAcpi)
{
	struct Case {
		const char *name;
		bytes entries;
	} cases[] = {
		{ "zero-length entry", cat({ lapic(0, 0), { 0, 0, 0, 0, 0, 0, 0, 0 }, lapic(1, 1) }) },
		{ "local APIC shorter than its fixed size", cat({ lapic(0, 0), { 0, 4, 1, 1 } }) },
		{ "IO-APIC running past the table", cat({ lapic(0, 0), { 1, 12, 0, 0, 0, 0 } }) },
		{ "override shorter than its fixed size", cat({ lapic(0, 0), ioapic(0, 0xfec00000, 0),
							       { 2, 9, 0, 0, 2, 0, 0, 0, 0 } }) },
		{ "x2APIC entry running past the table", cat({ lapic(0, 0), { 9, 16, 0, 0 } }) },
	};
	for (auto &c : cases) {
		acpi_env_reset();
		install_qemu(madt(c.entries));
		boot_passes();
		EXPECT_TRUE(acpi_disabled) << c.name;
		EXPECT_TRUE(logged("\0013ACPI: Invalid BIOS MADT, disabling ACPI\n")) << c.name << host_log;
		EXPECT_EQ(acpi_irq_model, ACPI_IRQ_MODEL_PIC) << c.name;
		EXPECT_EQ(host_maps_held, 0) << c.name;
	}
}

TEST_F(AcpiBoot, Irq0Overrides)
{
	struct Case {
		const char *name;
		u16 flags;
		int skip, fix_pin2;
		int want_flags;	/* -1: no override record */
	} cases[] = {
		{ "level becomes edge", 0xf, 0, 0, 0x7 },
		{ "ignored on request", 0xd, 1, 0, -1 },
		{ "pin 2 polarity forced high", 0x7, 0, 1, 0x4 },
	};
	for (auto &c : cases) {
		acpi_env_reset();
		acpi_skip_timer_override = c.skip;
		acpi_fix_pin2_polarity = c.fix_pin2;
		install_qemu(madt(cat({ lapic(0, 0), ioapic(0, 0xfec00000, 0), override_(0, 2, c.flags) })));
		boot_passes();
		const struct mpc_intsrc *r0 = isa_record(0);
		ASSERT_NE(r0, nullptr) << c.name;
		if (c.want_flags < 0) {
			/* Without the override IRQ 0 keeps its identity route. */
			EXPECT_EQ(r0->dstirq, 0) << c.name;
			EXPECT_TRUE(logged("ACPI: BIOS IRQ0 override ignored.")) << c.name;
		} else {
			EXPECT_EQ(r0->dstirq, 2) << c.name;
			EXPECT_EQ(r0->irqflag, c.want_flags) << c.name;
		}
	}
	EXPECT_TRUE(logged("forcing polarity to high active"));
}

TEST_F(AcpiBoot, SciDefaults)
{
	struct Case {
		const char *name;
		u16 sci_flags;
		int want;	/* irqflag of the SCI's record */
	} cases[] = {
		{ "level, active low", 0, 0xf },
		{ "acpi_sci=edge changes the trigger only", 1 << 2, 0x7 },
		{ "acpi_sci=high changes the polarity only", 1, 0xd },
	};
	for (auto &c : cases) {
		acpi_env_reset();
		acpi_sci_flags = c.sci_flags;
		/* No override names IRQ 9. */
		install_qemu(madt(cat({ lapic(0, 0), ioapic(0, 0xfec00000, 0), override_(0, 2, 0) })));
		boot_passes();
		const struct mpc_intsrc *r9 = isa_record(9);
		ASSERT_NE(r9, nullptr) << c.name;
		EXPECT_EQ(r9->irqflag, c.want) << c.name;
		EXPECT_EQ(r9->dstirq, 9) << c.name;
		EXPECT_EQ(acpi_sci_override_gsi, 9u) << c.name;
		ASSERT_EQ(host_sci_penalties.size(), 1u) << c.name;
		EXPECT_EQ(host_sci_penalties[0].first, 9) << c.name;
	}
}

TEST_F(AcpiBoot, OverrideBeyondTheIsaRange)
{
	/* Source 20 has no slot in the ISA table: only its record remains. */
	install_qemu(madt(cat({ lapic(0, 0), ioapic(0, 0xfec00000, 0), override_(20, 20, 0xf) })));
	boot_passes();
	EXPECT_FALSE(acpi_disabled);
	const struct mpc_intsrc *r = isa_record(20);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->dstirq, 20);
	for (u32 i = 0; i < 16; i++)
		EXPECT_TRUE(isa_irq_to_gsi[i] == i || i == 9) << i;
}

TEST_F(AcpiBoot, ProcessorEntries)
{
	struct Case {
		const char *name;
		bytes entries;
		size_t cpus;
		bool lapic;
		const char *message;
	} cases[] = {
		{ "all ids 0xff", cat({ lapic(0, 0xff), lapic(1, 0xff) }), 0, true, nullptr },
		{ "disabled processor counted", cat({ lapic(0, 0), lapic(1, 1, 0) }), 2, true, nullptr },
		/* The early pass already took the MADT for the processors. */
		{ "no processor entries", cat({ ioapic(0, 0xfec00000, 0) }), 0, true,
		  "\0013ACPI: No LAPIC entries present\n" },
		{ "x2APIC ids", cat({ { 9, 16, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0 },
				      { 9, 16, 0, 0, 0x00, 1, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0 } }),
		  1, true, "\0014ACPI: x2apic entry ignored\n" },
		{ "NMI on LINT 0", cat({ lapic(0, 0), lapic_nmi(0xff, 0, 0) }), 1, true,
		  "\0014ACPI: NMI not connected to LINT 1!\n" },
	};
	for (auto &c : cases) {
		acpi_env_reset();
		install_qemu(madt(c.entries));
		boot_passes();
		EXPECT_FALSE(acpi_disabled) << c.name;
		EXPECT_EQ(host_cpus.size(), c.cpus) << c.name;
		EXPECT_EQ(acpi_lapic, c.lapic ? 1 : 0) << c.name;
		if (c.message) {
			EXPECT_TRUE(logged(c.message)) << c.name << host_log;
		}
	}
}

TEST_F(AcpiBoot, LocalApicAddressOverride)
{
	bytes ovr = { 5, 12, 0, 0 };
	put(ovr, 0xfee10000ull, 8);
	install_qemu(madt(cat({ lapic(0, 0), ovr })));
	boot_passes();
	EXPECT_EQ(host_lapic_addresses, std::vector<unsigned long>{ 0xfee10000 });
}

TEST_F(AcpiBoot, NoapicStaysWithThePic)
{
	skip_ioapic_setup = 1;
	install_qemu(madt(qemu_madt_entries()));
	boot_passes();
	EXPECT_EQ(acpi_irq_model, ACPI_IRQ_MODEL_PIC);
	EXPECT_TRUE(host_ioapics.empty());
	EXPECT_EQ(acpi_ioapic, 0);
	EXPECT_TRUE(logged("ACPI: Skipping IOAPIC probe due to 'noapic' option."));
	EXPECT_TRUE(logged("Using ACPI for processor (LAPIC) configuration information"));
	unsigned int irq;
	EXPECT_EQ(acpi_gsi_to_irq(5, &irq), 0);
	EXPECT_EQ(irq, 5u);
}

TEST_F(AcpiBoot, HpetTable)
{
	struct Case {
		const char *name;
		u64 base;
		u8 space;
		int force;
		u64 want;
		const char *message;
	} cases[] = {
		{ "ordinary", 0xfed00000, 0, 0, 0xfed00000, "ACPI: HPET id: 0x8086a201 base: 0xfed00000" },
		{ "in I/O space", 0xfed00000, 1, 0, 0, "HPET timers must be located in memory" },
		{ "zero base", 0, 0, 0, 0, "base: 0x0 is invalid" },
		{ "upper-half base", 0xfed0000000000000ull, 0, 0, 0, "is bogus" },
		{ "upper-half base forced", 0xfed0000000000000ull, 0, 1, 0xfed00000, "fixed up to 0xfed00000" },
	};
	for (auto &c : cases) {
		acpi_env_reset();
		hpet_force_user = c.force;
		install_rsdt({ fadt(0), madt(qemu_madt_entries()), hpet(c.base, c.space) });
		boot_passes();
		EXPECT_EQ(hpet_address, c.want) << c.name;
		EXPECT_TRUE(logged(c.message)) << c.name << host_log;
		EXPECT_EQ(hpet_res != nullptr, c.want != 0) << c.name;
	}
}

TEST_F(AcpiBoot, FadtFlags)
{
	install_rsdt({ fadt(0, 9, 1 | 1 << 5), madt(qemu_madt_entries()) });
	boot_passes();
	EXPECT_EQ(x86_platform.legacy.rtc, 0);
	EXPECT_EQ(x86_platform.legacy.devices.pnpbios, 1);
	EXPECT_EQ(hpet_address, 0u);

	acpi_env_reset();
	install_rsdt({ fadt(0, 9, 0), madt(qemu_madt_entries()) });
	boot_passes();
	EXPECT_EQ(x86_platform.legacy.devices.pnpbios, 0);

	/* Physical APIC destinations: asked for from revision 3 on. */
	acpi_gbl_FADT.flags = ACPI_FADT_APIC_PHYSICAL;
	EXPECT_FALSE(acpi_fadt_apic_physical());
	acpi_gbl_FADT.header.revision = 3;
	EXPECT_TRUE(acpi_fadt_apic_physical());
	acpi_gbl_FADT.flags = 0;
	EXPECT_FALSE(acpi_fadt_apic_physical());
}

TEST_F(AcpiBoot, NoMadtLeavesTheMpTable)
{
	smp_found_config = 1;
	install_rsdt({ fadt(0) });
	boot_passes();
	EXPECT_EQ(smp_found_config, 0);
	EXPECT_TRUE(logged("ACPI: No APIC-table, disabling MPS"));
	EXPECT_FALSE(acpi_disabled);
	EXPECT_EQ(acpi_lapic, 0);
}

TEST_F(AcpiBoot, DisabledAcpiReadsNothing)
{
	install_qemu(madt(qemu_madt_entries()));
	acpi_disabled = 1;
	acpi_boot_table_init();
	EXPECT_EQ(early_acpi_boot_init(), 1);
	EXPECT_EQ(acpi_boot_init(), 1);
	EXPECT_TRUE(host_cpus.empty());
	EXPECT_EQ(host_log.find("ACPI: RSDP"), std::string::npos);
}

TEST_F(AcpiBoot, HotPlug)
{
	int cpu = -1;
	EXPECT_EQ(acpi_map_cpu(nullptr, 5, &cpu), 0);
	EXPECT_EQ(cpu, 0);
	ASSERT_EQ(host_cpus.size(), 1u);
	EXPECT_EQ(host_cpus[0].apicid, 5);
	EXPECT_EQ(acpi_map_cpu(nullptr, 40000, &cpu), -EINVAL);
	EXPECT_TRUE(logged("ACPI: skipped apicid that is too big"));
	EXPECT_TRUE(logged("ACPI: Unable to map lapic to logical cpu number"));
	EXPECT_EQ(acpi_unmap_cpu(0), 0);
	EXPECT_EQ(num_processors, 0u);

	/* No namespace yet: an IO-APIC without an id is refused. */
	EXPECT_EQ(acpi_register_ioapic(nullptr, 0xfec01000, 24), -EINVAL);
	EXPECT_TRUE(host_ioapics.empty());
}

TEST_F(AcpiBoot, GlobalLock)
{
	struct Case {
		unsigned int word, after;
		int result;
	} acquire[] = {
		{ 0, 2, -1 },	/* free: taken */
		{ 2, 3, 0 },	/* owned: pending set, wait */
		{ 3, 3, 0 },
	}, release[] = {
		{ 3, 0, 1 },	/* a waiter: signal the firmware */
		{ 2, 0, 0 },
		{ 0x10 | 2, 0x10, 0 },	/* other bits stay */
	};
	for (auto &c : acquire) {
		unsigned int w = c.word;
		EXPECT_EQ(__acpi_acquire_global_lock(&w), c.result) << c.word;
		EXPECT_EQ(w, c.after) << c.word;
	}
	for (auto &c : release) {
		unsigned int w = c.word;
		EXPECT_EQ(__acpi_release_global_lock(&w), c.result) << c.word;
		EXPECT_EQ(w, c.after) << c.word;
	}
}

} // namespace
