/* When the fair class balances, and for whom: the periodic balance the
 * tick raises, the pull of a CPU about to go idle, and the balance one
 * kicked idle CPU does for every CPU whose tick is stopped.  Also the
 * decaying per-CPU load indices the balancer's biased loads read. */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/jiffies.h>
#include <kovra/cpumask.h>
#include <kovra/rcupdate.h>
#include <kovra/sched_clock.h>
#include <kovra/spinlock.h>
#include <kovra/tick.h>
#include <kovra/bitops.h>
#include <asm/smp.h>
#include "sched.h"
#include "pelt.h"

KOVRA_BEGIN_DECLS

/* The CPUs whose tick is stopped and that an idle balancer looks after. */
static struct {
	cpumask_t idle_cpus_mask;
	atomic_t nr_cpus;
	unsigned long next_balance;	/* earliest balance any of them needs */
} nohz;

/* Only one CPU at a time balances a serialised (NUMA) domain. */
static DEFINE_SPINLOCK(balancing);

/* ------------------------------------------------------- load indices */

#define CPU_LOAD_IDX_MAX 5
#define DEGRADE_SHIFT 7

static const u8 degrade_zero_ticks[CPU_LOAD_IDX_MAX] = { 0, 8, 32, 64, 128 };
static const u8 degrade_factor[CPU_LOAD_IDX_MAX][DEGRADE_SHIFT + 1] = {
	{ 0, 0, 0, 0, 0, 0, 0, 0 },
	{ 64, 32, 8, 0, 0, 0, 0, 0 },
	{ 96, 72, 40, 12, 1, 0, 0, 0 },
	{ 112, 98, 75, 43, 15, 1, 0, 0 },
	{ 120, 112, 98, 76, 45, 16, 2, 0 },
};

unsigned long decay_load_missed(unsigned long load, unsigned long missed_updates, int idx)
{
	int j = 0;

	if (!missed_updates)
		return load;
	if (missed_updates >= degrade_zero_ticks[idx])
		return 0;
	if (idx == 1)
		return load >> missed_updates;

	while (missed_updates) {
		if (missed_updates % 2)
			load = (load * degrade_factor[idx][j]) >> DEGRADE_SHIFT;
		missed_updates >>= 1;
		j++;
	}
	return load;
}

void cpu_load_update(struct rq *this_rq, unsigned long this_load, unsigned long pending_updates)
	__must_hold(this_rq->lock)
{
	unsigned long tickless_load = this_rq->cpu_load[0];
	int i, scale;

	this_rq->nr_load_updates++;

	this_rq->cpu_load[0] = this_load;
	for (i = 1, scale = 2; i < CPU_LOAD_IDX_MAX; i++, scale += scale) {
		unsigned long old_load, new_load;

		old_load = decay_load_missed(this_rq->cpu_load[i], pending_updates - 1, i);
		if (tickless_load) {
			old_load -= decay_load_missed(tickless_load, pending_updates - 1, i);
			/* The load the CPU had while tickless counts as if sampled
			 * at every missed tick. */
			old_load += tickless_load;
		}
		new_load = this_load;
		/* Round up when rising, or the index never reaches the load. */
		if (new_load > old_load)
			new_load += (unsigned long)scale - 1;

		this_rq->cpu_load[i] = (old_load * (unsigned long)(scale - 1) + new_load) >> i;
	}

	sched_avg_update(this_rq);
}

/* Catches up the indices with load for every tick missed since the last
 * update; nothing when no tick was missed. */
static void cpu_load_update_nohz(struct rq *this_rq, unsigned long curr_jiffies,
				 unsigned long load) __must_hold(this_rq->lock)
{
	unsigned long pending_updates = curr_jiffies - this_rq->last_load_update_tick;

	if (pending_updates) {
		this_rq->last_load_update_tick = curr_jiffies;
		cpu_load_update(this_rq, load, pending_updates);
	}
}

