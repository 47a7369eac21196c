/* The security framework's services used outside it. */
#ifndef KOVRA_SECURITY_H
#define KOVRA_SECURITY_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
struct timespec;
struct timezone;

/* The security level: above 0, boot-time firmware overrides are refused. */
int get_securelevel(void);
/* May the current task set the time (and the zone)?  0 or -EPERM. */
int security_settime64(const struct timespec *ts, const struct timezone *tz);
KOVRA_END_DECLS

#endif
