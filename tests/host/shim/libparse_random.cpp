/* Host stand-ins for what the pseudo-random generator uses: a strong
 * source that hands out a known, counted byte sequence, a tick counter and
 * timer wheel that only record the armed timer, and two possible CPUs
 * (which share one state, as per-CPU data does on the host). */
#include <kovra/random.h>
#include <kovra/jiffies.h>
#include <kovra/timer.h>
#include <kovra/cpumask.h>

unsigned long kovra_host_irqflags = 0x200;

namespace kovra {

int libparse_random_calls;
u8 libparse_random_next;
struct timer_list *libparse_armed_timer;
unsigned long libparse_armed_expires;

void get_random_bytes(void *buf, int nbytes)
{
	libparse_random_calls++;
	for (int i = 0; i < nbytes; i++)
		((u8 *)buf)[i] = libparse_random_next++;
}

u64 jiffies_64;
volatile unsigned long jiffies;

unsigned long __msecs_to_jiffies(const unsigned int m)
{
	return ((unsigned long)m + (1000 / HZ) - 1) / (1000 / HZ);
}

void add_timer(struct timer_list *timer)
{
	libparse_armed_timer = timer;
	libparse_armed_expires = timer->expires;
}

int nr_cpu_ids = 2;
struct cpumask __cpu_possible_mask = { { 0x3 } };

} // namespace kovra
