/* Log readers that leave the consoles alone: /dev/kmsg, the log system
 * call (and /proc/kmsg through it) and the log dumpers; and the policy
 * settings they obey.
 *
 * Lock order: a reader's mutex before logbuf_lock.  Nothing is copied to
 * or from user memory with logbuf_lock held. */
#define MODULE_PARAM_PREFIX "printk."

#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/sysctl.h>
#include "internal.h"

KOVRA_BEGIN_DECLS

/* Unprivileged readers may not read the log. */
int dmesg_restrict = 1;

unsigned int devkmsg_log;
char devkmsg_log_str[DEVKMSG_STR_MAX_SIZE] = "ratelimit";

KOVRA_END_DECLS

/* ------------------------------------------------------- write policy */

/* The policy a keyword names; -EINVAL when the text starts with none.
 * Keywords match as prefixes of the text, so "on\n" and "onward" name "on". */
static int devkmsg_parse(const char *str, size_t *kwlen)
{
	static const struct {
		const char *kw;
		unsigned int mask;
	} policies[] = {
		{ "ratelimit", 0 },
		{ "on", DEVKMSG_LOG_MASK_ON },
		{ "off", DEVKMSG_LOG_MASK_OFF },
	};

	if (!str)
		return -EINVAL;
	for (const auto &p : policies) {
		size_t len = strlen(p.kw);
		if (!strncmp(str, p.kw, len)) {
			*kwlen = len;
			return (int)p.mask;
		}
	}
	return -EINVAL;
}

static int control_devkmsg(char *str)
{
	size_t len;
	int mask = devkmsg_parse(str, &len);

	if (mask < 0)
		return 1;
	devkmsg_log = (unsigned int)mask | DEVKMSG_LOG_MASK_LOCK;
	/* A ratelimit value keeps the initial text. */
	if (mask == DEVKMSG_LOG_MASK_ON)
		strscpy(devkmsg_log_str, "on", sizeof(devkmsg_log_str));
	else if (mask == DEVKMSG_LOG_MASK_OFF)
		strscpy(devkmsg_log_str, "off", sizeof(devkmsg_log_str));
	return 1;
}
__setup("printk.devkmsg=", control_devkmsg);

KOVRA_BEGIN_DECLS

int devkmsg_sysctl_set_loglvl(struct ctl_table *table, int write, void __user *buffer,
			      size_t *lenp, loff_t *ppos)
{
	char old_str[DEVKMSG_STR_MAX_SIZE];
	unsigned int old = devkmsg_log;
	size_t kwlen;
	int err, mask;

	if (write) {
		if (devkmsg_log & DEVKMSG_LOG_MASK_LOCK)
			return -EINVAL;
		strscpy(old_str, devkmsg_log_str, sizeof(old_str));
	}

	err = proc_dostring(table, write, buffer, lenp, ppos);
	if (err || !write)
		return err;

	/* Exactly one keyword and one more byte (the newline echo adds). */
	mask = devkmsg_parse(devkmsg_log_str, &kwlen);
	if (mask < 0 || *lenp != kwlen + 1) {
		devkmsg_log = old;
		strscpy(devkmsg_log_str, old_str, sizeof(devkmsg_log_str));
		return -EINVAL;
	}
	devkmsg_log = (unsigned int)mask;
	return 0;
}

KOVRA_END_DECLS