void cpu_load_update_idle(struct rq *this_rq) __must_hold(this_rq->lock)
{
	if (weighted_cpuload(this_rq))
		return;
	cpu_load_update_nohz(this_rq, READ_ONCE(jiffies), 0);
}

void cpu_load_update_nohz_start(void)
{
	struct rq *this_rq = this_rq();

	/* The load when the tick stops stands for every tick it misses. */
	this_rq->cpu_load[0] = weighted_cpuload(this_rq);
}

void cpu_load_update_nohz_stop(void)
{
	unsigned long curr_jiffies = READ_ONCE(jiffies);
	struct rq *this_rq = this_rq();
	unsigned long load, flags;

	if (curr_jiffies == this_rq->last_load_update_tick)
		return;

	load = weighted_cpuload(this_rq);
	raw_spin_lock_irqsave(&this_rq->lock, flags);
	update_rq_clock(this_rq);
	cpu_load_update_nohz(this_rq, curr_jiffies, load);
	raw_spin_unlock_irqrestore(&this_rq->lock, flags);
}

void cpu_load_update_active(struct rq *this_rq) __must_hold(this_rq->lock)
{
	unsigned long load = weighted_cpuload(this_rq);

	if (tick_nohz_tick_stopped()) {
		cpu_load_update_nohz(this_rq, READ_ONCE(jiffies), load);
	} else {
		this_rq->last_load_update_tick = jiffies;
		cpu_load_update(this_rq, load, 1);
	}
}

/* ------------------------------------------------------ intervals */

/* The longest a domain waits between balances, in jiffies: HZ / 10 for
 * each online CPU. */
unsigned long max_load_balance_interval = HZ / 10;

void update_max_interval(void)
{
	max_load_balance_interval = HZ * num_online_cpus() / 10;
}

static unsigned long get_sd_balance_interval(struct sched_domain *sd, int cpu_busy)
{
	unsigned long interval = sd->balance_interval;

	if (cpu_busy)
		interval *= sd->busy_factor;
	interval = msecs_to_jiffies((unsigned int)interval);
	return clamp(interval, 1UL, max_load_balance_interval);
}

static void update_next_balance(struct sched_domain *sd, int cpu_busy, unsigned long *next_balance)
{
	unsigned long next = sd->last_balance + get_sd_balance_interval(sd, cpu_busy);

	if (time_after(*next_balance, next))
		*next_balance = next;
}

/* --------------------------------------------------- periodic path */

/* Balances each of the CPU's domains whose interval has passed.  The
 * serialising lock is taken only around serialised domains: not checked. */
