/* Self-tests of the interrupt core on the image: a software chip that logs
 * every mask, unmask, ack and EOI drives edge, level, fast-EOI and oneshot
 * lines through generic_handle_irq (no hardware interrupt is routed yet);
 * registration refusals, sharing and removal, the disable nesting, the
 * sysfs attributes and a domain's mappings. */
#include <kovra/kernel.h>
#include <kovra/console.h>
#include <kovra/errno.h>
#include <kovra/interrupt.h>
#include <kovra/irq.h>
#include <kovra/irqdesc.h>
#include <kovra/irqdomain.h>
#include <kovra/irqflags.h>
#include <kovra/kernel_stat.h>
#include <kovra/kselftest.h>
#include <kovra/nodemask.h>
#include <kovra/sched.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include "log_capture.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------ the software chip */

static char kt_calls[64];
static unsigned int kt_ncalls;

static void kt_log(char c)
{
	if (kt_ncalls < sizeof(kt_calls) - 1) {
		kt_calls[kt_ncalls++] = c;
		kt_calls[kt_ncalls] = '\0';
	}
}

static void kt_reset(void)
{
	kt_ncalls = 0;
	kt_calls[0] = '\0';
}

static void kt_mask(struct irq_data *d) { kt_log('M'); }
static void kt_unmask(struct irq_data *d) { kt_log('U'); }
static void kt_ack(struct irq_data *d) { kt_log('A'); }
static void kt_eoi(struct irq_data *d) { kt_log('E'); }

static const struct irq_chip kt_chip = {
	.name = "ktchip",
	.irq_ack = kt_ack,
	.irq_mask = kt_mask,
	.irq_unmask = kt_unmask,
	.irq_eoi = kt_eoi,
};

static const struct irq_chip kt_chip_eoi_if_handled = {
	.name = "ktchip-eih",
	.irq_ack = kt_ack,
	.irq_mask = kt_mask,
	.irq_unmask = kt_unmask,
	.irq_eoi = kt_eoi,
	.flags = IRQCHIP_EOI_IF_HANDLED,
};

/* ------------------------------------------------------------ handlers */

struct kt_dev {
	int runs;
	irqreturn_t result;
};

static irqreturn_t kt_handler(int irq, void *dev_id)
{
	struct kt_dev *dev = (struct kt_dev *)dev_id;

	dev->runs++;
	return dev->result;
}

static irqreturn_t kt_thread_fn(int irq, void *dev_id)
{
	struct kt_dev *dev = (struct kt_dev *)dev_id;

	if (dev)
		dev->runs++;
	return IRQ_HANDLED;
}

/* A line bound to the chip with the given flow, fresh from the allocator. */
static int kt_line(const struct irq_chip *chip, irq_flow_handler_t flow)
{
	int irq = irq_alloc_desc(NUMA_NO_NODE);

	if (irq >= 0)
		irq_set_chip_and_handler_name((unsigned int)irq, chip, flow, "kt");
	return irq;
}

static void kt_fire(unsigned int irq)
{
	unsigned long flags;

	local_irq_save(flags);
	generic_handle_irq(irq);
	local_irq_restore(flags);
}

/* --------------------------------------------------------------- flows */

struct kt_flow_case {
	const char *name;
	const struct irq_chip *chip;
	irq_flow_handler_t flow;
	unsigned long reqflags;
	irqreturn_t result;
	bool disabled;		/* disable_irq_nosync before the interrupt */
	const char *calls;	/* chip calls of one interrupt */
	int runs;		/* handler runs */
	bool pending;		/* IRQS_PENDING afterwards, seen as a replay */
};

static const struct kt_flow_case kt_flow_cases[] = {
	{ "edge", &kt_chip, handle_edge_irq, 0, IRQ_HANDLED, false, "A", 1, false },
	{ "edge disabled", &kt_chip, handle_edge_irq, 0, IRQ_HANDLED, true, "MA", 0, true },
	{ "level", &kt_chip, handle_level_irq, 0, IRQ_HANDLED, false, "MAU", 1, false },
	{ "level disabled", &kt_chip, handle_level_irq, 0, IRQ_HANDLED, true, "MA", 0, true },
	{ "fasteoi", &kt_chip, handle_fasteoi_irq, 0, IRQ_HANDLED, false, "E", 1, false },
	{ "fasteoi disabled", &kt_chip, handle_fasteoi_irq, 0, IRQ_HANDLED, true, "ME", 0, true },
	{ "fasteoi eoi-if-handled disabled", &kt_chip_eoi_if_handled, handle_fasteoi_irq, 0,
	  IRQ_HANDLED, true, "M", 0, true },
	{ "oneshot fasteoi", &kt_chip, handle_fasteoi_irq, IRQR_ONESHOT, IRQ_HANDLED, false,
	  "MEU", 1, false },
	/* No thread to wake: nothing keeps the line masked. */
	{ "oneshot fasteoi wake without thread", &kt_chip, handle_fasteoi_irq, IRQR_ONESHOT,
	  IRQ_WAKE_THREAD, false, "MEU", 1, false },
	{ "simple", &kt_chip, handle_simple_irq, 0, IRQ_HANDLED, false, "", 1, false },
};

