/* Memory type range registers. */
#ifndef ASM_X86_MTRR_H
#define ASM_X86_MTRR_H

#include <kovra/types.h>

/* Memory types of the range registers; no type at all where none applies. */
#define MTRR_TYPE_WRBACK	6
#define MTRR_TYPE_INVALID	0xff

KOVRA_BEGIN_DECLS
/* Copies the boot processor's ranges to a processor being brought up. */
void mtrr_ap_init(void);
/* Bring-up: the boot processor's ranges are saved before a start, and
 * while several processors come up together their copies wait for
 * mtrr_aps_init to be done at once. */
void mtrr_save_state(void);
void set_mtrr_aps_delayed_init(void);
void mtrr_aps_init(void);
/* The memory type the firmware set for a physical range. */
u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform);
KOVRA_END_DECLS

#endif
