/* The MC146818 real-time clock chip as its driver offers it: the chip's
 * time.  The register layout is the platform's (asm/mc146818rtc.h). */
#ifndef KOVRA_MC146818RTC_H
#define KOVRA_MC146818RTC_H

#include <kovra/types.h>
#include <asm/mc146818rtc.h>

struct rtc_time;

KOVRA_BEGIN_DECLS
/* Reads the chip's time, waiting out an update. */
unsigned int mc146818_get_time(struct rtc_time *time);
/* Sets the chip's time; 0 or a negative error. */
int mc146818_set_time(struct rtc_time *time);
KOVRA_END_DECLS

#endif
