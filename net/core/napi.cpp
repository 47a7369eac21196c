/* NAPI polling contexts, the per-CPU receive and transmit queues, the
 * NET_RX softirq with its budget and time limit, busy polling, and the
 * hand-over of a dead CPU's queues.
 *
 * The backlog of packets queued by netif_rx is a NAPI context of its own
 * per CPU; its scheduled bit is set and cleared under the input queue's
 * lock with plain writes, since only its own CPU polls it. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/bottom_half.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/sock.h>
#include <kovra/sched.h>
#include <kovra/sched_clock.h>
#include <kovra/jiffies.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/notifier.h>
#include <kovra/timer.h>
#include <kovra/hrtimer.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU_SHARED_ALIGNED(struct softnet_data, softnet_data);

int netdev_budget = 300;
int weight_p = 64;

#define NAPI_HASH_BITS 8
static struct hlist_head napi_hash[1 << NAPI_HASH_BITS];
static DEFINE_SPINLOCK(napi_hash_lock);
static unsigned int napi_gen_id = NR_CPUS;

/* ---- the id hash ---- */

static struct napi_struct *napi_by_id(unsigned int napi_id)
{
	struct napi_struct *napi;

	hlist_for_each_entry_rcu(napi, &napi_hash[napi_id % (1 << NAPI_HASH_BITS)], napi_hash_node)
		if (napi->napi_id == napi_id)
			return napi;
	return nullptr;
}

void napi_hash_add(struct napi_struct *napi)
{
	if (test_bit(NAPI_STATE_NO_BUSY_POLL, &napi->state) ||
	    test_and_set_bit(NAPI_STATE_HASHED, &napi->state))
		return;

	spin_lock(&napi_hash_lock);
	/* Ids up to NR_CPUS share storage with sender_cpu: never hand
	 * them out. */
	do {
		if (unlikely(++napi_gen_id < NR_CPUS + 1))
			napi_gen_id = NR_CPUS + 1;
	} while (napi_by_id(napi_gen_id));
	napi->napi_id = napi_gen_id;
	hlist_add_head_rcu(&napi->napi_hash_node, &napi_hash[napi->napi_id % (1 << NAPI_HASH_BITS)]);
	spin_unlock(&napi_hash_lock);
}
EXPORT_SYMBOL_GPL(napi_hash_add);

bool napi_hash_del(struct napi_struct *napi)
{
	bool rcu_sync_needed = false;

	spin_lock(&napi_hash_lock);
	if (test_and_clear_bit(NAPI_STATE_HASHED, &napi->state)) {
		rcu_sync_needed = true;
		hlist_del_rcu(&napi->napi_hash_node);
	}
	spin_unlock(&napi_hash_lock);
	return rcu_sync_needed;
}
EXPORT_SYMBOL_GPL(napi_hash_del);

/* ---- contexts ---- */

static enum hrtimer_restart napi_watchdog(struct hrtimer *timer)
{
	struct napi_struct *napi = container_of(timer, struct napi_struct, timer);

	if (napi->gro_list && napi_schedule_prep(napi))
		__napi_schedule(napi);
	return HRTIMER_NORESTART;
}

void netif_napi_add(struct net_device *dev, struct napi_struct *napi,
		    int (*poll)(struct napi_struct *, int), int weight)
{
	INIT_LIST_HEAD(&napi->poll_list);
	hrtimer_init(&napi->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_PINNED);
	napi->timer.function = napi_watchdog;
	napi->gro_count = 0;
	napi->gro_list = nullptr;
	napi->skb = nullptr;
	napi->poll = poll;
	if (weight > NAPI_POLL_WEIGHT)
		pr_err_once("netif_napi_add() called with weight %d on device %s\n", weight, dev->name);
	napi->weight = weight;
	list_add(&napi->dev_list, &dev->napi_list);
	napi->dev = dev;
	spin_lock_init(&napi->poll_lock);
	napi->poll_owner = -1;
	set_bit(NAPI_STATE_SCHED, &napi->state);
	napi_hash_add(napi);
}
EXPORT_SYMBOL(netif_napi_add);

void netif_napi_del(struct napi_struct *napi)
{
	if (napi_hash_del(napi))
		synchronize_net();
	list_del_init(&napi->dev_list);
	napi_free_frags(napi);
	kfree_skb_list(napi->gro_list);
	napi->gro_list = nullptr;
	napi->gro_count = 0;
}
EXPORT_SYMBOL(netif_napi_del);

