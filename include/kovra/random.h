/* Random numbers: the strong source (get_random_bytes) for values that
 * must be unpredictable, and the fast per-CPU pseudo-random generator
 * (prandom_*) for everything else. */
#ifndef KOVRA_RANDOM_H
#define KOVRA_RANDOM_H

#include <kovra/types.h>
#include <kovra/percpu.h>

/* State of the combined Tausworthe generator: four components, each of
 * which degenerates below its minimum (2, 8, 16 and 128). */
struct rnd_state {
	u32 s1, s2, s3, s4;
};

struct file_operations;

struct ctl_table;

KOVRA_BEGIN_DECLS
/* /dev/random (1:8) and /dev/urandom (1:9). */
extern const struct file_operations random_fops;
extern const struct file_operations urandom_fops;
/* The state behind prandom_u32 and prandom_bytes. */
DECLARE_PER_CPU(struct rnd_state, net_rand_state);

void get_random_bytes(void *buf, int nbytes);
/* A 32-bit random number from the kernel generator. */
unsigned int get_random_int(void);
unsigned long get_random_long(void);
/* A random page-aligned address in [start, start + range). */
unsigned long randomize_page(unsigned long start, unsigned long range);
/* The entropy count (in eighths of a bit) after crediting nfrac eighths
 * to a pool of pool_size eighths and 2^poolbitshift bits holding count:
 * a debit is applied as is, a credit approaches the pool size. The result
 * may lie outside 0 .. pool_size; the caller clamps it. */
int entropy_credit_count(int count, int nfrac, int poolbitshift, int pool_size);
/* Feeds an interrupt's timing and number into the pool. */
void add_interrupt_randomness(int irq, int irq_flags);

u32 prandom_u32_state(struct rnd_state *state);
void prandom_bytes_state(struct rnd_state *state, void *buf, size_t nbytes);
u32 prandom_u32(void);
void prandom_bytes(void *buf, size_t nbytes);
void prandom_seed(u32 entropy);
void prandom_seed_full_state(struct rnd_state *pcpu_state);
void prandom_reseed_late(void);

/* The seeding rule: a value below a component's minimum m becomes x + m. */
static inline u32 __seed(u32 x, u32 m)
{
	return (x < m) ? x + m : x;
}

/* Seeds a private state from a 64-bit value folded to 32 bits. */
static inline void prandom_seed_state(struct rnd_state *state, u64 seed)
{
	u32 i = (u32)((seed >> 32) ^ (seed << 10) ^ seed);

	state->s1 = __seed(i, 2U);
	state->s2 = __seed(i, 8U);
	state->s3 = __seed(i, 16U);
	state->s4 = __seed(i, 128U);
}
/* The entries of kernel/random. */
extern struct ctl_table random_table[];
KOVRA_END_DECLS

#endif
