/* The CMOS memory of the PC real-time clock: an index port and a data
 * port, shared by every user under rtc_lock. */
#ifndef ASM_MC146818RTC_H
#define ASM_MC146818RTC_H

#include <kovra/types.h>
#include <kovra/spinlock.h>
#include <kovra/time64.h>

#define RTC_PORT(x) (0x70 + (x))
#define RTC_IRQ 8

/* Clock registers, in BCD as the chip reports them. */
#define RTC_SECONDS		0x00
#define RTC_MINUTES		0x02
#define RTC_HOURS		0x04
#define RTC_DAY_OF_MONTH	0x07
#define RTC_MONTH		0x08
#define RTC_YEAR		0x09
#define RTC_FREQ_SELECT	10	/* register A */
#define		RTC_UIP		0x80	/* update in progress */
#define		RTC_RATE_SELECT	0x0F
#define RTC_CONTROL	11	/* register B */
#define		RTC_PIE		0x40	/* periodic interrupt enable */
#define		RTC_AIE		0x20	/* alarm interrupt enable */
#define		RTC_UIE		0x10	/* update-ended interrupt enable */
#define		RTC_DM_BINARY	0x04	/* values in binary, not BCD */
#define		RTC_24H		0x02	/* 24-hour mode */
#define RTC_INTR_FLAGS	12	/* register C */
#define		RTC_IRQF	0x80	/* an interrupt is requested */
#define		RTC_PF		0x40	/* periodic interrupt flag */
#define		RTC_AF		0x20	/* alarm */
#define		RTC_UF		0x10	/* update ended */

/* One reading of the clock registers; the century only when the firmware
 * named a century register. */
struct cmos_time_regs {
	unsigned char sec, min, hour, mday, mon, year, century;
	bool century_valid;
};

KOVRA_BEGIN_DECLS
extern spinlock_t rtc_lock;

/* Raw register access; the caller holds rtc_lock where it matters. */
unsigned char rtc_cmos_read(unsigned char addr);
void rtc_cmos_write(unsigned char val, unsigned char addr);
/* Seconds since the epoch of a BCD reading; without a century register
 * the year lies in 2000-2099. */
time64_t cmos_regs_to_time64(const struct cmos_time_regs *r);
KOVRA_END_DECLS

#endif
