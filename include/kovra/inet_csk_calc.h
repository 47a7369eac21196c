/* Pure arithmetic of a listener's request queue, kept free of kernel
 * state so that it can be checked on its own. */
#ifndef KOVRA_INET_CSK_CALC_H
#define KOVRA_INET_CSK_CALC_H

/* Retransmissions after which a request expires.  When requests crowd
 * the queue (twice the count exceeds max(8, backlog)) and few of them are
 * young, old ones are given up after fewer SYN-ACK time-outs: one fewer
 * for each doubling of young (times two) that still fits under qlen,
 * never below 2. */
static inline int reqsk_queue_expire_thresh(int qlen, int young, int max_backlog, int max_retries)
{
	int thresh = max_retries;

	if ((qlen << 1) > (max_backlog > 8 ? max_backlog : 8)) {
		int young2 = young << 1;

		while (thresh > 2) {
			if (qlen < young2)
				break;
			thresh--;
			young2 <<= 1;
		}
	}
	return thresh;
}

/* Delay before the next SYN-ACK time-out after num_timeout of them, in
 * ticks of 4 ms: 1 s doubled each time, at most 120 s. */
static inline unsigned long reqsk_timeout_after(unsigned int num_timeout)
{
	unsigned long t = num_timeout >= 8 ? 30000UL : 250UL << num_timeout;

	return t < 30000UL ? t : 30000UL;
}

#endif
