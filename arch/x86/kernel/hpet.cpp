/* The HPET: counter as clocksource, timer 0 in legacy-replacement routing
 * as the global tick on IRQ 0, spare MSI-capable timers as per-CPU tick
 * devices for CPUs whose local timer stops in deep idle, and timer 1 as
 * the RTC's interrupt source (see the emulation at the end). */
#include <asm/hpet.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/io.h>
#include <asm/mc146818rtc.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/time.h>
#include <asm/tsc.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/clockchips.h>
#include <kovra/clocksource.h>
#include <kovra/cpuhotplug.h>
#include <kovra/cpumask.h>
#include <kovra/delay.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/hpet.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/irq.h>
#include <kovra/irqdomain.h>
#include <kovra/irqflags.h>
#include <kovra/kernel.h>
#include <kovra/mc146818rtc.h>
#include <kovra/msi.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/rtc.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/workqueue.h>

KOVRA_BEGIN_DECLS

/* The last timer is never taken for a CPU: other users may need one. */
#define RESERVE_TIMERS 1

/* One MSI timer serving one CPU. */
struct hpet_dev {
	struct clock_event_device evt;
	unsigned int num;
	int cpu;
	unsigned int irq;
	unsigned int flags;
	char name[10];
};

unsigned long hpet_freq;
bool boot_hpet_disable;
int hpet_force_user;
static int hpet_verbose;
u8 hpet_msi_disable;
bool hpet_legacy_int_enabled;

static void *hpet_virt_address;
static u32 *hpet_boot_cfg;

static struct hpet_dev *hpet_devs;
static unsigned int hpet_num_timers;
static struct irq_domain *hpet_domain;
static DEFINE_PER_CPU(struct hpet_dev *, cpu_hpet_dev);

static inline struct hpet_dev *EVT_TO_HPET_DEV(struct clock_event_device *evtdev)
{
	return container_of(evtdev, struct hpet_dev, evt);
}

unsigned int hpet_readl(unsigned int a)
{
	return readl((const char *)hpet_virt_address + a);
}

static inline void hpet_writel(unsigned int d, unsigned int a)
{
	writel(d, (char *)hpet_virt_address + a);
}

static inline void hpet_set_mapping(void)
{
	hpet_virt_address = ioremap_nocache(hpet_address, HPET_MMAP_SIZE);
}

static inline void hpet_clear_mapping(void)
{
	iounmap(hpet_virt_address);
	hpet_virt_address = nullptr;
}

/* Options. */

static int __init hpet_setup(char *str)
{
	while (str) {
		char *next = strchr(str, ',');

		if (next)
			*next++ = 0;
		if (!strncmp("disable", str, 7))
			boot_hpet_disable = true;
		if (!strncmp("force", str, 5))
			hpet_force_user = 1;
		if (!strncmp("verbose", str, 7))
			hpet_verbose = 1;
		str = next;
	}
	return 1;
}
__setup("hpet=", hpet_setup);

static int __init disable_hpet(char *str)
{
	boot_hpet_disable = true;
	return 1;
}
__setup("nohpet", disable_hpet);

static inline int is_hpet_capable(void)
{
	return !boot_hpet_disable && hpet_address;
}

int is_hpet_enabled(void)
{
	return is_hpet_capable() && hpet_legacy_int_enabled;
}
EXPORT_SYMBOL_GPL(is_hpet_enabled);

bool hpet_period_valid(unsigned long period)
{
	return period >= HPET_MIN_PERIOD && period <= HPET_MAX_PERIOD;
}

int hpet_next_event_result(u32 cmp, u32 now)
{
	return (s32)(cmp - now) < HPET_MIN_CYCLES ? -ETIME : 0;
}

