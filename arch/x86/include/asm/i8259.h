/* The legacy 8259A pair behind one operation table, or a null table on
 * machines without it. */
#ifndef ASM_X86_I8259_H
#define ASM_X86_I8259_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>

struct irq_chip;

#define PIC_MASTER_CMD	0x20
#define PIC_MASTER_IMR	0x21
#define PIC_SLAVE_CMD	0xa0
#define PIC_SLAVE_IMR	0xa1
#define PIC_ELCR1	0x4d0
#define PIC_ELCR2	0x4d1
/* The master's input the slave is wired to. */
#define PIC_CASCADE_IR	2

struct legacy_pic {
	int nr_legacy_irqs;
	const struct irq_chip *chip;
	void (*mask)(unsigned int irq);
	void (*unmask)(unsigned int irq);
	void (*mask_all)(void);
	void (*restore_mask)(void);
	void (*init)(int auto_eoi);
	int (*probe)(void);
	int (*irq_pending)(unsigned int irq);
	void (*make_irq)(unsigned int irq);
};

KOVRA_BEGIN_DECLS
extern struct legacy_pic *legacy_pic;
extern struct legacy_pic default_legacy_pic;
extern struct legacy_pic null_legacy_pic;
extern struct irq_chip i8259A_chip;
extern raw_spinlock_t i8259A_lock;
extern unsigned int cached_irq_mask;
extern int i8259A_auto_eoi;
/* The legacy PIC's number of interrupts. */
int nr_legacy_irqs(void);
/* Marks a legacy interrupt level-triggered in the ELCR. */
void elcr_set_level_irq(unsigned int irq);
KOVRA_END_DECLS

#endif
