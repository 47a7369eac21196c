/* Platform buses and small device classes: the parts that are not built yet.
 *
 * Common clock framework: not built yet, so no clock exists; a clock pointer
 * can only be null here.
 *
 * The strong random source: not built yet. Until it is, random bytes come
 * from RDRAND when the processor has it, else from the time-stamp counter
 * mixed with a running count through a 64-bit finaliser, so that every call
 * yields different, well-spread bytes (not unpredictable ones).
 *
 * The HPET character device: not built yet. An HPET block handed to it is
 * not offered to user programs. */
#include <kovra/hpet.h>
#include <kovra/clk.h>
#include <kovra/rtc.h>
#include <kovra/random.h>
#include <asm/archrandom.h>
#include <asm/special_insns.h>
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>

KOVRA_BEGIN_DECLS

const char *__clk_get_name(const struct clk *clk)
{
	return nullptr;
}

unsigned long clk_get_rate(struct clk *clk)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

static u64 mix64(u64 z)
{
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	return z ^ (z >> 31);
}

static u64 random_word(void)
{
	static u64 counter;
	unsigned long v;

	if (cpu_has_rdrand() && rdrand_long(&v))
		return v;
	u64 c = __atomic_add_fetch(&counter, 0x9e3779b97f4a7c15ULL, __ATOMIC_RELAXED);
	return mix64(rdtsc() ^ c) ^ c;
}

void get_random_bytes(void *buf, int nbytes)
{
	u8 *p = (u8 *)buf;

	while (nbytes > 0) {
		u64 w = random_word();
		for (int i = 0; i < 8 && nbytes > 0; i++, nbytes--) {
			*p++ = (u8)w;
			w >>= 8;
		}
	}
}

unsigned int get_random_int(void)
{
	return (unsigned int)random_word();
}

unsigned long get_random_long(void)
{
	return (unsigned long)random_word();
}

/* The entropy pool is not built: interrupt timings are not collected. */
void add_interrupt_randomness(int irq, int irq_flags) {}

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

void random_int_secret_init(void) {}

/* The RTC class: not built yet, so there is no RTC to write. */
int rtc_set_ntp_time(struct timespec now)
{
	return -ENODEV;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int hpet_alloc(struct hpet_data *hdp) { return -ENODEV; }

KOVRA_END_DECLS
