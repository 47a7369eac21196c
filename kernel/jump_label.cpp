/*
 * Static keys: enable counts, the site table, and the order in which
 * sites are rewritten.
 *
 * The image's site table is sorted by key at start-up, so the sites of one
 * key lie together and the key points at the first.  A site's wanted state
 * is (key enabled) XOR (the site's branch sense); as built it is (key type)
 * XOR (branch sense).  All rewriting and table changes happen under
 * jump_label_mutex; readers of keys take no lock, they run the rewritten
 * instruction.
 */
#include <kovra/export.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/extable.h>
#include <kovra/init.h>
#include <kovra/jump_label.h>
#include <kovra/jump_label_ratelimit.h>
#include <kovra/mutex.h>
#include <kovra/sort.h>
#include <kovra/module_record.h>
#include <kovra/notifier.h>
#include <kovra/preempt.h>
#include <kovra/slab.h>

KOVRA_BEGIN_DECLS

static DEFINE_MUTEX(jump_label_mutex);
bool static_key_initialized;

void jump_label_lock(void)
	__acquires(jump_label_mutex)
{
	mutex_lock(&jump_label_mutex);
}

void jump_label_unlock(void)
	__releases(jump_label_mutex)
{
	mutex_unlock(&jump_label_mutex);
}

#define STATIC_KEY_CHECK_USE()						\
	WARN(!static_key_initialized, "%s used before call to jump_label_init", __func__)

/* By the key field as a number, branch bit included, so that each key's
 * sites lie together. */
static int jump_label_cmp(const void *a, const void *b)
{
	const struct jump_entry *ja = (const struct jump_entry *)a;
	const struct jump_entry *jb = (const struct jump_entry *)b;

	if (ja->key < jb->key)
		return -1;
	if (ja->key > jb->key)
		return 1;
	return 0;
}

static void jump_label_sort_entries(struct jump_entry *start, struct jump_entry *stop)
{
	sort(start, stop - start, sizeof(struct jump_entry), jump_label_cmp, nullptr);
}

static enum jump_label_type jump_label_type(const struct jump_entry *entry)
{
	struct static_key *key = jump_entry_key(entry);
	bool enabled = static_key_enabled(key);

	return (enum jump_label_type)(enabled ^ jump_entry_is_branch(entry));
}

static void static_key_set_entries(struct static_key *key, struct jump_entry *entries)
{
	key->entries = (unsigned long)entries | static_key_type(key);
	key->next = nullptr;
}

/* The key's sites from entry on, up to stop; sites whose code is gone
 * (freed start-up code) are skipped. */
static void __jump_label_update(struct static_key *key, struct jump_entry *entry,
				struct jump_entry *stop)
{
	for (; entry < stop && jump_entry_key(entry) == key; entry++) {
		if (entry->code && kernel_text_address((unsigned long)entry->code))
			arch_jump_label_transform(entry, jump_label_type(entry));
	}
}

static enum jump_label_type jump_label_init_type(const struct jump_entry *entry)
{
	struct static_key *key = jump_entry_key(entry);

	return (enum jump_label_type)(static_key_type(key) ^ jump_entry_is_branch(entry));
}

/* The key's sites in modules that do not own it. */
static void __jump_label_mod_update(struct static_key *key)
{
	for (struct static_key_mod *mod = key->next; mod; mod = mod->next) {
		struct module *m = mod->mod;

		__jump_label_update(key, mod->entries, m->jump_entries + m->num_jump_entries);
	}
}

/* Every site of the key: other modules' first, then those of the table
 * that owns the key (a module's, or the image's). */
static void jump_label_update(struct static_key *key)
{
	struct jump_entry *stop = __stop___jump_table;
	struct jump_entry *entry = static_key_entries(key);

	__jump_label_mod_update(key);

	preempt_disable();
	struct module *mod = __module_address((unsigned long)key);
	if (mod)
		stop = mod->jump_entries + mod->num_jump_entries;
	preempt_enable();
	if (entry)
		__jump_label_update(key, entry, stop);
}

static void __static_key_slow_inc(struct static_key *key)
{
	int v;

	/* Already enabled: only count, without the lock. */
	v = key->enabled.read_relaxed();
	while (v > 0) {
		if (key->enabled.try_cmpxchg_acq_rel(&v, v + 1))
			return;
	}

	jump_label_lock();
	if (key->enabled.read_relaxed() == 0) {
		/* -1 reads as enabled, so the sites are patched to the
		 * enabled form, and makes other first enablers wait for the
		 * mutex. */
		key->enabled.set_relaxed(-1);
		jump_label_update(key);
		key->enabled.set_release(1);
	} else {
		key->enabled.inc_relaxed();
	}
	jump_label_unlock();
}