KSELFTEST(irq_flow_handlers_drive_the_chip)
{
	for (const struct kt_flow_case &c : kt_flow_cases) {
		struct kt_dev dev = { 0, c.result };
		int irq = kt_line(c.chip, c.flow);
		struct irq_desc *desc;

		if (!KT_EXPECT(irq >= 0))
			return;
		desc = irq_to_desc((unsigned int)irq);
		kt_reset();
		KT_EXPECT_EQ(request_irq((unsigned int)irq, kt_handler, c.reqflags, c.name, &dev), 0);
		/* Starting the line opens it: no startup or enable slot. */
		KT_EXPECT_STREQ(kt_calls, "U");
		if (c.disabled)
			KT_EXPECT_EQ(disable_irq_nosync((unsigned int)irq), 0);
		kt_reset();
		kt_fire((unsigned int)irq);
		kselftest_checkf(__kst_ctx, !strcmp(kt_calls, c.calls), __FILE__, __LINE__,
				 "%s: chip calls \"%s\", expected \"%s\"", c.name, kt_calls, c.calls);
		kselftest_checkf(__kst_ctx, dev.runs == c.runs, __FILE__, __LINE__,
				 "%s: %d handler runs, expected %d", c.name, dev.runs, c.runs);
		KT_EXPECT_EQ(kstat_irqs((unsigned int)irq), c.runs);
		KT_EXPECT_EQ(!!(desc->core_internal_state__do_not_mess_with_it & 0x200), c.pending);
		KT_EXPECT(!irqd_irq_inprogress(&desc->irq_data));
		if (c.disabled)
			enable_irq((unsigned int)irq);
		free_irq((unsigned int)irq, &dev);
		KT_EXPECT(desc->action == nullptr);
		KT_EXPECT(irqd_irq_disabled(&desc->irq_data));
		irq_free_desc((unsigned int)irq);
		KT_EXPECT(irq_to_desc((unsigned int)irq) == nullptr);
		kt_reset();
	}
}

KSELFTEST(irq_edge_during_handlers_runs_again)
{
	static struct kt_dev dev;
	int irq = kt_line(&kt_chip, handle_edge_irq);
	struct irq_desc *desc;

	if (!KT_EXPECT(irq >= 0))
		return;
	desc = irq_to_desc((unsigned int)irq);
	dev = { 0, IRQ_HANDLED };
	KT_EXPECT_EQ(request_irq((unsigned int)irq, kt_handler, 0, "edge2", &dev), 0);

	/* What a second CPU does when the edge comes while the first one
	 * runs the handlers: pending, masked and acknowledged. */
	irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	kt_reset();
	kt_fire((unsigned int)irq);
	KT_EXPECT_STREQ(kt_calls, "MA");
	KT_EXPECT_EQ(dev.runs, 0);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);

	/* The next pass unmasks and handles it with the new one. */
	kt_reset();
	kt_fire((unsigned int)irq);
	KT_EXPECT_STREQ(kt_calls, "AU");
	KT_EXPECT_EQ(dev.runs, 1);
	free_irq((unsigned int)irq, &dev);
	irq_free_desc((unsigned int)irq);
}

/* A oneshot line with a handler thread: the flow masks it, the primary
 * wakes the thread, and the thread's end unmasks it. */
