/* Security framework, capabilities, keys and audit: the parts that are not
 * built yet. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/security.h>
#include <kovra/capability.h>

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

void key_init(void) {}

int security_init(void) { return 0; }

void integrity_load_keys(void) {}

void set_securelevel(int level) {}

/* The level is never raised yet. */
int get_securelevel(void) { return 0; }

/* Setting the time needs CAP_SYS_TIME, which nobody holds yet. */
int security_settime64(const struct timespec *ts, const struct timezone *tz)
{
	return capable(CAP_SYS_TIME) ? 0 : -EPERM;
}

KOVRA_END_DECLS
