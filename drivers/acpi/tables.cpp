/*
 * The table layer used before the interpreter runs: start-up of the table
 * list, tables supplied in the initial RAM file system that upgrade the
 * firmware's, and parsing of tables and subtables for the start-up code.
 *
 * Subtables come from firmware: the walk never reads a subtable header
 * that does not lie wholly inside the table, stops at a zero length, and
 * each handler checks its own fixed size against the table end.
 */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/errno.h>
#include <kovra/kstrtox.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/memblock.h>
#include <kovra/cpio.h>
#include <kovra/security.h>
#include <kovra/acpi.h>
#include <acpi/acpiosxf.h>
#include <asm/setup.h>
#include <asm/page.h>
#include <asm/fixmap.h>
#include <asm/early_ioremap.h>

KOVRA_BEGIN_DECLS

int acpi_apic_instance;
bool acpi_verify_table_checksum;
u64 acpi_initrd_installed;
u32 all_tables_size;
u64 acpi_tables_addr;

static struct acpi_table_desc initial_tables[ACPI_MAX_TABLES];

static const char *const mps_inti_flags_polarity[] = { "dfl", "high", "res", "low" };
static const char *const mps_inti_flags_trigger[] = { "dfl", "edge", "res", "level" };

static const char *inti_polarity(u16 flags)
{
	return mps_inti_flags_polarity[flags & ACPI_MADT_POLARITY_MASK];
}

static const char *inti_trigger(u16 flags)
{
	return mps_inti_flags_trigger[(flags & ACPI_MADT_TRIGGER_MASK) >> 2];
}

