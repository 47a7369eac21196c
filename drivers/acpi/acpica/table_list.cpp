/*
 * The table list of the firmware-table kit: the root pointer search, the
 * walk of the RSDT or XSDT into a fixed array of descriptors, the FADT's
 * own tables, and look-ups by signature and instance.
 *
 * Everything here reads firmware memory, so every length is checked before
 * it is trusted: a header is copied before its length is used, and a table
 * is mapped for exactly the length its header gives.  Descriptors keep
 * physical addresses only; a table is mapped for each caller, who releases
 * it, because the early mappings are few.
 */
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <acpi/acpixf.h>
#include <acpi/acpiosxf.h>

KOVRA_BEGIN_DECLS

u8 acpi_gbl_verify_table_checksum = 1;
u8 acpi_gbl_do_not_use_xsdt;
u8 acpi_gbl_use32_bit_fadt_addresses;
u8 acpi_gbl_copy_dsdt_locally;
u8 acpi_gbl_permanent_mmap;
struct acpi_table_fadt acpi_gbl_FADT;
u8 acpi_gbl_reduced_hardware;

struct acpi_table_list {
	struct acpi_table_desc *tables;
	u32 current_table_count;
	u32 max_table_count;
};

static struct acpi_table_list acpi_gbl_root_table_list;

/* Where the BIOS data area keeps the EBDA's segment, and the ranges the
 * root pointer may lie in. */
#define ACPI_EBDA_PTR_LOCATION		0x040E
#define ACPI_EBDA_WINDOW_SIZE		1024
#define ACPI_HI_RSDP_WINDOW_BASE	0x000E0000
#define ACPI_HI_RSDP_WINDOW_SIZE	0x00020000
#define ACPI_RSDP_SCAN_STEP		16

u8 acpi_tb_checksum(const u8 *buffer, u32 length)
{
	u8 sum = 0;

	for (u32 i = 0; i < length; i++)
		sum = (u8)(sum + buffer[i]);
	return sum;
}

static bool acpi_tb_signature_is(const char *sig, const char *want)
{
	return memcmp(sig, want, ACPI_NAME_SIZE) == 0;
}

/* A valid root pointer at rsdp, with avail bytes readable from there. */
static bool acpi_tb_validate_rsdp(const struct acpi_table_rsdp *rsdp, u32 avail)
{
	if (avail < ACPI_RSDP_CHECKSUM_LENGTH || memcmp(rsdp->signature, ACPI_SIG_RSDP, 8) != 0)
		return false;
	if (acpi_tb_checksum((const u8 *)rsdp, ACPI_RSDP_CHECKSUM_LENGTH) != 0)
		return false;
	if (rsdp->revision >= 2) {
		if (avail < ACPI_RSDP_XCHECKSUM_LENGTH ||
		    acpi_tb_checksum((const u8 *)rsdp, ACPI_RSDP_XCHECKSUM_LENGTH) != 0)
			return false;
	}
	return true;
}

static acpi_physical_address acpi_tb_scan_memory_for_rsdp(acpi_physical_address start, u32 length)
{
	const u8 *mem = (const u8 *)acpi_os_map_memory(start, length);
	acpi_physical_address found = 0;

	if (!mem)
		return 0;
	for (u32 off = 0; off + ACPI_RSDP_CHECKSUM_LENGTH <= length; off += ACPI_RSDP_SCAN_STEP) {
		if (acpi_tb_validate_rsdp((const struct acpi_table_rsdp *)(mem + off), length - off)) {
			found = start + off;
			break;
		}
	}
	acpi_os_unmap_memory((void *)mem, length);
	return found;
}

