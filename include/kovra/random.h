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
struct gendisk;
struct module;

/* The shape of an entropy pool: its size four ways and the five taps of
 * the mixing polynomial. */
struct poolinfo {
	int poolbitshift, poolwords, poolbytes, poolbits, poolfracbits;
	int tap1, tap2, tap3, tap4, tap5;
};

/* Interrupt noise gathered on one CPU before it is spilled into the input
 * pool. */
struct fast_pool {
	u32 pool[4];
	unsigned long last;
	unsigned short reg_idx;
	unsigned char count;
};

/* The timing history of one event source (the input devices, a disk). */
struct timer_rand_state {
	u64 last_time;
	s64 last_delta, last_delta2;
	unsigned int dont_count_entropy : 1;
};

/* Called once the ChaCha20 generator is fully seeded; func must not sleep. */
struct random_ready_callback {
	struct list_head list;
	void (*func)(struct random_ready_callback *rdy);
	struct module *owner;
};

/* One block handed out by a pool extraction. */
#define EXTRACT_SIZE	10

KOVRA_BEGIN_DECLS
/* Row 0 shapes the 4096-bit input pool, row 1 the 1024-bit blocking pool. */
extern const struct poolinfo poolinfo_table[2];
/* A reflected CRC-32 (0xedb88320) taken three bits at a time. */
extern const u32 twist_table[8];

/* /dev/random (1:8) and /dev/urandom (1:9). */
extern const struct file_operations random_fops;
extern const struct file_operations urandom_fops;
/* The state behind prandom_u32 and prandom_bytes. */
DECLARE_PER_CPU(struct rnd_state, net_rand_state);

/* Bytes from the ChaCha20 generator: never blocks, any context. */
void get_random_bytes(void *buf, int nbytes);
/* RDRAND where it works, the generator for the rest. */
void get_random_bytes_arch(void *buf, int nbytes);
/* Cheap values for layout and hashing: RDRAND, else a per-CPU MD5 hash. */
unsigned int get_random_int(void);
unsigned long get_random_long(void);
/* A random page-aligned address in [start, start + range). */
unsigned long randomize_page(unsigned long start, unsigned long range);
/* Fills the secret of the get_random_int hash; late in start-up. */
int random_int_secret_init(void);
/* 0 when queued, -EALREADY once the generator is ready, -ENOENT when the
 * owner cannot be pinned. */
int add_random_ready_callback(struct random_ready_callback *rdy);
void del_random_ready_callback(struct random_ready_callback *rdy);

/* The entropy count (in eighths of a bit) after crediting nfrac eighths
 * to a pool of pool_size eighths and 2^poolbitshift bits holding count:
 * a debit is applied as is, a credit approaches the pool size. The result
 * may lie outside 0 .. pool_size; the caller clamps it. */
int entropy_credit_count(int count, int nfrac, int poolbitshift, int pool_size);
/* How many of nbytes a pool holding count eighths may hand out, keeping
 * reserved bytes back when limited; 0 when that is fewer than min. */
int entropy_account_bytes(int count, int nbytes, int min, int reserved, bool limit);
/* The bits an event source earns from its last three timing differences:
 * the bit length of the smallest magnitude halved, at most 11. */
int timer_entropy_bits(s64 delta, s64 delta2, s64 delta3);
/* Mixes nbytes into a pool's words, moving its add pointer and rotation. */
void pool_mix_bytes(const struct poolinfo *info, u32 *pool, unsigned short *add_ptr,
		    unsigned short *input_rotate, const void *in, int nbytes);
/* Two double rounds of the add-rotate-xor mix over a fast pool's words. */
void fast_mix(struct fast_pool *f);
/* Folds a 20-byte SHA-1 hash to the 10 bytes an extraction hands out. */
void extract_fold(u32 hash[5], u8 out[EXTRACT_SIZE]);
/* Noise sources.  Device data is mixed without credit. */
void add_device_randomness(const void *buf, unsigned int size);
void add_input_randomness(unsigned int type, unsigned int code, unsigned int value);
void add_disk_randomness(struct gendisk *disk);
void rand_initialize_disk(struct gendisk *disk);
/* Feeds an interrupt's timing and number into the pool. */
void add_interrupt_randomness(int irq, int irq_flags);
/* For hardware generator threads: may sleep until the pool wants more. */
void add_hwgenerator_randomness(const char *buffer, size_t count, size_t entropy);

long sys_getrandom(char __user *buf, size_t count, unsigned int flags);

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
