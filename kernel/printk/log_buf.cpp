/* The kernel log buffer: variable-length records packed in one ring, the
 * continuation buffer that gathers the fragments of a line, and the
 * renderings of a record as text lines and in the machine-readable form.
 *
 * Every function here that touches the buffer, its positions or the
 * continuation buffer expects logbuf_lock held with interrupts off.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/cmdline.h>
#include <kovra/cpumask.h>
#include <kovra/memblock.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <asm/page.h>
#include <asm/processor.h>
#include "internal.h"

KOVRA_BEGIN_DECLS

static char __log_buf[__LOG_BUF_LEN] __aligned(LOG_ALIGN);
char *log_buf = __log_buf;
u32 log_buf_len = __LOG_BUF_LEN;

DEFINE_RAW_SPINLOCK(logbuf_lock);

/* Oldest record still in the buffer, and where the next one goes; the
 * buffer is empty when the two sequence numbers are equal. */
u64 log_first_seq;
u32 log_first_idx;
u64 log_next_seq;
u32 log_next_idx;

/* First record after the last "clear" of the log system call. */
u64 clear_seq;
u32 clear_idx;

/* The destructive reader of the log system call; a console that asks for
 * a replay starts from here. */
u64 syslog_seq;
u32 syslog_idx;
enum log_flags syslog_prev;
size_t syslog_partial;

struct cont cont;

/* Size asked for by "log_buf_len" or the per-CPU share, not yet applied. */
u32 new_log_buf_len;

/* Messages the NMI-context buffers had to drop; reported by the next
 * message. */
atomic_t nmi_message_lost;

/* "printk.time": prefix every line with its timestamp. */
bool printk_time = true;

static const char trunc_msg[] = "<truncated>";
#define TRUNC_MSG_LEN (sizeof(trunc_msg) - 1)

/* The largest text a record can hold with the truncation mark: len is a
 * 16-bit field and must stay a multiple of LOG_ALIGN. */
#define LOG_RECORD_MAX    (0xffffU & ~(LOG_ALIGN - 1))
#define LOG_TEXT_TRUNC_MAX (LOG_RECORD_MAX - sizeof(struct printk_log) - TRUNC_MSG_LEN - (LOG_ALIGN - 1))

/* The record at idx, following the wrap marker to the start. */
struct printk_log *log_from_idx(u32 idx)
{
	struct printk_log *msg = (struct printk_log *)(log_buf + idx);

	if (!msg->len)
		return (struct printk_log *)log_buf;
	return msg;
}

/* Index of the record after the one at idx. */
u32 log_next(u32 idx)
{
	struct printk_log *msg = (struct printk_log *)(log_buf + idx);

	if (!msg->len) {
		msg = (struct printk_log *)log_buf;
		return msg->len;
	}
	return idx + msg->len;
}

/* Room for a record of msg_size bytes and, after it, a wrap marker. */
static bool logbuf_has_space(u32 msg_size, bool empty)
{
	u32 free;

	if (log_next_idx > log_first_idx || empty)
		free = max(log_buf_len - log_next_idx, log_first_idx);
	else
		free = log_first_idx - log_next_idx;
	return free >= msg_size + sizeof(struct printk_log);
}

int log_make_free_space(u32 msg_size)
{
	while (log_first_seq < log_next_seq && !logbuf_has_space(msg_size, false)) {
		log_first_idx = log_next(log_first_idx);
		log_first_seq++;
	}

	if (clear_seq < log_first_seq) {
		clear_seq = log_first_seq;
		clear_idx = log_first_idx;
	}

	if (logbuf_has_space(msg_size, log_first_seq == log_next_seq))
		return 0;
	return -ENOMEM;
}

static u32 msg_used_size(size_t text_len, size_t dict_len, u32 *pad_len)
{
	size_t size = sizeof(struct printk_log) + text_len + dict_len;

	*pad_len = (u32)(-size & (LOG_ALIGN - 1));
	size += *pad_len;
	/* Callers compare against LOG_RECORD_MAX before trusting the value. */
	return size > 0xffffffffU ? 0xffffffffU : (u32)size;
}