static void rebalance_domains(struct rq *rq, enum cpu_idle_type idle)
	__no_thread_safety_analysis
{
	int continue_balancing = 1;
	int cpu = rq->cpu;
	unsigned long interval;
	struct sched_domain *sd;
	unsigned long next_balance = jiffies + 60 * HZ;
	int update_next_balance_flag = 0;
	int need_serialize, need_decay = 0;
	u64 max_cost = 0;

	update_blocked_averages(cpu);

	rcu_read_lock();
	for_each_domain(cpu, sd) {
		/* The worst newly-idle cost found decays by about 1 % a second. */
		if (time_after(jiffies, sd->next_decay_max_lb_cost)) {
			sd->max_newidle_lb_cost = (sd->max_newidle_lb_cost * 253) / 256;
			sd->next_decay_max_lb_cost = jiffies + HZ;
			need_decay = 1;
		}
		max_cost += sd->max_newidle_lb_cost;

		if (!(sd->flags & SD_LOAD_BALANCE))
			continue;

		/* A lower level found another CPU of its group should balance:
		 * keep walking only to decay the costs. */
		if (!continue_balancing) {
			if (need_decay)
				continue;
			break;
		}

		interval = get_sd_balance_interval(sd, idle != CPU_IDLE);

		need_serialize = sd->flags & SD_SERIALIZE;
		if (need_serialize) {
			if (!spin_trylock(&balancing))
				goto out;
		}

		if (time_after_eq(jiffies, sd->last_balance + interval)) {
			if (load_balance(cpu, rq, sd, idle, &continue_balancing)) {
				/* Pulling made it busy, or it stays idle. */
				idle = idle_cpu(cpu) ? CPU_IDLE : CPU_NOT_IDLE;
			}
			sd->last_balance = jiffies;
			interval = get_sd_balance_interval(sd, idle != CPU_IDLE);
		}
		if (need_serialize)
			spin_unlock(&balancing);
out:
		if (time_after(next_balance, sd->last_balance + interval)) {
			next_balance = sd->last_balance + interval;
			update_next_balance_flag = 1;
		}
	}
	if (need_decay) {
		/* Keep the newly-idle budget tracking the decayed costs. */
		rq->max_idle_balance_cost = max((u64)sysctl_sched_migration_cost, max_cost);
	}
	rcu_read_unlock();

	/* With no domain visited the old time stands; it is refreshed when
	 * domains come. */
	if (likely(update_next_balance_flag)) {
		rq->next_balance = next_balance;
		/* An idle CPU's new time also moves the tickless balancer's. */
		if (idle == CPU_IDLE && time_after(nohz.next_balance, rq->next_balance))
			nohz.next_balance = rq->next_balance;
	}
}

/* --------------------------------------------------- tickless idle */

static int find_new_ilb(void)
{
	unsigned int ilb = cpumask_first(&nohz.idle_cpus_mask);

	/* A CPU on its way down is marked offline before it leaves the
	 * tickless set: it takes no interrupt any more. */
	if (ilb < (unsigned int)nr_cpu_ids && cpu_online(ilb) && idle_cpu((int)ilb))
		return (int)ilb;
	return nr_cpu_ids;
}

/* Wakes one tickless CPU to balance for all of them. */
static void nohz_balancer_kick(void)
{
	int ilb_cpu;

	nohz.next_balance++;

	ilb_cpu = find_new_ilb();
	if (ilb_cpu >= nr_cpu_ids)
		return;

	if (test_and_set_bit(NOHZ_BALANCE_KICK, &cpu_rq(ilb_cpu)->nohz_flags))
		return;
	/* The softirq runs on the interrupt's way out. */
	smp_send_reschedule(ilb_cpu);
}

void nohz_balance_exit_idle(unsigned int cpu)
{
	if (unlikely(test_bit(NOHZ_TICK_STOPPED, &cpu_rq(cpu)->nohz_flags))) {
		/* A CPU that was never counted (inactive then) has nothing to
		 * take back. */
		if (likely(cpumask_test_cpu(cpu, &nohz.idle_cpus_mask))) {
			cpumask_clear_cpu(cpu, &nohz.idle_cpus_mask);
			nohz.nr_cpus.dec();
		}
		clear_bit(NOHZ_TICK_STOPPED, &cpu_rq(cpu)->nohz_flags);
	}
}

static void set_cpu_sd_state_busy(void)
{
	struct sched_domain *sd;
	int cpu = smp_processor_id();

	rcu_read_lock();
	sd = rcu_dereference(per_cpu(sd_llc, cpu));
	if (!sd || !sd->nohz_idle)
		goto unlock;
	sd->nohz_idle = 0;
	sd->shared->nr_busy_cpus.inc();
unlock:
	rcu_read_unlock();
}

void set_cpu_sd_state_idle(void)
{
	struct sched_domain *sd;
	int cpu = smp_processor_id();

	rcu_read_lock();
	sd = rcu_dereference(per_cpu(sd_llc, cpu));
	if (!sd || sd->nohz_idle)
		goto unlock;
	sd->nohz_idle = 1;
	sd->shared->nr_busy_cpus.dec();
unlock:
	rcu_read_unlock();
}