KST_IN_TASK(irq_oneshot_thread_unmasks_when_done)
{
	static struct kt_dev prim;
	int irq = kt_line(&kt_chip, handle_fasteoi_irq);
	struct irq_desc *desc;
	char name[16];

	if (!KT_EXPECT(irq >= 0))
		return;
	desc = irq_to_desc((unsigned int)irq);

	/* A purely threaded request gets its "irq/%d-%s" thread; freeing it
	 * stops the thread. */
	KT_EXPECT_EQ(request_threaded_irq((unsigned int)irq, nullptr, kt_thread_fn, IRQR_ONESHOT,
					  "t", nullptr), 0);
	snprintf(name, sizeof(name), "irq/%d-t", irq);
	if (KT_EXPECT(desc->action && desc->action->thread))
		KT_EXPECT_STREQ(desc->action->thread->comm, name);
	free_irq((unsigned int)irq, nullptr);
	KT_EXPECT(!irq_has_action((unsigned int)irq));

	prim = { 0, IRQ_WAKE_THREAD };
	KT_EXPECT_EQ(request_threaded_irq((unsigned int)irq, kt_handler, kt_thread_fn, IRQR_ONESHOT,
					  "kt1", &prim), 0);
	if (!KT_EXPECT(desc->action && desc->action->thread)) {
		free_irq((unsigned int)irq, &prim);
		irq_free_desc((unsigned int)irq);
		return;
	}
	/* The thread function gets the request's cookie too: both count in
	 * it.  Masked and acknowledged by the flow, unmasked by the thread. */
	kt_reset();
	kt_fire((unsigned int)irq);
	synchronize_irq((unsigned int)irq);
	KT_EXPECT_EQ(prim.runs, 2);
	KT_EXPECT_STREQ(kt_calls, "MEU");
	KT_EXPECT(!irqd_irq_masked(&desc->irq_data));
	KT_EXPECT_EQ(desc->threads_active.read_relaxed(), 0);
	free_irq((unsigned int)irq, &prim);
	irq_free_desc((unsigned int)irq);
}

/* -------------------------------------------------------- registration */

KSELFTEST(irq_request_refusals)
{
	static struct kt_dev a, b;
	int irq = kt_line(&kt_chip, handle_level_irq);
	int bare = irq_alloc_desc(NUMA_NO_NODE);

	if (!KT_EXPECT(irq >= 0 && bare >= 0))
		return;
	const unsigned int line = (unsigned int)irq;

	/* Flag checks come before anything is allocated. */
	KT_EXPECT_EQ(request_irq(line, kt_handler, IRQR_SHARED, "a", nullptr), -EINVAL);
	KT_EXPECT_EQ(request_irq(line, kt_handler, IRQR_COND_SUSPEND, "a", &a), -EINVAL);
	KT_EXPECT_EQ(request_irq(line, kt_handler, IRQR_SHARED | IRQR_NO_SUSPEND | IRQR_COND_SUSPEND,
				 "a", &a), -EINVAL);
	KT_EXPECT_EQ(request_irq(IRQ_NOTCONNECTED, kt_handler, 0, "a", &a), -ENOTCONN);
	KT_EXPECT_EQ(request_threaded_irq(line, nullptr, nullptr, 0, "a", &a), -EINVAL);
	/* A line nobody bound to a chip. */
	KT_EXPECT_EQ(request_irq((unsigned int)bare, kt_handler, 0, "a", &a), -ENOSYS);

	/* Sharing needs both sides to agree. */
	kt_capture(true);
	KT_EXPECT_EQ(request_irq(line, kt_handler, 0, "a", &a), 0);
	KT_EXPECT_EQ(request_irq(line, kt_handler, IRQR_SHARED, "b", &b), -EBUSY);
	KT_EXPECT(strstr(kt_log_text, "genirq: Flags mismatch irq ") != nullptr);
	kt_log_clear();
	KT_EXPECT_EQ(request_irq(line, kt_handler, IRQR_SHARED | IRQR_PROBE_SHARED, "b", &b),
		     -EBUSY);
	KT_EXPECT(strstr(kt_log_text, "Flags mismatch") == nullptr);
	kt_capture(false);
	KT_EXPECT_EQ(can_request_irq(line, IRQR_SHARED), 0);
	free_irq(line, &a);
	KT_EXPECT_EQ(can_request_irq(line, IRQR_SHARED), 1);

	/* Shared actions must also agree on the trigger. */
	KT_EXPECT_EQ(request_irq(line, kt_handler, IRQR_SHARED | IRQ_TYPE_EDGE_RISING, "a", &a), 0);
	KT_EXPECT_EQ(request_irq(line, kt_handler, IRQR_SHARED | IRQ_TYPE_LEVEL_HIGH, "b", &b),
		     -EBUSY);
	free_irq(line, &a);

	irq_free_desc(line);
	irq_free_desc((unsigned int)bare);
}

