/* Self-test helper: a console that keeps what is printed while capturing,
 * so that a test can look for the messages the code under test logs. */
#ifndef KOVRA_TESTS_KERNEL_LOG_CAPTURE_H
#define KOVRA_TESTS_KERNEL_LOG_CAPTURE_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Everything printed since capturing started or was last cleared. */
extern char kt_log_text[8192];
/* Starts (cleared) or stops capturing. */
void kt_capture(bool on);
void kt_log_clear(void);
KOVRA_END_DECLS

#endif
