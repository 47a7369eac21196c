/* The kernel's randomness: two entropy pools fed by interrupt timings,
 * input and disk events, device data and the processor's generators; the
 * ChaCha20 generator seeded from them that serves get_random_bytes,
 * /dev/urandom and getrandom; /dev/random drawing from the blocking pool
 * with entropy accounting; and the kernel/random sysctls.
 *
 * Entropy estimates are kept in eighths of a bit and updated lock-free;
 * the pool words are guarded by each pool's lock, taken with interrupts
 * off.  The arithmetic that needs no hardware is in random_mix.cpp and
 * random_credit.cpp. */
#include <kovra/random.h>
#include <kovra/trace_random.h>
#include <kovra/chacha20.h>
#include <kovra/cryptohash.h>
#include <kovra/crypto.h>
#include <kovra/spinlock.h>
#include <kovra/wait.h>
#include <kovra/workqueue.h>
#include <kovra/fs.h>
#include <kovra/poll.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/jiffies.h>
#include <kovra/ktime.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/module.h>
#include <kovra/slab.h>
#include <kovra/mmzone.h>
#include <kovra/utsname.h>
#include <kovra/genhd.h>
#include <kovra/kthread.h>
#include <kovra/capability.h>
#include <kovra/sysctl.h>
#include <kovra/sprintf.h>
#include <kovra/uuid.h>
#include <kovra/list.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/init.h>
#include <kovra/export.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <uapi/kovra/poll.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/random.h>
#include <asm/archrandom.h>
#include <asm/cpufeature.h>
#include <asm/hw_irq.h>
#include <asm/page.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/uaccess.h>

#define ENTROPY_SHIFT		3
#define ENTROPY_BITS(r)		((r)->entropy_count >> ENTROPY_SHIFT)
#define SEC_XFER_SIZE		512
#define CHACHA20_KEY_SIZE	32
#define CRNG_RESEED_INTERVAL	(300 * HZ)
#define CRNG_INIT_CNT_THRESH	(2 * CHACHA20_KEY_SIZE)
/* Requests above this size yield to the scheduler between blocks. */
#define LARGE_REQUEST		256
/* The most one credit from user space may claim. */
#define MAX_USER_CREDIT		0x0fffffff

KOVRA_BEGIN_DECLS

static int random_read_wakeup_bits = 64;
static int random_write_wakeup_bits = 896;
static int random_min_urandom_seed = 60;

static DECLARE_WAIT_QUEUE_HEAD(random_read_wait);
static DECLARE_WAIT_QUEUE_HEAD(random_write_wait);
static DECLARE_WAIT_QUEUE_HEAD(crng_init_wait);
static struct fasync_struct *fasync;

struct entropy_store {
	const struct poolinfo *poolinfo;
	u32 *pool;
	const char *name;
	struct entropy_store *pull;
	struct work_struct push_work;
	unsigned long last_pulled;
	spinlock_t lock;
	unsigned short add_ptr;
	unsigned short input_rotate;
	int entropy_count;
	int entropy_total;
	unsigned int initialized : 1;
	unsigned int limit : 1;
	unsigned int last_data_init : 1;
	u8 last_data[EXTRACT_SIZE];
};

struct crng_state {
	u32 state[16];
	unsigned long init_time;
	spinlock_t lock;
};

static void push_to_pool(struct work_struct *work);

static u32 input_pool_data[128];
static u32 blocking_pool_data[32];

static struct entropy_store input_pool = {
	.poolinfo = &poolinfo_table[0],
	.pool = input_pool_data,
	.name = "input",
	.pull = nullptr,
	.push_work = {},
	.last_pulled = 0,
	.lock = __SPIN_LOCK_UNLOCKED(input_pool.lock),
	.add_ptr = 0,
	.input_rotate = 0,
	.entropy_count = 0,
	.entropy_total = 0,
	.initialized = 0,
	.limit = 1,
	.last_data_init = 0,
	.last_data = {},
};

static struct entropy_store blocking_pool = {
	.poolinfo = &poolinfo_table[1],
	.pool = blocking_pool_data,
	.name = "blocking",
	.pull = &input_pool,
	.push_work = __WORK_INITIALIZER(blocking_pool.push_work, push_to_pool),
	.last_pulled = 0,
	.lock = __SPIN_LOCK_UNLOCKED(blocking_pool.lock),
	.add_ptr = 0,
	.input_rotate = 0,
	.entropy_count = 0,
	.entropy_total = 0,
	.initialized = 0,
	.limit = 1,
	.last_data_init = 0,
	.last_data = {},
};

/* Words 0-3 are the text "expand 32-byte k" from the start, so that the
 * generator serves bytes even before its key is first set. */
static struct crng_state primary_crng = {
	.state = { 0x61707865, 0x3320646e, 0x79622d32, 0x6b206574 },
	.init_time = 0,
	.lock = __SPIN_LOCK_UNLOCKED(primary_crng.lock),
};

static struct crng_state **crng_node_pool;
static int crng_init;
static int crng_init_cnt;

static LIST_HEAD(random_ready_list);
static DEFINE_SPINLOCK(random_ready_list_lock);

static DEFINE_PER_CPU(struct fast_pool, irq_randomness);
static DEFINE_PER_CPU(u32[4], get_random_int_hash);
static u32 random_int_secret[16];

static struct timer_rand_state input_timer_state = { .last_time = INITIAL_JIFFIES };

static bool crng_ready(void)
{
	return READ_ONCE(crng_init) > 0;
}

