/* Host stand-ins for what the kernel log and the consoles use of the rest
 * of the kernel: a settable clock and current task, a CPU that may be
 * marked offline, recorded interrupt-work and wake-up requests, the boot
 * allocator on malloc, and a start-up memory area for the boot-console
 * clean-up. */
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/console.h>
#include <kovra/cpumask.h>
#include <kovra/irq_work.h>
#include <kovra/memblock.h>
#include <kovra/notifier.h>
#include <kovra/sprintf.h>
#include <kovra/start.h>
#include <kovra/taint.h>
#include <kovra/wait.h>
#include <asm/processor.h>

struct task_struct;

unsigned long kovra_host_irqflags = 0x200;

namespace kovra {

unsigned long page_offset_base;
unsigned long phys_base;
enum system_states system_state = SYSTEM_RUNNING;

/* Clock: a fixed value, or a hook run on every reading (tests use it to
 * print from inside the log intake). */
u64 host_clock_ns;
void (*host_clock_hook)(void);

u64 sched_clock_cpu(int cpu)
{
	if (host_clock_hook)
		host_clock_hook();
	return host_clock_ns;
}

/* Two tasks the messages can come from; the first one runs.
 * The first is the boot CPU's idle task, as at start-up. */
struct task_struct host_task_a = { .comm = "swapper/0" };
struct task_struct host_task_b;
struct task_struct *host_current = &host_task_a;

struct task_struct *get_current(void)
{
	return host_current;
}

int task_pid_nr(struct task_struct *tsk)
{
	return tsk->pid;
}

volatile unsigned long jiffies;

unsigned long __msecs_to_jiffies(const unsigned int m)
{
	return ((unsigned long)m + 3) / 4;
}
int oops_in_progress;
unsigned long preset_lpj;
/* CPU masks: tests set the bits they need. */
int nr_cpu_ids = NR_CPUS;
struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;

int host_debug_locks_off_calls;
int debug_locks_off(void)
{
	host_debug_locks_off_calls++;
	return 0;
}

void touch_nmi_watchdog(void) {}

unsigned long host_udelay_total;
void udelay(unsigned long usecs)
{
	host_udelay_total += usecs;
}

int _cond_resched(void)
{
	return 0;
}

struct irq_work *host_queued_work;
bool irq_work_queue(struct irq_work *work)
{
	host_queued_work = work;
	return true;
}

int host_wakeups;
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key)
{
	host_wakeups++;
}

struct notifier_block *host_cpu_notifier;
int register_cpu_notifier(struct notifier_block *nb)
{
	host_cpu_notifier = nb;
	return 0;
}

int host_sysfs_notifies;
void console_sysfs_notify(void)
{
	host_sysfs_notifies++;
}

int host_braille_result;
int host_braille_unregisters;
int braille_register_console(struct console *con, int index, char *console_options,
			     char *braille_options)
{
	return host_braille_result;
}

int braille_unregister_console(struct console *con)
{
	host_braille_unregisters++;
	return 0;
}

std::string host_vmcoreinfo;
void vmcoreinfo_append_str(const char *fmt, ...)
{
	char buf[256];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	host_vmcoreinfo += buf;
}

/* Boot allocator: memory stays allocated until the test frees it all;
 * physical addresses are host addresses less page_offset_base. */
bool host_memblock_fail;
static std::vector<void *> host_boot_allocs;

static void *host_boot_alloc(size_t size)
{
	void *p = calloc(1, size);
	host_boot_allocs.push_back(p);
	return p;
}

void host_boot_free_all(void)
{
	for (void *p : host_boot_allocs)
		free(p);
	host_boot_allocs.clear();
}

void *memblock_virt_alloc(phys_addr_t size, phys_addr_t align)
{
	if (host_memblock_fail)
		abort();
	return host_boot_alloc(size);
}

phys_addr_t __memblock_alloc_base(phys_addr_t size, phys_addr_t align, phys_addr_t max_addr)
{
	if (host_memblock_fail)
		return 0;
	return (phys_addr_t)(unsigned long)host_boot_alloc(size) - page_offset_base;
}

/* Start-up memory: __init_begin .. __init_end is this area. */
alignas(64) char host_init_area[512];

/* The boot task's stack, which the register-dump header names. */
char init_thread_union[THREAD_SIZE];

/* The taint flags belong to the panic code, which these tests leave out. */
const char *print_tainted(void)
{
	return "Not tainted";
}

} // namespace kovra

__asm__(".globl _ZN5kovra12__init_beginE\n"
	".set _ZN5kovra12__init_beginE, _ZN5kovra14host_init_areaE\n"
	".globl _ZN5kovra10__init_endE\n"
	".set _ZN5kovra10__init_endE, _ZN5kovra14host_init_areaE + 512\n");
