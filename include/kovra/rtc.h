/* The real-time-clock class: what the rest of the kernel asks of it. */
#ifndef KOVRA_RTC_H
#define KOVRA_RTC_H

#include <kovra/types.h>
#include <kovra/time64.h>

KOVRA_BEGIN_DECLS
/* Writes the system time into the RTC chosen for NTP; 0 or an error
 * (-ENODEV when there is none). */
int rtc_set_ntp_time(struct timespec now);
KOVRA_END_DECLS

#endif
