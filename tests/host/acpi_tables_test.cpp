/* The firmware-table kit and table layer: the root pointer search, the
 * RSDT/XSDT walk with checksums, look-up by signature and instance, the
 * subtable walk on spoiled tables, MADT entry printing and upgrade tables
 * from the initial RAM file system. */
#include <gtest/gtest.h>
#include "acpi_fixture.h"
#include <kovra/errno.h>
#include <kovra/acpi.h>
#include <acpi/acpiosxf.h>
#include <asm/setup.h>

using namespace kovra;
using namespace acpi_fixture;

namespace {

class AcpiTables : public ::testing::Test {
protected:
	void SetUp() override { acpi_env_reset(); }
	void TearDown() override { EXPECT_EQ(host_maps_held, 0) << "a table mapping was not released"; }

	bool has(const char *sig, u32 instance = 1)
	{
		struct acpi_table_header h;
		return acpi_get_table_header(sig, instance, &h) == AE_OK;
	}
};

bool logged(const char *text)
{
	return host_log.find(text) != std::string::npos;
}

TEST_F(AcpiTables, RootPointerSearch)
{
	struct Case {
		const char *name;
		u64 at;		/* where the root pointer is put */
		u16 ebda_seg;	/* the BIOS data area's EBDA segment */
		bool spoil;	/* break its checksum */
		u8 revision;
		bool found;
	} cases[] = {
		{ "high window", 0xf59e0, 0, false, 0, true },
		{ "first KiB of the EBDA", 0x9fc10, 0x9fc0, false, 0, true },
		{ "EBDA beyond its first KiB", 0x9fc00 + 0x400, 0x9fc0, false, 0, false },
		{ "bad checksum", 0xf59e0, 0, true, 0, false },
		{ "revision 2, bad extended checksum", 0xe0000, 0, true, 2, false },
		{ "revision 2", 0xe0000, 0, false, 2, true },
		{ "top of the window", 0xfffe0, 0, false, 0, true },
	};
	for (auto &c : cases) {
		acpi_env_reset();
		bytes r = rsdp(c.revision, RSDT_AT, 0);
		if (c.spoil)
			r[c.revision >= 2 ? 32 : 8] ^= 1;
		place(c.at, c.revision >= 2 ? r : bytes(r.begin(), r.begin() + 20));
		place(0x40e, { (u8)c.ebda_seg, (u8)(c.ebda_seg >> 8) });

		acpi_physical_address pa = 0;
		acpi_status st = acpi_find_root_pointer(&pa);
		EXPECT_EQ(st == AE_OK, c.found) << c.name;
		if (c.found)
			EXPECT_EQ(pa, c.at) << c.name;
		EXPECT_EQ(host_maps_held, 0) << c.name;
	}
}

TEST_F(AcpiTables, RsdtWalkFindsEveryTable)
{
	install_qemu(madt(qemu_madt_entries()));
	ASSERT_EQ(acpi_table_init(), 0);

	for (const char *sig : { "FACP", "APIC", "HPET", "WAET", "DSDT" })
		EXPECT_TRUE(has(sig)) << sig;
	EXPECT_FALSE(has("MCFG"));
	EXPECT_FALSE(has("APIC", 2));
	EXPECT_EQ(acpi_gbl_FADT.sci_interrupt, 9);
	EXPECT_EQ(acpi_gbl_FADT.pm_timer_block, 0x608u);
	EXPECT_TRUE(logged("ACPI: RSDP 0x00000000000F59E0 000014 (v00 BOCHS )"));
	EXPECT_TRUE(logged("ACPI: APIC 0x"));

	/* A table handed out is the firmware's bytes. */
	struct acpi_table_header *t = nullptr;
	acpi_size size = 0;
	ASSERT_EQ(acpi_get_table_with_size("HPET", 0, &t, &size), (acpi_status)AE_OK);
	EXPECT_EQ(size, 56u);
	EXPECT_EQ(memcmp(t->signature, "HPET", 4), 0);
	early_acpi_os_unmap_memory(t, size);
	EXPECT_EQ(acpi_get_table_with_size("SSDT", 1, &t, &size), (acpi_status)AE_NOT_FOUND);
}

TEST_F(AcpiTables, XsdtPreferredUnlessRsdtAsked)
{
	/* The RSDT lists only WAET, the XSDT only MCFG. */
	place(0x110000, table("WAET", bytes(4, 0)));
	place(0x111000, table("MCFG", bytes(16, 0)));
	bytes rsdt_body, xsdt_body;
	put(rsdt_body, 0x110000, 4);
	put(xsdt_body, 0x111000, 8);
	place(RSDT_AT, table("RSDT", rsdt_body));
	place(0x102000, table("XSDT", xsdt_body));
	place(RSDP_AT, rsdp(2, RSDT_AT, 0x102000));

	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_TRUE(has("MCFG"));
	EXPECT_FALSE(has("WAET"));

	acpi_gbl_do_not_use_xsdt = 1;
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_TRUE(has("WAET"));
	EXPECT_FALSE(has("MCFG"));
}

TEST_F(AcpiTables, RootTableChecksBeforeUse)
{
	struct Case {
		const char *name;
		void (*spoil)(void);
	} cases[] = {
		{ "bad root checksum", [] { host_phys[RSDT_AT + 9] ^= 0x40; } },
		{ "root shorter than a header", [] { host_phys[RSDT_AT + 4] = 20; } },
		{ "no root pointer", [] { memset(host_phys + RSDP_AT, 0, 20); } },
	};
	for (auto &c : cases) {
		acpi_env_reset();
		install_qemu(madt(qemu_madt_entries()));
		c.spoil();
		EXPECT_EQ(acpi_table_init(), -EINVAL) << c.name;
		EXPECT_EQ(host_maps_held, 0) << c.name;
	}
}

TEST_F(AcpiTables, TableChecksumVerifiedOnRequest)
{
	bytes m = madt(qemu_madt_entries());
	m[9] ^= 1;
	install_qemu(m);

	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_TRUE(logged("verification disabled"));
	EXPECT_TRUE(has("APIC"));

	acpi_env_reset();
	install_qemu(m);
	acpi_verify_table_checksum = true;
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_TRUE(logged("verification enabled"));
	EXPECT_FALSE(has("APIC"));
	EXPECT_TRUE(has("HPET"));
	EXPECT_TRUE(logged("Incorrect checksum in table [APIC]"));
}

int seen_lapic_address;
int take_madt(struct acpi_table_header *t)
{
	seen_lapic_address = (int)((struct acpi_table_madt *)t)->address;
	return 0;
}

TEST_F(AcpiTables, MadtInstance)
{
	install_rsdt({ madt(qemu_madt_entries(), 0x1000), madt(qemu_madt_entries(), 0x2000) });

	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_TRUE(logged("ACPI: BIOS bug: multiple APIC/MADT found, using 0"));
	EXPECT_TRUE(logged("\"acpi_apic_instance=2\""));
	EXPECT_EQ(acpi_table_parse("APIC", take_madt), 0);
	EXPECT_EQ(seen_lapic_address, 0x1000);

	acpi_apic_instance = 2;
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_EQ(acpi_table_parse("APIC", take_madt), 0);
	EXPECT_EQ(seen_lapic_address, 0x2000);

	/* With one MADT the option falls back silently. */
	acpi_env_reset();
	install_rsdt({ madt(qemu_madt_entries(), 0x3000) });
	acpi_apic_instance = 2;
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_EQ(acpi_apic_instance, 0);
	EXPECT_FALSE(logged("multiple APIC"));
	EXPECT_EQ(acpi_table_parse("APIC", take_madt), 0);
	EXPECT_EQ(seen_lapic_address, 0x3000);

	EXPECT_EQ(acpi_table_parse("SRAT", take_madt), -ENODEV);
	EXPECT_EQ(acpi_table_parse(nullptr, take_madt), -EINVAL);
	EXPECT_EQ(acpi_table_parse("APIC", nullptr), -EINVAL);
	acpi_disabled = 1;
	EXPECT_EQ(acpi_table_parse("APIC", take_madt), -ENODEV);
}

/* Subtable walks over a table held in a buffer of exactly its length. */
std::vector<int> calls;
int fail_first;
int record(struct acpi_subtable_header *h, const unsigned long end)
{
	calls.push_back(h->type);
	if (fail_first && calls.size() == 1)
		return -EINVAL;
	return 0;
}

int walk(const bytes &entries, int type, unsigned int max_entries, int *count)
{
	bytes t = madt(entries);
	std::vector<unsigned char> exact(t.begin(), t.end());
	struct acpi_subtable_proc proc = { type, record, 0 };

	calls.clear();
	int r = acpi_parse_entries_array("APIC", sizeof(struct acpi_table_madt),
					 (struct acpi_table_header *)exact.data(), &proc, 1,
					 max_entries);
	*count = proc.count;
	return r;
}

TEST_F(AcpiTables, SubtableWalk)
{
	bytes three = cat({ lapic(0, 0), lapic(1, 1), lapic(2, 2) });
	struct Case {
		const char *name;
		bytes entries;
		unsigned int max;
		int fail;
		int result, count, ncalls;
	} cases[] = {
		{ "all three", three, 0, 0, 3, 3, 3 },
		{ "limit one", three, 1, 0, 1, 1, 1 },
		{ "first handler fails", three, 0, 1, -EINVAL, 2, 1 },
		/* The handlers see the entry before the walk checks its length. */
		{ "zero length", cat({ lapic(0, 0), { 0, 0, 1, 1 }, lapic(1, 1) }), 0, 0, -EINVAL, 2, 2 },
		{ "other types skipped", cat({ lapic(0, 0), ioapic(0, 0xfec00000, 0), lapic(1, 1) }), 0, 0, 2, 2, 2 },
		{ "two bytes left", cat({ lapic(0, 0), { 0, 8 } }), 0, 0, 1, 1, 1 },
		{ "nothing", {}, 0, 0, 0, 0, 0 },
	};
	for (auto &c : cases) {
		int count;
		fail_first = c.fail;
		int r = walk(c.entries, ACPI_MADT_TYPE_LOCAL_APIC, c.max, &count);
		EXPECT_EQ(r, c.result) << c.name;
		EXPECT_EQ(count, c.count) << c.name;
		EXPECT_EQ((int)calls.size(), c.ncalls) << c.name;
	}
	fail_first = 0;
	EXPECT_TRUE(logged("ACPI: [APIC:0x00] Invalid zero length"));

	bytes t = madt(three);
	auto *h = (struct acpi_table_header *)t.data();
	struct acpi_subtable_proc proc = { 0, record, 0 };
	EXPECT_EQ(acpi_parse_entries_array(nullptr, 44, h, &proc, 1, 0), -EINVAL);
	EXPECT_EQ(acpi_parse_entries_array("APIC", 0, h, &proc, 1, 0), -EINVAL);
	EXPECT_EQ(acpi_parse_entries_array("APIC", 44, nullptr, &proc, 1, 0), -ENODEV);
	/* A table shorter than its fixed part has no entries. */
	EXPECT_EQ(acpi_parse_entries_array("APIC", 44 + 400, h, &proc, 1, 0), 0);
	acpi_disabled = 1;
	EXPECT_EQ(acpi_parse_entries_array("APIC", 44, h, &proc, 1, 0), -ENODEV);
}

TEST_F(AcpiTables, ParseMadtThroughTheList)
{
	install_qemu(madt(qemu_madt_entries()));
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, record, 0), 4);
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, record, 0), 5);
	EXPECT_EQ(acpi_table_parse_entries("SRAT", 48, 0, record, 0), -ENODEV);
	EXPECT_TRUE(logged("ACPI: SRAT not present"));
}

