/*
 * Scalable bitmaps of tags.  The bits are spread over words that each sit
 * on their own cache line, small depths over at least four of them, and
 * each CPU starts its search at a hint of its own (the tag it freed last,
 * or a random one), so CPUs mostly touch different lines.  Waiters for a
 * tag sit on eight wait queues that frees wake in batches, in turn.
 */
#include <kovra/sbitmap.h>
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/percpu.h>
#include <kovra/random.h>
#include <kovra/slab.h>
#include <kovra/errno.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

int sbitmap_init_node(struct sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int node)
{
	unsigned int bits_per_word;

	if (shift < 0) {
		shift = 6;	/* 64 bits per word */
		/* spread small maps over at least four cache lines */
		if (depth >= 4) {
			while ((4U << shift) > depth)
				shift--;
		}
	}
	bits_per_word = 1U << shift;
	if (bits_per_word > BITS_PER_LONG)
		return -EINVAL;
	sb->shift = shift;
	sb->depth = depth;
	sb->map_nr = DIV_ROUND_UP(sb->depth, bits_per_word);
	if (depth == 0) {
		sb->map = NULL;
		return 0;
	}
	sb->map = (struct sbitmap_word *)kzalloc_node(sb->map_nr * sizeof(*sb->map), flags, node);
	if (!sb->map)
		return -ENOMEM;
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		sb->map[i].depth = min(depth, bits_per_word);
		depth -= sb->map[i].depth;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(sbitmap_init_node);

void sbitmap_free(struct sbitmap *sb)
{
	kfree(sb->map);
	sb->map = NULL;
}
EXPORT_SYMBOL_GPL(sbitmap_free);

void sbitmap_resize(struct sbitmap *sb, unsigned int depth)
{
	unsigned int bits_per_word = 1U << sb->shift;

	sb->depth = depth;
	sb->map_nr = DIV_ROUND_UP(sb->depth, bits_per_word);
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		sb->map[i].depth = min(depth, bits_per_word);
		depth -= sb->map[i].depth;
	}
}
EXPORT_SYMBOL_GPL(sbitmap_resize);

static int __sbitmap_get_word(struct sbitmap_word *word, unsigned int hint, bool wrap)
{
	unsigned int orig_hint = hint;
	int nr;

	for (;;) {
		nr = (int)find_next_zero_bit(&word->word, word->depth, hint);
		if (unlikely(nr >= (int)word->depth)) {
			/* Started part way in: look at the beginning once. */
			if (orig_hint && hint && wrap) {
				hint = orig_hint = 0;
				continue;
			}
			return -1;
		}
		if (!test_and_set_bit(nr, &word->word))
			break;
		/* another CPU took it: on past it */
		hint = nr + 1;
		if (hint >= word->depth - 1)
			hint = 0;
	}
	return nr;
}

int sbitmap_get(struct sbitmap *sb, unsigned int alloc_hint, bool round_robin)
{
	unsigned int i, index;
	int nr = -1;

	index = SB_NR_TO_INDEX(sb, alloc_hint);
	for (i = 0; i < sb->map_nr; i++) {
		nr = __sbitmap_get_word(&sb->map[index], SB_NR_TO_BIT(sb, alloc_hint), !round_robin);
		if (nr != -1) {
			nr += index << sb->shift;
			break;
		}
		index++;
		alloc_hint = index << sb->shift;
		if (index >= sb->map_nr) {
			index = 0;
			alloc_hint = 0;
		}
	}
	return nr;
}
EXPORT_SYMBOL_GPL(sbitmap_get);

bool sbitmap_any_bit_set(const struct sbitmap *sb)
{
	for (unsigned int i = 0; i < sb->map_nr; i++)
		if (sb->map[i].word)
			return true;
	return false;
}
EXPORT_SYMBOL_GPL(sbitmap_any_bit_set);

bool sbitmap_any_bit_clear(const struct sbitmap *sb)
{
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		const struct sbitmap_word *word = &sb->map[i];

		if (find_first_zero_bit(&word->word, word->depth) < word->depth)
			return true;
	}
	return false;
}
EXPORT_SYMBOL_GPL(sbitmap_any_bit_clear);

unsigned int sbitmap_weight(const struct sbitmap *sb)
{
	unsigned int weight = 0;

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		unsigned long depth = sb->map[i].depth;
		unsigned long mask = depth >= BITS_PER_LONG ? ~0UL : (1UL << depth) - 1;

		weight += hweight_long(sb->map[i].word & mask);
	}
	return weight;
}
EXPORT_SYMBOL_GPL(sbitmap_weight);

/* Frees per wake-up: small enough that the whole depth can wake every
 * queue. */
static unsigned int sbq_calc_wake_batch(unsigned int depth)
{
	unsigned int wake_batch = SBQ_WAKE_BATCH;

	if (wake_batch > depth / SBQ_WAIT_QUEUES)
		wake_batch = max(1U, depth / SBQ_WAIT_QUEUES);
	return wake_batch;
}