int log_store(int facility, int level, enum log_flags flags, u64 ts_nsec,
	      const char *dict, size_t dict_len, const char *text, size_t text_len)
{
	struct printk_log *msg;
	u32 size, pad_len;
	size_t trunc_len = 0;

	/* Read the clock before touching the buffer: a message printed from
	 * inside it during an oops then finds the buffer consistent. */
	if (!ts_nsec)
		ts_nsec = sched_clock_cpu(smp_processor_id());

	size = msg_used_size(text_len, dict_len, &pad_len);
	if (size > LOG_RECORD_MAX || log_make_free_space(size)) {
		/* Too long even for an empty buffer (or for one record): keep
		 * a quarter of the buffer's worth and say so. */
		size_t max_text = min_t(size_t, log_buf_len / 4, LOG_TEXT_TRUNC_MAX);

		if (text_len > max_text)
			text_len = max_text;
		dict_len = 0;
		trunc_len = TRUNC_MSG_LEN;
		size = msg_used_size(text_len + trunc_len, 0, &pad_len);
		if (log_make_free_space(size))
			return 0;
	}

	if (log_next_idx + size + sizeof(struct printk_log) > log_buf_len) {
		/* No room up to the end: leave a wrap marker and start over. */
		memset(log_buf + log_next_idx, 0, sizeof(struct printk_log));
		log_next_idx = 0;
	}

	msg = (struct printk_log *)(log_buf + log_next_idx);
	memcpy(log_text(msg), text, text_len);
	msg->text_len = (u16)text_len;
	if (trunc_len) {
		memcpy(log_text(msg) + text_len, trunc_msg, trunc_len);
		msg->text_len += (u16)trunc_len;
	}
	if (dict_len)
		memcpy(log_dict(msg), dict, dict_len);
	msg->dict_len = (u16)dict_len;
	msg->facility = (u8)facility;
	msg->level = level & 7;
	msg->flags = flags & 0x1f;
	msg->ts_nsec = ts_nsec;
	memset(log_dict(msg) + dict_len, 0, pad_len);
	msg->len = (u16)size;

	log_next_idx += msg->len;
	log_next_seq++;
	return msg->text_len;
}

void cont_flush(void)
{
	if (cont.flushed || cont.len == 0)
		return;

	if (cont.cons) {
		/* The consoles printed part of the line already: store it,
		 * but let them finish from the buffer instead of the record. */
		log_store(cont.facility, cont.level, cont.flags | LOG_NOCONS, cont.ts_nsec,
			  nullptr, 0, cont.buf, cont.len);
		cont.flushed = true;
	} else {
		log_store(cont.facility, cont.level, cont.flags, 0, nullptr, 0, cont.buf, cont.len);
		cont.len = 0;
	}
}

bool cont_add(int facility, int level, enum log_flags flags, const char *text, size_t len)
{
	u64 now = cont.len ? 0 : sched_clock_cpu(smp_processor_id());

	if (cont.len && cont.flushed)
		return false;

	/* Extended consoles want every fragment as its own record. */
	if (nr_ext_console_drivers || cont.len + len > sizeof(cont.buf)) {
		cont_flush();
		return false;
	}

	if (!cont.len) {
		cont.facility = (u8)facility;
		cont.level = (u8)level;
		cont.owner = get_current();
		cont.ts_nsec = now;
		cont.flags = flags;
		cont.cons = 0;
		cont.flushed = false;
	}

	memcpy(cont.buf + cont.len, text, len);
	cont.len += len;

	if (flags & LOG_NEWLINE) {
		cont.flags |= LOG_NEWLINE;
		cont_flush();
	}

	if (cont.len > (sizeof(cont.buf) * 80) / 100)
		cont_flush();

	return true;
}

size_t print_time(u64 ts, char *buf)
{
	unsigned long rem_nsec;

	if (!printk_time)
		return 0;

	rem_nsec = (unsigned long)(ts % 1000000000);
	ts /= 1000000000;

	if (!buf)
		return snprintf(nullptr, 0, "[%5lu.000000] ", (unsigned long)ts);
	return sprintf(buf, "[%5lu.%06lu] ", (unsigned long)ts, rem_nsec / 1000);
}