TEST_F(AcpiTables, MadtEntryLines)
{
	struct Case {
		bytes entry;
		const char *line;
	} cases[] = {
		{ lapic(1, 2, 0), "\0017ACPI: LAPIC (acpi_id[0x01] lapic_id[0x02] disabled)\n" },
		{ ioapic(0, 0xfec00000, 0), "\0017ACPI: IOAPIC (id[0x00] address[0xfec00000] gsi_base[0])\n" },
		{ override_(0, 2, 0), "\0016ACPI: INT_SRC_OVR (bus 0 bus_irq 0 global_irq 2 dfl dfl)\n" },
		{ override_(9, 9, 0xd), "\0016ACPI: INT_SRC_OVR (bus 0 bus_irq 9 global_irq 9 high level)\n" },
		{ override_(9, 9, 0x1f), "\0016ACPI: INT_SRC_OVR unexpected reserved flags: 0x10\n" },
		{ lapic_nmi(0xff, 0xf, 1), "\0016ACPI: LAPIC_NMI (acpi_id[0xff] low level lint[0x1])\n" },
		{ { 3, 8, 5, 0, 7, 0, 0, 0 }, "\0016ACPI: NMI_SRC (high edge global_irq 7)\n" },
		{ { 13, 2 }, "\0014ACPI: Found unsupported MADT entry (type = 0xd)\n" },
	};
	for (auto &c : cases) {
		host_log.clear();
		acpi_table_print_madt_entry((struct acpi_subtable_header *)c.entry.data());
		EXPECT_TRUE(logged(c.line)) << c.line << " / got: " << host_log;
	}
	host_log.clear();
	acpi_table_print_madt_entry(nullptr);
	EXPECT_EQ(host_log, "");
}

