/* The real-mode trampoline below 1 MiB: where secondary processors start,
 * and the values it needs to reach the 64-bit entry. */
#ifndef ASM_REALMODE_H
#define ASM_REALMODE_H

#include <kovra/types.h>

/* The copy's header: blob offsets before relocation, physical addresses
 * after it (machine_real_restart_seg excepted). */
struct real_mode_header {
	u32 text_start;
	u32 ro_end;
	u32 trampoline_start;
	u32 trampoline_status;
	u32 trampoline_header;
	u32 trampoline_pgd;
	u32 wakeup_start;
	u32 wakeup_header;
	u32 machine_real_restart_asm;
	u32 machine_real_restart_seg;
};
static_assert(sizeof(struct real_mode_header) == 40);

struct trampoline_header {
	u64 start;
	u64 efer;
	u32 cr4;
} __attribute__((packed));
static_assert(sizeof(struct trampoline_header) == 20);

KOVRA_BEGIN_DECLS
/* The direct-map address of the copy; null until memory was reserved. */
extern struct real_mode_header *real_mode_header;
/* The blob as linked (offset 0) and its relocation list. */
extern unsigned char real_mode_blob[];
extern unsigned char real_mode_blob_end[];
extern const u32 real_mode_relocs[];

void reserve_real_mode(void);
void set_real_mode_mem(phys_addr_t mem, size_t size);
/* Copies a blob of size bytes to base (whose physical address is phys)
 * and applies its relocation list: the part of init_real_mode that needs
 * no page tables. */
void setup_real_mode_copy(unsigned char *base, u32 phys, const unsigned char *blob,
			  size_t size, const u32 *relocs);
int init_real_mode(void);
KOVRA_END_DECLS

#endif