/* The processor's generators, where boot-time identification found them. */
static bool arch_rdrand_long(unsigned long *v)
{
	return boot_cpu_has(X86_FEATURE_RDRAND) && rdrand_long(v);
}

static bool arch_rdseed_long(unsigned long *v)
{
	return boot_cpu_has(X86_FEATURE_RDSEED) && rdseed_long_once(v);
}

/* RDSEED, else RDRAND, else the time-stamp counter. */
static unsigned long arch_seed_word(void)
{
	unsigned long rv;

	if (!arch_rdseed_long(&rv) && !arch_rdrand_long(&rv))
		rv = (unsigned long)rdtsc();
	return rv;
}

static bool cmpxchg_count(int *count, int old, int new_)
{
	return __atomic_compare_exchange_n(count, &old, new_, false, __ATOMIC_SEQ_CST,
					   __ATOMIC_RELAXED);
}

/* ---- the pools ---- */

static void _mix_pool_bytes(struct entropy_store *r, const void *in, int nbytes)
{
	pool_mix_bytes(r->poolinfo, r->pool, &r->add_ptr, &r->input_rotate, in, nbytes);
}

static void __mix_pool_bytes(struct entropy_store *r, const void *in, int nbytes)
{
	trace_mix_pool_bytes_nolock(r->name, nbytes, _RET_IP_);
	_mix_pool_bytes(r, in, nbytes);
}

static void mix_pool_bytes(struct entropy_store *r, const void *in, int nbytes)
{
	unsigned long flags;

	trace_mix_pool_bytes(r->name, nbytes, _RET_IP_);
	spin_lock_irqsave(&r->lock, flags);
	_mix_pool_bytes(r, in, nbytes);
	spin_unlock_irqrestore(&r->lock, flags);
}

static void crng_reseed(struct crng_state *crng, struct entropy_store *r);

static void credit_entropy_bits(struct entropy_store *r, int nbits)
{
	const int pool_size = r->poolinfo->poolfracbits;
	int entropy_count, orig;

	if (!nbits)
		return;
	do {
		orig = READ_ONCE(r->entropy_count);
		entropy_count = entropy_credit_count(orig, nbits << ENTROPY_SHIFT,
						     r->poolinfo->poolbitshift, pool_size);
		if (entropy_count < 0) {
			pr_warn("random: negative entropy/overflow: pool %s count %d\n", r->name,
				entropy_count);
			WARN_ON(1);
			entropy_count = 0;
		} else if (entropy_count > pool_size) {
			entropy_count = pool_size;
		}
	} while (!cmpxchg_count(&r->entropy_count, orig, entropy_count));

	r->entropy_total += nbits;
	if (!r->initialized && r->entropy_total > 128) {
		r->initialized = 1;
		r->entropy_total = 0;
	}
	trace_credit_entropy_bits(r->name, nbits, entropy_count >> ENTROPY_SHIFT, r->entropy_total,
				  _RET_IP_);

	if (r != &input_pool)
		return;
	int entropy_bits = entropy_count >> ENTROPY_SHIFT;

	if (READ_ONCE(crng_init) < 2 && entropy_bits >= 128) {
		crng_reseed(&primary_crng, r);
		entropy_bits = ENTROPY_BITS(r);
	}
	if (entropy_bits >= random_read_wakeup_bits) {
		wake_up_interruptible(&random_read_wait);
		kill_fasync(&fasync, SIGIO, POLL_IN);
	}
	/* A rich input pool tops up the blocking pool before a reader asks. */
	if (entropy_bits > random_write_wakeup_bits && r->initialized &&
	    r->entropy_total >= 2 * random_read_wakeup_bits &&
	    blocking_pool.entropy_count <= 3 * blocking_pool.poolinfo->poolfracbits / 4) {
		schedule_work(&blocking_pool.push_work);
		r->entropy_total = 0;
	}
}

static int account(struct entropy_store *r, int nbytes, int min, int reserved)
{
	int entropy_count, orig, ibytes;

	BUG_ON(r->entropy_count > r->poolinfo->poolfracbits);
	do {
		orig = entropy_count = READ_ONCE(r->entropy_count);
		ibytes = entropy_account_bytes(entropy_count, nbytes, min, reserved, r->limit);
		if (entropy_count < 0) {
			pr_warn("random: negative entropy count: pool %s count %d\n", r->name,
				entropy_count);
			WARN_ON(1);
			entropy_count = 0;
		} else {
			entropy_count -= ibytes << (ENTROPY_SHIFT + 3);
			if (entropy_count < 0)
				entropy_count = 0;
		}
	} while (!cmpxchg_count(&r->entropy_count, orig, entropy_count));

	trace_debit_entropy(r->name, 8 * ibytes);
	if (ibytes && ENTROPY_BITS(r) < random_write_wakeup_bits) {
		wake_up_interruptible(&random_write_wait);
		kill_fasync(&fasync, SIGIO, POLL_OUT);
	}
	return ibytes;
}

/* One 10-byte block: the SHA-1 of the whole pool, fed back into the pool
 * so that the next block differs, folded in half. */
static void extract_buf(struct entropy_store *r, u8 *out)
{
	union {
		u32 w[5];
		unsigned long l[3];
	} hash;
	u32 workspace[SHA_WORKSPACE_WORDS];
	unsigned long flags;

	sha_init(hash.w);
	for (int i = 0; i < 3; i++)
		if (!arch_rdrand_long(&hash.l[i]))
			break;

	spin_lock_irqsave(&r->lock, flags);
	for (int i = 0; i < r->poolinfo->poolwords; i += 16)
		sha_transform(hash.w, (const char *)(r->pool + i), workspace);
	__mix_pool_bytes(r, hash.w, sizeof(hash.w));
	spin_unlock_irqrestore(&r->lock, flags);

	memzero_explicit(workspace, sizeof(workspace));
	extract_fold(hash.w, out);
	memzero_explicit(&hash, sizeof(hash));
}

