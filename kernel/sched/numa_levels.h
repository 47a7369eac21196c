/* How node distances become scheduling-domain levels, apart from the
 * node masks and allocation so that it can be checked on its own. */
#ifndef KOVRA_SCHED_NUMA_LEVELS_H
#define KOVRA_SCHED_NUMA_LEVELS_H

/*
 * The distinct distances of node 0's row above its local distance, in
 * ascending order, into dist[0..nr): one NUMA level each.  Node 0's row
 * stands for every node's (the machine is taken to be symmetric).
 * Returns the number of levels.
 */
template <typename Distance>
static inline int sched_numa_row_levels(int nr, Distance distance, int *dist)
{
	int curr = distance(0, 0), level = 0;

	while (level < nr) {
		int next = curr;

		for (int k = 0; k < nr; k++) {
			int d = distance(0, k);

			if (d > curr && (next == curr || d < next))
				next = d;
		}
		if (next == curr)
			break;
		dist[level++] = next;
		curr = next;
	}
	return level;
}

/* The shape of a machine of several levels whose largest distance is max:
 * a pair of nodes that far apart with a node nearer to both is a glueless
 * mesh, without one a backplane.  Returns 1 for a mesh, 2 for a backplane,
 * 0 when no pair is that far apart. */
template <typename Distance, typename Online>
static inline int sched_numa_far_shape(int nr, int max, Distance distance, Online online)
{
	for (int a = 0; a < nr; a++) {
		if (!online(a))
			continue;
		for (int b = 0; b < nr; b++) {
			if (!online(b) || distance(a, b) < max)
				continue;
			for (int c = 0; c < nr; c++) {
				if (online(c) && distance(a, c) < max && distance(b, c) < max)
					return 1;
			}
			return 2;
		}
	}
	return 0;
}

#endif