#define hpet_print_config() _hpet_print_config(__func__, __LINE__)
static void _hpet_print_config(const char *function, int line)
{
	u32 i, timers, l, h;

	printk(KERN_INFO "hpet: %s(%d):\n", function, line);
	l = hpet_readl(HPET_ID);
	h = hpet_readl(HPET_PERIOD);
	timers = ((l & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1;
	printk(KERN_INFO "hpet: ID: 0x%x, PERIOD: 0x%x\n", l, h);
	l = hpet_readl(HPET_CFG);
	h = hpet_readl(HPET_STATUS);
	printk(KERN_INFO "hpet: CFG: 0x%x, STATUS: 0x%x\n", l, h);
	l = hpet_readl(HPET_COUNTER);
	h = hpet_readl(HPET_COUNTER + 4);
	printk(KERN_INFO "hpet: COUNTER_l: 0x%x, COUNTER_h: 0x%x\n", l, h);

	for (i = 0; i < timers; i++) {
		l = hpet_readl(HPET_Tn_CFG(i));
		h = hpet_readl(HPET_Tn_CFG(i) + 4);
		printk(KERN_INFO "hpet: T%d: CFG_l: 0x%x, CFG_h: 0x%x\n", i, l, h);
		l = hpet_readl(HPET_Tn_CMP(i));
		h = hpet_readl(HPET_Tn_CMP(i) + 4);
		printk(KERN_INFO "hpet: T%d: CMP_l: 0x%x, CMP_h: 0x%x\n", i, l, h);
		l = hpet_readl(HPET_Tn_ROUTE(i));
		h = hpet_readl(HPET_Tn_ROUTE(i) + 4);
		printk(KERN_INFO "hpet: T%d ROUTE_l: 0x%x, ROUTE_h: 0x%x\n", i, l, h);
	}
}

/* Counter control. */

static void hpet_stop_counter(void)
{
	u32 cfg = hpet_readl(HPET_CFG);
	cfg &= ~HPET_CFG_ENABLE;
	hpet_writel(cfg, HPET_CFG);
}

static void hpet_reset_counter(void)
{
	hpet_writel(0, HPET_COUNTER);
	hpet_writel(0, HPET_COUNTER + 4);
}

static void hpet_start_counter(void)
{
	unsigned int cfg = hpet_readl(HPET_CFG);
	cfg |= HPET_CFG_ENABLE;
	hpet_writel(cfg, HPET_CFG);
}

void hpet_restart_counter(void)
{
	hpet_stop_counter();
	hpet_reset_counter();
	hpet_start_counter();
}

void hpet_resume_counter(struct clocksource *cs)
{
	force_hpet_resume();
	hpet_restart_counter();
}

static void hpet_enable_legacy_int(void)
{
	unsigned int cfg = hpet_readl(HPET_CFG);

	cfg |= HPET_CFG_LEGACY;
	hpet_writel(cfg, HPET_CFG);
	hpet_legacy_int_enabled = true;
}

/* Clock event operations shared by timer 0 and the MSI timers. */

static int hpet_set_periodic(struct clock_event_device *evt, int timer)
{
	unsigned int cfg, cmp, now;
	u64 delta;

	hpet_stop_counter();
	delta = ((u64)(NSEC_PER_SEC / HZ)) * evt->mult;
	delta >>= evt->shift;
	now = hpet_readl(HPET_COUNTER);
	cmp = now + (unsigned int)delta;
	cfg = hpet_readl(HPET_Tn_CFG(timer));
	cfg |= HPET_TN_ENABLE | HPET_TN_PERIODIC | HPET_TN_SETVAL | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_Tn_CFG(timer));
	hpet_writel(cmp, HPET_Tn_CMP(timer));
	udelay(1);
	/* With the accumulator bit set, the second write sets the period;
	 * the counter is stopped meanwhile so the first comparator value
	 * cannot be passed before the period is known. */
	hpet_writel((unsigned int)delta, HPET_Tn_CMP(timer));
	hpet_start_counter();
	if (hpet_verbose)
		hpet_print_config();
	return 0;
}

static int hpet_set_oneshot(struct clock_event_device *evt, int timer)
{
	unsigned int cfg = hpet_readl(HPET_Tn_CFG(timer));

	cfg &= ~HPET_TN_PERIODIC;
	cfg |= HPET_TN_ENABLE | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_Tn_CFG(timer));
	return 0;
}

static int hpet_shutdown(struct clock_event_device *evt, int timer)
{
	unsigned int cfg = hpet_readl(HPET_Tn_CFG(timer));

	cfg &= ~HPET_TN_ENABLE;
	hpet_writel(cfg, HPET_Tn_CFG(timer));
	return 0;
}

static int hpet_resume(struct clock_event_device *evt)
{
	hpet_enable_legacy_int();
	if (hpet_verbose)
		hpet_print_config();
	return 0;
}

static int hpet_next_event(unsigned long delta, struct clock_event_device *evt, int timer)
{
	u32 cnt = hpet_readl(HPET_COUNTER);

	cnt += (u32)delta;
	hpet_writel(cnt, HPET_Tn_CMP(timer));

	/* The counter may have passed the comparator before it was written
	 * (an SMI, a slow bus): a match missed this way would only fire
	 * after the counter wraps, minutes later. */
	return hpet_next_event_result(cnt, hpet_readl(HPET_COUNTER));
}