/* With a rate limit, the last disable keeps the key enabled and leaves
 * the patching to the delayed work, which comes back here without one. */
static void __static_key_slow_dec(struct static_key *key, unsigned long rate_limit,
				  struct delayed_work *work)
{
	if (!atomic_dec_and_mutex_lock(&key->enabled, &jump_label_mutex)) {
		/* A disable without an enable: put the count back, so that
		 * the key stays disabled with its sites, instead of reading as
		 * enabled with a count of -1. */
		if (WARN(key->enabled.read_relaxed() < 0,
			 "jump label: negative count!\n"))
			key->enabled.inc_relaxed();
		return;
	}
	if (rate_limit) {
		key->enabled.inc_relaxed();
		schedule_delayed_work(work, rate_limit);
	} else {
		jump_label_update(key);
	}
	jump_label_unlock();
}

void jump_label_update_timeout(struct work_struct *work)
{
	struct static_key_deferred *key =
		container_of(work, struct static_key_deferred, work.work);

	__static_key_slow_dec(&key->key, 0, nullptr);
}

void static_key_slow_inc(struct static_key *key)
{
	STATIC_KEY_CHECK_USE();
	__static_key_slow_inc(key);
}
EXPORT_SYMBOL(static_key_slow_inc);

void static_key_slow_dec(struct static_key *key)
{
	STATIC_KEY_CHECK_USE();
	__static_key_slow_dec(key, 0, nullptr);
}
EXPORT_SYMBOL(static_key_slow_dec);

void static_key_slow_dec_deferred(struct static_key_deferred *key)
{
	STATIC_KEY_CHECK_USE();
	__static_key_slow_dec(&key->key, key->timeout, &key->work);
}

void static_key_deferred_flush(struct static_key_deferred *key)
{
	STATIC_KEY_CHECK_USE();
	flush_delayed_work(&key->work);
}

void jump_label_rate_limit(struct static_key_deferred *key, unsigned long rl)
{
	STATIC_KEY_CHECK_USE();
	key->timeout = rl;
	INIT_DELAYED_WORK(&key->work, jump_label_update_timeout);
}

/* For keys used as plain booleans. */
void static_key_enable(struct static_key *key)
{
	int count = static_key_count(key);

	STATIC_KEY_CHECK_USE();
	WARN_ON_ONCE(count < 0 || count > 1);
	if (!count)
		__static_key_slow_inc(key);
}

void static_key_disable(struct static_key *key)
{
	int count = static_key_count(key);

	STATIC_KEY_CHECK_USE();
	WARN_ON_ONCE(count < 0 || count > 1);
	if (count)
		__static_key_slow_dec(key, 0, nullptr);
}

static bool sites_overlap(const struct jump_entry *iter, const struct jump_entry *stop, void *start,
			  void *end)
{
	for (; iter < stop; iter++) {
		if (iter->code <= (unsigned long)end &&
		    iter->code + JUMP_LABEL_NOP_SIZE > (unsigned long)start)
			return true;
	}
	return false;
}

/* Whether any site's 5 bytes overlap [start, end]: code patchers refuse
 * such ranges.  The caller holds jump_label_mutex. */
int jump_label_text_reserved(void *start, void *end)
{
	if (!static_key_initialized)
		return 0;
	if (sites_overlap(__start___jump_table, __stop___jump_table, start, end))
		return 1;

	preempt_disable();
	struct module *mod = __module_text_address((unsigned long)start);
	int ret = mod && sites_overlap(mod->jump_entries, mod->jump_entries + mod->num_jump_entries,
				       start, end);
	preempt_enable();
	return ret;
}

void __init jump_label_init(void)
{
	struct jump_entry *iter_start = __start___jump_table;
	struct jump_entry *iter_stop = __stop___jump_table;
	struct static_key *key = nullptr;

	if (static_key_initialized)
		return;

	jump_label_lock();
	jump_label_sort_entries(iter_start, iter_stop);

	for (struct jump_entry *iter = iter_start; iter < iter_stop; iter++) {
		struct static_key *iterk;

		/* Sites are built with the default NOP; the processor's own
		 * NOP may be a better one. */
		if (jump_label_type(iter) == JUMP_LABEL_NOP)
			arch_jump_label_transform_static(iter, JUMP_LABEL_NOP);

		iterk = jump_entry_key(iter);
		if (iterk == key)
			continue;
		key = iterk;
		static_key_set_entries(key, iter);
	}
	static_key_initialized = true;
	jump_label_unlock();
}

