/* The MP configuration table reader: finding the floating pointer, reading
 * and checking the table, the default configurations, and rewriting the
 * table's interrupt sources at the end of start-up. */
#ifndef ASM_MPSPEC_H
#define ASM_MPSPEC_H

#include <kovra/types.h>
#include <asm/mpspec_def.h>

KOVRA_BEGIN_DECLS

/* An MP configuration (table or ACPI's) was found. */
extern int smp_found_config;
/* The MP table says the system boots in PIC mode. */
extern int pic_mode;
extern struct mpf_intel *mpf_found;
extern int enable_update_mptable;
extern unsigned long mpc_new_length;
extern unsigned long mpc_new_phys;

int smp_scan_config(unsigned long base, unsigned long length);
int smp_check_mpc(struct mpc_table *mpc, char *oem, char *str);
int mpf_checksum(unsigned char *mp, int len);
unsigned long get_mpc_size(unsigned long physptr);
void construct_default_ioirq_mptable(int mpc_default_type);
void early_reserve_e820_mpc_new(void);
/* At the end of start-up: writes PCI interrupt sources back into the
 * table ("update_mptable", "alloc_mptable"). */
int update_mp_table(void);

KOVRA_END_DECLS

#endif