static int _extract_entropy(struct entropy_store *r, void *buf, int nbytes, int fips)
{
	u8 *p = (u8 *)buf;
	u8 tmp[EXTRACT_SIZE];
	unsigned long flags;
	int ret = 0;

	while (nbytes > 0) {
		extract_buf(r, tmp);
		if (fips) {
			spin_lock_irqsave(&r->lock, flags);
			if (!memcmp(tmp, r->last_data, EXTRACT_SIZE))
				panic("Hardware RNG duplicated output!\n");
			memcpy(r->last_data, tmp, EXTRACT_SIZE);
			spin_unlock_irqrestore(&r->lock, flags);
		}
		int i = min_t(int, nbytes, EXTRACT_SIZE);
		memcpy(p, tmp, (size_t)i);
		nbytes -= i;
		p += i;
		ret += i;
	}
	memzero_explicit(tmp, sizeof(tmp));
	return ret;
}

static void xfer_secondary_pool(struct entropy_store *r, int nbytes);

static int extract_entropy(struct entropy_store *r, void *buf, int nbytes, int min, int reserved)
{
	u8 tmp[EXTRACT_SIZE];
	unsigned long flags;

	/* FIPS mode compares every block with the one before; the first
	 * block of a pool only becomes that reference. */
	if (fips_enabled) {
		spin_lock_irqsave(&r->lock, flags);
		if (!r->last_data_init) {
			r->last_data_init = 1;
			spin_unlock_irqrestore(&r->lock, flags);
			trace_extract_entropy(r->name, EXTRACT_SIZE, ENTROPY_BITS(r), _RET_IP_);
			xfer_secondary_pool(r, EXTRACT_SIZE);
			extract_buf(r, tmp);
			spin_lock_irqsave(&r->lock, flags);
			memcpy(r->last_data, tmp, EXTRACT_SIZE);
		}
		spin_unlock_irqrestore(&r->lock, flags);
	}
	trace_extract_entropy(r->name, nbytes, ENTROPY_BITS(r), _RET_IP_);
	xfer_secondary_pool(r, nbytes);
	nbytes = account(r, nbytes, min, reserved);
	return _extract_entropy(r, buf, nbytes, fips_enabled);
}

static void _xfer_secondary_pool(struct entropy_store *r, int nbytes)
{
	u32 tmp[32];
	int bytes = nbytes;
	int rsvd_bytes = r->limit ? 0 : random_read_wakeup_bits / 4;

	bytes = max_t(int, bytes, random_read_wakeup_bits / 8);
	bytes = min_t(int, bytes, (int)sizeof(tmp));
	trace_xfer_secondary_pool(r->name, bytes * 8, nbytes * 8, ENTROPY_BITS(r),
				  ENTROPY_BITS(r->pull));
	bytes = extract_entropy(r->pull, tmp, bytes, random_read_wakeup_bits / 8, rsvd_bytes);
	mix_pool_bytes(r, tmp, bytes);
	credit_entropy_bits(r, bytes * 8);
	memzero_explicit(tmp, sizeof(tmp));
}

static void xfer_secondary_pool(struct entropy_store *r, int nbytes)
{
	int have = READ_ONCE(r->entropy_count);

	if (!r->pull || (long)have >= (long)nbytes << (ENTROPY_SHIFT + 3) ||
	    have > r->poolinfo->poolfracbits)
		return;
	if (!r->limit && random_min_urandom_seed) {
		unsigned long now = jiffies;

		if (time_before(now, r->last_pulled + (unsigned long)random_min_urandom_seed * HZ))
			return;
		r->last_pulled = now;
	}
	_xfer_secondary_pool(r, nbytes);
}

static void push_to_pool(struct work_struct *work)
{
	struct entropy_store *r = container_of(work, struct entropy_store, push_work);

	BUG_ON(!r);
	_xfer_secondary_pool(r, random_read_wakeup_bits / 8);
	trace_push_to_pool(r->name, ENTROPY_BITS(r), ENTROPY_BITS(r->pull));
}

/* ---- noise sources ---- */

void add_device_randomness(const void *buf, unsigned int size)
{
	unsigned long time = (unsigned long)rdtsc() ^ jiffies;
	unsigned long flags;

	trace_add_device_randomness((int)size, _RET_IP_);
	spin_lock_irqsave(&input_pool.lock, flags);
	_mix_pool_bytes(&input_pool, buf, (int)size);
	_mix_pool_bytes(&input_pool, &time, sizeof(time));
	spin_unlock_irqrestore(&input_pool.lock, flags);
}
EXPORT_SYMBOL(add_device_randomness);

static void add_timer_randomness(struct timer_rand_state *state, unsigned int num)
{
	struct {
		u64 jiffies;
		u32 cycles;
		u32 num;
	} sample;

	static_assert(sizeof(sample) == 16);
	preempt_disable();
	sample.jiffies = jiffies;
	sample.cycles = (u32)rdtsc();
	sample.num = num;
	mix_pool_bytes(&input_pool, &sample, sizeof(sample));

	if (!state->dont_count_entropy) {
		s64 delta = (s64)(sample.jiffies - state->last_time);
		state->last_time = sample.jiffies;
		s64 delta2 = delta - state->last_delta;
		state->last_delta = delta;
		s64 delta3 = delta2 - state->last_delta2;
		state->last_delta2 = delta2;
		credit_entropy_bits(&input_pool, timer_entropy_bits(delta, delta2, delta3));
	}
	preempt_enable();
}

