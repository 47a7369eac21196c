/* The legacy 8259A interrupt controller pair and its edge/level control
 * register. */
#ifndef ASM_I8259_H
#define ASM_I8259_H

#include <kovra/types.h>

/* A legacy PIC driver; the first field is its number of interrupts. */
struct legacy_pic {
	int nr_legacy_irqs;
};

KOVRA_BEGIN_DECLS
extern struct legacy_pic *legacy_pic;
/* A PIC without interrupts, for platforms that have none. */
extern struct legacy_pic null_legacy_pic;
/* The legacy PIC's number of interrupts. */
int nr_legacy_irqs(void);
/* Marks a legacy interrupt level-triggered in the ELCR. */
void elcr_set_level_irq(unsigned int irq);
KOVRA_END_DECLS

#endif