acpi_status acpi_find_root_pointer(acpi_physical_address *rsdp_address)
{
	const u8 *ptr;
	u32 seg = 0;
	acpi_physical_address found = 0;

	if (!rsdp_address)
		return AE_BAD_PARAMETER;

	ptr = (const u8 *)acpi_os_map_memory(ACPI_EBDA_PTR_LOCATION, 2);
	if (ptr) {
		seg = ptr[0] | (ptr[1] << 8);
		acpi_os_unmap_memory((void *)ptr, 2);
	}
	/* Below 1 KiB lies the interrupt table, never an EBDA. */
	if ((seg << 4) > 0x400)
		found = acpi_tb_scan_memory_for_rsdp((acpi_physical_address)seg << 4,
						     ACPI_EBDA_WINDOW_SIZE);
	if (!found)
		found = acpi_tb_scan_memory_for_rsdp(ACPI_HI_RSDP_WINDOW_BASE,
						     ACPI_HI_RSDP_WINDOW_SIZE);
	if (!found) {
		pr_err("ACPI: A valid RSDP was not found\n");
		return AE_NOT_FOUND;
	}
	*rsdp_address = found;
	return AE_OK;
}

static void acpi_tb_print_table_header(acpi_physical_address address,
				       const struct acpi_table_header *h)
{
	pr_info("ACPI: %-4.4s 0x%016llX %06X (v%02d %-6.6s %-8.8s %08X %-4.4s %08X)\n",
		h->signature, (unsigned long long)address, h->length, h->revision,
		h->oem_id, h->oem_table_id, h->oem_revision, h->asl_compiler_id,
		h->asl_compiler_revision);
}

/* Copies the header at address; AE_INVALID_TABLE_LENGTH when its length
 * cannot even hold the header. */
static acpi_status acpi_tb_read_header(acpi_physical_address address, struct acpi_table_header *out)
{
	void *h = acpi_os_map_memory(address, sizeof(*out));

	if (!h)
		return AE_NO_MEMORY;
	memcpy(out, h, sizeof(*out));
	acpi_os_unmap_memory(h, sizeof(*out));
	if (out->length < sizeof(*out)) {
		pr_warn("ACPI: Invalid table length 0x%X in %4.4s at 0x%llX\n", out->length,
			out->signature, (unsigned long long)address);
		return AE_INVALID_TABLE_LENGTH;
	}
	return AE_OK;
}

static acpi_status acpi_tb_verify_checksum(acpi_physical_address address,
					   const struct acpi_table_header *h)
{
	const u8 *t = (const u8 *)acpi_os_map_memory(address, h->length);
	u8 sum;

	if (!t)
		return AE_NO_MEMORY;
	sum = acpi_tb_checksum(t, h->length);
	acpi_os_unmap_memory((void *)t, h->length);
	if (sum) {
		pr_warn("ACPI: Incorrect checksum in table [%4.4s] - 0x%02X, should be 0x%02X\n",
			h->signature, h->checksum, (u8)(h->checksum - sum));
		return AE_BAD_CHECKSUM;
	}
	return AE_OK;
}

static acpi_status acpi_tb_install_table(acpi_physical_address address, bool allow_override)
{
	struct acpi_table_list *list = &acpi_gbl_root_table_list;
	struct acpi_table_header h;
	struct acpi_table_desc *desc;
	acpi_status status;

	if (!address)
		return AE_BAD_PARAMETER;
	status = acpi_tb_read_header(address, &h);
	if (ACPI_FAILURE(status))
		return status;
	/* The FACS carries no checksum. */
	if (acpi_gbl_verify_table_checksum && !acpi_tb_signature_is(h.signature, ACPI_SIG_FACS)) {
		status = acpi_tb_verify_checksum(address, &h);
		if (ACPI_FAILURE(status))
			return status;
	}
	if (allow_override) {
		struct acpi_table_header *logical = nullptr;
		acpi_physical_address new_address = 0;
		u32 new_length = 0;

		(void)acpi_os_table_override(&h, &logical);
		acpi_os_physical_table_override(&h, &new_address, &new_length);
		if (new_address && new_length) {
			struct acpi_table_header nh;

			status = acpi_tb_read_header(new_address, &nh);
			if (ACPI_SUCCESS(status)) {
				address = new_address;
				h = nh;
			}
		}
	}
	if (list->current_table_count >= list->max_table_count) {
		pr_err("ACPI: Too many tables, [%4.4s] not installed\n", h.signature);
		return AE_LIMIT;
	}
	desc = &list->tables[list->current_table_count++];
	memset(desc, 0, sizeof(*desc));
	desc->address = address;
	desc->length = h.length;
	memcpy(desc->signature.ascii, h.signature, ACPI_NAME_SIZE);
	desc->flags = ACPI_TABLE_ORIGIN_INTERNAL_PHYSICAL;
	acpi_tb_print_table_header(address, &h);
	return AE_OK;
}