void add_input_randomness(unsigned int type, unsigned int code, unsigned int value)
{
	static unsigned char last_value;

	/* Auto-repeat adds nothing. */
	if (value == last_value)
		return;
	last_value = (unsigned char)value;
	add_timer_randomness(&input_timer_state, (type << 4) ^ code ^ (code >> 4) ^ value);
	trace_add_input_randomness(ENTROPY_BITS(&input_pool));
}
EXPORT_SYMBOL_GPL(add_input_randomness);

void add_disk_randomness(struct gendisk *disk)
{
	if (!disk || !disk->random)
		return;
	u32 devt = part_devt(&disk->part0);
	add_timer_randomness(disk->random, 0x100 + devt);
	trace_add_disk_randomness(devt, ENTROPY_BITS(&input_pool));
}
EXPORT_SYMBOL_GPL(add_disk_randomness);

void rand_initialize_disk(struct gendisk *disk)
{
	struct timer_rand_state *state =
		(struct timer_rand_state *)kzalloc(sizeof(*state), GFP_KERNEL);

	if (state) {
		state->last_time = INITIAL_JIFFIES;
		disk->random = state;
	}
}

static int crng_fast_load(const char *cp, size_t len);

/* The next 32-bit word of the interrupted register frame, for processors
 * whose cycle counter reads 0. */
static u32 get_reg(struct fast_pool *f, struct pt_regs *regs)
{
	const unsigned int words = sizeof(struct pt_regs) / sizeof(u32);
	u32 *ptr = (u32 *)regs;
	unsigned int idx;

	if (!regs)
		return 0;
	idx = f->reg_idx;
	if (idx >= words)
		idx = 0;
	ptr += idx++;
	f->reg_idx = (unsigned short)idx;
	return *ptr;
}

void add_interrupt_randomness(int irq, int irq_flags)
{
	struct fast_pool *fast_pool = this_cpu_ptr(&irq_randomness);
	struct pt_regs *regs = get_irq_regs();
	unsigned long now = jiffies;
	u64 cycles = rdtsc();
	unsigned long seed;
	int credit = 0;

	if (cycles == 0)
		cycles = get_reg(fast_pool, regs);
	u32 c_high = (u32)(cycles >> 32);
	u32 j_high = (u32)((u64)now >> 32);
	fast_pool->pool[0] ^= (u32)cycles ^ j_high ^ (u32)irq;
	fast_pool->pool[1] ^= (u32)now ^ c_high;
	u64 ip = regs ? instruction_pointer(regs) : _RET_IP_;
	fast_pool->pool[2] ^= (u32)ip;
	fast_pool->pool[3] ^= (u32)(ip >> 32);
	fast_mix(fast_pool);

	if (unlikely(!crng_ready())) {
		if (fast_pool->count >= 64 &&
		    crng_fast_load((const char *)fast_pool->pool, sizeof(fast_pool->pool))) {
			fast_pool->count = 0;
			fast_pool->last = now;
		}
		return;
	}
	if (fast_pool->count < 64 && !time_after(now, fast_pool->last + HZ))
		return;

	/* Never spin here: a busy pool just waits for the next spill. */
	if (!spin_trylock(&input_pool.lock))
		return;
	fast_pool->last = now;
	__mix_pool_bytes(&input_pool, &fast_pool->pool, sizeof(fast_pool->pool));
	if (arch_rdseed_long(&seed)) {
		__mix_pool_bytes(&input_pool, &seed, sizeof(seed));
		credit = 1;
	}
	spin_unlock(&input_pool.lock);
	fast_pool->count = 0;
	credit_entropy_bits(&input_pool, credit + 1);
}
EXPORT_SYMBOL_GPL(add_interrupt_randomness);

void add_hwgenerator_randomness(const char *buffer, size_t count, size_t entropy)
{
	if (unlikely(READ_ONCE(crng_init) == 0)) {
		crng_fast_load(buffer, count);
		return;
	}
	/* Wait until the pool has room for what the generator offers. */
	wait_event_interruptible(random_write_wait,
				 kthread_should_stop() ||
					 ENTROPY_BITS(&input_pool) <= random_write_wakeup_bits);
	mix_pool_bytes(&input_pool, buffer, (int)count);
	credit_entropy_bits(&input_pool, (int)entropy);
}
EXPORT_SYMBOL_GPL(add_hwgenerator_randomness);

/* ---- the ChaCha20 generator ---- */

static void crng_initialize(struct crng_state *crng)
{
	memcpy(&crng->state[0], "expand 32-byte k", 16);
	if (crng == &primary_crng)
		_extract_entropy(&input_pool, &crng->state[4], sizeof(u32) * 12, 0);
	else
		get_random_bytes(&crng->state[4], sizeof(u32) * 12);
	for (int i = 4; i < 16; i++)
		crng->state[i] ^= (u32)arch_seed_word();
	crng->init_time = jiffies - CRNG_RESEED_INTERVAL - 1;
}

static void numa_crng_init(void)
{
	struct crng_state **pool;
	int node;

	pool = (struct crng_state **)kcalloc((size_t)nr_node_ids, sizeof(*pool),
					     GFP_KERNEL | __GFP_NOFAIL);
	for_each_online_node(node) {
		struct crng_state *crng = (struct crng_state *)kmalloc_node(
			sizeof(struct crng_state), GFP_KERNEL | __GFP_NOFAIL, node);

		spin_lock_init(&crng->lock);
		crng_initialize(crng);
		pool[node] = crng;
	}
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	crng_node_pool = pool;
}

