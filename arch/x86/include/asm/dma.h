/* The legacy ISA DMA controller pair: which of its eight channels is
 * claimed, and the lock drivers hold while programming it. */
#ifndef ASM_X86_DMA_H
#define ASM_X86_DMA_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>

#define MAX_DMA_CHANNELS 8
/* The ISA DMA limit of 16 MiB, in 4 KiB pages. */
#define MAX_DMA_PFN 0x1000UL

KOVRA_BEGIN_DECLS
extern spinlock_t dma_spin_lock;
/* 0, -EINVAL (no such channel) or -EBUSY (claimed; the cascade channel 4
 * always is). */
int request_dma(unsigned int dmanr, const char *device_id);
void free_dma(unsigned int dmanr);
unsigned long claim_dma_lock(void);
void release_dma_lock(unsigned long flags);
KOVRA_END_DECLS

#endif