/* ------------------------------------------------------- table upgrade */

bytes file_table(const char *sig, const char *oem_table_id, u32 oem_revision, size_t body = 8)
{
	return table(sig, bytes(body, 0x5a), 1, oem_table_id, oem_revision);
}

void add_file(const char *name, const bytes &data)
{
	host_cpio_files.push_back({ name, data });
}

TEST_F(AcpiTables, UpgradeFilesChecked)
{
	static unsigned char archive[16];
	initrd_start = (unsigned long)archive;
	initrd_end = initrd_start + sizeof(archive);

	bytes bad_sum = file_table("SSDT", "SPOILED ", 1);
	bad_sum[20] ^= 1;
	bytes short_len = file_table("SSDT", "SHORT   ", 1);
	short_len.pop_back();
	add_file("tiny.aml", bytes(35, 0));
	add_file("what.aml", file_table("ABCD", "UNKNOWN ", 1));
	add_file("short.aml", short_len);
	add_file("sum.aml", bad_sum);
	add_file("ok.aml", file_table("SSDT", "EXTRA   ", 1));

	acpi_table_upgrade();
	EXPECT_TRUE(logged("\0013ACPI: ACPI OVERRIDE: Table smaller than ACPI header [kernel/firmware/acpi/tiny.aml]"));
	EXPECT_TRUE(logged("\0013ACPI: ACPI OVERRIDE: Unknown signature [kernel/firmware/acpi/what.aml]"));
	EXPECT_TRUE(logged("\0013ACPI: ACPI OVERRIDE: File length does not match table length [kernel/firmware/acpi/short.aml]"));
	EXPECT_TRUE(logged("\0013ACPI: ACPI OVERRIDE: Bad table checksum [kernel/firmware/acpi/sum.aml]"));
	EXPECT_TRUE(logged("ACPI: SSDT ACPI table found in initrd [kernel/firmware/acpi/ok.aml][0x2c]"));
	EXPECT_EQ(all_tables_size, 44u);
	ASSERT_NE(acpi_tables_addr, 0u);
	EXPECT_EQ(memcmp(host_phys + acpi_tables_addr, "SSDT", 4), 0);
}