static int crng_fast_load(const char *cp, size_t len)
{
	unsigned long flags;
	u8 *p;
	bool done = false;

	if (!spin_trylock_irqsave(&primary_crng.lock, flags))
		return 0;
	if (crng_init != 0) {
		spin_unlock_irqrestore(&primary_crng.lock, flags);
		return 0;
	}
	p = (u8 *)&primary_crng.state[4];
	while (len > 0 && crng_init_cnt < CRNG_INIT_CNT_THRESH) {
		p[crng_init_cnt % CHACHA20_KEY_SIZE] ^= (u8)*cp;
		cp++;
		crng_init_cnt++;
		len--;
	}
	if (crng_init_cnt >= CRNG_INIT_CNT_THRESH) {
		WRITE_ONCE(crng_init, 1);
		done = true;
	}
	spin_unlock_irqrestore(&primary_crng.lock, flags);
	if (done) {
		wake_up_interruptible(&crng_init_wait);
		pr_notice("random: fast init done\n");
	}
	return 1;
}

static void process_random_ready_list(void)
{
	struct random_ready_callback *rdy, *tmp;
	unsigned long flags;

	spin_lock_irqsave(&random_ready_list_lock, flags);
	list_for_each_entry_safe(rdy, tmp, &random_ready_list, list) {
		struct module *owner = rdy->owner;

		list_del_init(&rdy->list);
		rdy->func(rdy);
		module_put(owner);
	}
	spin_unlock_irqrestore(&random_ready_list_lock, flags);
}

static void _extract_crng(struct crng_state *crng, u8 out[CHACHA20_BLOCK_SIZE]);
static void _crng_backtrack_protect(struct crng_state *crng, u8 tmp[CHACHA20_BLOCK_SIZE],
				    int used);

static void crng_reseed(struct crng_state *crng, struct entropy_store *r)
{
	union {
		u8 block[CHACHA20_BLOCK_SIZE];
		u32 key[8];
	} buf;
	unsigned long flags;
	bool became_seeded = false;

	memset(&buf, 0, sizeof(buf));
	if (r) {
		if (extract_entropy(r, &buf, 32, 16, 0) == 0)
			return;
	} else {
		/* A node generator: bytes 0-31 of a primary block become its
		 * key material, bytes 32-63 update the primary's own key. */
		_extract_crng(&primary_crng, buf.block);
		_crng_backtrack_protect(&primary_crng, buf.block, CHACHA20_KEY_SIZE);
	}
	spin_lock_irqsave(&crng->lock, flags);
	for (int i = 0; i < 8; i++)
		crng->state[i + 4] ^= buf.key[i] ^ (u32)arch_seed_word();
	memzero_explicit(&buf, sizeof(buf));
	crng->init_time = jiffies;
	if (crng == &primary_crng && crng_init < 2) {
		WRITE_ONCE(crng_init, 2);
		became_seeded = true;
	}
	spin_unlock_irqrestore(&crng->lock, flags);

	/* The callbacks run after the generator's lock is dropped: one that
	 * asks for random bytes would otherwise wait on that lock forever. */
	if (became_seeded) {
		process_random_ready_list();
		wake_up_interruptible(&crng_init_wait);
		pr_notice("random: crng init done\n");
	}
}

static void _extract_crng(struct crng_state *crng, u8 out[CHACHA20_BLOCK_SIZE])
{
	unsigned long v, flags;

	if (READ_ONCE(crng_init) > 1 &&
	    time_after(jiffies, crng->init_time + CRNG_RESEED_INTERVAL))
		crng_reseed(crng, crng == &primary_crng ? &input_pool : nullptr);
	spin_lock_irqsave(&crng->lock, flags);
	if (arch_rdrand_long(&v))
		crng->state[14] ^= (u32)v;
	chacha20_block(&crng->state[0], out);
	if (crng->state[12] == 0)
		crng->state[13]++;
	spin_unlock_irqrestore(&crng->lock, flags);
}

static struct crng_state *select_crng(void)
{
	struct crng_state **pool = READ_ONCE(crng_node_pool);
	struct crng_state *crng = nullptr;

	if (pool)
		crng = pool[numa_node_id()];
	return crng ? crng : &primary_crng;
}

static void extract_crng(u8 out[CHACHA20_BLOCK_SIZE])
{
	_extract_crng(select_crng(), out);
}

/* Overwrites the key with unused output so that a later look at the
 * state cannot recover what was handed out before. */
static void _crng_backtrack_protect(struct crng_state *crng, u8 tmp[CHACHA20_BLOCK_SIZE],
				    int used)
{
	unsigned long flags;
	u32 words[8];

	used = round_up(used, (int)sizeof(u32));
	if (used + CHACHA20_KEY_SIZE > CHACHA20_BLOCK_SIZE) {
		extract_crng(tmp);
		used = 0;
	}
	memcpy(words, tmp + used, sizeof(words));
	spin_lock_irqsave(&crng->lock, flags);
	for (int i = 0; i < 8; i++)
		crng->state[4 + i] ^= words[i];
	spin_unlock_irqrestore(&crng->lock, flags);
	memzero_explicit(words, sizeof(words));
}

static void crng_backtrack_protect(u8 tmp[CHACHA20_BLOCK_SIZE], int used)
{
	_crng_backtrack_protect(select_crng(), tmp, used);
}

