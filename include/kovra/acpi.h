/* The firmware-table layer used before the interpreter runs: start-up of
 * the tables, table upgrade from the initial RAM file system, and parsing
 * of tables and of their subtables (the MADT's above all). */
#ifndef KOVRA_ACPI_H
#define KOVRA_ACPI_H

#include <kovra/types.h>
#include <acpi/acpixf.h>
#include <asm/acpi.h>

/* Called with the subtable and the table's end address; 0 means taken. */
typedef int (*acpi_tbl_entry_handler)(struct acpi_subtable_header *header, const unsigned long end);
typedef int (*acpi_tbl_table_handler)(struct acpi_table_header *table);

struct acpi_subtable_proc {
	int id;
	acpi_tbl_entry_handler handler;
	int count;
};

/* Upgrade tables accepted from the initial RAM file system. */
#define ACPI_MAX_TABLES		128
#define ACPI_OVERRIDE_TABLES	64

/* A subtable whose fixed part runs past the table end or whose length is
 * below its fixed size. */
#define BAD_MADT_ENTRY(entry, end) \
	(!(entry) || (unsigned long)(entry) + sizeof(*(entry)) > (end) || \
	 ((struct acpi_subtable_header *)(entry))->length < sizeof(*(entry)))

struct acpi_object_list;

struct device;
struct device_driver;

KOVRA_BEGIN_DECLS

extern int acpi_apic_instance;
extern bool acpi_verify_table_checksum;
/* Bit i: upgrade table i has been installed or consumed by an override. */
extern u64 acpi_initrd_installed;
extern u32 all_tables_size;
extern u64 acpi_tables_addr;

void acpi_table_upgrade(void);
[[nodiscard]] int acpi_table_init(void);
int acpi_table_parse(const char *id, acpi_tbl_table_handler handler);
int acpi_parse_entries_array(const char *id, unsigned long table_size,
			     struct acpi_table_header *table_header,
			     struct acpi_subtable_proc *proc, int proc_num,
			     unsigned int max_entries);
int acpi_parse_entries(const char *id, unsigned long table_size,
		       acpi_tbl_entry_handler handler,
		       struct acpi_table_header *table_header,
		       int entry_id, unsigned int max_entries);
int acpi_table_parse_entries_array(const char *id, unsigned long table_size,
				   struct acpi_subtable_proc *proc, int proc_num,
				   unsigned int max_entries);
int acpi_table_parse_entries(const char *id, unsigned long table_size, int entry_id,
			     acpi_tbl_entry_handler handler, unsigned int max_entries);
int acpi_table_parse_madt(enum acpi_madt_type id, acpi_tbl_entry_handler handler,
			  unsigned int max_entries);
void acpi_table_print_madt_entry(struct acpi_subtable_header *header);

/* Not built yet: the firmware blacklist. */
int acpi_blacklisted(void);
/* Resets through the firmware's reset register; returns when it cannot. */
void acpi_reboot(void);
/* Not built yet: tells PCI interrupt links not to share the SCI's IRQ. */
void acpi_penalize_sci_irq(int irq, int trigger, int polarity);

/* The namespace's services (not built yet) that processor and IO-APIC
 * hot-plug use. */
void acpi_processor_set_pdc(acpi_handle handle);
int acpi_get_node(acpi_handle handle);
int acpi_get_ioapic_id(acpi_handle handle, u32 gsi_base, u64 *phys_addr);
acpi_status acpi_evaluate_integer(acpi_handle handle, const char *pathname,
				  struct acpi_object_list *arguments, unsigned long long *data);
__printf(3, 4) void acpi_handle_printk(const char *level, acpi_handle handle, const char *fmt, ...);

/* Whether drv's ACPI identifier table matches dev's ACPI companion. */
bool acpi_driver_match_device(struct device *dev, const struct device_driver *drv);
/* Attaches dev to its ACPI power domain: 0, or an error when it has none. */
int acpi_dev_pm_attach(struct device *dev, bool power_on);
KOVRA_END_DECLS

#endif
