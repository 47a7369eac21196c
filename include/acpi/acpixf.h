/* The table half of the firmware-table kit: the root pointer, the walk of
 * the RSDT or XSDT into a fixed array of table descriptors, checksums,
 * table look-up by signature and instance, and installation of further
 * tables.  Operations return a kit status. */
#ifndef ACPI_ACPIXF_H
#define ACPI_ACPIXF_H

#include <kovra/types.h>
#include <acpi/actbl.h>

typedef u32 acpi_status;
typedef u64 acpi_physical_address;
typedef u64 acpi_size;
typedef void *acpi_handle;

#define AE_OK			0x0000
#define AE_ERROR		0x0001
#define AE_NO_ACPI_TABLES	0x0002
#define AE_NO_MEMORY		0x0004
#define AE_NOT_FOUND		0x0005
#define AE_TYPE			0x0008
#define AE_NULL_OBJECT		0x0009
#define AE_SUPPORT		0x000F
#define AE_LIMIT		0x0010
#define AE_TIME			0x0011
#define AE_ALREADY_EXISTS	0x0007
#define AE_ALREADY_ACQUIRED	0x0013
#define AE_NOT_ACQUIRED		0x0014
#define AE_BAD_PARAMETER	0x1001
#define AE_BAD_SIGNATURE	0x2001
#define AE_BAD_HEADER		0x2002
#define AE_BAD_CHECKSUM		0x2003
#define AE_INVALID_TABLE_LENGTH	0x2008
#define AE_BAD_ADDRESS		0x1009
#define AE_CTRL_SKIP		0x400B

#define ACPI_SUCCESS(s)		((s) == AE_OK)
#define ACPI_FAILURE(s)		((s) != AE_OK)

/* Where a descriptor's table lives. */
#define ACPI_TABLE_ORIGIN_EXTERNAL_VIRTUAL	0
#define ACPI_TABLE_ORIGIN_INTERNAL_PHYSICAL	1

struct acpi_table_desc {
	acpi_physical_address address;
	struct acpi_table_header *pointer;
	u32 length;
	union {
		char ascii[4];
		u32 integer;
	} signature;
	u16 owner_id;
	u8 flags;
};

KOVRA_BEGIN_DECLS

/* Switches. */
extern u8 acpi_gbl_verify_table_checksum;
extern u8 acpi_gbl_do_not_use_xsdt;
extern u8 acpi_gbl_use32_bit_fadt_addresses;
extern u8 acpi_gbl_copy_dsdt_locally;
extern u8 acpi_gbl_permanent_mmap;
/* The FADT as found (zero-filled beyond the firmware's length), and whether
 * it describes a hardware-reduced platform. */
extern struct acpi_table_fadt acpi_gbl_FADT;
extern u8 acpi_gbl_reduced_hardware;

/* Sets up the descriptor array (no resizing is supported: allow_resize must
 * be false), finds the root pointer and installs every table the root table
 * lists, the FADT's DSDT as well. */
acpi_status acpi_initialize_tables(struct acpi_table_desc *initial_table_array,
				   u32 initial_table_count, u8 allow_resize);
/* Installs one more table found at a physical address. */
acpi_status acpi_install_table(acpi_physical_address address, u8 physical);
/* Instance counts from 1 (0 also means the first).  The table is mapped for
 * the caller, who releases it with early_acpi_os_unmap_memory(table, size). */
acpi_status acpi_get_table_with_size(const char *signature, u32 instance,
				     struct acpi_table_header **out_table, acpi_size *tbl_size);
acpi_status acpi_get_table(const char *signature, u32 instance, struct acpi_table_header **out_table);
/* Copies the header of the instance into out_table_header. */
acpi_status acpi_get_table_header(const char *signature, u32 instance,
				  struct acpi_table_header *out_table_header);
acpi_status acpi_get_table_by_index(u32 table_index, struct acpi_table_header **out_table);
/* Searches the EBDA's first KiB, then 0xE0000-0xFFFFF. */
acpi_status acpi_find_root_pointer(acpi_physical_address *rsdp_address);
/* The byte sum of a buffer (0 for a valid table). */
u8 acpi_tb_checksum(const u8 *buffer, u32 length);

KOVRA_END_DECLS

#endif
