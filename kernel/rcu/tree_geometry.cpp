/* The shape of the RCU tree for the CPU ids that exist and the leaf
 * fan-out asked for at boot. */
#include <kovra/rcutree.h>

KOVRA_BEGIN_DECLS

bool rcu_compute_geometry(int nr_cpus, int fanout_leaf, int *nlvls, int *levelcnt, int *nnodes)
{
	int cap[RCU_NUM_LVLS];

	if (fanout_leaf == RCU_FANOUT_LEAF && nr_cpus == RCU_NR_CPUS)
		return true;
	if (fanout_leaf < 2 || fanout_leaf > RCU_FANOUT_LEAF || nr_cpus > fanout_leaf * RCU_FANOUT)
		return false;

	*nlvls = nr_cpus <= fanout_leaf ? 1 : 2;
	/* What one node of each level covers: the leaves fanout_leaf CPUs,
	 * a root above them fanout_leaf * 64. */
	cap[*nlvls - 1] = fanout_leaf;
	if (*nlvls == 2)
		cap[0] = fanout_leaf * RCU_FANOUT;
	*nnodes = 0;
	for (int i = 0; i < *nlvls; i++) {
		levelcnt[i] = (nr_cpus + cap[i] - 1) / cap[i];
		*nnodes += levelcnt[i];
	}
	return true;
}

void rcu_init_levelspread(int *levelspread, const int *levelcnt, int nlvls, int nr_cpus,
			  int fanout_leaf, bool exact)
{
	if (exact) {
		levelspread[nlvls - 1] = fanout_leaf;
		for (int i = nlvls - 2; i >= 0; i--)
			levelspread[i] = RCU_FANOUT;
		return;
	}
	/* Balanced: every node of a level takes an even share of the
	 * children below. */
	int below = nr_cpus;
	for (int i = nlvls - 1; i >= 0; i--) {
		int here = levelcnt[i];
		levelspread[i] = (below + here - 1) / here;
		below = here;
	}
}

KOVRA_END_DECLS
