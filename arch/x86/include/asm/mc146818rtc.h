/* The CMOS memory of the PC real-time clock: an index port and a data
 * port, shared by every user under rtc_lock. */
#ifndef ASM_MC146818RTC_H
#define ASM_MC146818RTC_H

#include <kovra/types.h>
#include <kovra/spinlock.h>

#define RTC_PORT(x) (0x70 + (x))

/* Clock registers. */
#define RTC_FREQ_SELECT	10
#define		RTC_RATE_SELECT	0x0F
#define RTC_CONTROL	11
#define		RTC_PIE		0x40	/* periodic interrupt enable */
#define RTC_INTR_FLAGS	12
#define		RTC_PF		0x40	/* periodic interrupt flag */

KOVRA_BEGIN_DECLS
extern spinlock_t rtc_lock;

/* Raw register access; the caller holds rtc_lock where it matters. */
unsigned char rtc_cmos_read(unsigned char addr);
void rtc_cmos_write(unsigned char val, unsigned char addr);
KOVRA_END_DECLS

#endif