size_t print_prefix(const struct printk_log *msg, bool syslog, char *buf)
{
	size_t len = 0;
	unsigned int prefix = (msg->facility << 3) | msg->level;

	if (syslog) {
		if (buf) {
			len += sprintf(buf, "<%u>", prefix);
		} else {
			len += 3;
			for (unsigned int v = prefix; v > 9; v /= 10)
				len++;
		}
	}

	len += print_time(msg->ts_nsec, buf ? buf + len : nullptr);
	return len;
}

size_t msg_print_text(const struct printk_log *msg, enum log_flags prev, bool syslog,
		      char *buf, size_t size)
{
	const char *text = log_text(msg);
	size_t text_size = msg->text_len;
	bool prefix = true;
	bool newline = true;
	size_t len = 0;

	/* A continuation of the previous record goes on its line. */
	if ((prev & LOG_CONT) && !(msg->flags & LOG_PREFIX))
		prefix = false;

	if (msg->flags & LOG_CONT) {
		if ((prev & LOG_CONT) && !(prev & LOG_NEWLINE))
			prefix = false;
		if (!(msg->flags & LOG_NEWLINE))
			newline = false;
	}

	do {
		const char *next = (const char *)memchr(text, '\n', text_size);
		size_t text_len;

		if (next) {
			text_len = next - text;
			next++;
			text_size -= next - text;
		} else {
			text_len = text_size;
		}

		if (buf) {
			/* Whole lines only, and never the last byte. */
			if (print_prefix(msg, syslog, nullptr) + text_len + 1 >= size - len)
				break;

			if (prefix)
				len += print_prefix(msg, syslog, buf + len);
			memcpy(buf + len, text, text_len);
			len += text_len;
			if (next || newline)
				buf[len++] = '\n';
		} else {
			if (prefix)
				len += print_prefix(msg, syslog, nullptr);
			len += text_len;
			if (next || newline)
				len++;
		}

		prefix = true;
		text = next;
	} while (text);

	return len;
}

size_t msg_print_ext_header(char *buf, size_t size, const struct printk_log *msg, u64 seq,
			    enum log_flags prev_flags)
{
	u64 ts_usec = msg->ts_nsec / 1000;
	char cont_mark = '-';

	if (msg->flags & LOG_CONT)
		cont_mark = (prev_flags & LOG_CONT) ? '+' : 'c';

	return scnprintf(buf, size, "%u,%llu,%llu,%c;", (msg->facility << 3) | msg->level,
			 (unsigned long long)seq, (unsigned long long)ts_usec, cont_mark);
}

static void append_char(char **pp, char *e, char c)
{
	if (*pp < e)
		*(*pp)++ = c;
}

/* Control bytes, bytes outside ASCII and the backslash itself go out as
 * "\xNN", so that a reader can split the output at newlines. */
static void append_escaped(char **pp, char *e, unsigned char c)
{
	if (c < ' ' || c >= 127 || c == '\\')
		*pp += scnprintf(*pp, e - *pp, "\\x%02x", c);
	else
		append_char(pp, e, (char)c);
}

size_t msg_print_ext_body(char *buf, size_t size, const char *dict, size_t dict_len,
			  const char *text, size_t text_len)
{
	char *p = buf, *e = buf + size;
	size_t i;

	for (i = 0; i < text_len; i++)
		append_escaped(&p, e, (unsigned char)text[i]);
	append_char(&p, e, '\n');

	if (dict_len) {
		bool line = true;

		for (i = 0; i < dict_len; i++) {
			unsigned char c = (unsigned char)dict[i];

			if (line) {
				append_char(&p, e, ' ');
				line = false;
			}
			if (c == '\0') {
				append_char(&p, e, '\n');
				line = true;
				continue;
			}
			append_escaped(&p, e, c);
		}
		if (!line)
			append_char(&p, e, '\n');
	}

	return p - buf;
}

/* A size for the log: powers of two only, and only growth counts.  Sizes
 * a 32-bit length cannot hold are ignored. */
static void __init log_buf_len_update(unsigned long long size)
{
	if (size > (1ULL << 31))
		return;
	if (size) {
		unsigned long long p = 1;

		while (p < size)
			p <<= 1;
		size = p;
	}
	if (size > log_buf_len)
		new_log_buf_len = (u32)size;
}

int __init log_buf_len_setup(char *str)
{
	if (str)
		log_buf_len_update(memparse(str, &str));
	return 0;
}
early_param("log_buf_len", log_buf_len_setup);

