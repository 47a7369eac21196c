/* The High Precision Event Timer: a memory-mapped counter with several
 * comparators, used as clocksource, global tick device, per-CPU tick
 * devices for CPUs whose local timer stops, and as the RTC's interrupt
 * source when it takes over IRQ 8. */
#ifndef ASM_HPET_H
#define ASM_HPET_H

#include <kovra/types.h>
#include <kovra/irqreturn.h>

/* Register offsets in the 1 KiB window. */
#define HPET_ID			0x000
#define HPET_PERIOD		0x004
#define HPET_CFG		0x010
#define HPET_STATUS		0x020
#define HPET_COUNTER		0x0f0
#define HPET_Tn_CFG(n)		(0x100 + 0x20 * (n))
#define HPET_Tn_CMP(n)		(0x108 + 0x20 * (n))
#define HPET_Tn_ROUTE(n)	(0x110 + 0x20 * (n))
#define HPET_T1_CFG		HPET_Tn_CFG(1)
#define HPET_T1_CMP		HPET_Tn_CMP(1)
#define HPET_MMAP_SIZE		1024

#define HPET_ID_NUMBER		0x00001f00
#define HPET_ID_NUMBER_SHIFT	8
#define HPET_ID_LEGSUP		0x00008000

#define HPET_CFG_ENABLE		0x001
#define HPET_CFG_LEGACY		0x002

#define HPET_TN_LEVEL		0x0002
#define HPET_TN_ENABLE		0x0004
#define HPET_TN_PERIODIC	0x0008
#define HPET_TN_PERIODIC_CAP	0x0010
#define HPET_TN_64BIT_CAP	0x0020
#define HPET_TN_SETVAL		0x0040
#define HPET_TN_32BIT		0x0100
#define HPET_TN_ROUTE		0x3e00
#define HPET_TN_ROUTE_SHIFT	9
#define HPET_TN_FSB		0x4000
#define HPET_TN_FSB_CAP		0x8000

/* Counter periods outside 10 MHz..10 GHz are firmware garbage. */
#define HPET_MIN_PERIOD		100000UL
#define HPET_MAX_PERIOD		100000000UL
/* A comparator this close to the counter may already have been passed. */
#define HPET_MIN_CYCLES		128
#define HPET_MIN_PROG_DELTA	(HPET_MIN_CYCLES + (HPET_MIN_CYCLES >> 1))

/* Flags of an MSI timer record. */
#define HPET_DEV_USED_BIT	2
#define HPET_DEV_USED		0x4
#define HPET_DEV_VALID		0x8
#define HPET_DEV_FSB_CAP	0x1000
#define HPET_DEV_PERI_CAP	0x2000

/* The RTC emulation raises one interrupt at a time (the count in the
 * flag word's bits 8 and up); the kinds are the MC146818's flags. */
#define RTC_NUM_INTS		1

struct clocksource;
struct clock_event_device;
struct irq_domain;
struct msi_msg;
struct irq_data;
struct hpet_dev;

typedef void (*rtc_irq_handler)(int interrupt, void *cookie);

KOVRA_BEGIN_DECLS
/* Physical base from the firmware table, 0 without an HPET. */
extern u64 hpet_address;
extern u8 hpet_blockid;
extern unsigned long hpet_freq;
extern bool boot_hpet_disable;
/* Set by "hpet=force": use an HPET the firmware described badly. */
extern int hpet_force_user;
extern u8 hpet_msi_disable;
extern bool hpet_legacy_int_enabled;

int hpet_enable(void);
void hpet_disable(void);
int is_hpet_enabled(void);
unsigned int hpet_readl(unsigned int a);
void hpet_restart_counter(void);
void hpet_resume_counter(struct clocksource *cs);
irqreturn_t hpet_interrupt_handler(int irq, void *data);
void hpet_msi_unmask(struct irq_data *data);
void hpet_msi_mask(struct irq_data *data);
void hpet_msi_write(struct hpet_dev *hdev, struct msi_msg *msg);
void hpet_msi_read(struct hpet_dev *hdev, struct msi_msg *msg);
/* The HPET's MSI interrupt domain and an interrupt of one of its timers,
 * from the interrupt-controller code. */
struct irq_domain *hpet_create_irq_domain(int hpet_id);
int hpet_assign_irq(struct irq_domain *domain, struct hpet_dev *dev, int dev_num);
/* An HPET a chipset quirk found although the firmware did not list it,
 * and the quirk's fix-up after resume. */
extern unsigned long force_hpet_address;
void force_hpet_resume(void);

/* Whether an HPET counter period in femtoseconds is plausible. */
bool hpet_period_valid(unsigned long period);
/* The comparator verdict of a next-event request: -ETIME when the
 * counter had already come within HPET_MIN_CYCLES of (or passed) cmp. */
int hpet_next_event_result(u32 cmp, u32 now);

/* RTC interrupt emulation on timer 1. */
int hpet_mask_rtc_irq_bit(unsigned long bit_mask);
int hpet_set_rtc_irq_bit(unsigned long bit_mask);
int hpet_set_alarm_time(unsigned char hrs, unsigned char min, unsigned char sec);
int hpet_set_periodic_freq(unsigned long freq);
int hpet_rtc_dropped_irq(void);
int hpet_rtc_timer_init(void);
irqreturn_t hpet_rtc_interrupt(int irq, void *dev_id);
int hpet_register_irq_handler(rtc_irq_handler handler);
void hpet_unregister_irq_handler(rtc_irq_handler handler);
KOVRA_END_DECLS

#endif