void nohz_balance_enter_idle(int cpu)
{
	/* A CPU going down takes no part. */
	if (!cpu_active((unsigned int)cpu))
		return;
	if (test_bit(NOHZ_TICK_STOPPED, &cpu_rq(cpu)->nohz_flags))
		return;
	/* Without domains (isolated) nobody balances for it. */
	if (!cpu_rq(cpu)->sd)
		return;

	cpumask_set_cpu((unsigned int)cpu, &nohz.idle_cpus_mask);
	nohz.nr_cpus.inc();
	set_bit(NOHZ_TICK_STOPPED, &cpu_rq(cpu)->nohz_flags);
}

/* Balances, on behalf of every other tickless CPU, those that are due. */
static void nohz_idle_balance(struct rq *this_rq, enum cpu_idle_type idle)
{
	int this_cpu = this_rq->cpu;
	unsigned long next_balance = jiffies + 60 * HZ;
	int update_next_balance_flag = 0;
	unsigned int balance_cpu;
	struct rq *rq;

	if (idle != CPU_IDLE || !test_bit(NOHZ_BALANCE_KICK, &this_rq->nohz_flags))
		goto end;

	for_each_cpu(balance_cpu, &nohz.idle_cpus_mask) {
		if ((int)balance_cpu == this_cpu || !idle_cpu((int)balance_cpu))
			continue;
		/* Work arrived here: leave the rest to the next kick. */
		if (need_resched())
			break;

		rq = cpu_rq(balance_cpu);
		if (time_after_eq(jiffies, rq->next_balance)) {
			unsigned long flags;

			raw_spin_lock_irqsave(&rq->lock, flags);
			update_rq_clock(rq);
			cpu_load_update_idle(rq);
			raw_spin_unlock_irqrestore(&rq->lock, flags);

			rebalance_domains(rq, CPU_IDLE);
		}
		if (time_after(next_balance, rq->next_balance)) {
			next_balance = rq->next_balance;
			update_next_balance_flag = 1;
		}
	}
	if (likely(update_next_balance_flag))
		nohz.next_balance = next_balance;
end:
	clear_bit(NOHZ_BALANCE_KICK, &this_rq->nohz_flags);
}

/* Whether this busy CPU should wake an idle one to balance the tickless.
 * The run-queue counts are read unlocked: a stale one only delays or
 * advances a kick. */
static bool nohz_kick_needed(struct rq *rq) __no_thread_safety_analysis
{
	unsigned long now = jiffies;
	struct sched_domain_shared *sds;
	struct sched_domain *sd;
	int nr_busy, cpu = rq->cpu;
	bool kick = false;

	if (unlikely(rq->idle_balance))
		return false;

	/* This CPU is busy: it no longer counts as tickless idle. */
	set_cpu_sd_state_busy();
	nohz_balance_exit_idle((unsigned int)cpu);

	if (likely(!nohz.nr_cpus.read()))
		return false;
	if (time_before(now, nohz.next_balance))
		return false;
	if (rq->nr_running >= 2)
		return true;

	rcu_read_lock();
	sds = rcu_dereference(per_cpu(sd_llc_shared, cpu));
	if (sds) {
		nr_busy = sds->nr_busy_cpus.read();
		if (nr_busy > 1) {
			kick = true;
			goto unlock;
		}
	}

	sd = rcu_dereference(rq->sd);
	if (sd) {
		if (rq->cfs.h_nr_running >= 1 && check_cpu_capacity(rq, sd)) {
			kick = true;
			goto unlock;
		}
	}

	sd = rcu_dereference(per_cpu(sd_asym, cpu));
	if (sd) {
		unsigned int i = cpumask_first_and(&nohz.idle_cpus_mask, sched_domain_span(sd));

		if (i < (unsigned int)cpu) {
			kick = true;
			goto unlock;
		}
	}
unlock:
	rcu_read_unlock();
	return kick;
}

/* --------------------------------------------------- triggers */

