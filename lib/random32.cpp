/*
 * The fast, non-cryptographic pseudo-random generator: one maximally
 * equidistributed combined Tausworthe generator (four components, period
 * about 2^113) per CPU.  It is seeded weakly at start-up, fully from the
 * strong random source once that is available, and stirred by a timer.
 * Values that must be unpredictable come from get_random_bytes instead.
 */
#include <kovra/random.h>
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/preempt.h>
#include <kovra/irqflags.h>
#include <kovra/spinlock.h>
#include <kovra/jiffies.h>
#include <kovra/timer.h>
#include <asm/archrandom.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU(struct rnd_state, net_rand_state);

/* One step: s = ((s & c) << d) ^ (((s << a) ^ s) >> b) per component. */
u32 prandom_u32_state(struct rnd_state *state)
{
#define TAUSWORTHE(s, a, b, c, d) (((s & c) << d) ^ (((s << a) ^ s) >> b))
	state->s1 = TAUSWORTHE(state->s1, 6U, 13U, 4294967294U, 18U);
	state->s2 = TAUSWORTHE(state->s2, 2U, 27U, 4294967288U, 2U);
	state->s3 = TAUSWORTHE(state->s3, 13U, 21U, 4294967280U, 7U);
	state->s4 = TAUSWORTHE(state->s4, 3U, 12U, 4294967168U, 13U);
#undef TAUSWORTHE
	return (state->s1 ^ state->s2 ^ state->s3 ^ state->s4);
}

u32 prandom_u32(void)
{
	u32 res;

	preempt_disable();
	res = prandom_u32_state(this_cpu_ptr(&net_rand_state));
	preempt_enable();
	return res;
}

static inline void put_le32(u8 *p, u32 v)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
	p[2] = (u8)(v >> 16);
	p[3] = (u8)(v >> 24);
}

/* Whole outputs little-endian while four bytes remain; a tail of one to
 * three bytes takes the low bytes of one more output. */
void prandom_bytes_state(struct rnd_state *state, void *buf, size_t bytes)
{
	u8 *ptr = (u8 *)buf;

	while (bytes >= sizeof(u32)) {
		put_le32(ptr, prandom_u32_state(state));
		ptr += sizeof(u32);
		bytes -= sizeof(u32);
	}

	if (bytes > 0) {
		u32 rem = prandom_u32_state(state);
		do {
			*ptr++ = (u8)rem;
			bytes--;
			rem >>= 8;
		} while (bytes > 0);
	}
}

void prandom_bytes(void *buf, size_t bytes)
{
	preempt_disable();
	prandom_bytes_state(this_cpu_ptr(&net_rand_state), buf, bytes);
	preempt_enable();
}

/* Runs the recurrences past the seeding values. */
static void prandom_warmup(struct rnd_state *state)
{
	for (int i = 0; i < 10; i++)
		prandom_u32_state(state);
}

/* Mixes entropy into every CPU's state.  No locking: a concurrent step on
 * another CPU only makes that state less predictable. */
void prandom_seed(u32 entropy)
{
	int i;

	for_each_possible_cpu(i) {
		struct rnd_state *state = per_cpu_ptr(&net_rand_state, i);

		state->s1 = __seed(state->s1 ^ entropy, 2U);
		prandom_warmup(state);
	}
}

/* A hardware random word, RDSEED preferred, or 0 when there is none. */
static u32 __extract_hwseed(void)
{
	unsigned int val = 0;

	(void)(arch_get_random_seed_int(&val) || arch_get_random_int(&val));
	return val;
}

/* The weak start-up seed: whatever the hardware offers, mixed with a
 * per-CPU value through a linear congruential step. */
static void prandom_seed_early(struct rnd_state *state, u32 seed)
{
#define LCG(x) ((x) * 69069U)
	state->s1 = __seed(__extract_hwseed() ^ LCG(seed), 2U);
	state->s2 = __seed(__extract_hwseed() ^ LCG(state->s1), 8U);
	state->s3 = __seed(__extract_hwseed() ^ LCG(state->s2), 16U);
	state->s4 = __seed(__extract_hwseed() ^ LCG(state->s3), 128U);
#undef LCG
}

int __init prandom_init(void)
{
	int i;

	for_each_possible_cpu(i) {
		struct rnd_state *state = per_cpu_ptr(&net_rand_state, i);
		u32 weak_seed = (u32)((i + jiffies) ^ rdtsc());

		prandom_seed_early(state, weak_seed);
		prandom_warmup(state);
	}
	return 0;
}
core_initcall(prandom_init);

void __prandom_timer(unsigned long dontcare);

static struct timer_list seed_timer = { {}, 0, __prandom_timer, 0, 0 };

/* Stirs strong entropy into every CPU's state, then comes back after 40
 * to 79 seconds. */
void __prandom_timer(unsigned long dontcare)
{
	u32 entropy;
	unsigned long expires;

	get_random_bytes(&entropy, sizeof(entropy));
	prandom_seed(entropy);

	/* 40 seconds plus a uniform 0..39. */
	expires = 40 + (unsigned long)(((u64)prandom_u32() * 40) >> 32);
	seed_timer.expires = jiffies + msecs_to_jiffies((unsigned int)expires * 1000);
	add_timer(&seed_timer);
}

static void __init __prandom_start_seed_timer(void)
{
	seed_timer.expires = jiffies + msecs_to_jiffies(40 * 1000);
	add_timer(&seed_timer);
}

/* Sets every possible CPU's state from 16 strong random bytes. */
void prandom_seed_full_state(struct rnd_state *pcpu_state)
{
	int i;

	for_each_possible_cpu(i) {
		struct rnd_state *state = per_cpu_ptr(pcpu_state, i);
		u32 seeds[4];

		get_random_bytes(seeds, sizeof(seeds));
		state->s1 = __seed(seeds[0], 2U);
		state->s2 = __seed(seeds[1], 8U);
		state->s3 = __seed(seeds[2], 16U);
		state->s4 = __seed(seeds[3], 128U);

		prandom_warmup(state);
	}
}

static DEFINE_SPINLOCK(prandom_reseed_lock);
static bool prandom_reseeded;

/*
 * A full reseed.  The strong source may call back in here (late) while it
 * is filling our request, so a busy lock means a reseed is under way and
 * the caller simply returns; the start-up reseed is done only once, a
 * late one always.
 */
static void __prandom_reseed(bool late)
{
	unsigned long flags;

	local_irq_save(flags);
	if (!spin_trylock(&prandom_reseed_lock)) {
		local_irq_restore(flags);
		return;
	}

	if (!prandom_reseeded || late) {
		prandom_reseeded = true;
		prandom_seed_full_state(&net_rand_state);
	}

	spin_unlock(&prandom_reseed_lock);
	local_irq_restore(flags);
}

/* Called by the strong source once its non-blocking pool is initialised. */
void prandom_reseed_late(void)
{
	__prandom_reseed(true);
}

int __init prandom_reseed(void)
{
	__prandom_reseed(false);
	__prandom_start_seed_timer();
	return 0;
}
late_initcall(prandom_reseed);

KOVRA_END_DECLS