void get_random_bytes(void *buf, int nbytes)
{
	u8 tmp[CHACHA20_BLOCK_SIZE] __attribute__((aligned(4)));
	u8 *p = (u8 *)buf;

	trace_get_random_bytes(nbytes, _RET_IP_);
	while (nbytes >= CHACHA20_BLOCK_SIZE) {
		extract_crng(p);
		p += CHACHA20_BLOCK_SIZE;
		nbytes -= CHACHA20_BLOCK_SIZE;
	}
	if (nbytes > 0) {
		extract_crng(tmp);
		memcpy(p, tmp, (size_t)nbytes);
		crng_backtrack_protect(tmp, nbytes);
	} else {
		crng_backtrack_protect(tmp, CHACHA20_BLOCK_SIZE);
	}
	memzero_explicit(tmp, sizeof(tmp));
}
EXPORT_SYMBOL(get_random_bytes);

void get_random_bytes_arch(void *buf, int nbytes)
{
	u8 *p = (u8 *)buf;

	trace_get_random_bytes_arch(nbytes, _RET_IP_);
	while (nbytes > 0) {
		unsigned long v;

		if (!arch_rdrand_long(&v))
			break;
		int chunk = min_t(int, nbytes, (int)sizeof(v));
		memcpy(p, &v, (size_t)chunk);
		p += chunk;
		nbytes -= chunk;
	}
	if (nbytes > 0)
		get_random_bytes(p, nbytes);
}
EXPORT_SYMBOL(get_random_bytes_arch);

/* One MD5 step of this CPU's hash keyed by the secret. */
static u32 *random_int_hash_step(void)
{
	u32 *hash = *this_cpu_ptr(&get_random_int_hash);

	hash[0] += (u32)(current->pid + jiffies + rdtsc());
	md5_transform(hash, random_int_secret);
	return hash;
}

unsigned int get_random_int(void)
{
	unsigned long v;

	if (arch_rdrand_long(&v))
		return (unsigned int)v;
	preempt_disable();
	unsigned int ret = random_int_hash_step()[0];
	preempt_enable();
	return ret;
}
EXPORT_SYMBOL(get_random_int);

unsigned long get_random_long(void)
{
	unsigned long v;

	if (arch_rdrand_long(&v))
		return v;
	preempt_disable();
	u32 *hash = random_int_hash_step();
	v = hash[0] | ((unsigned long)hash[1] << 32);
	preempt_enable();
	return v;
}
EXPORT_SYMBOL(get_random_long);

int random_int_secret_init(void)
{
	get_random_bytes(random_int_secret, sizeof(random_int_secret));
	return 0;
}

unsigned long randomize_page(unsigned long start, unsigned long range)
{
	if (start & ~PAGE_MASK) {
		range -= PAGE_ALIGN(start) - start;
		start = PAGE_ALIGN(start);
	}
	if (start > ULONG_MAX - range)
		range = ULONG_MAX - start;
	range >>= PAGE_SHIFT;
	if (range == 0)
		return start;
	return start + ((get_random_long() % range) << PAGE_SHIFT);
}

int add_random_ready_callback(struct random_ready_callback *rdy)
{
	struct module *owner;
	unsigned long flags;
	int err = -EALREADY;

	if (crng_ready())
		return err;
	owner = rdy->owner;
	if (!try_module_get(owner))
		return -ENOENT;

	spin_lock_irqsave(&random_ready_list_lock, flags);
	if (!crng_ready()) {
		/* The pin now belongs to the queued record. */
		owner = nullptr;
		list_add(&rdy->list, &random_ready_list);
		err = 0;
	}
	spin_unlock_irqrestore(&random_ready_list_lock, flags);
	module_put(owner);
	return err;
}
EXPORT_SYMBOL(add_random_ready_callback);

void del_random_ready_callback(struct random_ready_callback *rdy)
{
	struct module *owner = nullptr;
	unsigned long flags;

	spin_lock_irqsave(&random_ready_list_lock, flags);
	/* A record that was never queued may still have a zeroed link. */
	if (rdy->list.next && !list_empty(&rdy->list)) {
		list_del_init(&rdy->list);
		owner = rdy->owner;
	}
	spin_unlock_irqrestore(&random_ready_list_lock, flags);
	module_put(owner);
}
EXPORT_SYMBOL(del_random_ready_callback);

/* ---- start-up ---- */

static void init_std_data(struct entropy_store *r)
{
	u64 now = ktime_get_real_ns();

	r->last_pulled = jiffies;
	mix_pool_bytes(r, &now, sizeof(now));
	for (int i = r->poolinfo->poolbytes; i > 0; i -= (int)sizeof(unsigned long)) {
		unsigned long rv = arch_seed_word();

		mix_pool_bytes(r, &rv, sizeof(rv));
	}
	mix_pool_bytes(r, utsname(), sizeof(*utsname()));
}

static int __init rand_initialize(void)
{
	init_std_data(&input_pool);
	init_std_data(&blocking_pool);
	crng_initialize(&primary_crng);
	numa_crng_init();
	return 0;
}
early_initcall(rand_initialize);

/* ---- /dev/random, /dev/urandom and getrandom ---- */

static int crng_wait_ready(void)
{
	return wait_event_interruptible(crng_init_wait, crng_ready());
}

/* Stops a long copy-out on a signal, else lets others run: -ERESTARTSYS
 * when nothing was copied yet, 1 to stop with the count so far. */
static int user_copy_break(ssize_t copied)
{
	if (!need_resched())
		return 0;
	if (signal_pending(current))
		return copied ? 1 : -ERESTARTSYS;
	schedule();
	return 0;
}