KSELFTEST(irq_oneshot_actions_get_distinct_bits_up_to_64)
{
	static struct kt_dev devs[65];
	unsigned long seen = 0;
	int irq = kt_line(&kt_chip, handle_fasteoi_irq);
	struct irq_desc *desc;
	int i;

	if (!KT_EXPECT(irq >= 0))
		return;
	desc = irq_to_desc((unsigned int)irq);
	for (i = 0; i < 64; i++)
		KT_EXPECT_EQ(request_irq((unsigned int)irq, kt_handler, IRQR_SHARED | IRQR_ONESHOT,
					 "os", &devs[i]), 0);
	for (struct irqaction *act = desc->action; act; act = act->next) {
		KT_EXPECT(act->thread_mask && !(act->thread_mask & (act->thread_mask - 1)));
		KT_EXPECT(!(seen & act->thread_mask));
		seen |= act->thread_mask;
	}
	KT_EXPECT(seen == ~0UL);
	KT_EXPECT_EQ(request_irq((unsigned int)irq, kt_handler, IRQR_SHARED | IRQR_ONESHOT, "os",
				 &devs[64]), -EBUSY);
	for (i = 0; i < 64; i++)
		free_irq((unsigned int)irq, &devs[i]);
	KT_EXPECT(desc->action == nullptr);
	irq_free_desc((unsigned int)irq);
}

KSELFTEST(irq_free_after_shared_registration)
{
	static struct kt_dev a, b;
	char buf[64];
	int irq = kt_line(&kt_chip, handle_level_irq);
	struct irq_desc *desc;
	struct attribute **attrs;
	struct kobj_attribute *actions = nullptr, *type = nullptr;

	if (!KT_EXPECT(irq >= 0))
		return;
	desc = irq_to_desc((unsigned int)irq);
	for (attrs = desc->kobj.ktype->default_attrs; *attrs; attrs++) {
		struct kobj_attribute *ka = container_of(*attrs, struct kobj_attribute, attr);

		if (!strcmp((*attrs)->name, "actions"))
			actions = ka;
		else if (!strcmp((*attrs)->name, "type"))
			type = ka;
	}
	if (!KT_EXPECT(actions && type))
		return;
	KT_EXPECT_EQ(actions->show(&desc->kobj, actions, buf), 0);
	KT_EXPECT_EQ(type->show(&desc->kobj, type, buf), 5);
	KT_EXPECT_STREQ(buf, "edge\n");

	a = { 0, IRQ_NONE };
	b = { 0, IRQ_HANDLED };
	KT_EXPECT_EQ(request_irq((unsigned int)irq, kt_handler, IRQR_SHARED, "a", &a), 0);
	KT_EXPECT_EQ(request_irq((unsigned int)irq, kt_handler, IRQR_SHARED, "b", &b), 0);
	actions->show(&desc->kobj, actions, buf);
	KT_EXPECT_STREQ(buf, "a,b\n");

	kt_fire((unsigned int)irq);
	KT_EXPECT(a.runs == 1 && b.runs == 1);

	free_irq((unsigned int)irq, &a);
	KT_EXPECT(desc->action && desc->action->dev_id == &b);
	KT_EXPECT(!irqd_irq_disabled(&desc->irq_data));
	actions->show(&desc->kobj, actions, buf);
	KT_EXPECT_STREQ(buf, "b\n");
	kt_fire((unsigned int)irq);
	KT_EXPECT(a.runs == 1 && b.runs == 2);

	/* The last one shuts the line down: masked, with no shutdown or
	 * disable slot on this chip. */
	kt_reset();
	free_irq((unsigned int)irq, &b);
	KT_EXPECT_STREQ(kt_calls, "M");
	KT_EXPECT(irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data));

	/* An unknown cookie only warns. */
	KT_EXPECT_WARNING("kernel/irq/manage");
	kt_capture(true);
	free_irq((unsigned int)irq, &b);
	KT_EXPECT(strstr(kt_log_text, "Trying to free already-free IRQ") != nullptr);
	kt_capture(false);
	irq_free_desc((unsigned int)irq);
}

