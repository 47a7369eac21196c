/* The kernel log: record format, ring-buffer state and the console side's
 * state, shared by the files of kernel/printk. */
#ifndef KOVRA_PRINTK_INTERNAL_H
#define KOVRA_PRINTK_INTERNAL_H

#include <stdarg.h>
#include <kovra/types.h>
#include <kovra/percpu.h>
#include <kovra/spinlock.h>
#include <kovra/console.h>
#include <kovra/wait.h>
#include <kovra/syslog.h>

/* Flags of a record (5 bits). */
enum log_flags : unsigned int {
	LOG_NOCONS = 1,  /* already printed to the consoles as fragments */
	LOG_NEWLINE = 2, /* the text ended with a newline (the line is closed) */
	LOG_PREFIX = 4,  /* the text carried a level prefix: a new line starts */
	LOG_CONT = 8,    /* a continuation fragment */
};

constexpr enum log_flags operator|(enum log_flags a, enum log_flags b)
{
	return (enum log_flags)((unsigned int)a | (unsigned int)b);
}
constexpr enum log_flags operator&(enum log_flags a, enum log_flags b)
{
	return (enum log_flags)((unsigned int)a & (unsigned int)b);
}
constexpr enum log_flags operator~(enum log_flags a) { return (enum log_flags)~(unsigned int)a; }
static inline enum log_flags &operator|=(enum log_flags &a, enum log_flags b) { return a = a | b; }
static inline enum log_flags &operator&=(enum log_flags &a, enum log_flags b) { return a = a & b; }

/* Record header.  Records are packed back to back, 4-byte aligned, and the
 * header is read in place; its layout is published to crash-dump tools. */
struct printk_log {
	u64 ts_nsec;   /* timestamp in nanoseconds */
	u16 len;       /* whole record incl. padding; 0 marks the wrap point */
	u16 text_len;
	u16 dict_len;
	u8 facility;
	u8 flags : 5;
	u8 level : 3;
} __attribute__((packed, aligned(4)));

static_assert(sizeof(struct printk_log) == 16);
static_assert(__builtin_offsetof(struct printk_log, ts_nsec) == 0);
static_assert(__builtin_offsetof(struct printk_log, len) == 8);
static_assert(__builtin_offsetof(struct printk_log, text_len) == 10);
static_assert(__builtin_offsetof(struct printk_log, dict_len) == 12);
static_assert(__builtin_offsetof(struct printk_log, facility) == 14);

#define LOG_ALIGN           4
#define __LOG_BUF_LEN       (1U << 17)
#define __LOG_CPU_MAX_BUF_LEN (1U << 12)
#define PREFIX_MAX          32
#define LOG_LINE_MAX        (1024 - PREFIX_MAX)
#define CONSOLE_EXT_LOG_MAX 8192
#define MAX_CMDLINECONSOLES 8

struct task_struct;
struct tty_driver;
struct notifier_block;

/* The fragments of one line from one task, gathered before they become a
 * record. */
struct cont {
	char buf[LOG_LINE_MAX];
	size_t len;              /* 0: free */
	size_t cons;             /* bytes already printed to the consoles */
	struct task_struct *owner;
	u64 ts_nsec;             /* time of the first fragment */
	u8 level;
	u8 facility;
	enum log_flags flags;
	bool flushed : 1;        /* stored as a record; consoles still owe bytes */
};

/* One "console=" entry. */
struct console_cmdline {
	char name[16];
	int index;
	char *options;
	char *brl_options;
};

typedef int (*printk_func_t)(const char *fmt, va_list args);

KOVRA_BEGIN_DECLS

/* The buffer and its positions, under logbuf_lock. */
extern raw_spinlock_t logbuf_lock;
extern char *log_buf;
extern u32 log_buf_len;
extern u64 log_first_seq;
extern u32 log_first_idx;
extern u64 log_next_seq;
extern u32 log_next_idx;
extern u64 clear_seq;
extern u32 clear_idx;
extern u64 syslog_seq;
extern u32 syslog_idx;
extern enum log_flags syslog_prev;
extern size_t syslog_partial;
extern u64 console_seq;
extern u32 console_idx;
extern enum log_flags console_prev;
extern struct cont cont;
extern u32 new_log_buf_len;
extern atomic_t nmi_message_lost;

/* Console state. */
extern struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
extern int selected_console;
extern int preferred_console;
extern int console_set_on_cmdline;
extern int console_locked;
extern int console_suspended;
extern int console_may_schedule;
extern struct console *exclusive_console;
extern int nr_ext_console_drivers;
extern bool printk_time;
extern bool ignore_loglevel;
extern int keep_bootcon;
extern int boot_delay;
extern unsigned long long loops_per_msec;
DECLARE_PER_CPU(printk_func_t, printk_func);
DECLARE_PER_CPU(int, printk_pending);

#define PRINTK_PENDING_WAKEUP 0x01
#define PRINTK_PENDING_OUTPUT 0x02

/* Records. */
struct printk_log *log_from_idx(u32 idx);
u32 log_next(u32 idx);
int log_make_free_space(u32 msg_size);
int log_store(int facility, int level, enum log_flags flags, u64 ts_nsec,
	      const char *dict, size_t dict_len, const char *text, size_t text_len);
bool cont_add(int facility, int level, enum log_flags flags, const char *text, size_t len);
void cont_flush(void);
size_t print_time(u64 ts, char *buf);
size_t print_prefix(const struct printk_log *msg, bool syslog, char *buf);
size_t msg_print_text(const struct printk_log *msg, enum log_flags prev, bool syslog,
		      char *buf, size_t size);
size_t msg_print_ext_header(char *buf, size_t size, const struct printk_log *msg, u64 seq,
			    enum log_flags prev_flags);
size_t msg_print_ext_body(char *buf, size_t size, const char *dict, size_t dict_len,
			  const char *text, size_t text_len);
int log_buf_len_setup(char *str);
int console_setup(char *str);
/* Late initcall: unregisters the boot consoles that live in init memory
 * (unless "keep_bootcon") and follows CPU hot-plug. */
int printk_late_init(void);

static inline char *log_text(const struct printk_log *msg)
{
	return (char *)msg + sizeof(struct printk_log);
}

static inline char *log_dict(const struct printk_log *msg)
{
	return (char *)msg + sizeof(struct printk_log) + msg->text_len;
}

/* Services of subsystems that have no header of their own yet. */
extern int oops_in_progress;
extern unsigned long preset_lpj;
u64 sched_clock_cpu(int cpu);
int _cond_resched(void);
int register_cpu_notifier(struct notifier_block *nb);
int debug_locks_off(void);
void touch_nmi_watchdog(void);
void udelay(unsigned long usecs);
void console_sysfs_notify(void);
int braille_register_console(struct console *con, int index, char *console_options,
			     char *braille_options);
int braille_unregister_console(struct console *con);
__printf(1, 2) void vmcoreinfo_append_str(const char *fmt, ...);

KOVRA_END_DECLS

#endif
