/* The MP configuration table: the floating pointer search, reading a good
 * table early and late, spoiled tables, the default interrupt sources and
 * the standard default configurations. */
#include <gtest/gtest.h>
#include "acpi_fixture.h"
#include <kovra/errno.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/x86_init_defaults.h>

using namespace kovra;
using acpi_fixture::bytes;
using acpi_fixture::put;
using acpi_fixture::place;
using acpi_fixture::set_checksum;

namespace {

bool logged(const char *text)
{
	return host_log.find(text) != std::string::npos;
}

bytes floating(u32 physptr, u8 spec = 4, u8 feature1 = 0, u8 feature2 = 0)
{
	bytes f = { '_', 'M', 'P', '_' };
	put(f, physptr, 4);
	f.push_back(1);
	f.push_back(spec);
	f.push_back(0);
	f.push_back(feature1);
	f.push_back(feature2);
	put(f, 0, 3);
	set_checksum(f, 10, 16);
	return f;
}

bytes cpu(u8 apicid, u8 flags)
{
	bytes e = { MP_PROCESSOR, apicid, 0x14, flags };
	put(e, 0x600, 4);
	put(e, 0, 12);
	return e;
}
bytes bus(u8 id, const char *type)
{
	bytes e = { MP_BUS, id };
	e.insert(e.end(), type, type + 6);
	return e;
}
bytes ioapic(u8 id, u32 addr)
{
	bytes e = { MP_IOAPIC, id, 0x11, MPC_APIC_USABLE };
	put(e, addr, 4);
	return e;
}
bytes intsrc(u8 busirq, u8 pin)
{
	return { MP_INTSRC, mp_INT, 0, 0, 0, busirq, 0, pin };
}
bytes lint(u8 type, u8 lintno)
{
	return { MP_LINTSRC, type, 0, 0, 0, 0, 0xff, lintno };
}

/* A configuration table; length_cut shortens the length field. */
bytes mpc(const bytes &entries, u8 spec = 4, u32 lapic = 0xfee00000, int length_cut = 0)
{
	bytes t = { 'P', 'C', 'M', 'P' };
	put(t, 44 + entries.size() - length_cut, 2);
	t.push_back(spec);
	t.push_back(0);
	t.insert(t.end(), "BOCHSCPU", "BOCHSCPU" + 8);
	t.insert(t.end(), "0.1         ", "0.1         " + 12);
	put(t, 0, 8);
	put(t, lapic, 4);
	put(t, 0, 4);
	t.insert(t.end(), entries.begin(), entries.end());
	set_checksum(t, 7, t.size() - length_cut);
	return t;
}

bytes qemu_entries(void)
{
	return acpi_fixture::cat({ cpu(0, CPU_ENABLED | CPU_BOOTPROCESSOR), cpu(1, CPU_ENABLED),
				   cpu(2, CPU_ENABLED), cpu(3, CPU_ENABLED), bus(0, "PCI   "),
				   bus(1, "ISA   "), ioapic(0, 0xfec00000), intsrc(0, 2), intsrc(1, 1),
				   intsrc(4, 4), lint(mp_ExtINT, 0), lint(mp_NMI, 1) });
}

constexpr u32 MPF_AT = 0xf5b60;
constexpr u32 MPC_AT = 0xf5b70;

class MpTable : public ::testing::Test {
protected:
	void SetUp() override { acpi_env_reset(); }
	void TearDown() override { EXPECT_EQ(host_maps_held, 0) << "a mapping was not released"; }