/* Appends a context to a CPU's poll list; interrupts are off. */
void napi_schedule_on(struct softnet_data *sd, struct napi_struct *napi)
{
	list_add_tail(&napi->poll_list, &sd->poll_list);
	__raise_softirq_irqoff(NET_RX_SOFTIRQ);
}

void __napi_schedule_irqoff(struct napi_struct *n)
{
	napi_schedule_on(this_cpu_ptr(&softnet_data), n);
}
EXPORT_SYMBOL(__napi_schedule_irqoff);

void __napi_schedule(struct napi_struct *n)
{
	unsigned long flags;

	local_irq_save(flags);
	__napi_schedule_irqoff(n);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(__napi_schedule);

void __napi_complete(struct napi_struct *n)
{
	BUG_ON(!test_bit(NAPI_STATE_SCHED, &n->state));
	list_del_init(&n->poll_list);
	smp_mb__before_atomic();
	clear_bit(NAPI_STATE_SCHED, &n->state);
}
EXPORT_SYMBOL(__napi_complete);

void napi_complete_done(struct napi_struct *n, int work_done)
{
	unsigned long flags;

	if (unlikely(test_bit(NAPI_STATE_NPSVC, &n->state)))
		return;

	if (n->gro_list) {
		unsigned long timeout = 0;

		if (work_done)
			timeout = n->dev->gro_flush_timeout;
		if (timeout)
			hrtimer_start(&n->timer, ns_to_ktime(timeout), HRTIMER_MODE_REL_PINNED);
		else
			napi_gro_flush(n, false);
	}
	if (likely(list_empty(&n->poll_list))) {
		WARN_ON_ONCE(!test_and_clear_bit(NAPI_STATE_SCHED, &n->state));
	} else {
		/* The driver completes from outside the softirq's unlinking. */
		local_irq_save(flags);
		__napi_complete(n);
		local_irq_restore(flags);
	}
}
EXPORT_SYMBOL(napi_complete_done);

void napi_disable(struct napi_struct *n)
{
	set_bit(NAPI_STATE_DISABLE, &n->state);
	while (test_and_set_bit(NAPI_STATE_SCHED, &n->state))
		msleep(1);
	while (test_and_set_bit(NAPI_STATE_NPSVC, &n->state))
		msleep(1);
	hrtimer_cancel(&n->timer);
	clear_bit(NAPI_STATE_DISABLE, &n->state);
}
EXPORT_SYMBOL(napi_disable);

/* ---- polling ---- */

/* Taken only while netpoll is attached: beyond the analysis. */
static void *netpoll_poll_lock(struct napi_struct *napi) __no_thread_safety_analysis
{
	struct net_device *dev = napi->dev;

	if (dev && dev->npinfo) {
		spin_lock(&napi->poll_lock);
		napi->poll_owner = smp_processor_id();
		return napi;
	}
	return nullptr;
}

static void netpoll_poll_unlock(void *have) __no_thread_safety_analysis
{
	struct napi_struct *napi = (struct napi_struct *)have;

	if (napi) {
		napi->poll_owner = -1;
		spin_unlock(&napi->poll_lock);
	}
}

static int napi_poll(struct napi_struct *n, struct list_head *repoll)
{
	void *have;
	int work, weight;

	list_del_init(&n->poll_list);
	have = netpoll_poll_lock(n);
	weight = n->weight;

	work = 0;
	if (test_bit(NAPI_STATE_SCHED, &n->state))
		work = n->poll(n, weight);
	WARN_ON_ONCE(work > weight);

	if (likely(work < weight))
		goto out_unlock;

	/* The whole budget went: the context is still the softirq's. */
	if (unlikely(test_bit(NAPI_STATE_DISABLE, &n->state))) {
		napi_complete_done(n, 0);
		goto out_unlock;
	}
	if (n->gro_list)
		napi_gro_flush(n, false);
	if (unlikely(!list_empty(&n->poll_list))) {
		pr_warn_once("%s: Budget exhausted after napi rescheduled\n",
			     n->dev ? n->dev->name : "backlog");
		goto out_unlock;
	}
	list_add_tail(&n->poll_list, repoll);

out_unlock:
	netpoll_poll_unlock(have);
	return work;
}

static void net_rps_send_ipi(struct softnet_data *remsd)
{
	while (remsd) {
		struct softnet_data *next = remsd->rps_ipi_next;

		if (cpu_online(remsd->cpu))
			smp_call_function_single_async(remsd->cpu, &remsd->csd);
		remsd = next;
	}
}

/* Sends the steering calls this CPU owes and enables interrupts. */
static void net_rps_action_and_irq_enable(struct softnet_data *sd)
{
	struct softnet_data *remsd = sd->rps_ipi_list;

	if (remsd) {
		sd->rps_ipi_list = nullptr;
		local_irq_enable();
		net_rps_send_ipi(remsd);
	} else {
		local_irq_enable();
	}
}

static bool sd_has_rps_ipi_waiting(struct softnet_data *sd)
{
	return sd->rps_ipi_list != nullptr;
}

void net_rx_action(struct softirq_action *h)
{
	struct softnet_data *sd = this_cpu_ptr(&softnet_data);
	unsigned long time_limit = jiffies + 2;
	int budget = netdev_budget;
	LIST_HEAD(list);
	LIST_HEAD(repoll);

	local_irq_disable();
	list_splice_init(&sd->poll_list, &list);
	local_irq_enable();

	for (;;) {
		struct napi_struct *n;

		if (list_empty(&list)) {
			if (!sd_has_rps_ipi_waiting(sd) && list_empty(&repoll))
				return;
			break;
		}
		n = list_first_entry(&list, struct napi_struct, poll_list);
		budget -= napi_poll(n, &repoll);
		if (unlikely(budget <= 0 || time_after_eq(jiffies, time_limit))) {
			sd->time_squeeze++;
			break;
		}
	}

	__kfree_skb_flush();
	local_irq_disable();
	list_splice_tail_init(&sd->poll_list, &list);
	list_splice_tail(&repoll, &list);
	list_splice(&list, &sd->poll_list);
	if (!list_empty(&sd->poll_list))
		__raise_softirq_irqoff(NET_RX_SOFTIRQ);
	net_rps_action_and_irq_enable(sd);
}

void rps_trigger_softirq(void *data)
{
	struct softnet_data *sd = (struct softnet_data *)data;

	napi_schedule_on(sd, &sd->backlog);
	sd->received_rps++;
}

/* Moves a whole packet queue to the tail of another; no locks taken. */
static void skb_queue_splice_tail_init(struct sk_buff_head *list, struct sk_buff_head *head)
{
	struct sk_buff *first, *last;

	if (skb_queue_empty(list))
		return;
	first = list->next;
	last = list->prev;
	first->prev = head->prev;
	head->prev->next = first;
	last->next = (struct sk_buff *)head;
	head->prev = last;
	head->qlen += list->qlen;
	__skb_queue_head_init(list);
}

int process_backlog(struct napi_struct *napi, int quota)
{
	struct softnet_data *sd = container_of(napi, struct softnet_data, backlog);
	bool again = true;
	int work = 0;

	if (sd_has_rps_ipi_waiting(sd)) {
		local_irq_disable();
		net_rps_action_and_irq_enable(sd);
	}

	napi->weight = weight_p;
	while (again) {
		struct sk_buff *skb;

		while ((skb = __skb_dequeue(&sd->process_queue))) {
			rcu_read_lock();
			__netif_receive_skb(skb);
			rcu_read_unlock();
			input_queue_head_incr(sd);
			if (++work >= quota)
				return work;
		}

		local_irq_disable();
		spin_lock(&sd->input_pkt_queue.lock);
		if (skb_queue_empty(&sd->input_pkt_queue)) {
			/* Only this CPU owns the backlog context: a plain
			 * write under the queue lock is enough. */
			napi->state = 0;
			again = false;
		} else {
			skb_queue_splice_tail_init(&sd->input_pkt_queue, &sd->process_queue);
		}
		spin_unlock(&sd->input_pkt_queue.lock);
		local_irq_enable();
	}
	return work;
}

void flush_backlog(void *arg)
{
	struct softnet_data *sd;
	struct sk_buff *skb, *tmp;

	local_bh_disable();
	sd = this_cpu_ptr(&softnet_data);

	local_irq_disable();
	spin_lock(&sd->input_pkt_queue.lock);
	skb_queue_walk_safe(&sd->input_pkt_queue, skb, tmp) {
		if (skb->dev->reg_state == NETREG_UNREGISTERING) {
			__skb_unlink(skb, &sd->input_pkt_queue);
			kfree_skb(skb);
			input_queue_head_incr(sd);
		}
	}
	spin_unlock(&sd->input_pkt_queue.lock);
	local_irq_enable();

	skb_queue_walk_safe(&sd->process_queue, skb, tmp) {
		if (skb->dev->reg_state == NETREG_UNREGISTERING) {
			__skb_unlink(skb, &sd->process_queue);
			kfree_skb(skb);
			input_queue_head_incr(sd);
		}
	}
	local_bh_enable();
}

/* ---- busy polling ---- */

static unsigned long busy_loop_us_clock(void)
{
	return (unsigned long)(local_clock() >> 10);
}

bool sk_busy_loop(struct sock *sk, int nonblock)
{
	unsigned long end_time = !nonblock ? busy_loop_us_clock() + READ_ONCE(sk->sk_ll_usec) : 0;
	int (*busy_poll)(void *napi) = nullptr;
	struct napi_struct *napi;
	bool rc = false;

	rcu_read_lock();
	napi = napi_by_id(sk->sk_napi_id);
	if (!napi)
		goto out;
	busy_poll = napi->dev->netdev_ops->ndo_busy_poll;

	do {
		int work = 0;

		local_bh_disable();
		if (busy_poll) {
			work = busy_poll(napi);
		} else if (napi_schedule_prep(napi)) {
			void *have = netpoll_poll_lock(napi);

			if (test_bit(NAPI_STATE_SCHED, &napi->state)) {
				work = napi->poll(napi, BUSY_POLL_BUDGET);
				if (work == BUSY_POLL_BUDGET) {
					napi_complete_done(napi, work);
					if (!napi_schedule_prep(napi))
						goto unlock_poll;
					__napi_schedule(napi);
				}
			}
unlock_poll:
			netpoll_poll_unlock(have);
		}
		local_bh_enable();

		if (work == LL_FLUSH_FAILED)
			break;
		cpu_relax();
	} while (!nonblock && skb_queue_empty(&sk->sk_receive_queue) && !need_resched() &&
		 !time_after(busy_loop_us_clock(), end_time));

	rc = !skb_queue_empty(&sk->sk_receive_queue);
out:
	rcu_read_unlock();
	return rc;
}
EXPORT_SYMBOL(sk_busy_loop);

/* ---- a dead CPU's queues ---- */

int dev_cpu_callback(struct notifier_block *nfb, unsigned long action, void *ocpu)
{
	struct sk_buff **list_skb;
	struct sk_buff *skb;
	unsigned int cpu, oldcpu = (unsigned long)ocpu;
	struct softnet_data *sd, *oldsd;

	if ((action & ~CPU_TASKS_FROZEN) != CPU_DEAD)
		return NOTIFY_OK;

	local_irq_disable();
	cpu = smp_processor_id();
	sd = &per_cpu(softnet_data, cpu);
	oldsd = &per_cpu(softnet_data, oldcpu);

	list_skb = &sd->completion_queue;
	while (*list_skb)
		list_skb = &(*list_skb)->next;
	*list_skb = oldsd->completion_queue;
	oldsd->completion_queue = nullptr;

	if (oldsd->output_queue) {
		*sd->output_queue_tailp = oldsd->output_queue;
		sd->output_queue_tailp = oldsd->output_queue_tailp;
		oldsd->output_queue = nullptr;
		oldsd->output_queue_tailp = &oldsd->output_queue;
	}
	while (!list_empty(&oldsd->poll_list)) {
		struct napi_struct *napi = list_first_entry(&oldsd->poll_list, struct napi_struct,
							    poll_list);

		list_del_init(&napi->poll_list);
		if (napi->poll == process_backlog)
			napi->state = 0;
		else
			napi_schedule_on(sd, napi);
	}
	raise_softirq_irqoff(NET_TX_SOFTIRQ);
	local_irq_enable();

	while ((skb = __skb_dequeue(&oldsd->process_queue))) {
		netif_rx_ni(skb);
		input_queue_head_incr(oldsd);
	}
	while ((skb = skb_dequeue(&oldsd->input_pkt_queue))) {
		netif_rx_ni(skb);
		input_queue_head_incr(oldsd);
	}
	return NOTIFY_OK;
}

static struct notifier_block dev_cpu_nb = {
	.notifier_call = dev_cpu_callback,
};

/* ---- start-up ---- */

void softnet_init(void)
{
	unsigned int i;

	for_each_possible_cpu(i) {
		struct softnet_data *sd = &per_cpu(softnet_data, i);

		skb_queue_head_init(&sd->input_pkt_queue);
		skb_queue_head_init(&sd->process_queue);
		INIT_LIST_HEAD(&sd->poll_list);
		sd->output_queue_tailp = &sd->output_queue;
		sd->csd.func = rps_trigger_softirq;
		sd->csd.info = sd;
		sd->cpu = i;
		INIT_LIST_HEAD(&sd->backlog.poll_list);
		sd->backlog.poll = process_backlog;
		sd->backlog.weight = weight_p;
	}
	open_softirq(NET_TX_SOFTIRQ, net_tx_action);
	open_softirq(NET_RX_SOFTIRQ, net_rx_action);
	register_cpu_notifier(&dev_cpu_nb);
}

KOVRA_END_DECLS