/* Without an explicit size, machines with many CPUs get a share of 4 KiB
 * per CPU beyond the first, once that share is worth the move. */
static void __init log_buf_add_cpu(void)
{
	unsigned int cpu_extra;

	if (num_possible_cpus() <= 1)
		return;

	cpu_extra = (num_possible_cpus() - 1) * __LOG_CPU_MAX_BUF_LEN;
	if (cpu_extra <= __LOG_BUF_LEN / 2)
		return;

	pr_info("log_buf_len individual max cpu contribution: %d bytes\n", __LOG_CPU_MAX_BUF_LEN);
	pr_info("log_buf_len total cpu_extra contributions: %d bytes\n", cpu_extra);
	pr_info("log_buf_len min size: %d bytes\n", __LOG_BUF_LEN);

	log_buf_len_update(cpu_extra + __LOG_BUF_LEN);
}

void __init setup_log_buf(int early)
{
	unsigned long flags;
	char *new_log_buf;
	u32 free;

	if (log_buf != __log_buf)
		return;

	if (!early && !new_log_buf_len)
		log_buf_add_cpu();

	if (!new_log_buf_len)
		return;

	if (early) {
		/* Panics when the memory is not there. */
		new_log_buf = (char *)memblock_virt_alloc(new_log_buf_len, LOG_ALIGN);
	} else {
		phys_addr_t phys = __memblock_alloc_base(new_log_buf_len, LOG_ALIGN,
							 MEMBLOCK_ALLOC_ACCESSIBLE);

		new_log_buf = phys ? (char *)__va(phys) : nullptr;
	}

	if (unlikely(!new_log_buf)) {
		pr_err("log_buf_len: %ld bytes not available\n", (long)new_log_buf_len);
		return;
	}

	raw_spin_lock_irqsave(&logbuf_lock, flags);
	log_buf_len = new_log_buf_len;
	log_buf = new_log_buf;
	new_log_buf_len = 0;
	free = __LOG_BUF_LEN - log_next_idx;
	/* The whole old buffer, so that every index stays valid. */
	memcpy(log_buf, __log_buf, __LOG_BUF_LEN);
	raw_spin_unlock_irqrestore(&logbuf_lock, flags);

	pr_info("log_buf_len: %d bytes\n", log_buf_len);
	pr_info("early log buf free: %d(%d%%)\n", free, (free * 100) / __LOG_BUF_LEN);
}

char *log_buf_addr_get(void)
{
	return log_buf;
}

u32 log_buf_len_get(void)
{
	return log_buf_len;
}

/* Where a crash-dump reader finds the log in a dumped image. */
void log_buf_kexec_setup(void)
{
	vmcoreinfo_append_str("SYMBOL(%s)=%lx\n", "log_buf", (unsigned long)&log_buf);
	vmcoreinfo_append_str("SYMBOL(%s)=%lx\n", "log_buf_len", (unsigned long)&log_buf_len);
	vmcoreinfo_append_str("SYMBOL(%s)=%lx\n", "log_first_idx", (unsigned long)&log_first_idx);
	vmcoreinfo_append_str("SYMBOL(%s)=%lx\n", "clear_idx", (unsigned long)&clear_idx);
	vmcoreinfo_append_str("SYMBOL(%s)=%lx\n", "log_next_idx", (unsigned long)&log_next_idx);
	vmcoreinfo_append_str("SIZE(%s)=%lu\n", "printk_log",
			      (unsigned long)sizeof(struct printk_log));
	vmcoreinfo_append_str("OFFSET(%s.%s)=%lu\n", "printk_log", "ts_nsec",
			      (unsigned long)__builtin_offsetof(struct printk_log, ts_nsec));
	vmcoreinfo_append_str("OFFSET(%s.%s)=%lu\n", "printk_log", "len",
			      (unsigned long)__builtin_offsetof(struct printk_log, len));
	vmcoreinfo_append_str("OFFSET(%s.%s)=%lu\n", "printk_log", "text_len",
			      (unsigned long)__builtin_offsetof(struct printk_log, text_len));
	vmcoreinfo_append_str("OFFSET(%s.%s)=%lu\n", "printk_log", "dict_len",
			      (unsigned long)__builtin_offsetof(struct printk_log, dict_len));
}

KOVRA_END_DECLS