static const struct acpi_table_desc *acpi_tb_find(const char *signature, u32 instance)
{
	struct acpi_table_list *list = &acpi_gbl_root_table_list;
	u32 seen = 0;

	for (u32 i = 0; i < list->current_table_count; i++) {
		if (!acpi_tb_signature_is(list->tables[i].signature.ascii, signature))
			continue;
		if (++seen < instance)
			continue;
		return &list->tables[i];
	}
	return nullptr;
}

/* The FADT is kept as a copy: firmware writes by the kit go through its
 * registers, never through the table.  Its DSDT and FACS join the list. */
static void acpi_tb_parse_fadt(void)
{
	const struct acpi_table_desc *d = acpi_tb_find(ACPI_SIG_FADT, 1);
	struct acpi_table_fadt *f;
	u32 len;

	memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
	if (!d)
		return;
	f = (struct acpi_table_fadt *)acpi_os_map_memory(d->address, d->length);
	if (!f)
		return;
	len = d->length < sizeof(acpi_gbl_FADT) ? d->length : (u32)sizeof(acpi_gbl_FADT);
	memcpy(&acpi_gbl_FADT, f, len);
	acpi_os_unmap_memory(f, d->length);
	acpi_gbl_reduced_hardware = (acpi_gbl_FADT.flags & ACPI_FADT_HW_REDUCED) ? 1 : 0;

	u64 dsdt = acpi_gbl_FADT.dsdt;
	if (len >= offsetof(struct acpi_table_fadt, Xdsdt) + 8 && acpi_gbl_FADT.Xdsdt &&
	    !(acpi_gbl_use32_bit_fadt_addresses && dsdt))
		dsdt = acpi_gbl_FADT.Xdsdt;
	u64 facs = acpi_gbl_FADT.facs;
	if (len >= offsetof(struct acpi_table_fadt, Xfacs) + 8 && acpi_gbl_FADT.Xfacs &&
	    !(acpi_gbl_use32_bit_fadt_addresses && facs))
		facs = acpi_gbl_FADT.Xfacs;
	if (dsdt)
		acpi_tb_install_table(dsdt, true);
	if (facs)
		acpi_tb_install_table(facs, false);
}

static acpi_status acpi_tb_parse_root_table(acpi_physical_address rsdp_address)
{
	struct acpi_table_rsdp *rsdp;
	struct acpi_table_header h;
	acpi_physical_address address;
	u32 entry_size;
	const u8 *table;
	acpi_status status;

	rsdp = (struct acpi_table_rsdp *)acpi_os_map_memory(rsdp_address, sizeof(*rsdp));
	if (!rsdp)
		return AE_NO_MEMORY;
	pr_info("ACPI: RSDP 0x%016llX %06X (v%02d %-6.6s)\n", (unsigned long long)rsdp_address,
		rsdp->revision >= 2 ? rsdp->length : ACPI_RSDP_CHECKSUM_LENGTH, rsdp->revision,
		rsdp->oem_id);
	if (rsdp->revision > 1 && rsdp->xsdt_physical_address && !acpi_gbl_do_not_use_xsdt) {
		address = rsdp->xsdt_physical_address;
		entry_size = 8;
	} else {
		address = rsdp->rsdt_physical_address;
		entry_size = 4;
	}
	acpi_os_unmap_memory(rsdp, sizeof(*rsdp));

	status = acpi_tb_read_header(address, &h);
	if (ACPI_FAILURE(status))
		return status;
	acpi_tb_print_table_header(address, &h);
	table = (const u8 *)acpi_os_map_memory(address, h.length);
	if (!table)
		return AE_NO_MEMORY;
	/* The root table is always checked: a bad one lists garbage. */
	if (acpi_tb_checksum(table, h.length) != 0) {
		pr_warn("ACPI: Incorrect checksum in table [%4.4s]\n", h.signature);
		acpi_os_unmap_memory((void *)table, h.length);
		return AE_BAD_CHECKSUM;
	}

	u32 count = (h.length - (u32)sizeof(h)) / entry_size;
	for (u32 i = 0; i < count; i++) {
		const u8 *e = table + sizeof(h) + (size_t)i * entry_size;
		u64 entry = 0;

		memcpy(&entry, e, entry_size);
		if (!entry)
			continue;
		acpi_tb_install_table(entry, true);
	}
	acpi_os_unmap_memory((void *)table, h.length);
	acpi_tb_parse_fadt();
	return AE_OK;
}

