/* TCP's 32-bit sequence space and its microsecond buffer stamps: pure
 * arithmetic, kept apart so that it costs its includers nothing. */
#ifndef KOVRA_TCP_SEQ_H
#define KOVRA_TCP_SEQ_H

#include <kovra/types.h>

/* Sequence numbers, acknowledgements and timestamp values compare
 * modulo 2^32: a is before b when a - b is negative as a signed value. */
static inline bool before(u32 seq1, u32 seq2)
{
	return (s32)(seq1 - seq2) < 0;
}
#define after(seq2, seq1) before(seq1, seq2)

/* s2 <= s1 <= s3 in sequence space. */
static inline bool between(u32 seq1, u32 seq2, u32 seq3)
{
	return seq3 - seq2 >= seq1 - seq2;
}

/* Microseconds per tick (HZ 250). */
#define TCP_USEC_PER_TICK	4000U
/* The largest tick difference whose microseconds fit a signed 32-bit
 * value, plus one: from here on only the tick halves are trusted. */
#define TCP_MSTAMP_JIFFIES_LIMIT	536870U

/* The microseconds from t0 to t1 (halves as in struct skb_mstamp: low
 * word microseconds, high word ticks).  The microsecond clock is
 * per-CPU and wraps, so a difference that is not positive or that spans
 * too many ticks is taken from the ticks instead. */
static inline u32 tcp_mstamp_us_delta(u32 t1_us, u32 t1_jiffies, u32 t0_us, u32 t0_jiffies)
{
	s32 delta_us = (s32)(t1_us - t0_us);
	u32 delta_jiffies = t1_jiffies - t0_jiffies;

	if (delta_us <= 0 || delta_jiffies >= TCP_MSTAMP_JIFFIES_LIMIT)
		delta_us = (s32)(delta_jiffies * TCP_USEC_PER_TICK);
	return (u32)delta_us;
}

#endif