static ssize_t extract_entropy_user(struct entropy_store *r, char __user *buf, size_t nbytes)
{
	bool large_request = nbytes > LARGE_REQUEST;
	u8 tmp[EXTRACT_SIZE];
	ssize_t ret = 0;

	trace_extract_entropy_user(r->name, (int)nbytes, ENTROPY_BITS(r), _RET_IP_);
	xfer_secondary_pool(r, (int)nbytes);
	int left = account(r, (int)nbytes, 0, 0);

	while (left > 0) {
		if (large_request) {
			int stop = user_copy_break(ret);

			if (stop) {
				if (stop < 0)
					ret = stop;
				break;
			}
		}
		extract_buf(r, tmp);
		int i = min_t(int, left, EXTRACT_SIZE);
		if (copy_to_user(buf, tmp, (unsigned long)i)) {
			ret = -EFAULT;
			break;
		}
		left -= i;
		buf += i;
		ret += i;
	}
	memzero_explicit(tmp, sizeof(tmp));
	return ret;
}

static ssize_t _random_read(int nonblock, char __user *buf, size_t nbytes)
{
	if (nbytes == 0)
		return 0;
	nbytes = min_t(size_t, nbytes, SEC_XFER_SIZE);
	for (;;) {
		ssize_t n = extract_entropy_user(&blocking_pool, buf, nbytes);

		if (n < 0)
			return n;
		trace_random_read((int)n * 8, (int)(nbytes - (size_t)n) * 8,
				  ENTROPY_BITS(&blocking_pool), ENTROPY_BITS(&input_pool));
		if (n > 0)
			return n;
		if (nonblock)
			return -EAGAIN;
		wait_event_interruptible(random_read_wait,
					 ENTROPY_BITS(&input_pool) >= random_read_wakeup_bits);
		if (signal_pending(current))
			return -ERESTARTSYS;
	}
}

static ssize_t random_read(struct file *file, char __user *buf, size_t nbytes, loff_t *ppos)
{
	return _random_read(file->f_flags & O_NONBLOCK, buf, nbytes);
}

static ssize_t extract_crng_user(char __user *buf, size_t nbytes)
{
	u8 tmp[CHACHA20_BLOCK_SIZE] __attribute__((aligned(4)));
	bool large_request = nbytes > LARGE_REQUEST;
	int i = CHACHA20_BLOCK_SIZE;
	ssize_t ret = 0;

	while (nbytes) {
		if (large_request) {
			int stop = user_copy_break(ret);

			if (stop) {
				if (stop < 0)
					ret = stop;
				break;
			}
		}
		extract_crng(tmp);
		i = (int)min_t(size_t, nbytes, CHACHA20_BLOCK_SIZE);
		if (copy_to_user(buf, tmp, (unsigned long)i)) {
			ret = -EFAULT;
			break;
		}
		nbytes -= (size_t)i;
		buf += i;
		ret += i;
	}
	crng_backtrack_protect(tmp, i);
	memzero_explicit(tmp, sizeof(tmp));
	return ret;
}

static ssize_t urandom_read(struct file *file, char __user *buf, size_t nbytes, loff_t *ppos)
{
	static int maxwarn = 10;
	unsigned long flags;

	if (!crng_ready() && maxwarn > 0) {
		maxwarn--;
		pr_notice("random: %s: uninitialized urandom read (%zd bytes read)\n", current->comm,
			  (ssize_t)nbytes);
		/* Early readers may have seen the fast-seeded bytes: start the
		 * fast seeding over. */
		spin_lock_irqsave(&primary_crng.lock, flags);
		crng_init_cnt = 0;
		spin_unlock_irqrestore(&primary_crng.lock, flags);
	}
	nbytes = min_t(size_t, nbytes, INT_MAX >> (ENTROPY_SHIFT + 3));
	ssize_t ret = extract_crng_user(buf, nbytes);
	trace_urandom_read(8 * (int)nbytes, 0, ENTROPY_BITS(&input_pool));
	return ret;
}

static unsigned int random_poll(struct file *file, poll_table *wait)
{
	unsigned int mask = 0;

	poll_wait(file, &random_read_wait, wait);
	poll_wait(file, &random_write_wait, wait);
	if (ENTROPY_BITS(&input_pool) >= random_read_wakeup_bits)
		mask |= POLLIN | POLLRDNORM;
	if (ENTROPY_BITS(&input_pool) < random_write_wakeup_bits)
		mask |= POLLOUT | POLLWRNORM;
	return mask;
}

static int write_pool(struct entropy_store *r, const char __user *buffer, size_t count)
{
	u32 buf[16];

	while (count > 0) {
		size_t bytes = min_t(size_t, count, sizeof(buf));

		if (copy_from_user(buf, buffer, bytes))
			return -EFAULT;
		count -= bytes;
		buffer += bytes;
		mix_pool_bytes(r, buf, (int)bytes);
		cond_resched();
	}
	return 0;
}

static ssize_t random_write(struct file *file, const char __user *buffer, size_t count,
			    loff_t *ppos)
{
	int ret = write_pool(&input_pool, buffer, count);

	return ret ? ret : (ssize_t)count;
}

static int credit_entropy_bits_safe(struct entropy_store *r, int nbits)
{
	if (nbits < 0)
		return -EINVAL;
	credit_entropy_bits(r, min_t(int, nbits, MAX_USER_CREDIT));
	return 0;
}