	void install(const bytes &table, u8 feature1 = 0, u32 physptr = MPC_AT)
	{
		place(MPF_AT, floating(physptr, 4, feature1));
		place(MPC_AT, table);
		default_find_smp_config();
	}
};

TEST_F(MpTable, FloatingPointerSearch)
{
	struct Case {
		const char *name;
		u32 bad_at, good_at;
		u16 ebda_seg;
	} cases[] = {
		{ "BIOS ROM", 0, 0xf5b60, 0 },
		{ "version 2 skipped, next range searched", 0x9fc00, 0xf0010, 0 },
		{ "bottom KiB", 0x9fc00, 0x200, 0 },
		{ "EBDA last", 0xf0000, 0x80000, 0x8000 },
	};
	for (auto &c : cases) {
		acpi_env_reset();
		if (c.bad_at)
			place(c.bad_at, floating(0x1000, 2));
		place(c.good_at, floating(0x1000));
		place(0x40e, { (u8)c.ebda_seg, (u8)(c.ebda_seg >> 8) });
		default_find_smp_config();
		ASSERT_NE(mpf_found, nullptr) << c.name;
		EXPECT_EQ((unsigned char *)mpf_found - host_phys, c.good_at) << c.name;
		EXPECT_EQ(smp_found_config, 1) << c.name;
	}
	acpi_env_reset();
	place(0xf0000, floating(0x1000, 2));
	default_find_smp_config();
	EXPECT_EQ(mpf_found, nullptr);
	EXPECT_EQ(smp_found_config, 0);
}

TEST_F(MpTable, ReadsTheTable)
{
	install(mpc(qemu_entries()));
	EXPECT_TRUE(logged("found SMP MP-table at [mem 0x000f5b60-0x000f5b6f]"));

	default_get_smp_config(1);
	EXPECT_TRUE(host_cpus.empty());
	EXPECT_EQ(host_lapic_addresses, std::vector<unsigned long>{ 0xfee00000 });

	default_get_smp_config(0);
	EXPECT_TRUE(logged("Intel MultiProcessor Specification v1.4"));
	EXPECT_TRUE(logged("MPTABLE: OEM ID: BOCHSCPU"));
	EXPECT_TRUE(logged("MPTABLE: Product ID: 0.1         \n"));
	EXPECT_TRUE(logged("Processor #0 (Bootup-CPU)"));
	EXPECT_TRUE(logged("Processors: 4"));
	ASSERT_EQ(host_cpus.size(), 4u);
	EXPECT_EQ(host_cpus[3].apicid, 3);
	EXPECT_EQ(host_cpus[3].version, 0x14);
	EXPECT_EQ(boot_cpu_physical_apicid, 0u);
	ASSERT_EQ(host_ioapics.size(), 1u);
	EXPECT_EQ(host_ioapics[0].gsi_base, 0u);
	EXPECT_EQ(host_ioapics[0].type, IOAPIC_DOMAIN_LEGACY);
	EXPECT_EQ(mp_irq_entries, 3);
	EXPECT_EQ(mp_irqs[0].dstirq, 2);
	EXPECT_FALSE(mp_bus_not_pci[0] & 1);	/* bus 0 is PCI */
	EXPECT_TRUE(mp_bus_not_pci[0] & 2);	/* bus 1 is ISA */
	EXPECT_EQ(smp_found_config, 1);
	EXPECT_EQ(pic_mode, 0);

	/* Feature byte 2, bit 7: PIC mode. */
	acpi_env_reset();
	place(MPF_AT, floating(MPC_AT, 4, 0, 0x80));
	place(MPC_AT, mpc(qemu_entries()));
	default_find_smp_config();
	default_get_smp_config(0);
	EXPECT_EQ(pic_mode, 1);
}

TEST_F(MpTable, SpoiledTables)
{
	bytes good = mpc(qemu_entries());
	bytes bad_sig = good, bad_sum = good;
	bad_sig[0] = 'X';
	bad_sum[50] ^= 1;
	bytes tiny = good;
	tiny[4] = 8;	/* shorter than the header */
	tiny[5] = 0;
	set_checksum(tiny, 7, 8);
	struct Case {
		const char *name;
		bytes table;
		const char *message;
	} cases[] = {
		{ "signature", bad_sig, "MPTABLE: bad signature [XCMP]!" },
		{ "checksum", bad_sum, "MPTABLE: checksum error!" },
		{ "version", mpc(qemu_entries(), 2), "MPTABLE: bad table version (2)!!" },
		{ "no local APIC", mpc(qemu_entries(), 4, 0), "MPTABLE: null local APIC address!" },
		{ "length below the header", tiny, "MPTABLE: checksum error!" },
		{ "no processors", mpc({ bus(0, "ISA   ") }), "MPTABLE: no processors registered!" },
	};
	for (auto &c : cases) {
		acpi_env_reset();
		install(c.table);
		default_get_smp_config(0);
		EXPECT_TRUE(logged(c.message)) << c.name << host_log;
		EXPECT_TRUE(logged("BIOS bug, MP table errors detected!...\n")) << c.name;
		EXPECT_TRUE(logged("... disabling SMP support. (tell your hw vendor)\n")) << c.name;
		EXPECT_EQ(smp_found_config, 0) << c.name;
		EXPECT_EQ(host_maps_held, 0) << c.name;
	}
}

TEST_F(MpTable, WalkEndsAtABadEntry)
{
	struct Case {
		const char *name;
		bytes table;
	} cases[] = {
		{ "unknown type", mpc(acpi_fixture::cat({ cpu(0, 3), intsrc(0, 2), { 7, 0, 0, 0, 0, 0, 0, 0 }, cpu(1, 1) })) },
		/* The length ends ten bytes into the second processor entry. */
		{ "entry past the length", mpc(acpi_fixture::cat({ cpu(0, 3), intsrc(0, 2), cpu(1, 1) }), 4, 0xfee00000, 10) },
	};
	for (auto &c : cases) {
		acpi_env_reset();
		install(c.table);
		default_get_smp_config(0);
		EXPECT_TRUE(logged("Your mptable is wrong, contact your HW vendor!")) << c.name;
		EXPECT_EQ(host_cpus.size(), 1u) << c.name;
		EXPECT_EQ(mp_irq_entries, 1) << c.name;
		EXPECT_EQ(smp_found_config, 1) << c.name;
	}
}

TEST_F(MpTable, DefaultInterruptSources)
{
	install(mpc({ cpu(0, 3) }));
	default_get_smp_config(0);
	EXPECT_TRUE(logged("BIOS bug, no explicit IRQ entries, using default mptable. (tell your hw vendor)"));
	ASSERT_EQ(mp_irq_entries, 16);
	for (int i = 0; i < 15; i++) {
		EXPECT_NE(mp_irqs[i].srcbusirq, 2);
		EXPECT_EQ(mp_irqs[i].irqtype, mp_INT);
	}
	EXPECT_EQ(mp_irqs[0].srcbusirq, 0);
	EXPECT_EQ(mp_irqs[0].dstirq, 2);
	EXPECT_EQ(mp_irqs[15].irqtype, mp_ExtINT);
	EXPECT_EQ(mp_irqs[15].dstirq, 0);
	EXPECT_TRUE(mp_bus_not_pci[0] & 1);
}

TEST_F(MpTable, DefaultConfigurations)
{
	struct Case {
		int type;
		int apicver;
		int irqs;
		const char *message;
	} cases[] = {
		{ 1, 0x01, 16, nullptr },
		{ 2, 0x01, 14, "Unknown bustype EISA   - ignoring" },
		{ 6, 0x10, 16, "Unknown bustype EISA   - ignoring" },
		{ 7, 0x10, 16, "???\nUnknown standard configuration 7" },
	};
	for (auto &c : cases) {
		acpi_env_reset();
		install({}, (u8)c.type, 0);
		default_get_smp_config(1);
		EXPECT_EQ(mp_lapic_addr, APIC_DEFAULT_PHYS_BASE);
		EXPECT_TRUE(host_cpus.empty());
		default_get_smp_config(0);
		ASSERT_EQ(host_cpus.size(), 2u) << c.type;
		EXPECT_EQ(host_cpus[1].apicid, 1);
		EXPECT_EQ(host_cpus[0].version, c.apicver) << c.type;
		ASSERT_EQ(host_ioapics.size(), 1u);
		EXPECT_EQ(host_ioapics[0].id, 2);
		EXPECT_EQ(host_ioapics[0].address, 0xfec00000u);
		EXPECT_EQ(mp_irq_entries, c.irqs) << c.type;
		EXPECT_TRUE(mp_bus_not_pci[0] & 1) << c.type;
		EXPECT_FALSE(logged("Unknown bustype PCI")) << c.type;
		if (c.message) {
			EXPECT_TRUE(logged(c.message)) << c.type << host_log;
		}
		EXPECT_TRUE(logged("Processors: 2"));
	}
}

TEST_F(MpTable, AcpiOrNothing)
{
	/* ACPI described processors and IO-APICs: the table is not read. */
	install(mpc(qemu_entries()));
	acpi_lapic = acpi_ioapic = 1;
	default_get_smp_config(0);
	EXPECT_TRUE(host_cpus.empty());
	EXPECT_FALSE(logged("Intel MultiProcessor"));

	/* ACPI described the processors only: the rest is read. */
	acpi_ioapic = 0;
	default_get_smp_config(0);
	EXPECT_TRUE(host_cpus.empty());
	EXPECT_EQ(host_ioapics.size(), 1u);

	/* A pointer naming no configuration is dropped. */
	acpi_env_reset();
	install({}, 0, 0);
	default_get_smp_config(0);
	EXPECT_EQ(smp_found_config, 0);
	EXPECT_TRUE(host_cpus.empty());
}

} // namespace

