/* The kernel's message routine and its levels. */
#ifndef KOVRA_PRINTK_H
#define KOVRA_PRINTK_H

#include <stdarg.h>
#include <kovra/types.h>

#define KERN_SOH      "\001"
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG    KERN_SOH "0"
#define KERN_ALERT    KERN_SOH "1"
#define KERN_CRIT     KERN_SOH "2"
#define KERN_ERR      KERN_SOH "3"
#define KERN_WARNING  KERN_SOH "4"
#define KERN_NOTICE   KERN_SOH "5"
#define KERN_INFO     KERN_SOH "6"
#define KERN_DEBUG    KERN_SOH "7"
#define KERN_DEFAULT  KERN_SOH "d"
#define KERN_CONT     KERN_SOH "c"

#define LOGLEVEL_SCHED   -2
#define LOGLEVEL_DEFAULT -1
#define LOGLEVEL_EMERG   0
#define LOGLEVEL_ALERT   1
#define LOGLEVEL_CRIT    2
#define LOGLEVEL_ERR     3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE  5
#define LOGLEVEL_INFO    6
#define LOGLEVEL_DEBUG   7

struct console;

struct ratelimit_state;

struct file_operations;

struct ctl_table;

/* Write policy of /dev/kmsg: neither on nor off means rate-limited per open
 * file; LOCK means the boot option fixed it. */
#define DEVKMSG_LOG_MASK_ON   (1U << 0)
#define DEVKMSG_LOG_MASK_OFF  (1U << 1)
#define DEVKMSG_LOG_MASK_LOCK (1U << 2)
#define DEVKMSG_STR_MAX_SIZE  10

KOVRA_BEGIN_DECLS
extern int console_printk[4];
/* /dev/kmsg (1:11). */
extern const struct file_operations kmsg_fops;
__printf(1, 2) __cold int printk(const char *fmt, ...);
__printf(1, 0) int vprintk(const char *fmt, va_list args);
__printf(1, 0) int vprintk_default(const char *fmt, va_list args);
__printf(5, 0) int vprintk_emit(int facility, int level, const char *dict, size_t dictlen,
				const char *fmt, va_list args);
__printf(5, 6) __cold int printk_emit(int facility, int level, const char *dict, size_t dictlen,
				      const char *fmt, ...);
__printf(1, 2) __cold int printk_deferred(const char *fmt, ...);
__printf(1, 2) void early_printk(const char *fmt, ...);
void setup_log_buf(int early);

/* The console early_printk writes to, before the console list exists. */
extern struct console *early_console;
extern int printk_delay_msec;
/* Nonzero: reading the log needs CAP_SYSLOG. */
extern int dmesg_restrict;
extern unsigned int devkmsg_log;
/* The /dev/kmsg write policy as text: "on", "off" or "ratelimit". */
extern char devkmsg_log_str[DEVKMSG_STR_MAX_SIZE];
/* Sysctl handler of the policy text; refuses changes after the boot option. */
int devkmsg_sysctl_set_loglvl(struct ctl_table *table, int write, void __user *buffer,
			      size_t *lenp, loff_t *ppos);
extern char dump_stack_arch_desc_str[128];
__printf(1, 2) void dump_stack_set_arch_desc(const char *fmt, ...);
/* Prints the current CPU's stack trace with task and machine details. */
void dump_stack(void);

char *log_buf_addr_get(void);
u32 log_buf_len_get(void);
void log_buf_kexec_setup(void);
void wake_up_klogd(void);
/* True (and *caller_jiffies updated) when interval_msecs have passed since
 * the caller's last true result, or on its first call. */
bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs);
/* The limit that messages which may come in floods share: 10 in every 5 s. */
extern struct ratelimit_state printk_ratelimit_state;
/* Nonzero when the caller (named for the suppression report) may print. */
int __printk_ratelimit(const char *func);
void show_regs_print_info(const char *log_lvl);
void dump_stack(void);
void dump_stack_print_info(const char *log_lvl);
KOVRA_END_DECLS

#define printk_ratelimit() __printk_ratelimit(__func__)
#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

#define pr_emerg(fmt, ...)   printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...)   printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...)    printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...)     printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warning(fmt, ...) printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn pr_warning
#define pr_notice(fmt, ...)  printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...)    printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...)    printk(KERN_CONT fmt, ##__VA_ARGS__)
/* Debug messages stay silent until dynamic debug switches their site on.
 * Host builds have no site tables: there the format is only checked. */
#ifndef KOVRA_HOST
#include <kovra/dynamic_debug.h>
#define pr_debug(fmt, ...) dynamic_pr_debug(fmt, ##__VA_ARGS__)
#else
#define pr_debug(fmt, ...) \
	({ if (0) printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__); 0; })
#endif
#define pr_devel(fmt, ...) pr_debug(fmt, ##__VA_ARGS__)


/* Printed the first time the site is reached only. */
#define printk_once(fmt, ...) ({                                           \
	static bool __print_once;                                          \
	bool __ret_print_once = !__print_once;                             \
	if (!__print_once) {                                               \
		__print_once = true;                                       \
		printk(fmt, ##__VA_ARGS__);                                \
	}                                                                  \
	unlikely(__ret_print_once);                                        \
})
#define pr_err_once(fmt, ...)  printk_once(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn_once(fmt, ...) printk_once(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)

#endif
