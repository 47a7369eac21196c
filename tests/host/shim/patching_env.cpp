// Host stand-ins for what the code-patching sources need of the kernel:
// the capability words, text writers that copy into ordinary memory and
// record what they did, the paravirtual tables (filled by the tests),
// locks, CPU masks, and a printk that keeps the last messages.
#include "patching_env.h"

#include <kovra/bug.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/smp.h>
#include <kovra/sprintf.h>
#include <kovra/uaccess.h>
#include <kovra/workqueue.h>
#include <asm/cpufeature.h>
#include <asm/paravirt_types.h>
#include <asm/text-patching.h>

#include <stdio.h>
#include <string.h>

unsigned long kovra_host_irqflags = 0x200;

namespace kovra {


// What the CPU-mask code links against without being asked for it here.
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	::memcpy(to, from, n);
	return 0;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = ::vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	if (size == 0)
		return 0;
	return n < (int)size ? n : (int)size - 1;
}

struct cpuinfo_x86 boot_cpu_data;
struct cpuinfo_x86 cpu_info;
u32 cpu_caps_cleared[NCAPINTS];
u32 cpu_caps_set[NCAPINTS];

int nr_cpu_ids = NR_CPUS;
struct cpumask __cpu_possible_mask, __cpu_online_mask, __cpu_present_mask, __cpu_active_mask;
unsigned int setup_max_cpus = NR_CPUS;

struct pv_info pv_info;
struct pv_init_ops pv_init_ops;
struct pv_time_ops pv_time_ops;
struct pv_cpu_ops pv_cpu_ops;
struct pv_irq_ops pv_irq_ops;
struct pv_mmu_ops pv_mmu_ops;
struct pv_lock_ops pv_lock_ops;

asmlinkage void _paravirt_nop(void) {}
asmlinkage u32 _paravirt_ident_32(u32 x) { return x; }
asmlinkage u64 _paravirt_ident_64(u64 x) { return x; }

bool pv_is_native_spin_unlock(void)
{
	return host_patching.native_spin_unlock;
}

DEFINE_MUTEX(text_mutex);

void __mutex_init(struct mutex *lock, const char *name, void *key)
{
	lock->count.set(1);
}

int mutex_trylock(struct mutex *lock)
{
	if (lock->count.read() != 1)
		return 0;
	lock->count.set(0);
	return 1;
}

// One thread: a contended lock would never be released.
void mutex_lock(struct mutex *lock)
{
	if (!mutex_trylock(lock))
		kovra_host_bug(__FILE__, __LINE__);
}

void mutex_unlock(struct mutex *lock)
{
	lock->count.set(1);
}

// One thread: nothing can take a reference between the drop and the lock.
int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock)
{
	if (!cnt->dec_and_test())
		return 0;
	mutex_lock(lock);
	return 1;
}

void get_online_cpus(void) { host_patching.hotplug_depth++; }
void put_online_cpus(void) { host_patching.hotplug_depth--; }
void stop_nmi(void) { host_patching.nmi_stopped++; }
void restart_nmi(void) { host_patching.nmi_stopped--; }

void free_init_pages(const char *what, unsigned long begin, unsigned long end)
{
	host_patching.freed.push_back(what);
}

int on_each_cpu(smp_call_func_t func, void *info, int wait)
{
	host_patching.syncs++;
	func(info);
	return 0;
}

int kernel_text_address(unsigned long addr)
{
	return !host_patching.text_is_gone;
}

/* No modules here: every key and site is the image's. */
struct module *__module_address(unsigned long addr)
{
	return nullptr;
}

struct module *__module_text_address(unsigned long addr)
{
	return nullptr;
}

int register_module_notifier(struct notifier_block *nb)
{
	return 0;
}

void *text_poke_early(void *addr, const void *opcode, size_t len)
{
	host_patching.early_pokes.push_back({ (u8 *)addr, std::vector<u8>((const u8 *)opcode, (const u8 *)opcode + len) });
	::memcpy(addr, opcode, len);
	return addr;
}

void *text_poke(void *addr, const void *opcode, size_t len)
{
	if (!mutex_is_locked(&text_mutex))
		kovra_host_bug(__FILE__, __LINE__);
	host_patching.pokes.push_back({ (u8 *)addr, std::vector<u8>((const u8 *)opcode, (const u8 *)opcode + len) });
	::memcpy(addr, opcode, len);
	if (host_patching.on_poke)
		host_patching.on_poke();
	return addr;
}

int printk(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = ::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	host_patching.messages.push_back(buf);
	// Warnings and worse also go to stderr, where death tests look.
	if (buf[0] == '\001' && buf[1] >= '0' && buf[1] <= '4')
		fputs(buf + 2, stderr);
	return n;
}

/* Rate-limited static keys queue their last disable; no worker runs here,
 * so a delayed item waits until it is flushed, which runs it. */
struct workqueue_struct *system_wq;

void init_timer_key(struct timer_list *timer, unsigned int flags, const char *name, void *key)
{
	timer->entry.next = nullptr;
	timer->entry.pprev = nullptr;
	timer->flags = flags;
}

void delayed_work_timer_fn(unsigned long data) {}

bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
			   unsigned long delay)
{
	if (work_pending(&dwork->work))
		return false;
	dwork->work.data |= WORK_STRUCT_PENDING;
	return true;
}

bool flush_delayed_work(struct delayed_work *dwork)
{
	if (!work_pending(&dwork->work))
		return false;
	dwork->work.data &= ~(unsigned long)WORK_STRUCT_PENDING;
	dwork->work.func(&dwork->work);
	return true;
}

} // namespace kovra

HostPatching host_patching;

void HostPatching::reset()
{
	*this = HostPatching();
	kovra::text_mutex.count.set(1);
}