static int hpet_legacy_shutdown(struct clock_event_device *evt) { return hpet_shutdown(evt, 0); }
static int hpet_legacy_set_oneshot(struct clock_event_device *evt) { return hpet_set_oneshot(evt, 0); }
static int hpet_legacy_set_periodic(struct clock_event_device *evt) { return hpet_set_periodic(evt, 0); }
static int hpet_legacy_resume(struct clock_event_device *evt) { return hpet_resume(evt); }
static int hpet_legacy_next_event(unsigned long delta, struct clock_event_device *evt)
{
	return hpet_next_event(delta, evt, 0);
}

static struct clock_event_device hpet_clockevent = {
	.event_handler = nullptr,
	.set_next_event = hpet_legacy_next_event,
	.set_next_ktime = nullptr,
	.next_event = 0,
	.max_delta_ns = 0,
	.min_delta_ns = 0,
	.mult = 0,
	.shift = 0,
	.state_use_accessors = CLOCK_EVT_STATE_DETACHED,
	.features = CE_FEAT_PERIODIC | CE_FEAT_ONESHOT,
	.retries = 0,
	.set_state_periodic = hpet_legacy_set_periodic,
	.set_state_oneshot = hpet_legacy_set_oneshot,
	.set_state_oneshot_stopped = nullptr,
	.set_state_shutdown = hpet_legacy_shutdown,
	.tick_resume = hpet_legacy_resume,
	.broadcast = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.min_delta_ticks = 0,
	.max_delta_ticks = 0,
	.name = "hpet",
	.rating = 50,
	.irq = 0,
	.bound_on = 0,
	.cpumask = nullptr,
	.list = {},
	.owner = nullptr,
};

static void hpet_legacy_clockevent_register(void)
{
	hpet_enable_legacy_int();
	hpet_clockevent.cpumask = cpumask_of(smp_processor_id());
	clockevents_config_and_register(&hpet_clockevent, (u32)hpet_freq, HPET_MIN_PROG_DELTA,
					0x7FFFFFFF);
	global_clock_event = &hpet_clockevent;
	printk(KERN_DEBUG "hpet clockevent registered\n");
}

/* MSI timers. */

void hpet_msi_unmask(struct irq_data *data)
{
	struct hpet_dev *hdev = (struct hpet_dev *)irq_data_get_irq_handler_data(data);
	unsigned int cfg = hpet_readl(HPET_Tn_CFG(hdev->num));

	cfg |= HPET_TN_ENABLE | HPET_TN_FSB;
	hpet_writel(cfg, HPET_Tn_CFG(hdev->num));
}

void hpet_msi_mask(struct irq_data *data)
{
	struct hpet_dev *hdev = (struct hpet_dev *)irq_data_get_irq_handler_data(data);
	unsigned int cfg = hpet_readl(HPET_Tn_CFG(hdev->num));

	cfg &= ~(HPET_TN_ENABLE | HPET_TN_FSB);
	hpet_writel(cfg, HPET_Tn_CFG(hdev->num));
}

void hpet_msi_write(struct hpet_dev *hdev, struct msi_msg *msg)
{
	hpet_writel(msg->data, HPET_Tn_ROUTE(hdev->num));
	hpet_writel(msg->address_lo, HPET_Tn_ROUTE(hdev->num) + 4);
}

void hpet_msi_read(struct hpet_dev *hdev, struct msi_msg *msg)
{
	msg->data = hpet_readl(HPET_Tn_ROUTE(hdev->num));
	msg->address_lo = hpet_readl(HPET_Tn_ROUTE(hdev->num) + 4);
	msg->address_hi = 0;
}

static int hpet_msi_shutdown(struct clock_event_device *evt)
{
	return hpet_shutdown(evt, (int)EVT_TO_HPET_DEV(evt)->num);
}

static int hpet_msi_set_oneshot(struct clock_event_device *evt)
{
	return hpet_set_oneshot(evt, (int)EVT_TO_HPET_DEV(evt)->num);
}

static int hpet_msi_set_periodic(struct clock_event_device *evt)
{
	return hpet_set_periodic(evt, (int)EVT_TO_HPET_DEV(evt)->num);
}

static int hpet_msi_resume(struct clock_event_device *evt)
{
	struct hpet_dev *hdev = EVT_TO_HPET_DEV(evt);
	struct irq_data *data = irq_get_irq_data(hdev->irq);

	/* The interrupt's message was lost with the HPET's state. */
	irq_domain_deactivate_irq(data);
	irq_domain_activate_irq(data);
	disable_irq(hdev->irq);
	irq_set_affinity(hdev->irq, cpumask_of(hdev->cpu));
	enable_irq(hdev->irq);
	if (hpet_verbose)
		hpet_print_config();
	return 0;
}