int sbitmap_queue_init_node(struct sbitmap_queue *sbq, unsigned int depth, int shift,
			    bool round_robin, gfp_t flags, int node)
{
	int ret;
	unsigned int cpu;

	ret = sbitmap_init_node(&sbq->sb, depth, shift, flags, node);
	if (ret)
		return ret;
	sbq->alloc_hint = alloc_percpu_gfp(unsigned int, flags);
	if (!sbq->alloc_hint) {
		sbitmap_free(&sbq->sb);
		return -ENOMEM;
	}
	if (depth && !round_robin) {
		for_each_cpu(cpu, cpu_possible_mask)
			*per_cpu_ptr(sbq->alloc_hint, cpu) = prandom_u32() % depth;
	}
	sbq->wake_batch = sbq_calc_wake_batch(depth);
	sbq->wake_index.set_relaxed(0);
	sbq->ws = (struct sbq_wait_state *)kzalloc_node(SBQ_WAIT_QUEUES * sizeof(*sbq->ws), flags, node);
	if (!sbq->ws) {
		free_percpu(sbq->alloc_hint);
		sbitmap_free(&sbq->sb);
		return -ENOMEM;
	}
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		init_waitqueue_head(&sbq->ws[i].wait);
		sbq->ws[i].wait_cnt.set_relaxed((int)sbq->wake_batch);
	}
	sbq->round_robin = round_robin;
	return 0;
}
EXPORT_SYMBOL_GPL(sbitmap_queue_init_node);

void sbitmap_queue_free(struct sbitmap_queue *sbq)
{
	kfree(sbq->ws);
	free_percpu(sbq->alloc_hint);
	sbitmap_free(&sbq->sb);
}
EXPORT_SYMBOL_GPL(sbitmap_queue_free);

void sbitmap_queue_resize(struct sbitmap_queue *sbq, unsigned int depth)
{
	sbq->wake_batch = sbq_calc_wake_batch(depth);
	sbitmap_resize(&sbq->sb, depth);
}
EXPORT_SYMBOL_GPL(sbitmap_queue_resize);

int __sbitmap_queue_get(struct sbitmap_queue *sbq)
{
	unsigned int *hintp = this_cpu_ptr(sbq->alloc_hint);
	unsigned int hint, depth;
	int nr;

	hint = __atomic_load_n(hintp, __ATOMIC_RELAXED);
	depth = __atomic_load_n(&sbq->sb.depth, __ATOMIC_RELAXED);
	if (unlikely(hint >= depth)) {
		hint = depth ? prandom_u32() % depth : 0;
		__atomic_store_n(hintp, hint, __ATOMIC_RELAXED);
	}
	nr = sbitmap_get(&sbq->sb, hint, sbq->round_robin);
	if (nr == -1) {
		/* a full map: a hint is no help */
		__atomic_store_n(hintp, 0U, __ATOMIC_RELAXED);
	} else if (nr == (int)hint || unlikely(sbq->round_robin)) {
		/* the hint was used: move it on */
		hint = nr + 1;
		if (hint >= depth - 1)
			hint = 0;
		__atomic_store_n(hintp, hint, __ATOMIC_RELAXED);
	}
	return nr;
}
EXPORT_SYMBOL_GPL(__sbitmap_queue_get);

static inline int sbq_index_inc(int index)
{
	return (index + 1) & (SBQ_WAIT_QUEUES - 1);
}

static inline void sbq_index_atomic_inc(atomic_t *index)
{
	int old = index->read_relaxed();

	index->try_cmpxchg(&old, sbq_index_inc(old));
}

static struct sbq_wait_state *sbq_wake_ptr(struct sbitmap_queue *sbq)
{
	int wake_index = sbq->wake_index.read_relaxed();

	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[wake_index];

		if (waitqueue_active(&ws->wait)) {
			int o = sbq->wake_index.read_relaxed();

			if (wake_index != o)
				sbq->wake_index.try_cmpxchg(&o, wake_index);
			return ws;
		}
		wake_index = sbq_index_inc(wake_index);
	}
	return NULL;
}

static void sbq_wake_up(struct sbitmap_queue *sbq)
{
	struct sbq_wait_state *ws;
	int wait_cnt;

	/* the wait-list checks come after the cleared bit */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	ws = sbq_wake_ptr(sbq);
	if (!ws)
		return;
	wait_cnt = ws->wait_cnt.dec_return();
	if (unlikely(wait_cnt < 0))
		wait_cnt = ws->wait_cnt.inc_return();
	if (wait_cnt == 0) {
		ws->wait_cnt.add((int)sbq->wake_batch);
		sbq_index_atomic_inc(&sbq->wake_index);
		wake_up(&ws->wait);
	}
}

void sbitmap_queue_clear(struct sbitmap_queue *sbq, unsigned int nr, unsigned int cpu)
{
	sbitmap_clear_bit(&sbq->sb, nr);
	sbq_wake_up(sbq);
	/* a freed tag is likely hot in that CPU's cache */
	if (likely(!sbq->round_robin && nr < sbq->sb.depth))
		*per_cpu_ptr(sbq->alloc_hint, cpu) = nr;
}
EXPORT_SYMBOL_GPL(sbitmap_queue_clear);

void sbitmap_queue_wake_all(struct sbitmap_queue *sbq)
{
	int wake_index;

	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_index = sbq->wake_index.read_relaxed();
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[wake_index];

		if (waitqueue_active(&ws->wait))
			wake_up(&ws->wait);
		wake_index = sbq_index_inc(wake_index);
	}
}
EXPORT_SYMBOL_GPL(sbitmap_queue_wake_all);

KOVRA_END_DECLS