static void run_rebalance_domains(struct softirq_action *h)
{
	struct rq *this_rq = this_rq();
	enum cpu_idle_type idle = this_rq->idle_balance ? CPU_IDLE : CPU_NOT_IDLE;

	/* The idle CPUs first: this CPU pulling load first could leave them
	 * with nothing to pull. */
	nohz_idle_balance(this_rq, idle);
	rebalance_domains(this_rq, idle);
}

void trigger_load_balance(struct rq *rq)
{
	/* Without domains (isolated, or being rebuilt) there is nothing. */
	if (unlikely(!rq->sd))
		return;

	if (time_after_eq(jiffies, rq->next_balance))
		raise_softirq(SCHED_SOFTIRQ);
	if (nohz_kick_needed(rq))
		nohz_balancer_kick();
}

/* --------------------------------------------------- newly idle */

/* Drops and retakes this_rq->lock around the domain walk. */
int idle_balance(struct rq *this_rq) __no_thread_safety_analysis
{
	unsigned long next_balance = jiffies + HZ;
	int this_cpu = this_rq->cpu;
	struct sched_domain *sd;
	int pulled_task = 0;
	u64 curr_cost = 0;

	/* The idle time ends with the next pick; clear on a pull. */
	this_rq->idle_stamp = rq_clock(this_rq);

	if (this_rq->avg_idle < sysctl_sched_migration_cost ||
	    !READ_ONCE(this_rq->rd->overload)) {
		rcu_read_lock();
		sd = rcu_dereference(this_rq->sd);
		if (sd)
			update_next_balance(sd, 0, &next_balance);
		rcu_read_unlock();
		goto out;
	}

	raw_spin_unlock(&this_rq->lock);

	update_blocked_averages(this_cpu);
	rcu_read_lock();
	for_each_domain(this_cpu, sd) {
		int continue_balancing = 1;
		u64 t0, domain_cost;

		if (!(sd->flags & SD_LOAD_BALANCE))
			continue;

		/* Not worth it when the expected idle time is shorter. */
		if (this_rq->avg_idle < curr_cost + sd->max_newidle_lb_cost) {
			update_next_balance(sd, 0, &next_balance);
			break;
		}

		if (sd->flags & SD_BALANCE_NEWIDLE) {
			t0 = sched_clock_cpu(this_cpu);

			pulled_task = load_balance(this_cpu, this_rq, sd, CPU_NEWLY_IDLE,
						   &continue_balancing);

			domain_cost = sched_clock_cpu(this_cpu) - t0;
			if (domain_cost > sd->max_newidle_lb_cost)
				sd->max_newidle_lb_cost = domain_cost;
			curr_cost += domain_cost;
		}

		update_next_balance(sd, 0, &next_balance);

		/* Stop once something is there to run. */
		if (pulled_task || this_rq->nr_running > 0)
			break;
	}
	rcu_read_unlock();

	raw_spin_lock(&this_rq->lock);

	if (curr_cost > this_rq->max_idle_balance_cost)
		this_rq->max_idle_balance_cost = curr_cost;

	/* A fair task woken meanwhile is as good as one pulled. */
	if (this_rq->cfs.h_nr_running && !pulled_task)
		pulled_task = 1;

out:
	if (time_after(this_rq->next_balance, next_balance))
		this_rq->next_balance = next_balance;

	/* A task of a higher class arrived: the pick starts over. */
	if (this_rq->nr_running != this_rq->cfs.h_nr_running)
		pulled_task = -1;

	if (pulled_task)
		this_rq->idle_stamp = 0;

	return pulled_task;
}

/* --------------------------------------------------- set-up */

void __init init_sched_fair_class(void)
{
	open_softirq(SCHED_SOFTIRQ, run_rebalance_domains);
	nohz.next_balance = jiffies;
	cpumask_clear(&nohz.idle_cpus_mask);
}

KOVRA_END_DECLS