static int hpet_msi_next_event(unsigned long delta, struct clock_event_device *evt)
{
	return hpet_next_event(delta, evt, (int)EVT_TO_HPET_DEV(evt)->num);
}

irqreturn_t hpet_interrupt_handler(int irq, void *data)
{
	struct hpet_dev *dev = (struct hpet_dev *)data;
	struct clock_event_device *hevt = &dev->evt;

	if (!hevt->event_handler) {
		printk(KERN_INFO "Spurious HPET timer interrupt on HPET timer %d\n", dev->num);
		return IRQ_HANDLED;
	}
	hevt->event_handler(hevt);
	return IRQ_HANDLED;
}

static int hpet_setup_irq(struct hpet_dev *dev)
{
	if (request_irq(dev->irq, hpet_interrupt_handler, IRQR_TIMER | IRQR_NOBALANCING,
			dev->name, dev))
		return -1;

	disable_irq(dev->irq);
	irq_set_affinity(dev->irq, cpumask_of(dev->cpu));
	enable_irq(dev->irq);
	printk(KERN_DEBUG "hpet: %s irq %d for MSI\n", dev->name, dev->irq);
	return 0;
}

/* Runs on the CPU the timer will serve: the interrupt's affinity and the
 * device's CPU mask must name that CPU. */
static void init_one_hpet_msi_clockevent(struct hpet_dev *hdev, int cpu)
{
	struct clock_event_device *evt = &hdev->evt;

	WARN_ON(cpu != smp_processor_id());
	if (!(hdev->flags & HPET_DEV_VALID))
		return;

	hdev->cpu = cpu;
	per_cpu(cpu_hpet_dev, cpu) = hdev;
	evt->name = hdev->name;
	/* A per-CPU timer without its interrupt would never fire: leave
	 * the record free instead of registering a dead device. */
	if (hpet_setup_irq(hdev)) {
		per_cpu(cpu_hpet_dev, cpu) = nullptr;
		clear_bit(HPET_DEV_USED_BIT, (unsigned long *)&hdev->flags);
		return;
	}
	evt->irq = (int)hdev->irq;

	evt->rating = 110;
	evt->features = CE_FEAT_ONESHOT;
	if (hdev->flags & HPET_DEV_PERI_CAP) {
		evt->features |= CE_FEAT_PERIODIC;
		evt->set_state_periodic = hpet_msi_set_periodic;
	}
	evt->set_state_shutdown = hpet_msi_shutdown;
	evt->set_state_oneshot = hpet_msi_set_oneshot;
	evt->tick_resume = hpet_msi_resume;
	evt->set_next_event = hpet_msi_next_event;
	evt->cpumask = cpumask_of(hdev->cpu);

	clockevents_config_and_register(evt, (u32)hpet_freq, HPET_MIN_PROG_DELTA, 0x7FFFFFFF);
}

static struct hpet_dev *hpet_get_unused_timer(void)
{
	unsigned int i;

	if (!hpet_devs)
		return nullptr;

	for (i = 0; i < hpet_num_timers; i++) {
		struct hpet_dev *hdev = &hpet_devs[i];

		if (!(hdev->flags & HPET_DEV_VALID))
			continue;
		if (test_and_set_bit(HPET_DEV_USED_BIT, (unsigned long *)&hdev->flags))
			continue;
		return hdev;
	}
	return nullptr;
}

struct hpet_work_struct {
	struct delayed_work work;
	struct completion complete;
};

static void hpet_work(struct work_struct *w)
{
	struct hpet_dev *hdev;
	int cpu = smp_processor_id();
	struct hpet_work_struct *hpet_work = container_of(w, struct hpet_work_struct, work.work);

	hdev = hpet_get_unused_timer();
	if (hdev)
		init_one_hpet_msi_clockevent(hdev, cpu);

	complete(&hpet_work->complete);
}

static int hpet_cpuhp_online(unsigned int cpu)
{
	struct hpet_work_struct work;

	INIT_DELAYED_WORK(&work.work, hpet_work);
	init_completion(&work.complete);
	/* The item lives on this stack: wait only for one that was queued. */
	if (queue_delayed_work_on((int)cpu, system_wq, &work.work, 0))
		wait_for_completion(&work.complete);
	return 0;
}

static int hpet_cpuhp_dead(unsigned int cpu)
{
	struct hpet_dev *hdev = per_cpu(cpu_hpet_dev, cpu);

	if (!hdev)
		return 0;
	free_irq(hdev->irq, hdev);
	hdev->flags &= ~HPET_DEV_USED;
	per_cpu(cpu_hpet_dev, cpu) = nullptr;
	return 0;
}