namespace kovra {
extern char host_last_warning[512];
}

namespace {

/* A PCI interrupt source, level-triggered and active low, as the PCI code
 * saves them. */
struct mpc_intsrc pci_source(u8 bus_, u8 busirq, u8 pin)
{
	return { MP_INTSRC, mp_INT, MP_IRQTRIG_LEVEL | MP_IRQPOL_ACTIVE_LOW, bus_, busirq, 0, pin };
}

bytes pci_entry(u8 bus_, u8 busirq, u8 pin)
{
	return { MP_INTSRC, mp_INT, 0xf, 0, bus_, busirq, 0, pin };
}

const struct mpc_intsrc *table_entry(const struct mpc_table *t, int i)
{
	return (const struct mpc_intsrc *)((const unsigned char *)t + 44 + 20 + 8 * i);
}

TEST_F(MpTable, RewriteInPlace)
{
	/* One processor, then: ISA IRQ 0, a PCI source the saved records
	 * update, and one no saved record names (a spare slot). */
	install(mpc(acpi_fixture::cat({ cpu(0, 3), intsrc(0, 2), pci_entry(1, 4, 16),
					pci_entry(1, 8, 17) })));
	struct mpc_intsrc saved[] = {
		{ MP_INTSRC, mp_INT, 0, 0, 0, 0, 2 },
		pci_source(1, 4, 19),	/* replaces the entry for slot 1 pin A */
		pci_source(2, 0, 20),	/* new: goes into the spare slot */
	};
	for (auto &m : saved)
		mp_save_irq(&m);
	enable_update_mptable = 1;

	EXPECT_EQ(update_mp_table(), 0);
	EXPECT_TRUE(logged("use in-position replacing"));
	auto *t = (const struct mpc_table *)(host_phys + MPC_AT);
	EXPECT_EQ(t->length, 44 + 20 + 3 * 8);
	EXPECT_EQ(mpf_checksum((unsigned char *)t, t->length), 0);
	EXPECT_EQ(table_entry(t, 0)->dstirq, 2);
	EXPECT_EQ(table_entry(t, 1)->dstirq, 19);
	EXPECT_EQ(table_entry(t, 2)->srcbus, 2);
	EXPECT_EQ(table_entry(t, 2)->dstirq, 20);
}

TEST_F(MpTable, RewriteIntoANewArea)
{
	struct Case {
		const char *name;
		unsigned long area;	/* bytes, 0 for none */
		bool appended;
	} cases[] = {
		{ "room to grow", 4096, true },
		{ "in place, no spare slot", 0, false },
	};
	for (auto &c : cases) {
		acpi_env_reset();
		install(mpc(acpi_fixture::cat({ cpu(0, 3), intsrc(0, 2) })));
		struct mpc_intsrc isa0 = { MP_INTSRC, mp_INT, 0, 0, 0, 0, 2 };
		struct mpc_intsrc extra = pci_source(1, 4, 19);
		mp_save_irq(&isa0);
		mp_save_irq(&extra);
		enable_update_mptable = 1;
		mpc_new_phys = c.area ? 0x300000 : 0;
		mpc_new_length = c.area;

		EXPECT_EQ(update_mp_table(), 0) << c.name;
		auto *t = (const struct mpc_table *)(host_phys + (c.area ? 0x300000 : MPC_AT));
		EXPECT_EQ(memcmp(t->signature, "PCMP", 4), 0) << c.name;
		EXPECT_EQ(t->length, 44 + 20 + (c.appended ? 16 : 8)) << c.name;
		EXPECT_EQ(mpf_checksum((unsigned char *)t, t->length), 0) << c.name;
		if (c.appended) {
			EXPECT_EQ(mpf_found->physptr, 0x300000u) << c.name;
			EXPECT_EQ(mpf_checksum((unsigned char *)mpf_found, 16), 0) << c.name;
			EXPECT_EQ(table_entry(t, 1)->dstirq, 19) << c.name;
			EXPECT_TRUE(logged("physptr new: 300000")) << c.name;
		} else {
			EXPECT_STREQ(host_last_warning, "update_mptable: No spare slots (length: 50)\n") << c.name;
		}
	}

	/* A table larger than the new area is edited in place. */
	acpi_env_reset();
	install(mpc(acpi_fixture::cat({ cpu(0, 3), intsrc(0, 2) })));
	enable_update_mptable = 1;
	mpc_new_phys = 0x300000;
	mpc_new_length = 64;
	EXPECT_EQ(update_mp_table(), 0);
	EXPECT_TRUE(logged("mpc_new_length is 64, please use alloc_mptable=8k"));
	EXPECT_TRUE(logged("use in-position replacing"));
}

} // namespace