static long random_ioctl(struct file *f, unsigned int cmd, unsigned long arg)
{
	int __user *p = (int __user *)arg;
	int ent_count, size;

	switch (cmd) {
	case RNDGETENTCNT:
		ent_count = ENTROPY_BITS(&input_pool);
		if (copy_to_user(p, &ent_count, sizeof(ent_count)))
			return -EFAULT;
		return 0;
	case RNDADDTOENTCNT:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (copy_from_user(&ent_count, p, sizeof(ent_count)))
			return -EFAULT;
		return credit_entropy_bits_safe(&input_pool, ent_count);
	case RNDADDENTROPY: {
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (copy_from_user(&ent_count, p, sizeof(ent_count)))
			return -EFAULT;
		if (ent_count < 0)
			return -EINVAL;
		if (copy_from_user(&size, p + 1, sizeof(size)))
			return -EFAULT;
		int ret = write_pool(&input_pool, (const char __user *)(p + 2), (size_t)size);
		if (ret < 0)
			return ret;
		return credit_entropy_bits_safe(&input_pool, ent_count);
	}
	case RNDZAPENTCNT:
	case RNDCLEARPOOL:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		WRITE_ONCE(input_pool.entropy_count, 0);
		WRITE_ONCE(blocking_pool.entropy_count, 0);
		return 0;
	default:
		return -EINVAL;
	}
}

static int random_fasync(int fd, struct file *filp, int on)
{
	return fasync_helper(fd, filp, on, &fasync);
}

const struct file_operations random_fops = {
	.llseek = noop_llseek,
	.read = random_read,
	.write = random_write,
	.poll = random_poll,
	.unlocked_ioctl = random_ioctl,
	.fasync = random_fasync,
};

const struct file_operations urandom_fops = {
	.llseek = noop_llseek,
	.read = urandom_read,
	.write = random_write,
	.unlocked_ioctl = random_ioctl,
	.fasync = random_fasync,
};

long sys_getrandom(char __user *buf, size_t count, unsigned int flags)
{
	if (flags & ~(unsigned int)(GRND_NONBLOCK | GRND_RANDOM))
		return -EINVAL;
	if (count > INT_MAX)
		count = INT_MAX;
	if (flags & GRND_RANDOM)
		return _random_read(flags & GRND_NONBLOCK, buf, count);
	if (!crng_ready()) {
		if (flags & GRND_NONBLOCK)
			return -EAGAIN;
		crng_wait_ready();
		if (signal_pending(current))
			return -ERESTARTSYS;
	}
	return urandom_read(nullptr, buf, count, nullptr);
}

/* ---- kernel/random ---- */

static int sysctl_poolsize = 4096;
static int min_read_thresh = 8, max_read_thresh = 1024;
static int min_write_thresh, max_write_thresh = 4096;
static unsigned char sysctl_bootid[16];
static DEFINE_SPINLOCK(bootid_spinlock);

static int proc_do_entropy(struct ctl_table *table, int write, void __user *buffer,
			   size_t *lenp, loff_t *ppos)
{
	struct ctl_table fake_table = *table;
	int entropy_count = *(int *)table->data >> ENTROPY_SHIFT;

	fake_table.data = &entropy_count;
	fake_table.maxlen = sizeof(entropy_count);
	return proc_dointvec(&fake_table, write, buffer, lenp, ppos);
}

/* boot_id (with data) is made on its first read and then kept; uuid
 * (without) is new on every read. */
static int proc_do_uuid(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			loff_t *ppos)
{
	unsigned char tmp_uuid[16], *uuid = (unsigned char *)table->data;
	struct ctl_table fake_table = *table;
	char buf[64], *p = buf;

	if (!uuid) {
		uuid = tmp_uuid;
		generate_random_uuid(uuid);
	} else {
		spin_lock(&bootid_spinlock);
		if (!uuid[8])
			generate_random_uuid(uuid);
		spin_unlock(&bootid_spinlock);
	}
	for (int i = 0; i < 16; i++) {
		p += snprintf(p, (size_t)(buf + sizeof(buf) - p), "%02x", uuid[i]);
		if (i == 3 || i == 5 || i == 7 || i == 9)
			*p++ = '-';
	}
	*p = '\0';
	fake_table.data = buf;
	fake_table.maxlen = sizeof(buf);
	return proc_dostring(&fake_table, write, buffer, lenp, ppos);
}

struct ctl_table random_table[] = {
	{ "poolsize", &sysctl_poolsize, sizeof(int), 0444, nullptr, proc_dointvec, nullptr,
	  nullptr, nullptr },
	{ "entropy_avail", &input_pool.entropy_count, sizeof(int), 0444, nullptr, proc_do_entropy,
	  nullptr, nullptr, nullptr },
	{ "read_wakeup_threshold", &random_read_wakeup_bits, sizeof(int), 0644, nullptr,
	  proc_dointvec_minmax, nullptr, &min_read_thresh, &max_read_thresh },
	{ "write_wakeup_threshold", &random_write_wakeup_bits, sizeof(int), 0644, nullptr,
	  proc_dointvec_minmax, nullptr, &min_write_thresh, &max_write_thresh },
	{ "urandom_min_reseed_secs", &random_min_urandom_seed, sizeof(int), 0644, nullptr,
	  proc_dointvec, nullptr, nullptr, nullptr },
	{ "boot_id", &sysctl_bootid, 16, 0444, nullptr, proc_do_uuid, nullptr, nullptr, nullptr },
	{ "uuid", nullptr, 16, 0444, nullptr, proc_do_uuid, nullptr, nullptr, nullptr },
	{},
};

KOVRA_END_DECLS