static void __init hpet_msi_capability_lookup(unsigned int start_timer)
{
	unsigned int id;
	unsigned int num_timers;
	unsigned int num_timers_used = 0;
	unsigned int i;

	if (hpet_msi_disable)
		return;
	if (boot_cpu_has(X86_FEATURE_ARAT))
		return;

	id = hpet_readl(HPET_ID);
	num_timers = ((id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT);
	num_timers++;

	hpet_domain = hpet_create_irq_domain(hpet_blockid);
	if (!hpet_domain)
		return;

	hpet_devs = (struct hpet_dev *)kcalloc(num_timers, sizeof(struct hpet_dev), GFP_KERNEL);
	if (!hpet_devs)
		return;

	hpet_num_timers = num_timers;

	/* The last timer is left to other users. */
	for (i = start_timer; i < num_timers - RESERVE_TIMERS; i++) {
		struct hpet_dev *hdev = &hpet_devs[num_timers_used];
		unsigned int cfg = hpet_readl(HPET_Tn_CFG(i));
		int irq;

		if (!(cfg & HPET_TN_FSB_CAP))
			continue;

		hdev->flags = 0;
		if (cfg & HPET_TN_PERIODIC_CAP)
			hdev->flags |= HPET_DEV_PERI_CAP;
		snprintf(hdev->name, sizeof(hdev->name), "hpet%d", i);
		hdev->num = i;

		irq = hpet_assign_irq(hpet_domain, hdev, (int)hdev->num);
		if (irq <= 0)
			continue;

		hdev->irq = (unsigned int)irq;
		hdev->flags |= HPET_DEV_FSB_CAP;
		hdev->flags |= HPET_DEV_VALID;
		num_timers_used++;
		if (num_timers_used == num_possible_cpus())
			break;
	}

	printk(KERN_INFO "HPET: %d timers in total, %d timers will be used for per-cpu timer\n",
	       num_timers, num_timers_used);
}

static void __init hpet_reserve_platform_timers(unsigned int id)
{
	struct hpet_data hd;
	unsigned int i, nrtimers = ((id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1;

	memset(&hd, 0, sizeof(hd));
	hd.hd_phys_address = hpet_address;
	hd.hd_address = hpet_virt_address;
	hd.hd_nirqs = nrtimers;
	hpet_reserve_timer(&hd, 0);
	hpet_reserve_timer(&hd, 1);

	/* Timers 0 and 1 drive the 8254 and RTC inputs in legacy routing. */
	hd.hd_irq[0] = 2;
	hd.hd_irq[1] = 8;
	for (i = 2; i < nrtimers && i < HPET_MAX_TIMERS; i++)
		hd.hd_irq[i] = (hpet_readl(HPET_Tn_CFG(i)) & HPET_TN_ROUTE) >> HPET_TN_ROUTE_SHIFT;

	for (i = 0; hpet_devs && i < hpet_num_timers; i++) {
		struct hpet_dev *hdev = &hpet_devs[i];

		if (!(hdev->flags & HPET_DEV_VALID))
			continue;
		hd.hd_irq[hdev->num] = hdev->irq;
		hpet_reserve_timer(&hd, hdev->num);
	}

	hpet_alloc(&hd);
}

/* The clocksource: concurrent readers share one device access. */

union hpet_lock {
	struct {
		arch_spinlock_t lock;
		u32 value;
	};
	u64 lockval;
};

static union hpet_lock hpet __attribute__((aligned(64)));

static u64 read_hpet(struct clocksource *cs)
{
	unsigned long flags;
	union hpet_lock old, new_;

	static_assert(sizeof(union hpet_lock) == 8);

	/* An NMI may interrupt the lock holder on this CPU. */
	if (in_nmi())
		return (u64)hpet_readl(HPET_COUNTER);

	old.lockval = READ_ONCE(hpet.lockval);
	if (arch_spin_is_locked(&old.lock))
		goto contended;

	local_irq_save(flags);
	if (arch_spin_trylock(&hpet.lock)) {
		new_.value = hpet_readl(HPET_COUNTER);
		WRITE_ONCE(hpet.value, new_.value);
		arch_spin_unlock(&hpet.lock);
		local_irq_restore(flags);
		return (u64)new_.value;
	}
	local_irq_restore(flags);

contended:
	/* Another CPU is reading the device: its value is as fresh as one
	 * read here would be. */
	do {
		cpu_relax();
		new_.lockval = READ_ONCE(hpet.lockval);
	} while ((new_.value == old.value) && arch_spin_is_locked(&new_.lock));

	return (u64)new_.value;
}

static struct clocksource clocksource_hpet = {
	.read = read_hpet,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = 0,
	.shift = 0,
	.max_idle_ns = 0,
	.maxadj = 0,
	.archdata = {},
	.max_cycles = 0,
	.name = "hpet",
	.list = {},
	.rating = 250,
	.enable = nullptr,
	.disable = nullptr,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
	.suspend = nullptr,
	.resume = hpet_resume_counter,
};

static int hpet_clocksource_register(void)
{
	u64 start, now;
	u64 t1;

	hpet_restart_counter();

	/* A counter that does not move within 200000 TSC cycles (at least
	 * 50 us up to 4 GHz) is not running. */
	t1 = hpet_readl(HPET_COUNTER);
	start = rdtsc();
	do {
		cpu_relax();
		now = rdtsc();
	} while ((now - start) < 200000UL);

	if (t1 == hpet_readl(HPET_COUNTER)) {
		printk(KERN_WARNING "HPET counter not counting. HPET disabled\n");
		return -ENODEV;
	}

	clocksource_register_hz(&clocksource_hpet, (u32)hpet_freq);
	return 0;
}

int __init hpet_enable(void)
{
	u32 hpet_period, cfg, id;
	u64 freq;
	unsigned int i, last;

	if (!is_hpet_capable())
		return 0;

	hpet_set_mapping();
	if (!hpet_virt_address)
		goto out_nohpet;

	hpet_period = hpet_readl(HPET_PERIOD);

	/* Some chipsets read all ones until the block wakes up. */
	for (i = 0; hpet_readl(HPET_CFG) == 0xFFFFFFFF; i++) {
		if (i == 1000) {
			printk(KERN_WARNING "HPET config register value = 0xFFFFFFFF. Disabling HPET\n");
			goto out_nohpet;
		}
	}

	if (!hpet_period_valid(hpet_period))
		goto out_nohpet;

	freq = 1000000000000000ULL;	/* femtoseconds per second */
	freq /= hpet_period;
	hpet_freq = (unsigned long)freq;

	id = hpet_readl(HPET_ID);
	if (hpet_verbose)
		hpet_print_config();

	last = (id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT;

	/* Timer 0 serves the tick and timer 1 the RTC: one is not enough. */
	if (!last)
		goto out_nohpet;

	cfg = hpet_readl(HPET_CFG);
	hpet_boot_cfg = (u32 *)kmalloc((last + 2) * sizeof(*hpet_boot_cfg), GFP_KERNEL);
	if (hpet_boot_cfg)
		*hpet_boot_cfg = cfg;
	else
		printk(KERN_WARNING "HPET initial state will not be saved\n");
	cfg &= ~(HPET_CFG_ENABLE | HPET_CFG_LEGACY);
	hpet_writel(cfg, HPET_CFG);
	if (cfg)
		printk(KERN_WARNING "HPET: Unrecognized bits %#x set in global cfg\n", cfg);

	for (i = 0; i <= last; ++i) {
		cfg = hpet_readl(HPET_Tn_CFG(i));
		if (hpet_boot_cfg)
			hpet_boot_cfg[i + 1] = cfg;
		cfg &= ~(HPET_TN_ENABLE | HPET_TN_LEVEL | HPET_TN_FSB);
		hpet_writel(cfg, HPET_Tn_CFG(i));
		cfg &= ~(HPET_TN_PERIODIC | HPET_TN_PERIODIC_CAP | HPET_TN_64BIT_CAP | HPET_TN_32BIT |
			 HPET_TN_ROUTE | HPET_TN_FSB_CAP);
		if (cfg)
			printk(KERN_WARNING "HPET: Unrecognized bits %#x set in cfg#%u\n", cfg, i);
	}
	if (hpet_verbose)
		hpet_print_config();

	if (hpet_clocksource_register())
		goto out_nohpet;

	if (id & HPET_ID_LEGSUP) {
		hpet_legacy_clockevent_register();
		return 1;
	}
	return 0;

out_nohpet:
	if (hpet_virt_address)
		hpet_clear_mapping();
	hpet_address = 0;
	return 0;
}

static __init int hpet_late_init(void)
{
	int ret;

	if (boot_hpet_disable)
		return -ENODEV;

	if (!hpet_address) {
		if (!force_hpet_address)
			return -ENODEV;
		hpet_address = force_hpet_address;
		hpet_enable();
	}

	if (!hpet_virt_address)
		return -ENODEV;

	if (hpet_readl(HPET_ID) & HPET_ID_LEGSUP)
		hpet_msi_capability_lookup(2);
	else
		hpet_msi_capability_lookup(0);

	hpet_reserve_platform_timers(hpet_readl(HPET_ID));
	if (hpet_verbose)
		hpet_print_config();

	if (hpet_msi_disable)
		return 0;
	if (boot_cpu_has(X86_FEATURE_ARAT))
		return 0;

	ret = cpuhp_setup_state(CPUHP_AP_X86_HPET_ONLINE, "AP_X86_HPET_ONLINE",
				hpet_cpuhp_online, nullptr);
	if (ret)
		return ret;
	ret = cpuhp_setup_state(CPUHP_X86_HPET_DEAD, "X86_HPET_DEAD", nullptr, hpet_cpuhp_dead);
	if (ret)
		goto err_cpuhp;
	return 0;

err_cpuhp:
	cpuhp_remove_state(CPUHP_AP_X86_HPET_ONLINE);
	return ret;
}
fs_initcall(hpet_late_init);

void hpet_disable(void)
{
	if (is_hpet_capable() && hpet_virt_address) {
		unsigned int cfg = hpet_readl(HPET_CFG), id, last;

		if (hpet_boot_cfg) {
			cfg = *hpet_boot_cfg;
		} else if (hpet_legacy_int_enabled) {
			cfg &= ~HPET_CFG_LEGACY;
			hpet_legacy_int_enabled = false;
		}
		cfg &= ~HPET_CFG_ENABLE;
		hpet_writel(cfg, HPET_CFG);

		if (!hpet_boot_cfg)
			return;

		id = hpet_readl(HPET_ID);
		last = ((id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT);

		for (id = 0; id <= last; ++id)
			hpet_writel(hpet_boot_cfg[id + 1], HPET_Tn_CFG(id));

		if (*hpet_boot_cfg & HPET_CFG_ENABLE)
			hpet_writel(*hpet_boot_cfg, HPET_CFG);
	}
}

/* RTC interrupt emulation.  In legacy routing timer 1 owns IRQ 8, so the
 * MC146818's periodic, alarm and update interrupts are produced here, on
 * a 64 Hz one-shot timer re-armed on every interrupt. */

#define DEFAULT_RTC_INT_FREQ	64
#define DEFAULT_RTC_SHIFT	6

static unsigned long hpet_rtc_flags;
static int hpet_prev_update_sec;
static struct rtc_time hpet_alarm_time;
static unsigned long hpet_pie_count;
static u32 hpet_t1_cmp;
static u32 hpet_default_delta;
static u32 hpet_pie_delta;
static unsigned long hpet_pie_limit;

static rtc_irq_handler irq_handler;

/* Past the first write, every comparator step was an interrupt lost. */
static inline int hpet_cnt_ahead(u32 c1, u32 c2)
{
	return (s32)(c2 - c1) < 0;
}

int hpet_register_irq_handler(rtc_irq_handler handler)
{
	if (!is_hpet_enabled())
		return -ENODEV;
	if (irq_handler)
		return -EBUSY;

	irq_handler = handler;
	return 0;
}
EXPORT_SYMBOL_GPL(hpet_register_irq_handler);

void hpet_unregister_irq_handler(rtc_irq_handler handler)
{
	if (!is_hpet_enabled())
		return;

	irq_handler = nullptr;
	hpet_rtc_flags = 0;
}
EXPORT_SYMBOL_GPL(hpet_unregister_irq_handler);

static u32 hpet_rtc_delta(void)
{
	if ((hpet_rtc_flags & RTC_PIE) && !hpet_pie_limit)
		return hpet_pie_delta;
	return hpet_default_delta;
}

int hpet_rtc_timer_init(void)
{
	unsigned int cfg, cnt;
	unsigned long flags;

	if (!is_hpet_enabled())
		return 0;

	if (!hpet_default_delta) {
		u64 clc;

		clc = (u64)hpet_clockevent.mult * NSEC_PER_SEC;
		clc >>= hpet_clockevent.shift + DEFAULT_RTC_SHIFT;
		hpet_default_delta = (u32)clc;
	}

	local_irq_save(flags);

	cnt = hpet_rtc_delta();
	cnt += hpet_readl(HPET_COUNTER);
	hpet_writel(cnt, HPET_T1_CMP);
	hpet_t1_cmp = cnt;

	cfg = hpet_readl(HPET_T1_CFG);
	cfg &= ~HPET_TN_PERIODIC;
	cfg |= HPET_TN_ENABLE | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_T1_CFG);

	local_irq_restore(flags);
	return 1;
}
EXPORT_SYMBOL_GPL(hpet_rtc_timer_init);

static void hpet_disable_rtc_channel(void)
{
	u32 cfg = hpet_readl(HPET_T1_CFG);

	cfg &= ~HPET_TN_ENABLE;
	hpet_writel(cfg, HPET_T1_CFG);
}

int hpet_mask_rtc_irq_bit(unsigned long bit_mask)
{
	if (!is_hpet_enabled())
		return 0;

	hpet_rtc_flags &= ~bit_mask;
	if (unlikely(!hpet_rtc_flags))
		hpet_disable_rtc_channel();
	return 1;
}
EXPORT_SYMBOL_GPL(hpet_mask_rtc_irq_bit);

int hpet_set_rtc_irq_bit(unsigned long bit_mask)
{
	unsigned long oldbits = hpet_rtc_flags;

	if (!is_hpet_enabled())
		return 0;

	hpet_rtc_flags |= bit_mask;

	if ((bit_mask & RTC_UIE) && !(oldbits & RTC_UIE))
		hpet_prev_update_sec = -1;

	if (!oldbits)
		hpet_rtc_timer_init();
	return 1;
}
EXPORT_SYMBOL_GPL(hpet_set_rtc_irq_bit);

int hpet_set_alarm_time(unsigned char hrs, unsigned char min, unsigned char sec)
{
	if (!is_hpet_enabled())
		return 0;

	hpet_alarm_time.tm_hour = hrs;
	hpet_alarm_time.tm_min = min;
	hpet_alarm_time.tm_sec = sec;
	return 1;
}
EXPORT_SYMBOL_GPL(hpet_set_alarm_time);

int hpet_set_periodic_freq(unsigned long freq)
{
	u64 clc;

	if (!is_hpet_enabled())
		return 0;

	if (freq <= DEFAULT_RTC_INT_FREQ) {
		hpet_pie_limit = DEFAULT_RTC_INT_FREQ / freq;
	} else {
		clc = (u64)hpet_clockevent.mult * NSEC_PER_SEC;
		clc /= freq;
		clc >>= hpet_clockevent.shift;
		hpet_pie_delta = (u32)clc;
		hpet_pie_limit = 0;
	}
	return 1;
}
EXPORT_SYMBOL_GPL(hpet_set_periodic_freq);

int hpet_rtc_dropped_irq(void)
{
	return is_hpet_enabled();
}
EXPORT_SYMBOL_GPL(hpet_rtc_dropped_irq);

static void hpet_rtc_timer_reinit(void)
{
	unsigned int delta;
	int lost_ints = -1;

	if (unlikely(!hpet_rtc_flags))
		hpet_disable_rtc_channel();

	delta = hpet_rtc_delta();

	/* Step the comparator forward in whole periods until it is ahead
	 * of the counter, counting the periods that went by unserved. */
	do {
		hpet_t1_cmp += delta;
		hpet_writel(hpet_t1_cmp, HPET_T1_CMP);
		lost_ints++;
	} while (!hpet_cnt_ahead(hpet_t1_cmp, hpet_readl(HPET_COUNTER)));

	if (lost_ints) {
		if (hpet_rtc_flags & RTC_PIE)
			hpet_pie_count += (unsigned long)lost_ints;
		if (printk_ratelimit())
			printk(KERN_WARNING "hpet1: lost %d rtc interrupts\n", lost_ints);
	}
}

irqreturn_t hpet_rtc_interrupt(int irq, void *dev_id)
{
	struct rtc_time curr_time;
	unsigned long rtc_int_flag = 0;

	hpet_rtc_timer_reinit();
	memset(&curr_time, 0, sizeof(struct rtc_time));

	if (hpet_rtc_flags & (RTC_UIE | RTC_AIE))
		mc146818_get_time(&curr_time);

	if (hpet_rtc_flags & RTC_UIE && curr_time.tm_sec != hpet_prev_update_sec) {
		if (hpet_prev_update_sec >= 0)
			rtc_int_flag = RTC_UF;
		hpet_prev_update_sec = curr_time.tm_sec;
	}

	if (hpet_rtc_flags & RTC_PIE && ++hpet_pie_count >= hpet_pie_limit) {
		rtc_int_flag |= RTC_PF;
		hpet_pie_count = 0;
	}

	if (hpet_rtc_flags & RTC_AIE &&
	    (curr_time.tm_sec == hpet_alarm_time.tm_sec) &&
	    (curr_time.tm_min == hpet_alarm_time.tm_min) &&
	    (curr_time.tm_hour == hpet_alarm_time.tm_hour))
		rtc_int_flag |= RTC_AF;

	if (rtc_int_flag) {
		rtc_int_flag |= (RTC_IRQF | (RTC_NUM_INTS << 8));
		if (irq_handler)
			irq_handler((int)rtc_int_flag, dev_id);
	}
	return IRQ_HANDLED;
}
EXPORT_SYMBOL_GPL(hpet_rtc_interrupt);

KOVRA_END_DECLS