KSELFTEST(irq_disable_nesting_and_unbalanced_enable)
{
	static struct kt_dev dev;
	int irq = kt_line(&kt_chip, handle_level_irq);
	struct irq_desc *desc;
	char what[48];

	if (!KT_EXPECT(irq >= 0))
		return;
	desc = irq_to_desc((unsigned int)irq);
	dev = { 0, IRQ_HANDLED };
	KT_EXPECT_EQ(request_irq((unsigned int)irq, kt_handler, 0, "nest", &dev), 0);
	disable_irq((unsigned int)irq);
	disable_irq((unsigned int)irq);
	enable_irq((unsigned int)irq);
	KT_EXPECT_EQ(desc->depth, 1);
	KT_EXPECT(irqd_irq_disabled(&desc->irq_data));
	enable_irq((unsigned int)irq);
	KT_EXPECT_EQ(desc->depth, 0);
	KT_EXPECT(!irqd_irq_disabled(&desc->irq_data));

	KT_EXPECT_WARNING("kernel/irq/manage");
	kt_capture(true);
	enable_irq((unsigned int)irq);
	snprintf(what, sizeof(what), "Unbalanced enable for IRQ %d", irq);
	KT_EXPECT(strstr(kt_log_text, what) != nullptr);
	kt_capture(false);
	KT_EXPECT_EQ(desc->depth, 0);

	/* The wake-up nesting: this chip needs no call to be a wake source. */
	KT_EXPECT_EQ(irq_set_irq_wake((unsigned int)irq, 1), -ENXIO);
	KT_EXPECT_EQ(desc->wake_depth, 0);

	free_irq((unsigned int)irq, &dev);
	irq_free_desc((unsigned int)irq);
}

/* ------------------------------------------------------------- domains */

static int kt_map_calls;

static int kt_domain_map(struct irq_domain *d, unsigned int virq, unsigned long hw)
{
	kt_map_calls++;
	if (hw == 3)
		return -EPERM;
	if (hw == 5)
		return -EINVAL;
	irq_set_chip_and_handler_name(virq, &kt_chip, handle_level_irq, "dom");
	return 0;
}

static const struct irq_domain_ops kt_domain_ops = {
	.map = kt_domain_map,
	.xlate = irq_domain_xlate_twocell,
};

KSELFTEST(irq_domain_maps_a_hwirq_once)
{
	/* Four linear slots, hwirqs up to 16: the upper ones live in the tree. */
	struct irq_domain *d = __irq_domain_add(nullptr, 4, 16, 0, &kt_domain_ops, nullptr);
	unsigned int v2, v9;

	if (!KT_EXPECT(d != nullptr))
		return;
	kt_map_calls = 0;
	v2 = irq_create_mapping(d, 2);
	KT_EXPECT(v2 != 0);
	KT_EXPECT_EQ(irq_create_mapping(d, 2), v2);
	KT_EXPECT_EQ(kt_map_calls, 1);
	KT_EXPECT_EQ(irq_find_mapping(d, 2), v2);
	KT_EXPECT_STREQ(d->name, "ktchip");
	KT_EXPECT_EQ(irq_get_irq_data(v2)->hwirq, 2);

	v9 = irq_create_mapping(d, 9);
	KT_EXPECT(v9 != 0 && v9 != v2);
	KT_EXPECT_EQ(irq_find_mapping(d, 9), v9);
	KT_EXPECT(d->revmap_tree.rnode != nullptr);

	/* Refusals leave nothing behind; -EPERM quietly. */
	kt_capture(true);
	KT_EXPECT_EQ(irq_create_mapping(d, 3), 0);
	KT_EXPECT(strstr(kt_log_text, "didn't like") == nullptr);
	KT_EXPECT_EQ(irq_create_mapping(d, 5), 0);
	KT_EXPECT(strstr(kt_log_text, "didn't like hwirq-0x5") != nullptr);
	kt_capture(false);
	KT_EXPECT_EQ(irq_find_mapping(d, 3), 0);
	KT_EXPECT_WARNING("kernel/irq/irqdomain");
	KT_EXPECT_EQ(irq_create_mapping(d, 16), 0);

	irq_dispose_mapping(v2);
	irq_dispose_mapping(v9);
	KT_EXPECT_EQ(irq_find_mapping(d, 2), 0);
	KT_EXPECT_EQ(irq_find_mapping(d, 9), 0);
	KT_EXPECT(irq_to_desc(v2) == nullptr);
	KT_EXPECT(d->revmap_tree.rnode == nullptr);
	irq_domain_remove(d);
}

KOVRA_END_DECLS