void acpi_table_print_madt_entry(struct acpi_subtable_header *header)
{
	if (!header)
		return;

	switch (header->type) {
	case ACPI_MADT_TYPE_LOCAL_APIC: {
		auto *p = (struct acpi_madt_local_apic *)header;
		printk(KERN_DEBUG "ACPI: LAPIC (acpi_id[0x%02x] lapic_id[0x%02x] %s)\n",
		       p->processor_id, p->id,
		       (p->lapic_flags & ACPI_MADT_ENABLED) ? "enabled" : "disabled");
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_X2APIC: {
		auto *p = (struct acpi_madt_local_x2apic *)header;
		printk(KERN_DEBUG "ACPI: X2APIC (apic_id[0x%02x] uid[0x%02x] %s)\n",
		       p->local_apic_id, p->uid,
		       (p->lapic_flags & ACPI_MADT_ENABLED) ? "enabled" : "disabled");
		break;
	}
	case ACPI_MADT_TYPE_IO_APIC: {
		auto *p = (struct acpi_madt_io_apic *)header;
		printk(KERN_DEBUG "ACPI: IOAPIC (id[0x%02x] address[0x%08x] gsi_base[%d])\n",
		       p->id, p->address, p->global_irq_base);
		break;
	}
	case ACPI_MADT_TYPE_INTERRUPT_OVERRIDE: {
		auto *p = (struct acpi_madt_interrupt_override *)header;
		pr_info("ACPI: INT_SRC_OVR (bus %d bus_irq %d global_irq %d %s %s)\n",
			p->bus, p->source_irq, p->global_irq,
			inti_polarity(p->inti_flags), inti_trigger(p->inti_flags));
		if (p->inti_flags & ~(ACPI_MADT_POLARITY_MASK | ACPI_MADT_TRIGGER_MASK))
			pr_info("ACPI: INT_SRC_OVR unexpected reserved flags: 0x%x\n",
				p->inti_flags & ~(ACPI_MADT_POLARITY_MASK | ACPI_MADT_TRIGGER_MASK));
		break;
	}
	case ACPI_MADT_TYPE_NMI_SOURCE: {
		auto *p = (struct acpi_madt_nmi_source *)header;
		pr_info("ACPI: NMI_SRC (%s %s global_irq %d)\n",
			inti_polarity(p->inti_flags), inti_trigger(p->inti_flags),
			p->global_irq);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_APIC_NMI: {
		auto *p = (struct acpi_madt_local_apic_nmi *)header;
		pr_info("ACPI: LAPIC_NMI (acpi_id[0x%02x] %s %s lint[0x%x])\n",
			p->processor_id,
			inti_polarity(p->inti_flags), inti_trigger(p->inti_flags),
			p->lint);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_X2APIC_NMI: {
		auto *p = (struct acpi_madt_local_x2apic_nmi *)header;
		pr_info("ACPI: X2APIC_NMI (uid[0x%02x] %s %s lint[0x%x])\n",
			p->uid,
			inti_polarity(p->inti_flags), inti_trigger(p->inti_flags),
			p->lint);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE: {
		auto *p = (struct acpi_madt_local_apic_override *)header;
		pr_info("ACPI: LAPIC_ADDR_OVR (address[%p])\n", (void *)(unsigned long)p->address);
		break;
	}
	case ACPI_MADT_TYPE_IO_SAPIC: {
		auto *p = (struct acpi_madt_io_sapic *)header;
		printk(KERN_DEBUG "ACPI: IOSAPIC (id[0x%x] address[%p] gsi_base[%d])\n",
		       p->id, (void *)(unsigned long)p->address, p->global_irq_base);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_SAPIC: {
		auto *p = (struct acpi_madt_local_sapic *)header;
		printk(KERN_DEBUG "ACPI: LSAPIC (acpi_id[0x%02x] lsapic_id[0x%02x] lsapic_eid[0x%02x] %s)\n",
		       p->processor_id, p->id, p->eid,
		       (p->lapic_flags & ACPI_MADT_ENABLED) ? "enabled" : "disabled");
		break;
	}
	case ACPI_MADT_TYPE_INTERRUPT_SOURCE: {
		auto *p = (struct acpi_madt_interrupt_source *)header;
		pr_info("ACPI: PLAT_INT_SRC (%s %s type[0x%x] id[0x%04x] eid[0x%x] iosapic_vector[0x%x] global_irq[0x%x]\n",
			inti_polarity(p->inti_flags), inti_trigger(p->inti_flags),
			p->type, p->id, p->eid, p->io_sapic_vector, p->global_irq);
		break;
	}
	case ACPI_MADT_TYPE_GENERIC_INTERRUPT: {
		auto *p = (struct acpi_madt_generic_interrupt *)header;
		printk(KERN_DEBUG "ACPI: GICC (acpi_id[0x%04x] address[%llx] MPIDR[0x%llx] %s)\n",
		       p->uid, (unsigned long long)p->base_address, (unsigned long long)p->arm_mpidr,
		       (p->flags & ACPI_MADT_ENABLED) ? "enabled" : "disabled");
		break;
	}
	case ACPI_MADT_TYPE_GENERIC_DISTRIBUTOR: {
		auto *p = (struct acpi_madt_generic_distributor *)header;
		printk(KERN_DEBUG "ACPI: GIC Distributor (gic_id[0x%04x] address[%llx] gsi_base[%d])\n",
		       p->gic_id, (unsigned long long)p->base_address, p->global_irq_base);
		break;
	}
	default:
		pr_warn("ACPI: Found unsupported MADT entry (type = 0x%x)\n", header->type);
		break;
	}
}

int acpi_parse_entries_array(const char *id, unsigned long table_size,
			     struct acpi_table_header *table_header,
			     struct acpi_subtable_proc *proc, int proc_num,
			     unsigned int max_entries)
{
	struct acpi_subtable_header *entry;
	unsigned long table_end;
	int count = 0;
	int errs = 0;

	if (acpi_disabled)
		return -ENODEV;
	if (!id)
		return -EINVAL;
	if (!table_size)
		return -EINVAL;
	if (!table_header) {
		pr_warn("ACPI: %4.4s not present\n", id);
		return -ENODEV;
	}

	table_end = (unsigned long)table_header + table_header->length;
	entry = (struct acpi_subtable_header *)((unsigned long)table_header + table_size);

	while ((unsigned long)entry + sizeof(struct acpi_subtable_header) < table_end) {
		if (max_entries && (unsigned int)count >= max_entries)
			break;

		for (int i = 0; i < proc_num; i++) {
			if (entry->type != proc[i].id)
				continue;
			if (!proc[i].handler || (!errs && proc[i].handler(entry, table_end))) {
				errs++;
				continue;
			}
			proc[i].count++;
			count++;
			break;
		}

		if (entry->length == 0) {
			pr_err("ACPI: [%4.4s:0x%02x] Invalid zero length\n", id, proc_num ? proc[0].id : -1);
			return -EINVAL;
		}
		entry = (struct acpi_subtable_header *)((unsigned long)entry + entry->length);
	}

	return errs ? -EINVAL : count;
}

int acpi_parse_entries(const char *id, unsigned long table_size,
		       acpi_tbl_entry_handler handler,
		       struct acpi_table_header *table_header,
		       int entry_id, unsigned int max_entries)
{
	struct acpi_subtable_proc proc = { .id = entry_id, .handler = handler, .count = 0 };

	return acpi_parse_entries_array(id, table_size, table_header, &proc, 1, max_entries);
}

static u32 acpi_table_instance(const char *id)
{
	return strncmp(id, ACPI_SIG_MADT, 4) == 0 ? (u32)acpi_apic_instance : 0;
}

int acpi_table_parse_entries_array(const char *id, unsigned long table_size,
				   struct acpi_subtable_proc *proc, int proc_num,
				   unsigned int max_entries)
{
	struct acpi_table_header *table_header = nullptr;
	acpi_size tbl_size = 0;
	int count;

	if (acpi_disabled)
		return -ENODEV;
	if (!id)
		return -EINVAL;
	if (!table_size)
		return -EINVAL;

	if (ACPI_FAILURE(acpi_get_table_with_size(id, acpi_table_instance(id), &table_header,
						  &tbl_size)))
		table_header = nullptr;
	if (!table_header) {
		pr_warn("ACPI: %4.4s not present\n", id);
		return -ENODEV;
	}
	count = acpi_parse_entries_array(id, table_size, table_header, proc, proc_num, max_entries);
	early_acpi_os_unmap_memory((char *)table_header, tbl_size);
	return count;
}

int acpi_table_parse_entries(const char *id, unsigned long table_size, int entry_id,
			     acpi_tbl_entry_handler handler, unsigned int max_entries)
{
	struct acpi_subtable_proc proc = { .id = entry_id, .handler = handler, .count = 0 };

	return acpi_table_parse_entries_array(id, table_size, &proc, 1, max_entries);
}

int acpi_table_parse_madt(enum acpi_madt_type id, acpi_tbl_entry_handler handler,
			  unsigned int max_entries)
{
	return acpi_table_parse_entries(ACPI_SIG_MADT, sizeof(struct acpi_table_madt), id,
					handler, max_entries);
}

int acpi_table_parse(const char *id, acpi_tbl_table_handler handler)
{
	struct acpi_table_header *table = nullptr;
	acpi_size tbl_size = 0;

	if (acpi_disabled)
		return -ENODEV;
	if (!id || !handler)
		return -EINVAL;

	if (ACPI_FAILURE(acpi_get_table_with_size(id, acpi_table_instance(id), &table, &tbl_size)))
		return -ENODEV;
	handler(table);
	early_acpi_os_unmap_memory(table, tbl_size);
	return 0;
}

/* ------------------------------------------------------- table upgrade */

/* Signatures a table from the initial RAM file system may carry. */
static const char table_sigs[][ACPI_NAME_SIZE + 1] = {
	"BERT", "CPEP", "ECDT", "EINJ", "ERST", "HEST", "APIC", "MSCT", "SBST",
	"SLIT", "SRAT", "ASF!", "BOOT", "DBGP", "DMAR", "HPET", "IBFT", "IVRS",
	"MCFG", "MCHI", "SLIC", "SPCR", "SPMI", "TCPA", "UEFI", "WAET", "WDAT",
	"WDDT", "WDRT", "DSDT", "FACP", "PSDT", "RSDT", "XSDT", "SSDT",
};

#define ACPI_HEADER_SIZE	sizeof(struct acpi_table_header)
/* The copy is made through early mappings of at most this much. */
#define MAP_CHUNK_SIZE		(NR_FIX_BTMAPS << PAGE_SHIFT)

struct acpi_initrd_file {
	void *data;
	size_t size;
	char name[MAX_CPIO_FILE_NAME];
};

static struct acpi_initrd_file acpi_initrd_files[ACPI_OVERRIDE_TABLES];
static const char cpio_path[] = "kernel/firmware/acpi/";

static bool acpi_upgrade_signature_known(const char *sig)
{
	for (const auto &s : table_sigs)
		if (memcmp(sig, s, ACPI_NAME_SIZE) == 0)
			return true;
	return false;
}

/* Whether one upgrade file is acceptable; reports why not. */
static bool acpi_upgrade_file_ok(const struct cpio_data *file)
{
	const struct acpi_table_header *table = (const struct acpi_table_header *)file->data;

	if (file->size < ACPI_HEADER_SIZE) {
		pr_err("ACPI: ACPI OVERRIDE: Table smaller than ACPI header [%s%s]\n",
		       cpio_path, file->name);
		return false;
	}
	if (!acpi_upgrade_signature_known(table->signature)) {
		pr_err("ACPI: ACPI OVERRIDE: Unknown signature [%s%s]\n", cpio_path, file->name);
		return false;
	}
	if (file->size != table->length) {
		pr_err("ACPI: ACPI OVERRIDE: File length does not match table length [%s%s]\n",
		       cpio_path, file->name);
		return false;
	}
	if (acpi_tb_checksum((const u8 *)file->data, table->length)) {
		pr_err("ACPI: ACPI OVERRIDE: Bad table checksum [%s%s]\n", cpio_path, file->name);
		return false;
	}
	return true;
}

void __init acpi_table_upgrade(void)
{
	void *data = (void *)initrd_start;
	size_t size = initrd_end - initrd_start;
	int no, table_nr = 0;
	u64 total_offset = 0;
	long offset = 0;

	if (!data || !size)
		return;

	for (no = 0; no < ACPI_OVERRIDE_TABLES; no++) {
		struct cpio_data file = find_cpio_data(cpio_path, (char *)data + offset,
						       size - offset, &offset);
		if (!file.data)
			break;
		data = (char *)data + offset;
		size -= offset;
		offset = 0;

		if (!acpi_upgrade_file_ok(&file))
			continue;

		const struct acpi_table_header *table = (const struct acpi_table_header *)file.data;
		pr_info("ACPI: %4.4s ACPI table found in initrd [%s%s][0x%x]\n",
			table->signature, cpio_path, file.name, table->length);
		all_tables_size += table->length;
		acpi_initrd_files[table_nr].data = file.data;
		acpi_initrd_files[table_nr].size = file.size;
		memcpy(acpi_initrd_files[table_nr].name, file.name, sizeof(file.name));
		table_nr++;
	}
	if (table_nr == 0)
		return;

	if (get_securelevel() > 0) {
		pr_notice("ACPI: ACPI: securelevel enabled, ignoring table override\n");
		return;
	}

	acpi_tables_addr = memblock_find_in_range(0, (phys_addr_t)max_pfn_mapped << PAGE_SHIFT,
						  all_tables_size, PAGE_SIZE);
	if (!acpi_tables_addr) {
		pr_warn("ACPI: Table Upgrade: could not find %u bytes of memory for the tables\n",
			all_tables_size);
		all_tables_size = 0;
		return;
	}
	memblock_reserve(acpi_tables_addr, all_tables_size);
	arch_reserve_mem_area(acpi_tables_addr, all_tables_size);

	for (no = 0; no < table_nr; no++) {
		unsigned char *src_p = (unsigned char *)acpi_initrd_files[no].data;
		phys_addr_t size = acpi_initrd_files[no].size;
		phys_addr_t slop, clen;
		char *dest_p;

		while (size) {
			phys_addr_t dest_addr = acpi_tables_addr + total_offset;

			slop = dest_addr & ~PAGE_MASK;
			clen = size;
			if (clen > MAP_CHUNK_SIZE - slop)
				clen = MAP_CHUNK_SIZE - slop;
			dest_p = (char *)early_memremap(dest_addr & PAGE_MASK, clen + slop);
			if (!dest_p)
				break;
			memcpy(dest_p + slop, src_p, clen);
			early_memunmap(dest_p, clen + slop);
			src_p += clen;
			total_offset += clen;
			size -= clen;
		}
	}
}

/* Walks the reserved copy table by table: fn(index, physical address,
 * header, ctx) returns true to stop.  A table running past the copy ends
 * it. */
typedef bool (*acpi_upgrade_fn)(int idx, u64 phys, const struct acpi_table_header *t, void *ctx);

static void acpi_upgrade_walk(acpi_upgrade_fn fn, void *ctx)
{
	u32 pos = 0;

	for (int idx = 0; pos + ACPI_HEADER_SIZE <= all_tables_size; idx++) {
		struct acpi_table_header *h;
		struct acpi_table_header hdr;

		h = (struct acpi_table_header *)acpi_os_map_memory(acpi_tables_addr + pos,
								   ACPI_HEADER_SIZE);
		if (!h)
			return;
		memcpy(&hdr, h, sizeof(hdr));
		acpi_os_unmap_memory(h, ACPI_HEADER_SIZE);
		if (hdr.length < ACPI_HEADER_SIZE || pos + hdr.length > all_tables_size) {
			pr_warn("ACPI: Table Upgrade: [%4.4s] runs past the copied tables\n",
				hdr.signature);
			return;
		}
		if (idx >= ACPI_OVERRIDE_TABLES || fn(idx, acpi_tables_addr + pos, &hdr, ctx))
			return;
		pos += hdr.length;
	}
}

static bool acpi_upgrade_test_and_set(int idx)
{
	u64 bit = 1ULL << idx;
	u64 old = __atomic_fetch_or(&acpi_initrd_installed, bit, __ATOMIC_SEQ_CST);

	return old & bit;
}

struct acpi_override_match {
	struct acpi_table_header *existing;
	acpi_physical_address *address;
	u32 *length;
};

static bool acpi_override_one(int idx, u64 phys, const struct acpi_table_header *t, void *ctx)
{
	struct acpi_override_match *m = (struct acpi_override_match *)ctx;
	struct acpi_table_header *existing = m->existing;

	if (memcmp(existing->signature, t->signature, 4) ||
	    memcmp(existing->oem_id, t->oem_id, ACPI_OEM_ID_SIZE) ||
	    memcmp(existing->oem_table_id, t->oem_table_id, ACPI_OEM_TABLE_ID_SIZE))
		return false;
	/* A matched table is used up even when it does not override. */
	if (acpi_upgrade_test_and_set(idx) || existing->oem_revision >= t->oem_revision)
		return false;
	*m->address = phys;
	*m->length = t->length;
	pr_info("ACPI: Table Upgrade: override [%4.4s-%6.6s-%8.8s]\n",
		t->signature, t->oem_id, t->oem_table_id);
	return true;
}

acpi_status acpi_os_physical_table_override(struct acpi_table_header *existing_table,
					    acpi_physical_address *address, u32 *table_length)
{
	struct acpi_override_match m = { existing_table, address, table_length };

	if (!address || !table_length)
		return AE_BAD_PARAMETER;
	*address = 0;
	*table_length = 0;
	if (!existing_table || !acpi_tables_addr)
		return AE_OK;
	acpi_upgrade_walk(acpi_override_one, &m);
	return AE_OK;
}

acpi_status acpi_os_table_override(struct acpi_table_header *existing_table,
				   struct acpi_table_header **new_table)
{
	if (!existing_table || !new_table)
		return AE_BAD_PARAMETER;
	*new_table = nullptr;
	return AE_OK;
}

static bool acpi_install_one(int idx, u64 phys, const struct acpi_table_header *t, void *ctx)
{
	if (!memcmp(t->signature, ACPI_SIG_RSDT, 4) || !memcmp(t->signature, ACPI_SIG_XSDT, 4))
		return false;
	if (acpi_upgrade_test_and_set(idx))
		return false;
	pr_info("ACPI: Table Upgrade: install [%4.4s-%6.6s-%8.8s]\n",
		t->signature, t->oem_id, t->oem_table_id);
	acpi_install_table(phys, 1);
	return false;
}

static void acpi_table_initrd_scan(void)
{
	if (acpi_tables_addr)
		acpi_upgrade_walk(acpi_install_one, nullptr);
}

int __init acpi_table_init(void)
{
	struct acpi_table_header header;

	if (acpi_verify_table_checksum) {
		pr_info("ACPI: Early table checksum verification enabled\n");
		acpi_gbl_verify_table_checksum = 1;
	} else {
		pr_info("ACPI: Early table checksum verification disabled\n");
		acpi_gbl_verify_table_checksum = 0;
	}

	if (ACPI_FAILURE(acpi_initialize_tables(initial_tables, ACPI_MAX_TABLES, 0)))
		return -EINVAL;

	acpi_table_initrd_scan();

	if (ACPI_SUCCESS(acpi_get_table_header(ACPI_SIG_MADT, 2, &header))) {
		pr_info("ACPI: BIOS bug: multiple APIC/MADT found, using %d\n", acpi_apic_instance);
		pr_warn("ACPI: If \"acpi_apic_instance=%d\" works better, please report it to the ACPI mailing list\n",
			acpi_apic_instance ? 0 : 2);
	} else {
		acpi_apic_instance = 0;
	}
	return 0;
}

static int __init acpi_parse_apic_instance(char *str)
{
	long v;

	if (!str)
		return -EINVAL;
	if (kstrtol(str, 0, &v))
		return -EINVAL;
	acpi_apic_instance = (int)v;
	pr_notice("ACPI: Shall use APIC/MADT table %d\n", acpi_apic_instance);
	return 0;
}
early_param("acpi_apic_instance", acpi_parse_apic_instance);

static int __init acpi_force_table_verification_setup(char *s)
{
	acpi_verify_table_checksum = true;
	return 0;
}
early_param("acpi_force_table_verification", acpi_force_table_verification_setup);

static int __init acpi_force_32bit_fadt_addr(char *s)
{
	pr_info("ACPI: Forcing 32 Bit FADT addresses\n");
	acpi_gbl_use32_bit_fadt_addresses = 1;
	return 0;
}
early_param("acpi_force_32bit_fadt_addr", acpi_force_32bit_fadt_addr);

KOVRA_END_DECLS
