/* Scalable bitmaps of tags: words on cache lines of their own, searched
 * from a per-CPU hint, and a queue of waiters woken in batches. */
#ifndef KOVRA_SBITMAP_H
#define KOVRA_SBITMAP_H

#include <kovra/types.h>
#include <kovra/bitops.h>
#include <kovra/wait.h>

struct sbitmap_word {
	unsigned long word;	/* set bits are in use */
	unsigned long depth;	/* bits used in this word */
} __attribute__((aligned(64)));

struct sbitmap {
	unsigned int depth;
	unsigned int shift;	/* log2 of bits per word */
	unsigned int map_nr;
	struct sbitmap_word *map;
};

#define SBQ_WAIT_QUEUES 8
#define SBQ_WAKE_BATCH 8

struct sbq_wait_state {
	atomic_t wait_cnt;
	wait_queue_head_t wait;
} __attribute__((aligned(64)));

struct sbitmap_queue {
	struct sbitmap sb;
	unsigned int *alloc_hint;	/* per CPU */
	unsigned int wake_batch;
	atomic_t wake_index;
	struct sbq_wait_state *ws;
	bool round_robin;
};

KOVRA_BEGIN_DECLS
int sbitmap_init_node(struct sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int node);
void sbitmap_resize(struct sbitmap *sb, unsigned int depth);
int sbitmap_get(struct sbitmap *sb, unsigned int alloc_hint, bool round_robin);
bool sbitmap_any_bit_set(const struct sbitmap *sb);
bool sbitmap_any_bit_clear(const struct sbitmap *sb);
unsigned int sbitmap_weight(const struct sbitmap *sb);

int sbitmap_queue_init_node(struct sbitmap_queue *sbq, unsigned int depth, int shift,
			    bool round_robin, gfp_t flags, int node);
void sbitmap_queue_resize(struct sbitmap_queue *sbq, unsigned int depth);
int __sbitmap_queue_get(struct sbitmap_queue *sbq);
void sbitmap_queue_clear(struct sbitmap_queue *sbq, unsigned int nr, unsigned int cpu);
void sbitmap_queue_wake_all(struct sbitmap_queue *sbq);
void sbitmap_queue_free(struct sbitmap_queue *sbq);

void sbitmap_free(struct sbitmap *sb);
static inline unsigned int SB_NR_TO_INDEX(const struct sbitmap *sb, unsigned int bitnr)
{
	return bitnr >> sb->shift;
}
static inline unsigned int SB_NR_TO_BIT(const struct sbitmap *sb, unsigned int bitnr)
{
	return bitnr & ((1U << sb->shift) - 1U);
}
static inline void sbitmap_set_bit(struct sbitmap *sb, unsigned int bitnr)
{
	set_bit(SB_NR_TO_BIT(sb, bitnr), &sb->map[SB_NR_TO_INDEX(sb, bitnr)].word);
}
static inline void sbitmap_clear_bit(struct sbitmap *sb, unsigned int bitnr)
{
	clear_bit(SB_NR_TO_BIT(sb, bitnr), &sb->map[SB_NR_TO_INDEX(sb, bitnr)].word);
}
static inline bool sbitmap_test_bit(struct sbitmap *sb, unsigned int bitnr)
{
	return test_bit(SB_NR_TO_BIT(sb, bitnr), &sb->map[SB_NR_TO_INDEX(sb, bitnr)].word);
}
/* The wait queue a waiter should use, spreading waiters over all eight. */
static inline struct sbq_wait_state *sbq_wait_ptr(struct sbitmap_queue *sbq, atomic_t *wait_index)
{
	int old = wait_index->read_relaxed();

	wait_index->try_cmpxchg(&old, (old + 1) & (SBQ_WAIT_QUEUES - 1));
	return &sbq->ws[old & (SBQ_WAIT_QUEUES - 1)];
}
KOVRA_END_DECLS

#endif