/* ------------------------------------------------------------- modules */

/* The loader writes the processor's NOP into each site built as one. */
void jump_label_apply_nops(struct module *mod)
{
	struct jump_entry *iter_stop = mod->jump_entries + mod->num_jump_entries;

	for (struct jump_entry *iter = mod->jump_entries; iter < iter_stop; iter++) {
		if (jump_label_init_type(iter) == JUMP_LABEL_NOP)
			arch_jump_label_transform_static(iter, JUMP_LABEL_NOP);
	}
}

/* Links the module's sites to their keys: a key of its own points at its
 * first site; another's key gets a record of this module's sites.  Sites
 * whose key is no longer in its built state are brought to it now. */
static int jump_label_add_module(struct module *mod)
{
	struct jump_entry *iter_start = mod->jump_entries;
	struct jump_entry *iter_stop = iter_start + mod->num_jump_entries;
	struct static_key *key = nullptr;

	if (iter_start == iter_stop)
		return 0;
	jump_label_sort_entries(iter_start, iter_stop);

	for (struct jump_entry *iter = iter_start; iter < iter_stop; iter++) {
		struct static_key *iterk = jump_entry_key(iter);

		if (iterk == key)
			continue;
		key = iterk;
		if (within_module((unsigned long)key, mod)) {
			static_key_set_entries(key, iter);
		} else {
			auto *jlm = (struct static_key_mod *)kzalloc(sizeof(struct static_key_mod),
								     GFP_KERNEL);
			if (!jlm)
				return -ENOMEM;
			jlm->mod = mod;
			jlm->entries = iter;
			jlm->next = key->next;
			key->next = jlm;
		}
		if (jump_label_type(iter) != jump_label_init_type(iter))
			__jump_label_update(key, iter, iter_stop);
	}
	return 0;
}

/* Unlinks the module's records from the keys of others. */
static void jump_label_del_module(struct module *mod)
{
	struct jump_entry *iter_stop = mod->jump_entries + mod->num_jump_entries;
	struct static_key *key = nullptr;

	for (struct jump_entry *iter = mod->jump_entries; iter < iter_stop; iter++) {
		if (jump_entry_key(iter) == key)
			continue;
		key = jump_entry_key(iter);
		if (within_module((unsigned long)key, mod))
			continue;
		for (struct static_key_mod **prev = &key->next; *prev; prev = &(*prev)->next) {
			struct static_key_mod *jlm = *prev;

			if (jlm->mod == mod) {
				*prev = jlm->next;
				kfree(jlm);
				break;
			}
		}
	}
}

/* The init code is about to be freed: its sites are never patched again. */
static void jump_label_invalidate_module_init(struct module *mod)
{
	struct jump_entry *iter_stop = mod->jump_entries + mod->num_jump_entries;

	for (struct jump_entry *iter = mod->jump_entries; iter < iter_stop; iter++) {
		if (within_module_init(iter->code, mod))
			iter->code = 0;
	}
}

static int jump_label_module_notify(struct notifier_block *self, unsigned long val, void *data)
{
	auto *mod = (struct module *)data;
	int ret = 0;

	jump_label_lock();
	switch (val) {
	case MODULE_STATE_COMING:
		ret = jump_label_add_module(mod);
		if (ret)
			jump_label_del_module(mod);
		break;
	case MODULE_STATE_GOING:
		jump_label_del_module(mod);
		break;
	case MODULE_STATE_LIVE:
		jump_label_invalidate_module_init(mod);
		break;
	}
	jump_label_unlock();
	return notifier_from_errno(ret);
}

/* Before notifiers of priority 0, such as tracepoints'. */
static struct notifier_block jump_label_module_nb = {
	.notifier_call = jump_label_module_notify,
	.next = nullptr,
	.priority = 1,
};

int __init jump_label_init_module(void)
{
	return register_module_notifier(&jump_label_module_nb);
}
early_initcall(jump_label_init_module);

KOVRA_END_DECLS