acpi_status acpi_initialize_tables(struct acpi_table_desc *initial_table_array,
				   u32 initial_table_count, u8 allow_resize)
{
	acpi_physical_address rsdp_address;

	/* There is no allocator behind this list: it never grows. */
	if (!initial_table_array || !initial_table_count || allow_resize)
		return AE_SUPPORT;
	memset(initial_table_array, 0, sizeof(*initial_table_array) * initial_table_count);
	acpi_gbl_root_table_list.tables = initial_table_array;
	acpi_gbl_root_table_list.max_table_count = initial_table_count;
	acpi_gbl_root_table_list.current_table_count = 0;
	memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
	acpi_gbl_reduced_hardware = 0;

	rsdp_address = acpi_os_get_root_pointer();
	if (!rsdp_address)
		return AE_NOT_FOUND;
	return acpi_tb_parse_root_table(rsdp_address);
}

acpi_status acpi_install_table(acpi_physical_address address, u8 physical)
{
	if (!physical)
		return AE_SUPPORT;
	if (!acpi_gbl_root_table_list.tables)
		return AE_NO_ACPI_TABLES;
	return acpi_tb_install_table(address, false);
}

acpi_status acpi_get_table_with_size(const char *signature, u32 instance,
				     struct acpi_table_header **out_table, acpi_size *tbl_size)
{
	const struct acpi_table_desc *d;
	void *t;

	if (!signature || !out_table)
		return AE_BAD_PARAMETER;
	d = acpi_tb_find(signature, instance);
	if (!d)
		return AE_NOT_FOUND;
	t = acpi_os_map_memory(d->address, d->length);
	if (!t)
		return AE_NO_MEMORY;
	*out_table = (struct acpi_table_header *)t;
	if (tbl_size)
		*tbl_size = d->length;
	return AE_OK;
}

acpi_status acpi_get_table(const char *signature, u32 instance, struct acpi_table_header **out_table)
{
	return acpi_get_table_with_size(signature, instance, out_table, nullptr);
}

acpi_status acpi_get_table_header(const char *signature, u32 instance,
				  struct acpi_table_header *out_table_header)
{
	const struct acpi_table_desc *d;

	if (!signature || !out_table_header)
		return AE_BAD_PARAMETER;
	d = acpi_tb_find(signature, instance);
	if (!d)
		return AE_NOT_FOUND;
	return acpi_tb_read_header(d->address, out_table_header);
}

acpi_status acpi_get_table_by_index(u32 table_index, struct acpi_table_header **out_table)
{
	const struct acpi_table_desc *d;
	void *t;

	if (!out_table || table_index >= acpi_gbl_root_table_list.current_table_count)
		return AE_BAD_PARAMETER;
	d = &acpi_gbl_root_table_list.tables[table_index];
	t = acpi_os_map_memory(d->address, d->length);
	if (!t)
		return AE_NO_MEMORY;
	*out_table = (struct acpi_table_header *)t;
	return AE_OK;
}

KOVRA_END_DECLS
