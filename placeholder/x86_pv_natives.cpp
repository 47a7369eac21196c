/* Native operations of the paravirtual tables whose owners are not built
 * yet: the TSC scheduler clock, thread-local segments, the 64-bit
 * system-call return and queued spin locks.  Only the boot CPU runs and no
 * user task exists. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/jiffies.h>
#include <asm/fixmap.h>
#include <asm/page.h>
#include <asm/pgtable_types.h>
#include <asm/special_insns.h>

struct thread_struct;
struct qspinlock;
struct cpumask;
struct mm_struct;

KOVRA_BEGIN_DECLS

extern u64 __supported_pte_mask;
extern pteval_t level1_fixmap_pgt[512];

/* Without a calibrated clock source the scheduler clock follows the tick,
 * as it does when the TSC is unusable. */
unsigned long long native_sched_clock(void)
{
	return (unsigned long long)jiffies_64 * (1000000000ULL / HZ);
}

/* No thread has TLS descriptors yet: there is nothing to load. */
void native_load_tls(struct thread_struct *t, unsigned int cpu) {}

/* No queued lock exists yet: the kernel's spin locks never reach a slow
 * path.  Should one, it spins on the locked byte until it takes it. */
void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	u8 *locked = (u8 *)lock;
	u8 expected = 0;

	while (!__atomic_compare_exchange_n(locked, &expected, 1, false, __ATOMIC_ACQUIRE,
					    __ATOMIC_RELAXED)) {
		expected = 0;
		cpu_relax();
	}
}

/* The 64-bit system-call entry is not built yet, so nothing returns to
 * user mode through it. */
__asm__(".pushsection .text, \"ax\"\n"
	".globl native_usergs_sysret64\n"
	".type native_usergs_sysret64, @function\n"
	"native_usergs_sysret64:\n\t"
	"ud2\n"
	".size native_usergs_sysret64, . - native_usergs_sysret64\n"
	".popsection\n");

KOVRA_END_DECLS