TEST_F(AcpiTables, UpgradeLooksAtSixtyFourFilesAtMost)
{
	static unsigned char archive[16];
	initrd_start = (unsigned long)archive;
	initrd_end = initrd_start + sizeof(archive);
	for (int i = 0; i < 70; i++)
		add_file("x.aml", bytes(35, 0));
	acpi_table_upgrade();
	EXPECT_EQ(host_cpio_calls, 64);
	EXPECT_EQ(acpi_tables_addr, 0u);
}

TEST_F(AcpiTables, UpgradeInstallsAndOverrides)
{
	struct Case {
		const char *name;
		u32 dsdt_revision;	/* of the upgrade DSDT; the firmware's is 1 */
		bool overridden;
	} cases[] = {
		{ "higher revision overrides", 2, true },
		{ "equal revision neither overrides nor is added", 1, false },
	};
	for (auto &c : cases) {
		acpi_env_reset();
		static unsigned char archive[16];
		initrd_start = (unsigned long)archive;
		initrd_end = initrd_start + sizeof(archive);
		add_file("dsdt.aml", file_table("DSDT", "BXPC    ", c.dsdt_revision, 100));
		add_file("ssdt.aml", file_table("SSDT", "EXTRA   ", 1));
		install_qemu(madt(qemu_madt_entries()));

		acpi_table_upgrade();
		ASSERT_EQ(acpi_table_init(), 0) << c.name;

		struct acpi_table_header h;
		ASSERT_EQ(acpi_get_table_header("DSDT", 1, &h), (acpi_status)AE_OK) << c.name;
		EXPECT_EQ(h.oem_revision, c.dsdt_revision) << c.name;
		EXPECT_EQ(h.length, c.overridden ? 136u : 100u) << c.name;
		EXPECT_FALSE(has("DSDT", 2)) << c.name;
		EXPECT_EQ(logged("ACPI: Table Upgrade: override [DSDT-BOCHS -BXPC    ]"), c.overridden) << c.name;
		EXPECT_TRUE(logged("ACPI: Table Upgrade: install [SSDT-BOCHS -EXTRA   ]")) << c.name;
		EXPECT_TRUE(has("SSDT")) << c.name;
		EXPECT_EQ(acpi_initrd_installed, 3u) << c.name;
	}
}

TEST_F(AcpiTables, TableOverrideCallbacks)
{
	struct acpi_table_header h = {};
	struct acpi_table_header *n = &h;
	acpi_physical_address a = 1;
	u32 l = 1;

	EXPECT_EQ(acpi_os_table_override(&h, &n), (acpi_status)AE_OK);
	EXPECT_EQ(n, nullptr);
	EXPECT_EQ(acpi_os_table_override(nullptr, &n), (acpi_status)AE_BAD_PARAMETER);
	EXPECT_EQ(acpi_os_physical_table_override(&h, &a, &l), (acpi_status)AE_OK);
	EXPECT_EQ(a, 0u);
	EXPECT_EQ(l, 0u);
}

} // namespace
