/* NMI-safe message buffers.
 *
 * An NMI may arrive while its CPU holds logbuf_lock, so printk in NMI
 * context must not touch the log.  While a CPU is inside an NMI its
 * printk_func appends the formatted text to that CPU's buffer without
 * locks; interrupt work (or an explicit flush) later replays the buffer
 * through printk, line by line.
 *
 * Writer and reader agree through `len` alone: the writer (only ever this
 * CPU, and an NMI does not nest) publishes text by a compare-and-exchange
 * of len from the value it wrote at to the new end; the reader empties the
 * buffer by a compare-and-exchange of len from what it printed to 0.
 * Whoever loses repeats with the new value.
 */
#include <kovra/kernel.h>
#include <kovra/debug_locks.h>
#include <kovra/irq_work.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/printk_nmi.h>
#include <kovra/sprintf.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include "internal.h"
#include <kovra/cpumask.h>

#define NMI_LOG_BUF_LEN 8164

struct nmi_seq_buf {
	atomic_t len; /* may exceed the buffer after a cut message */
	struct irq_work work;
	unsigned char buffer[NMI_LOG_BUF_LEN];
};

KOVRA_BEGIN_DECLS

static DEFINE_PER_CPU(struct nmi_seq_buf, nmi_print_seq);

/* No work may be queued before the items are set up. */
static int printk_nmi_irq_ready;

int vprintk_nmi(const char *fmt, va_list args)
{
	struct nmi_seq_buf *s = this_cpu_ptr(&nmi_print_seq);
	int add;
	int len;

	for (;;) {
		va_list ap;

		len = s->len.read_acquire();
		if (len >= (int)sizeof(s->buffer)) {
			nmi_message_lost.inc_relaxed();
			return 0;
		}

		/* A retry formats the message afresh: the arguments are read
		 * again from the start. */
		va_copy(ap, args);
		add = vsnprintf((char *)s->buffer + len, sizeof(s->buffer) - len, fmt, ap);
		va_end(ap);

		if (s->len.try_cmpxchg_release(&len, len + add))
			break;
		/* A flush emptied the buffer meanwhile: write at the new end. */
	}

	if (add && __atomic_load_n(&printk_nmi_irq_ready, __ATOMIC_ACQUIRE))
		irq_work_queue(&s->work);

	return add;
}

static void printk_nmi_flush_line(const char *text, int len)
{
	/* Still in NMI context (the panic path): leave the consoles to
	 * someone who may take their locks. */
	if (in_nmi())
		printk_deferred("%.*s", len, text);
	else
		printk("%.*s", len, text);
}

/* Prints one CPU's buffer and empties it; also the work function. */
static void __printk_nmi_flush(struct irq_work *work)
{
	static raw_spinlock_t read_lock = __RAW_SPIN_LOCK_UNLOCKED(read_lock);
	struct nmi_seq_buf *s = container_of(work, struct nmi_seq_buf, work);
	unsigned long flags;
	int len, size, i, last_i;

	/* Lines of different CPUs' buffers must not interleave. */
	raw_spin_lock_irqsave(&read_lock, flags);

	i = 0;
	for (;;) {
		len = s->len.read_acquire();

		/* The buffer shrank under us: nobody but this reader may
		 * empty it. */
		if (i && i >= len) {
			static const char msg[] = "printk_nmi_flush: internal error\n";
			printk_nmi_flush_line(msg, (int)sizeof(msg) - 1);
		}
		if (!len)
			break;

		size = min(len, (int)sizeof(s->buffer));
		last_i = i;
		for (; i < size; i++) {
			if (s->buffer[i] == '\n') {
				printk_nmi_flush_line((const char *)s->buffer + last_i, i - last_i + 1);
				last_i = i + 1;
			}
		}
		/* A line without its end (cut, or still being written). */
		if (last_i < size) {
			printk_nmi_flush_line((const char *)s->buffer + last_i, size - last_i);
			printk_nmi_flush_line("\n", 1);
		}

		/* Empty it, unless text arrived while we printed. */
		if (s->len.try_cmpxchg_acq_rel(&len, 0))
			break;
	}

	raw_spin_unlock_irqrestore(&read_lock, flags);
}

void printk_nmi_flush(void)
{
	int cpu;

	for_each_possible_cpu(cpu)
		__printk_nmi_flush(&per_cpu(nmi_print_seq, cpu).work);
}

void printk_nmi_flush_on_panic(void)
{
	/* A panicking NMI may have interrupted the log lock's holder.  With
	 * other CPUs online that holder may still be running: leave the
	 * buffers alone.  Alone, the lock can only be ours: break it. */
	if (in_nmi() && raw_spin_is_locked(&logbuf_lock)) {
		if (num_online_cpus() > 1)
			return;
		debug_locks_off();
		raw_spin_lock_init(&logbuf_lock);
	}
	printk_nmi_flush();
}

void printk_nmi_init(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct nmi_seq_buf *s = &per_cpu(nmi_print_seq, cpu);

		init_irq_work(&s->work, __printk_nmi_flush);
	}
	__atomic_store_n(&printk_nmi_irq_ready, 1, __ATOMIC_RELEASE);

	/* Whatever NMIs printed before now. */
	printk_nmi_flush();
}

void printk_nmi_enter(void)
{
	this_cpu_write(printk_func, vprintk_nmi);
}

void printk_nmi_exit(void)
{
	this_cpu_write(printk_func, vprintk_default);
}

KOVRA_END_DECLS
